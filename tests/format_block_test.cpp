// Block-file format: structure layouts, index counting, header resynchronisation, time base.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "platform/file_io.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/formats/position_record.h"
#include "support/temp_dir.h"

namespace {

using namespace zolp;
using namespace zolp::block;

void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

std::vector<unsigned char> frame_header_bytes(const char* text, int32_t type, uint32_t len) {
    TBlockFrameHeader h;
    std::memset(&h, 0, sizeof(h));
    h.nDataLen = len;
    h.nFrameType = type;
    h.nTime = 1000028800;
    h.SetTypeText(text);
    std::vector<unsigned char> b(48);
    h.Serialize(b.data());
    return b;
}

// A block file of head, tables at 64, index at 512 with `entries` entries announced by
// start/end, and nothing else.
std::vector<unsigned char> layout_file(uint32_t start, uint32_t end, size_t stored_entries) {
    std::vector<unsigned char> f(512 + 12 + stored_entries * 20, 0);
    TBlockFileHeader h;
    std::memset(&h, 0, sizeof(h));
    h.wHeadField = 7;
    h.dwCodingMark = 5;
    h.dwDuration = 61999;
    h.dwTableOffset = 64;
    h.dwFrameDataOffset = static_cast<uint32_t>(f.size());
    h.dwIndexOffset = 512;
    h.Serialize(f.data());
    TBlockFileInfo info;
    std::memset(&info, 0, sizeof(info));
    info.nStartTime = 0x1234567800000000ull | 500u;
    info.nFrameRate = 25;
    info.nWidth = 704;
    info.nHeight = 576;
    info.Serialize(f.data() + 64 + 48);
    TBlockIndexHeader{end - start, end, start}.Serialize(f.data() + 512);
    for (size_t i = 0; i < stored_entries; ++i) {
        index_entry_st e;
        std::memset(&e, 0, sizeof(e));
        e.nOffset = static_cast<uint32_t>(1000 + i);
        e.nTime = static_cast<uint32_t>(2000 + i);
        e.Serialize(f.data() + 512 + 12 + i * 20);
    }
    return f;
}

TEST(BlockLayout, FieldsSitAtTheirByteOffsets) {
    unsigned char b[308];
    std::memset(b, 0, sizeof(b));
    TBlockFileHeader h;
    std::memset(&h, 0, sizeof(h));
    h.wHeadField = 0xA1B2;
    h.dwCodingMark = 5;
    h.dwDuration = 3000;
    h.dwTableOffset = 64;
    h.dwFrameDataOffset = 1024;
    h.dwFrameDataEnd = 4096;
    h.dwIndexOffset = 512;
    h.dwIndexLength = 72;
    h.Serialize(b);
    EXPECT_EQ(rd_u16(b), 0xA1B2);
    EXPECT_EQ(rd_u32(b + 6), 5u);
    EXPECT_EQ(rd_u32(b + 10), 3000u);
    EXPECT_EQ(rd_u32(b + 14), 64u);
    EXPECT_EQ(rd_u32(b + 18), 1024u);
    EXPECT_EQ(rd_u32(b + 22), 4096u);
    EXPECT_EQ(rd_u32(b + 26), 512u);
    EXPECT_EQ(rd_u32(b + 30), 72u);

    std::vector<unsigned char> fh = frame_header_bytes("PFRAME", 1, 777);
    EXPECT_EQ(rd_u32(fh.data() + 16), 777u);
    EXPECT_EQ(rd_i32(fh.data() + 20), 1);
    EXPECT_EQ(rd_u32(fh.data() + 28), 1000028800u);
    EXPECT_EQ(std::memcmp(fh.data() + 32, "PFRAME", 6), 0);

    index_entry_st e;
    std::memset(&e, 0, sizeof(e));
    e.nOffset = 0x00ABCDEF;
    e.nTime = 1000;
    e.Serialize(b);
    EXPECT_EQ(rd_u32(b + 12), 0x00ABCDEFu);
    EXPECT_EQ(rd_u32(b + 16), 1000u);
}

TEST(BlockIndex, StartFiveEndEightAnnouncesThreeEntriesReadInOrder) {
    zolp_test::TempDir dir;
    std::string path = dir.file("index.tmm");
    write_file(path, layout_file(5, 8, 3));
    int fd = file_open_read(path.c_str());
    ASSERT_GE(fd, 0);
    BlockFileLayout layout;
    ASSERT_TRUE(read_layout(fd, &layout));
    file_close(fd);
    EXPECT_EQ(layout.index_header.EntryCount(), 3u);
    ASSERT_EQ(layout.entries.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(layout.entries[i].nOffset, 1000u + i);
        EXPECT_EQ(layout.entries[i].nTime, 2000u + i);
    }
    EXPECT_EQ(+layout.header.wHeadField, 7);
    EXPECT_TRUE(coding_mark_is_h265(layout.header));
    EXPECT_EQ(layout.info.StartTime(), 500u);  // low 32 bits of the 8-byte start time
    EXPECT_EQ(+layout.info.nFrameRate, 25);
    EXPECT_EQ(+layout.info.nWidth, 704);
    EXPECT_EQ(+layout.info.nHeight, 576);
}

TEST(BlockIndex, CountBeyondTheFileIsCutToTheEntriesItHolds) {
    zolp_test::TempDir dir;
    std::string path = dir.file("short.tmm");
    // end - start wraps to 0xFFFFFFFF; the file holds two entries.
    write_file(path, layout_file(1, 0, 2));
    int fd = file_open_read(path.c_str());
    ASSERT_GE(fd, 0);
    BlockFileLayout layout;
    ASSERT_TRUE(read_layout(fd, &layout));
    file_close(fd);
    EXPECT_EQ(layout.index_header.EntryCount(), 0xFFFFFFFFu);
    EXPECT_EQ(layout.entries.size(), 2u);
}

// A damaged end number in a large sparse file (a block file with its position track is one):
// only the room before the frame data is index, however much zero the file holds after it.
TEST(BlockIndex, CountIsCutAtTheFrameData) {
    zolp_test::TempDir dir;
    std::string path = dir.file("sparse_with_damaged_end.tmm");
    std::vector<unsigned char> f = layout_file(1, 0, 4);  // frame data right after 4 entries
    write_file(path, f);
    ASSERT_EQ(::truncate(path.c_str(), kPositionTrackOffset + 4096), 0);
    int fd = file_open_read(path.c_str());
    ASSERT_GE(fd, 0);
    BlockFileLayout layout;
    ASSERT_TRUE(read_layout(fd, &layout));
    file_close(fd);
    ASSERT_EQ(layout.entries.size(), 4u);
    EXPECT_EQ(layout.entries[3].nOffset, 1003u);
}

// Writes `size` bytes at `offset` into the file at `path`, leaving the rest as it is.
bool write_bytes_at(const std::string& path, const void* bytes, size_t size, off_t offset) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::pwrite(fd, bytes, size, offset) == static_cast<ssize_t>(size);
    ::close(fd);
    return ok;
}

