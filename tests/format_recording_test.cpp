// Recording format: frame header layout, record validity, resynchronisation, index points.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/file_io.h"
#include "playsdk/formats/record_walker.h"
#include "playsdk/formats/recording_format.h"
#include "support/temp_dir.h"

namespace {

using namespace zolp;
using namespace zolp::rec;

tag_FRAMEHEAD make_head(uint32_t length, const char* text, uint8_t code = kFrameCodeKey) {
    tag_FRAMEHEAD h;
    std::memset(&h, 0, sizeof(h));
    h.length = length;
    h.frame_code = code;
    h.stream_kind = kStreamVideo;
    h.SetTypeText(text);
    return h;
}

// A record of nSize bytes after its size field: size, header, zero payload.
std::vector<unsigned char> make_record(int32_t nSize, const char* text = "IFRAME") {
    std::vector<unsigned char> r(4 + static_cast<size_t>(nSize < 56 ? 56 : nSize), 0);
    wr_i32(r.data(), nSize);
    make_head(static_cast<uint32_t>(nSize), text).Serialize(r.data() + 4);
    return r;
}

TEST(FrameHead, FieldsSitAtTheirByteOffsets) {
    tag_FRAMEHEAD h;
    std::memset(&h, 0, sizeof(h));
    h.length = 0x11223344;
    h.reserved4 = 8;
    h.frame_code = 10;
    h.stream_kind = 21;
    h.frame_rate = 25;
    h.reserved11 = 5;
    h.width = 352;
    h.height = 288;
    h.time = 1700000000;
    h.year = 2023;
    h.second = 59;
    h.reserved32 = 0xBEEF;
    h.interval = 40;
    h.SetTypeText("AFRAME");
    unsigned char b[56];
    h.Serialize(b);
    EXPECT_EQ(rd_u32(b), 0x11223344u);
    EXPECT_EQ(rd_u32(b + 4), 8u);
    EXPECT_EQ(b[8], 10);
    EXPECT_EQ(b[9], 21);
    EXPECT_EQ(b[10], 25);
    EXPECT_EQ(b[11], 5);
    EXPECT_EQ(rd_u16(b + 12), 352);
    EXPECT_EQ(rd_u16(b + 14), 288);
    EXPECT_EQ(rd_u32(b + 16), 1700000000u);
    EXPECT_EQ(rd_u16(b + 20), 2023);
    EXPECT_EQ(rd_u16(b + 30), 59);
    EXPECT_EQ(rd_u32(b + 32), 0xBEEFu);
    EXPECT_EQ(rd_u32(b + 36), 40u);
    EXPECT_EQ(std::memcmp(b + 40, "AFRAME\0\0\0\0\0\0\0\0\0\0", 16), 0);
    tag_FRAMEHEAD back = tag_FRAMEHEAD::Parse(b);
    EXPECT_EQ(std::memcmp(&back, &h, sizeof(h)), 0);
    EXPECT_EQ(back.TypeText(), "AFRAME");
}

TEST(RecorderType, AcceptedSetAndFourReadAsEight) {
    const int accepted[] = {1, 2, 3, 4, 6, 7, 8, 13, 20};
    const int refused[] = {0, 5, 9, 12, 21, -1, 0x7FFFFFFF};
    for (int t : accepted) EXPECT_TRUE(is_accepted_ecr_type(t)) << t;
    for (int t : refused) EXPECT_FALSE(is_accepted_ecr_type(t)) << t;
    EXPECT_EQ(normalize_ecr_type(4), 8);
    EXPECT_EQ(normalize_ecr_type(13), 13);
}

TEST(RecordValidity, SizeBoundsLengthAndTypeText) {
    struct Case {
        int32_t nSize;
        uint32_t length;
        const char* text;
        bool valid;
    } cases[] = {
        {56, 56, "IFRAME", true},                                   // header only, empty payload
        {30720, 30720, "PFRAME", true},                             // the largest record
        {30721, 30721, "IFRAME", false},                            // one byte too large
        {-1, 0xFFFFFFFF, "IFRAME", false}, {0, 0, "AFRAME", true},  // allowed by the size rule
        {100, 101, "IFRAME", false},                                // length differs from nSize
        {100, 100, "BFRAME", false},       {100, 100, "iframe", false}, {100, 100, "IFRAM", false},
    };
    for (const Case& c : cases) {
        tag_FRAMEHEAD h = make_head(c.length, c.text);
        EXPECT_EQ(is_valid_record(c.nSize, h), c.valid) << c.nSize << " " << c.text;
    }
}

TEST(RecordValidity, OnlySixBytesOfTheTypeTextAreCompared) {
    tag_FRAMEHEAD h = make_head(200, "IFRAME");
    std::memcpy(h.type_text + 6, "garbage!!!", 10);  // no NUL padding at all
    EXPECT_TRUE(is_valid_record(200, h));
    EXPECT_EQ(h.TypeText().size(), 16u);
    unsigned char raw[60];
    wr_i32(raw, 200);
    h.Serialize(raw + 4);
    int32_t n = 0;
    tag_FRAMEHEAD got;
    ASSERT_TRUE(check_record_head(raw, &n, &got));
    EXPECT_EQ(n, 200);
    EXPECT_EQ(got.length, 200u);
}

TEST(Resync, FindsTheRecordAfterTenStrayBytesAtItsExactOffset) {
    std::vector<unsigned char> buf = make_record(80, "IFRAME");
    size_t second = buf.size() + 10;
    for (int i = 0; i < 10; ++i) buf.push_back(static_cast<unsigned char>(0xA0 + i));
    std::vector<unsigned char> r2 = make_record(60, "PFRAME");
    buf.insert(buf.end(), r2.begin(), r2.end());

    EXPECT_EQ(find_record_head(buf.data(), buf.size(), 0), 0);
    // Next candidate after the first record lands on the stray bytes; resync finds the second.
    size_t after_first = 4 + 80;
    EXPECT_EQ(find_record_head(buf.data(), buf.size(), after_first), static_cast<int64_t>(second));
    EXPECT_EQ(find_record_head(buf.data(), buf.size(), second + 1), -1);
}

TEST(Resync, OversizedRecordIsSkippedAndTheNextCandidateIsOneByteLater) {
    std::vector<unsigned char> buf = make_record(30721, "IFRAME");
    EXPECT_FALSE(check_record_head(buf.data(), nullptr, nullptr));
    size_t second = buf.size();
    std::vector<unsigned char> r2 = make_record(56, "AFRAME");
    buf.insert(buf.end(), r2.begin(), r2.end());
    // Byte-wise from one byte after the rejected start: the zero payload holds nothing valid.
    EXPECT_EQ(find_record_head(buf.data(), buf.size(), 1), static_cast<int64_t>(second));
}

// The search skips to candidate bytes; it must still find exactly what a check at every offset
// finds: heads at the first and the last place they fit, near misses (a wrong type text, a lone
// 'F', a size that disagrees), two heads, runs of zeros (every offset passes the size checks),
// and every start offset.
TEST(Resync, HeadSearchFindsWhatACheckAtEveryOffsetFinds) {
    struct Plant {
        size_t at;
        int32_t size;
        const char* type;
    };
    struct Case {
        const char* what;
        std::vector<Plant> plants;
        size_t len;
    };
    const Case cases[] = {
        {"at the start", {{0, 56, "IFRAME"}}, 60},
        {"at the last offset", {{40, 80, "AFRAME"}}, 100},
        {"near misses only", {{3, 56, "XFRAME"}, {70, 56, "IFRAMX"}, {140, 56, "F"}}, 220},
        {"a miss before a head", {{5, 56, "XFRAME"}, {9, 56, "PFRAME"}}, 160},
        {"two heads", {{1, 56, "PFRAME"}, {90, 120, "IFRAME"}}, 240},
        {"zeros only", {}, 4096},
        {"too short", {{0, 56, "IFRAME"}}, 59},
    };
    auto reference = [](const std::vector<unsigned char>& buf, size_t from) -> int64_t {
        for (size_t at = from; at + static_cast<size_t>(kRecordHeadSize) <= buf.size(); ++at)
            if (check_record_head(buf.data() + at, nullptr, nullptr))
                return static_cast<int64_t>(at);
        return -1;
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> buf(c.len, 0);
        for (const Plant& p : c.plants) {
            const std::vector<unsigned char> r = make_record(p.size, p.type);
            for (size_t i = 0; i < static_cast<size_t>(kRecordHeadSize) && p.at + i < buf.size();
                 ++i)
                buf[p.at + i] = r[i];
        }
        for (size_t from = 0; from <= c.len + 1; ++from)
            EXPECT_EQ(find_record_head(buf.data(), buf.size(), from), reference(buf, from))
                << c.what << ", from " << from;
    }
}

TEST(Resync, IncompleteHeadAtTheEndIsNotFound) {
    std::vector<unsigned char> buf = make_record(56, "IFRAME");
    EXPECT_EQ(find_record_head(buf.data(), 59, 0), -1);
    EXPECT_EQ(find_record_head(buf.data(), 60, 0), 0);
    EXPECT_EQ(find_record_head(nullptr, 100, 0), -1);
}

// The walk from a position: the records in order past a damaged stretch longer than its
// window, payloads read from the window or the file, a position to look again from at the end,
// and a walk that starts again wherever it is put.
TEST(RecordWalk, FromAPositionToTheEndAndBack) {
    std::vector<unsigned char> file(8, 0);
    std::vector<unsigned char> a = make_record(80, "IFRAME");
    for (size_t i = 60; i < a.size(); ++i) a[i] = static_cast<unsigned char>(i);
    const int64_t at_a = 8;
    file.insert(file.end(), a.begin(), a.end());
    file.insert(file.end(), 140000, 0x5A);  // more than one window of damage
    std::vector<unsigned char> b = make_record(300, "PFRAME");
    for (size_t i = 60; i < b.size(); ++i) b[i] = static_cast<unsigned char>(255 - i % 256);
    const int64_t at_b = static_cast<int64_t>(file.size());
    file.insert(file.end(), b.begin(), b.end());
    file.insert(file.end(), 100, 0x01);  // a damaged tail

    zolp_test::TempDir dir;
    std::string path = dir.file("walk.tmm");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
    std::fclose(f);
    int fd = file_open_read(path.c_str());
    const int64_t size = static_cast<int64_t>(file.size());
    RecordWalker walker(fd, size);
    RecordHead rec;
    std::vector<unsigned char> payload(400);

    ASSERT_TRUE(walker.Next(&rec));
    EXPECT_EQ(rec.offset, at_a);
    EXPECT_EQ(walker.Position(), at_a + 4 + 80);
    ASSERT_TRUE(walker.ReadPayload(rec, payload.data()));
    EXPECT_EQ(0, std::memcmp(payload.data(), a.data() + 60, 80 - 56));
    const RecordHead first = rec;

    ASSERT_TRUE(walker.Next(&rec));
    EXPECT_EQ(rec.offset, at_b);
    EXPECT_EQ(rec.header.TypeText(), "PFRAME");
    ASSERT_TRUE(walker.ReadPayload(rec, payload.data()));
    EXPECT_EQ(0, std::memcmp(payload.data(), b.data() + 60, 300 - 56));
    // The first record lies outside the window now: read from the file.
    ASSERT_TRUE(walker.ReadPayload(first, payload.data()));
    EXPECT_EQ(0, std::memcmp(payload.data(), a.data() + 60, 80 - 56));

    EXPECT_FALSE(walker.Next(&rec));
    EXPECT_EQ(walker.Position(), size - 59) << "where a head could start once the file grows";
    walker.Seek(at_a + 1);
    ASSERT_TRUE(walker.Next(&rec));
    EXPECT_EQ(rec.offset, at_b);
    walker.Seek(at_a);
    ASSERT_TRUE(walker.Next(&rec));
    EXPECT_EQ(rec.offset, at_a);

    // A record that the file does not hold whole gives no payload.
    RecordHead cut = rec;
    cut.offset = size - 70;
    EXPECT_FALSE(walker.ReadPayload(cut, payload.data()));
    file_close(fd);
}

TEST(IndexPoints, CodesOneAndTenOrEveryFrameOfAnMp3Name) {
    EXPECT_TRUE(is_index_point(make_head(56, "IFRAME", 10), false));
    EXPECT_TRUE(is_index_point(make_head(56, "IFRAME", 1), false));
    EXPECT_FALSE(is_index_point(make_head(56, "PFRAME", 0), false));
    EXPECT_TRUE(is_index_point(make_head(56, "AFRAME", 0), true));
    EXPECT_TRUE(path_is_mp3("/x/clip.MP3"));
    EXPECT_FALSE(path_is_mp3("/x/clip.mp3"));
    EXPECT_FALSE(path_is_mp3("MP3"));
    EXPECT_FALSE(path_is_mp3(nullptr));
}

TEST(FileHead, EightBytesWithTheRecorderTypeAtFour) {
    unsigned char b[8];
    TRecordFileHead{0x01020304, 13}.Serialize(b);
    EXPECT_EQ(rd_i32(b + 4), 13);
    TRecordFileHead h = TRecordFileHead::Parse(b);
    EXPECT_EQ(h.nReserved, 0x01020304u);
    EXPECT_EQ(h.nEcrType, 13);
}

}  // namespace
