// Small recordings for the tests of the public interface: an 8-byte file head (4 zero bytes, the
// recorder type) and records of nSize plus a 56-byte frame header without payload.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "playsdk/formats/recording_format.h"

namespace zolp_test {

struct FixtureFrame {
    const char* type_text;  // "IFRAME", "PFRAME" or "AFRAME"
    uint8_t frame_code;     // 10 key frame, 0 other
    uint32_t time;          // seconds since 1970
    uint16_t width;
    uint16_t height;
};

// A recording of header-only records, written with the format's own Serialize.
inline bool write_recording(const std::string& path, int32_t ecr_type,
                            const std::vector<FixtureFrame>& frames) {
    using namespace zolp::rec;
    std::vector<unsigned char> bytes(kRecordingHeadSize);
    TRecordFileHead{0, ecr_type}.Serialize(bytes.data());
    for (const FixtureFrame& f : frames) {
        const uint32_t size = kFrameHeadSize;  // the frame header only
        tag_FRAMEHEAD h{};
        h.length = size;
        h.frame_code = f.frame_code;
        h.stream_kind = std::strncmp(f.type_text, "AFRAME", 6) == 0 ? kStreamAudio : kStreamVideo;
        h.frame_rate = 25;
        h.width = f.width;
        h.height = f.height;
        h.time = f.time;
        h.interval = 40;
        h.SetTypeText(f.type_text);
        const size_t at = bytes.size();
        bytes.resize(at + kRecordHeadSize);
        zolp::wr_u32(bytes.data() + at, size);
        h.Serialize(bytes.data() + at + kRecordSizeField);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Two key frames ten seconds apart, 352 x 288, with a P and an A frame between them.
constexpr uint32_t kFixtureStart = 1700000000u;
inline bool write_two_key_frames(const std::string& path) {
    return write_recording(path, 8,
                           {{"IFRAME", 10, kFixtureStart, 352, 288},
                            {"PFRAME", 0, kFixtureStart + 1, 352, 288},
                            {"AFRAME", 0, kFixtureStart + 5, 0, 0},
                            {"IFRAME", 10, kFixtureStart + 10, 640, 480}});
}

}  // namespace zolp_test