// Whether the file system tells the holes of `path` apart (a hole at `hole_at`).
bool holes_reported(const std::string& path, off_t hole_at) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    ::close(fd);
    return hole >= 0 && hole <= hole_at;
}

// An index lying after the start of the frame data, whose end number reaches through the hole
// of a sparse file to its track: the entries end where the written bytes do, not 13 million
// empty entries later.
TEST(BlockIndex, CountIsCutWhereTheWrittenBytesEnd) {
    zolp_test::TempDir dir;
    std::string path = dir.file("index_into_hole.tmm");
    std::vector<unsigned char> f = layout_file(1, 0, 4);
    wr_u32(f.data() + 18, 100);  // frame data from 100: the index lies inside it
    write_file(path, f);
    const unsigned char track[12] = {1};
    ASSERT_TRUE(write_bytes_at(path, track, sizeof(track), kPositionTrackOffset));
    ASSERT_EQ(::truncate(path.c_str(), kPositionTrackOffset + 4096), 0);
    if (!holes_reported(path, 1 << 20)) GTEST_SKIP() << "the file system reports no holes";
    const int fd = file_open_read(path.c_str());
    BlockFileLayout layout;
    const bool read = read_layout(fd, &layout);
    file_close(fd);
    ASSERT_TRUE(read);
    ASSERT_GE(layout.entries.size(), 4u);
    EXPECT_EQ(layout.entries[3].nOffset, 1003u);
    // At most the file system's block the entries were written in.
    EXPECT_LE(layout.entries.size(), 65536u / kIndexEntrySize);
}

