// Conversion of block frames into tag_FRAMEHEAD-headed units.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "playsdk/formats/block_frame_convert.h"

namespace {

using namespace zolp;
using namespace zolp::block;

// Each test starts from the same head and file info, so expected fields can be written as
// constants. The zone is pinned because the converter fills its calendar fields in local time.
class BlockConvert : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        std::memset(&head_, 0, sizeof(head_));
        head_.wHeadField = 0xCAFE;
        head_.dwCodingMark = 0x105;  // low byte 5
        std::memset(&info_, 0, sizeof(info_));
        info_.nFrameRate = 25;
        info_.nWidth = 352;
        info_.nHeight = 288;
    }
    TBlockFrameHeader frame(int32_t type, uint64_t stamp, uint32_t len, const char* text) {
        TBlockFrameHeader f;
        std::memset(&f, 0, sizeof(f));
        f.nFrameType = type;
        f.nTimeStamp = stamp;
        f.nDataLen = len;
        // Block clock, 28800 s ahead of UTC: the same instant as the 1000000000 the tests pass to
        // Convert.
        f.nTime = 1000028800;
        f.SetTypeText(text);
        return f;
    }
    TBlockFileHeader head_;
    TBlockFileInfo info_;
};

TEST_F(BlockConvert, TableOfFieldsByFrameType) {
    struct Case {
        int32_t type;
        uint8_t code;
        uint8_t kind;
        uint32_t interval;
    } cases[] = {
        {1, 0, 11, 0},    // first video frame: no predecessor
        {0, 10, 11, 40},  // 40 ms after it
        {2, 10, 21, 20},  // audio
        {3, 10, 11, 0},   // greater types: interval 0, previous stamp unchanged
        {1, 0, 11, 40},   // 40 ms after the key frame, audio and type 3 in between
    };
    // One converter serves all the rows, so their order matters: a video row's interval depends on
    // the video stamp kept from earlier rows.
    BlockFrameConverter conv(head_, info_);
    // Stamps count microseconds, intervals milliseconds: the last row gives (5080000 - 5040000) /
    // 1000 = 40. Had type 3 replaced the kept stamp, it would be 20. The audio row's 20 is not a
    // stamp difference, as only 10 ms have passed since the video frame.
    uint64_t stamps[] = {5000000, 5040000, 5050000, 5060000, 5080000};
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case& c = cases[i];
        tag_FRAMEHEAD h = conv.Convert(frame(c.type, stamps[i], 300, "PFRAME"), 1000000000);
        EXPECT_EQ(h.frame_code, c.code) << i;
        EXPECT_EQ(h.stream_kind, c.kind) << i;
        EXPECT_EQ(h.interval, c.interval) << i;
        // 300 data bytes plus the 56-byte head.
        EXPECT_EQ(h.length, 356u);
        EXPECT_EQ(h.reserved4, 8u);
        EXPECT_EQ(h.frame_rate, 25);
        EXPECT_EQ(h.reserved11, 5);
        EXPECT_EQ(h.width, 352);
        EXPECT_EQ(h.height, 288);
        EXPECT_EQ(h.reserved32, 0xCAFEu);
        EXPECT_EQ(h.time, 1000000000u);
    }
    EXPECT_EQ(conv.PreviousVideoStamp(), 5080000u);
}

TEST_F(BlockConvert, CalendarFieldsAreTheLocalTime) {
    BlockFrameConverter conv(head_, info_);
    tag_FRAMEHEAD h = conv.Convert(frame(0, 0, 0, "IFRAME"), 1000000000);
    EXPECT_EQ(h.year, 2001);
    EXPECT_EQ(h.month, 9);
    EXPECT_EQ(h.day, 9);
    EXPECT_EQ(h.hour, 1);
    EXPECT_EQ(h.minute, 46);
    EXPECT_EQ(h.second, 40);
    // POSIX zone strings count west of Greenwich as positive, so CST-8 is eight hours ahead of UTC
    // and 01:46:40 becomes 09:46:40.
    setenv("TZ", "CST-8", 1);
    tzset();
    h = conv.Convert(frame(0, 0, 0, "IFRAME"), 1000000000);
    EXPECT_EQ(h.hour, 9);
    // TZ belongs to the whole process and would outlive this test.
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST_F(BlockConvert, TypeTextIsCopiedByteForByteAndTheUnitCarriesTheData) {
    TBlockFrameHeader f = frame(0, 0, 3, "IFRAME");
    // Non-zero bytes after the six letters expose a copy that stops at the text's end or pads with
    // zeros.
    std::memcpy(f.szType + 6, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 10);
    const unsigned char data[3] = {0xAA, 0xBB, 0xCC};
    BlockFrameConverter conv(head_, info_);
    std::vector<unsigned char> unit = conv.MakeUnit(f, 42, data, 3);
    ASSERT_EQ(unit.size(), 59u);
    EXPECT_EQ(rd_u32(unit.data()), 59u);
    EXPECT_EQ(std::memcmp(unit.data() + 40, f.szType, 16), 0);
    EXPECT_EQ(std::memcmp(unit.data() + 56, data, 3), 0);
}

TEST_F(BlockConvert, IntervalWrapsAsUnsignedAndResetForgetsThePredecessor) {
    BlockFrameConverter conv(head_, info_);
    conv.Convert(frame(0, 10000000, 0, "IFRAME"), 1);
    // A time stamp that goes back: unsigned 64-bit difference / 1000, low 32 bits.
    tag_FRAMEHEAD h = conv.Convert(frame(1, 9000000, 0, "PFRAME"), 1);
    // The difference wraps to 2^64 - 1000000 and is divided before the cut to 32 bits, giving
    // 1271309319. Cutting first would give 4293967.
    uint64_t expect = (static_cast<uint64_t>(9000000) - 10000000u) / 1000u;
    EXPECT_EQ(h.interval, static_cast<uint32_t>(expect));
    conv.Reset();
    // Without the reset, the stamp 9000000 would give 40 here.
    EXPECT_EQ(conv.Convert(frame(1, 9040000, 0, "PFRAME"), 1).interval, 0u);
    // A negative type counts as a video frame (signed comparison).
    EXPECT_EQ(conv.Convert(frame(-1, 9080000, 0, "PFRAME"), 1).interval, 40u);
}

}  // namespace
