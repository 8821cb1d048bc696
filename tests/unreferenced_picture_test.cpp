// Which coded pictures no later picture refers to, from their NAL unit headers: H.264 slices
// with nal_ref_idc 0, H.265 sub-layer non-reference slices of the highest temporal sub-layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "playsdk/decode/unreferenced_picture.h"

namespace {

using zolp::decode::UnreferencedPicture;
using Bytes = std::vector<uint8_t>;

// An access unit of NAL units, each after a four-byte start code; `headers` are each unit's
// header bytes, followed by a few payload bytes.
Bytes Unit(const std::vector<Bytes>& headers) {
    Bytes out;
    for (const Bytes& h : headers) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), {0x88, 0x84, 0x21});
    }
    return out;
}

TEST(UnreferencedPicture, H264ByTheReferenceIndicatorOfEverySlice) {
    const struct {
        const char* what;
        std::vector<Bytes> nals;
        bool unreferenced;
    } cases[] = {
        {"non-reference P slice", {{0x01}}, true},
        {"access unit delimiter, SEI, then a non-reference slice", {{0x09}, {0x06}, {0x01}}, true},
        {"reference P slice", {{0x41}}, false},
        {"reference P slice of the lowest importance", {{0x21}}, false},
        {"IDR slice", {{0x65}}, false},
        {"two slices, the second referenced", {{0x01}, {0x21}}, false},
        {"non-reference data partition A", {{0x02}}, true},
        {"parameter sets only", {{0x67}, {0x68}}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        UnreferencedPicture check(false);
        const Bytes unit = Unit(c.nals);
        EXPECT_EQ(check.Check(unit.data(), unit.size()), c.unreferenced) << c.what;
    }
    UnreferencedPicture check(false);
    EXPECT_FALSE(check.Check(nullptr, 0));
    // A start code cut at the end of the unit.
    const Bytes cut = {0x00, 0x00, 0x01};
    EXPECT_FALSE(check.Check(cut.data(), cut.size()));
}

// H.265 NAL unit header bytes: type, then nuh_temporal_id_plus1.
Bytes Nal265(int type, int temporal_id) {
    return {static_cast<uint8_t>(type << 1), static_cast<uint8_t>(temporal_id + 1)};
}
// An SPS header and the first byte of its payload: sps_max_sub_layers_minus1 = `highest`.
Bytes Sps265(int highest) {
    return {static_cast<uint8_t>(33 << 1), 0x01, static_cast<uint8_t>(highest << 1 | 1)};
}

TEST(UnreferencedPicture, H265BySubLayerNonReferenceTypesOfTheHighestSubLayer) {
    const struct {
        const char* what;
        int highest;  // the SPS's highest sub-layer; -1: no SPS seen
        std::vector<Bytes> nals;
        bool unreferenced;
    } cases[] = {
        {"TRAIL_N, one sub-layer", 0, {Nal265(0, 0)}, true},
        {"TRAIL_R, one sub-layer", 0, {Nal265(1, 0)}, false},
        {"RASL_N", 0, {Nal265(8, 0)}, true},
        {"TSA_N of the highest of three sub-layers", 2, {Nal265(2, 2)}, true},
        {"TRAIL_N of a lower sub-layer, which higher ones may refer to", 2, {Nal265(0, 1)}, false},
        {"IDR_W_RADL", 0, {Nal265(19, 0)}, false},
        {"CRA", 0, {Nal265(21, 0)}, false},
        {"two slices, the second TRAIL_R", 0, {Nal265(0, 0), Nal265(1, 0)}, false},
        {"TRAIL_N before any SPS", -1, {Nal265(0, 0)}, false},
        {"parameter sets only", 0, {Nal265(32, 0), Nal265(34, 0)}, false},
    };
    for (const auto& c : cases) {
        UnreferencedPicture check(true);
        if (c.highest >= 0) {
            const Bytes key = Unit({Sps265(c.highest), Nal265(19, 0)});
            EXPECT_FALSE(check.Check(key.data(), key.size())) << c.what;
        }
        const Bytes unit = Unit(c.nals);
        EXPECT_EQ(check.Check(unit.data(), unit.size()), c.unreferenced) << c.what;
    }
    // The SPS of the same unit counts for its slices.
    UnreferencedPicture check(true);
    const Bytes both = Unit({Sps265(0), Nal265(0, 0)});
    EXPECT_TRUE(check.Check(both.data(), both.size()));
}

}  // namespace