TEST(BlockIndex, UnreadableHeadOrTablesFail) {
    zolp_test::TempDir dir;
    std::string path = dir.file("tiny.tmm");
    write_file(path, std::vector<unsigned char>(37, 0));
    int fd = file_open_read(path.c_str());
    ASSERT_GE(fd, 0);
    BlockFileLayout layout;
    std::string error;
    EXPECT_FALSE(read_layout(fd, &layout, &error));
    EXPECT_FALSE(error.empty());
    file_close(fd);
    std::vector<unsigned char> f = layout_file(0, 0, 0);
    wr_u32(f.data() + 14, 100000);  // table offset past the end
    write_file(path, f);
    fd = file_open_read(path.c_str());
    EXPECT_FALSE(read_layout(fd, &layout, &error));
    file_close(fd);
}

// The search skips to candidate bytes; it must still find exactly what a compare at every
// offset finds: headers at the first and the last place they fit, near misses ("XFRAME",
// "IFRAMX", a lone 'F'), two headers, and every start offset.
TEST(BlockFrames, HeaderSearchFindsWhatACompareAtEveryOffsetFinds) {
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, const char*>> texts;  // type texts planted at offsets
        size_t size;
    };
    const Case cases[] = {
        {"at the start", {{0, "IFRAME"}}, 48},
        {"at the last offset", {{52, "AFRAME"}}, 100},
        {"near misses only", {{3, "XFRAME"}, {60, "IFRAMX"}, {90, "F"}}, 160},
        {"a miss before a header", {{5, "XFRAME"}, {7, "PFRAME"}}, 120},
        {"two headers", {{1, "PFRAME"}, {70, "IFRAME"}}, 200},
        {"too short", {{0, "IFRAME"}}, 47},
    };
    auto reference = [](const std::vector<unsigned char>& buf, size_t from) -> int64_t {
        for (size_t at = from; at + kFrameHeaderSize <= buf.size(); ++at)
            if (is_frame_header_bytes(buf.data() + at)) return static_cast<int64_t>(at);
        return -1;
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> buf(c.size, 0);
        for (const auto& [at, text] : c.texts)
            for (size_t i = 0; text[i] != 0 && at + 32 + i < buf.size(); ++i)
                buf[at + 32 + i] = static_cast<unsigned char>(text[i]);
        for (size_t from = 0; from <= c.size + 1; ++from)
            EXPECT_EQ(find_frame_header(buf.data(), buf.size(), from), reference(buf, from))
                << c.what << ", from " << from;
    }
}

TEST(BlockFrames, TenStrayBytesBeforeAHeaderAreSteppedOver) {
    std::vector<unsigned char> buf(10, 0x77);
    std::vector<unsigned char> h = frame_header_bytes("IFRAME", 0, 4);
    buf.insert(buf.end(), h.begin(), h.end());
    buf.insert(buf.end(), {1, 2, 3, 4});
    EXPECT_EQ(find_frame_header(buf.data(), buf.size(), 0), 10);
    EXPECT_EQ(find_frame_header(buf.data(), buf.size(), 11), -1);

    zolp_test::TempDir dir;
    std::string path = dir.file("stray.tmm");
    write_file(path, buf);
    int fd = file_open_read(path.c_str());
    TBlockFrameHeader got;
    EXPECT_EQ(scan_frame_header(fd, 0, &got), 10);
    EXPECT_EQ(got.nDataLen, 4u);
    EXPECT_EQ(got.nFrameType, 0);
    EXPECT_EQ(scan_frame_header(fd, 11, &got), -1);
    file_close(fd);
}

TEST(BlockFrames, HeaderAcrossAScanWindowEdgeIsFound) {
    // The scanner reads in 64 KiB windows; a header straddling the edge must still be seen.
    std::vector<unsigned char> buf(65536 - 20, 0);
    std::vector<unsigned char> h = frame_header_bytes("AFRAME", 2, 0);
    buf.insert(buf.end(), h.begin(), h.end());
    zolp_test::TempDir dir;
    std::string path = dir.file("edge.tmm");
    write_file(path, buf);
    int fd = file_open_read(path.c_str());
    TBlockFrameHeader got;
    EXPECT_EQ(scan_frame_header(fd, 0, &got), 65536 - 20);
    EXPECT_EQ(got.nFrameType, 2);
    file_close(fd);
}

