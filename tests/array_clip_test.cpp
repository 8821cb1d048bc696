// The block-array player's clip: from the one file of the array that holds the start time, cut
// back to that file's end, with the refusals of the single-file clip.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "platform/file_io.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/player/block_array_rec.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::writer;
using namespace zolp::block;

// UTC calendar fields of second t (the test runs in UTC, so they are local fields too).
COleDateTime at(uint32_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm f;
    gmtime_r(&tt, &f);
    return COleDateTime(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
}

std::vector<unsigned char> bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

class ArrayClip : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        // Two files of 20 one-second frames, a key frame every 5 s: tables [1000, 1020) and
        // [1020, 1040) on the UTC clock, key frames at 1000, 1005, ... 1035.
        for (int k = 0; k < 2; ++k) {
            BlockSpec spec;
            spec.media.width = 176;
            spec.media.height = 144;
            spec.media.fps = 1;
            spec.media.frame_count = 20;
            spec.media.gop = 5;
            spec.media.audio = AudioKind::kNone;
            spec.start_time = utc_to_block_time(1000 + 20 * k);
            paths[k] = dir.file("part" + std::to_string(k) + ".tmm");
            ASSERT_TRUE(write_block_file(paths[k], spec, &infos[k]));
            ASSERT_EQ(infos[k].entries.size(), 4u);
            tables[k] = std::make_unique<TBlockFileTable>();
            std::memset(tables[k].get(), 0, sizeof(TBlockFileTable));
            tables[k]->dwBeginTime = 1000 + 20 * k;
            tables[k]->dwEndTime = 1020 + 20 * k;
            std::strcpy(tables[k]->szFilePath, paths[k].c_str());
            array.vecTables.push_back(tables[k].get());
        }
        array.dwBeginTime = 1000;
        array.dwEndTime = 1040;
        player.LoadArray(array);
    }

    int clip(uint32_t from, uint32_t to, const std::string& out) {
        COleDateTime a = at(from), b = at(to);
        return player.ClipFile(out.c_str(), &a, &b);
    }

    zolp_test::TempDir dir;
    std::string paths[2];
    BlockInfo infos[2];
    std::unique_ptr<TBlockFileTable> tables[2];
    TBlockFileArray array{};
    CBlockArrayRec player;
};

TEST_F(ArrayClip, TakesTheFileThatHoldsTheStartAndCutsTheEndToIt) {
    // 1007 .. 1030: the first table only, the end cut back to 1020. The entries found are the
    // first at least as late as 1007 (1005 + 5 = 1010) and, for 1020, none: the last (1015).
    const std::string out = dir.file("clip.tmm");
    ASSERT_EQ(clip(1007, 1030, out), 1);
    const std::vector<index_entry_st>& src = infos[0].entries;
    int fd = zolp::file_open_read(out.c_str());
    ASSERT_GE(fd, 0);
    BlockFileLayout clip_layout;
    ASSERT_TRUE(read_layout(fd, &clip_layout));
    zolp::file_close(fd);
    EXPECT_EQ(uint32_t{clip_layout.header.dwDuration}, 13000u);
    EXPECT_EQ(uint64_t{clip_layout.info.nStartTime}, utc_to_block_time(1007));
    EXPECT_EQ(uint32_t{clip_layout.header.dwIndexOffset}, 0x400u);
    EXPECT_EQ(uint32_t{clip_layout.header.dwIndexLength}, 12u + 2 * 20u);
    EXPECT_EQ(clip_layout.index_header.nCount, 2u);
    ASSERT_EQ(clip_layout.entries.size(), 2u);
    EXPECT_EQ(clip_layout.entries[0].nTime, src[2].nTime);
    EXPECT_EQ(clip_layout.entries[1].nTime, src[3].nTime);
    EXPECT_EQ(clip_layout.entries[0].nOffset, 0x100000u);
    EXPECT_EQ(clip_layout.entries[1].nOffset, 0x100000u + src[3].nOffset - src[2].nOffset);
    // The frame data from the 1010 key frame up to the 1015 one, byte for byte.
    const std::vector<unsigned char> source = bytes_of(paths[0]), made = bytes_of(out);
    ASSERT_EQ(made.size(), 0x100000u + src[3].nOffset - src[2].nOffset);
    EXPECT_TRUE(std::equal(made.begin() + 0x100000, made.end(), source.begin() + src[2].nOffset));
    EXPECT_EQ(uint32_t{clip_layout.header.dwFrameDataEnd}, made.size());

    // The second table when the start lies in it.
    ASSERT_EQ(clip(1020, 1031, out), 1);
    fd = zolp::file_open_read(out.c_str());
    ASSERT_TRUE(read_layout(fd, &clip_layout));
    zolp::file_close(fd);
    ASSERT_EQ(clip_layout.entries.size(), 4u);  // 1031 finds the 1035 key frame
    EXPECT_EQ(clip_layout.entries[0].nTime, infos[1].entries[0].nTime);
    EXPECT_EQ(uint32_t{clip_layout.header.dwDuration}, 11000u);
}