// A hole of a sparse file holds no header and is passed without reading it; a header found
// after it is the one a byte-by-byte search finds, also one that starts in the hole's last
// zeros (its type text is the first written byte).
TEST(BlockFrames, HeaderAfterAHoleIsFound) {
    zolp_test::TempDir dir;
    std::string path = dir.file("header_after_hole.tmm");
    write_file(path, std::vector<unsigned char>(100, 0x55));
    constexpr int64_t kText = 64 << 20;  // the first written byte after the hole
    const char text[16] = "PFRAME";
    ASSERT_TRUE(write_bytes_at(path, text, sizeof(text), kText));
    const int fd = file_open_read(path.c_str());
    ASSERT_GE(fd, 0);
    TBlockFrameHeader got;
    EXPECT_EQ(scan_frame_header(fd, 0, &got), kText - 32);
    EXPECT_EQ(got.nDataLen, 0u);
    EXPECT_EQ(scan_frame_header(fd, kText - 31, &got), -1);
    // A limit inside the hole: nothing.
    EXPECT_EQ(scan_frame_header(fd, 0, &got, kText), -1);
    file_close(fd);
}

// The scan never goes past the end of the frame data: a header after it, or one that would
// end after it, is not found, and the search reads in windows up to it, not byte by byte.
TEST(BlockFrames, ScanStopsAtTheEndOfTheFrameData) {
    std::vector<unsigned char> buf(100, 0x55);
    std::vector<unsigned char> h = frame_header_bytes("PFRAME", 1, 0);
    buf.insert(buf.end(), h.begin(), h.end());  // a header at 100..148
    zolp_test::TempDir dir;
    std::string path = dir.file("limit.tmm");
    write_file(path, buf);
    int fd = file_open_read(path.c_str());
    TBlockFrameHeader got;
    struct Case {
        int64_t from, limit, found;
    };
    for (Case c : {Case{0, -1, 100}, Case{0, 148, 100}, Case{0, 147, -1}, Case{0, 100, -1},
                   Case{100, 148, 100}, Case{101, -1, -1}, Case{0, 1 << 20, 100}})
        EXPECT_EQ(scan_frame_header(fd, c.from, &got, c.limit), c.found)
            << c.from << " to " << c.limit;
    file_close(fd);
}

TEST(BlockFrames, FrameDataLimitFromTheHeadOrTheFile) {
    struct Case {
        uint32_t data_offset, data_end;
        int64_t file_size, limit;
        const char* what;
    };
    const int64_t track = kPositionTrackOffset;
    for (Case c : {Case{1024, 5000, 8000, 5000, "the head's end of the frame data"},
                   Case{1024, 0, 8000, 8000, "no end in the head: the file's end"},
                   Case{1024, 9000, 8000, 8000, "an end past the file: the file's end"},
                   Case{1024, 1024, 8000, 8000, "an end at the start: the file's end"},
                   Case{1024, 0, track + 80, track, "no end, a track: the track's offset"},
                   Case{1024, 4096, track + 80, 4096, "an end and a track: the end"}}) {
        TBlockFileHeader h{};
        h.dwFrameDataOffset = c.data_offset;
        h.dwFrameDataEnd = c.data_end;
        EXPECT_EQ(frame_data_limit(h, c.file_size), c.limit) << c.what;
    }
}

TEST(BlockFrames, TypeTextRules) {
    EXPECT_TRUE(is_frame_header_bytes(frame_header_bytes("IFRAME", 0, 0).data()));
    EXPECT_TRUE(is_frame_header_bytes(frame_header_bytes("AFRAMEXYZ", 2, 0).data()));
    EXPECT_FALSE(is_frame_header_bytes(frame_header_bytes("XFRAME", 0, 0).data()));
    EXPECT_FALSE(is_frame_header_bytes(frame_header_bytes("PFRAM", 1, 0).data()));
}

TEST(BlockTime, BaseIs28800SecondsAheadOfUtc) {
    EXPECT_EQ(block_time_to_utc(1000028800u), 1000000000u);
    EXPECT_EQ(utc_to_block_time(1000000000u), 1000028800u);
    time_t t = block_time_to_utc(1000028800u);
    struct tm cal;
    gmtime_r(&t, &cal);
    EXPECT_EQ(cal.tm_year + 1900, 2001);
    EXPECT_EQ(cal.tm_mon + 1, 9);
    EXPECT_EQ(cal.tm_mday, 9);
    EXPECT_EQ(cal.tm_hour, 1);
    EXPECT_EQ(cal.tm_min, 46);
    EXPECT_EQ(cal.tm_sec, 40);
}

// A file time names its clock; converting keeps the instant and counts modulo 2^32 as the
// files' own 32-bit arithmetic does.
TEST(BlockTime, FileTimeKeepsTheInstantOnEitherClock) {
    using zolp::FileClock;
    using zolp::FileTime;
    struct Case {
        const char* what;
        FileTime time;
        uint32_t utc, block;
    };
    const Case cases[] = {
        {"a block time", FileTime::Block(1000028800u), 1000000000u, 1000028800u},
        {"a UTC time", FileTime::Utc(1000000000u), 1000000000u, 1000028800u},
        {"block second 0 wraps below UTC 0", FileTime::Block(0), 0xFFFFFFFFu - 28799u, 0},
        {"the latest UTC second the block clock holds", FileTime::Utc(FileTime::kLatestUtc),
         FileTime::kLatestUtc, 0xFFFFFFFFu},
        {"one later wraps to block second 0", FileTime::Utc(FileTime::kLatestUtc + 1),
         FileTime::kLatestUtc + 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.time.utc(), c.utc) << c.what;
        EXPECT_EQ(c.time.block(), c.block) << c.what;
        EXPECT_EQ(c.time.On(FileClock::kUtc).clock(), FileClock::kUtc) << c.what;
        EXPECT_EQ(c.time.On(FileClock::kBlock).clock(), FileClock::kBlock) << c.what;
        EXPECT_EQ(c.time.On(FileClock::kBlock).On(FileClock::kUtc).seconds(), c.utc) << c.what;
        EXPECT_EQ(c.time.ms_on(FileClock::kBlock), int64_t{c.block} * 1000) << c.what;
        EXPECT_TRUE(c.time == FileTime::Utc(c.utc)) << c.what;
        EXPECT_TRUE(c.time == FileTime::Block(c.block)) << c.what;
        EXPECT_TRUE(c.time != FileTime::Utc(c.utc + 1)) << c.what;
        // The helpers of the block format are the same conversion.
        EXPECT_EQ(block_time_to_utc(c.block), c.utc) << c.what;
        EXPECT_EQ(utc_to_block_time(c.utc), c.block) << c.what;
    }
    EXPECT_EQ(FileTime::On(FileClock::kBlock, 5).seconds(), 5u);
    EXPECT_EQ(FileTime::kBlockAheadOfUtc, 8u * 3600u);
}

TEST(PositionRecord, LayoutSpeedTextAndHeaderConsistency) {
    unsigned char b[80];
    std::memset(b, 0, sizeof(b));
    wr_u32(b, 50 * 60000);
    wr_u32(b + 4, 10 * 60000);
    std::memcpy(b + 48, "45", 2);
    TM_APP_BUSINFO r = TM_APP_BUSINFO::Parse(b);
    EXPECT_DOUBLE_EQ(r.LatitudeDegrees(), 50.0);
    EXPECT_DOUBLE_EQ(r.LongitudeDegrees(), 10.0);
    EXPECT_EQ(r.SpeedText(), "45");
    std::memset(b + 48, 'x', 32);  // no NUL: all 32 characters
    EXPECT_EQ(TM_APP_BUSINFO::Parse(b).SpeedText(), std::string(32, 'x'));
    unsigned char again[80];
    TM_APP_BUSINFO::Parse(b).Serialize(again);
    EXPECT_EQ(std::memcmp(b, again, 80), 0);

    EXPECT_TRUE(track_header_consistent(TBlockIndexHeader{3, 8, 5}));
    EXPECT_FALSE(track_header_consistent(TBlockIndexHeader{4, 8, 5}));
    EXPECT_TRUE(track_header_consistent(TBlockIndexHeader{0xFFFFFFFF, 0, 1}));  // unsigned
    EXPECT_EQ(track_record_count(TBlockIndexHeader{0xFFFFFFFF, 0, 1}), 0u);  // signed end <= start
    EXPECT_EQ(track_record_count(TBlockIndexHeader{3, 8, 5}), 3u);
    EXPECT_EQ(degrees_to_units(72.004), 4320240u);
    EXPECT_EQ(degrees_to_units(-1.0), 0u);
}

}  // namespace