TEST_F(ArrayClip, StartAndEndOnOneKeyFrameWriteThatEntryAlone) {
    // 1011 and 1013 both find the 1015 key frame: one index entry, no frame data.
    const std::string out = dir.file("one.tmm");
    ASSERT_EQ(clip(1011, 1013, out), 1);
    const std::vector<index_entry_st>& src = infos[0].entries;
    int fd = zolp::file_open_read(out.c_str());
    ASSERT_GE(fd, 0);
    BlockFileLayout layout;
    ASSERT_TRUE(read_layout(fd, &layout));
    zolp::file_close(fd);
    EXPECT_EQ(uint32_t{layout.header.dwDuration}, 2000u);
    EXPECT_EQ(uint64_t{layout.info.nStartTime}, utc_to_block_time(1011));
    EXPECT_EQ(uint32_t{layout.header.dwIndexLength}, 12u + 20u);
    EXPECT_EQ(layout.index_header.nCount, 1u);
    EXPECT_EQ(layout.index_header.nEnd, 1u);
    EXPECT_EQ(layout.index_header.nStart, 0u);
    ASSERT_EQ(layout.entries.size(), 1u);
    EXPECT_EQ(layout.entries[0].nTime, src[3].nTime);
    EXPECT_EQ(layout.entries[0].nOffset, 0x100000u);
    EXPECT_EQ(uint32_t{layout.header.dwFrameDataEnd}, 0x100000u);
    EXPECT_EQ(bytes_of(out).size(), 0x100000u);
}

// Index entries that name no frame of the file (inside the head, none at all, past the file,
// out of order) give no clip: nothing is copied from between them.
TEST_F(ArrayClip, EntriesThatNameNoFrameWriteNoClip) {
    struct Case {
        const char* what;
        size_t entry;
        uint32_t offset;  // written into that entry of the first file's index
        uint32_t from, to;
    };
    const uint32_t past_file = 0x7ffffff0u;
    const Case cases[] = {
        {"first entry inside the head", 1, 100, 1005, 1015},
        {"first entry of no frame", 1, 0, 1001, 1003},
        {"first entry inside a frame's data", 1, 0, 1005, 1015},  // offset set below
        {"an entry between past the file", 2, past_file, 1000, 1015},
        {"an entry between out of order", 2, 0, 1000, 1015},  // offset set below
    };
    const std::vector<unsigned char> clean = bytes_of(paths[0]);
    const int64_t index_at = infos[0].header.dwIndexOffset + kIndexHeaderSize;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        uint32_t offset = c.offset;
        if (i == 2) offset = infos[0].entries[1].nOffset + kFrameHeaderSize + 7;
        if (i == 4) offset = infos[0].entries[1].nOffset - 1;
        std::vector<unsigned char> bytes = clean;
        std::memcpy(bytes.data() + index_at + c.entry * kIndexEntrySize + 12, &offset,
                    sizeof(offset));
        std::ofstream(paths[0], std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        const std::string out = dir.file("bogus.tmm");
        EXPECT_EQ(clip(c.from, c.to, out), 0) << c.what;
        EXPECT_FALSE(exists(out)) << c.what;
    }
}

TEST_F(ArrayClip, RefusalsLeaveNoFile) {
    struct Case {
        const char* what;
        uint32_t from, to;
    };
    const Case cases[] = {
        {"start before the first table", 999, 1010},
        {"start at the last table's end", 1040, 1045},
        {"start after the end", 1015, 1007},
    };
    for (const Case& c : cases) {
        const std::string out = dir.file("refused.tmm");
        EXPECT_EQ(clip(c.from, c.to, out), 0) << c.what;
        EXPECT_FALSE(exists(out)) << c.what;
    }
    // The output may be no file of the array: not the source, nor another member (by name or
    // by a hard link to it). Every member stays as it was.
    const std::vector<unsigned char> before[2] = {bytes_of(paths[0]), bytes_of(paths[1])};
    const std::string hard = dir.file("hard.tmm");
    ASSERT_EQ(::link(paths[1].c_str(), hard.c_str()), 0);
    for (const std::string& out : {paths[0], paths[1], hard}) {
        EXPECT_EQ(clip(1000, 1015, out), 0) << out;
        EXPECT_EQ(bytes_of(paths[0]), before[0]) << out;
        EXPECT_EQ(bytes_of(paths[1]), before[1]) << out;
    }
    ::unlink(hard.c_str());
    // A table whose file is gone gives 0.
    std::remove(paths[1].c_str());
    EXPECT_EQ(clip(1020, 1035, dir.file("gone.tmm")), 0);
    EXPECT_FALSE(exists(dir.file("gone.tmm")));
}

}  // namespace
