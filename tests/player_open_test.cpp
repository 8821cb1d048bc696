// Opening recordings and block files with the player: the index, the times, the recorder
// types, damage, and the frame report.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "playsdk/player/play_sdk.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::writer;

// The tests here share this small recording and change only its length and key frame spacing. With
// the defaults, pictures 0 and 5 are key frames.
RecordingSpec small_recording(int frames = 10, int gop = 5) {
    RecordingSpec spec;
    spec.media.frame_count = frames;
    spec.media.gop = gop;
    spec.media.width = 176;
    spec.media.height = 144;
    return spec;
}

// Binary mode keeps the line ends as they are in the file, so a report can be compared byte for
// byte. A path that cannot be opened reads as an empty string.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces what the file held. The stream closes on return, so the bytes are written out before a
// player opens the path; a failed write is not reported to the caller.
void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Builds a recording that is nothing but its eight-byte head: four zero bytes, then the recorder
// type, lowest byte first. Type 13 gives 0D 00 00 00 and type -1 gives FF FF FF FF; the cast to
// unsigned makes the shifts of a negative type well defined.
std::vector<unsigned char> head_only(int32_t type) {
    std::vector<unsigned char> b(8, 0);
    for (int i = 0; i < 4; ++i)
        b[4 + i] = static_cast<unsigned char>(static_cast<uint32_t>(type) >> (8 * i));
    return b;
}

// The writer's own account in info is the expected value throughout, so the player's index is
// checked against where the key frames really lie in the file.
TEST(PlayerOpen, RecordingIndexMatchesWhatWasWritten) {
    zolp_test::TempDir dir;
    std::string path = dir.file("rec.tmm");
    RecordingInfo info;
    std::string error;
    ASSERT_TRUE(write_recording(path, small_recording(), &info, &error)) << error;
    CPlaySDK player;
    ASSERT_EQ(player.OpenFile(path.c_str()), 1);
    // Sizes are asserted first because the loop reads the player's index by the writer's
    // positions; a shorter index would be read past its end.
    ASSERT_EQ(player.GetIndex().size(), info.key_offsets.size());
    for (size_t i = 0; i < info.key_offsets.size(); ++i) {
        EXPECT_EQ(player.GetIndex()[i].nOffset, static_cast<uint32_t>(info.key_offsets[i]));
        // Entry numbers count from 1 while the positions in the index count from 0.
        EXPECT_EQ(player.GetIndex()[i].nIndex, i + 1);
        EXPECT_EQ(player.GetIndex()[i].nFlags, 1u);
    }
    EXPECT_EQ(player.GetIFrames(), info.key_offsets.size());
    EXPECT_EQ(player.GetValidFrames(), static_cast<uint32_t>(info.valid_records));
    EXPECT_EQ(player.GetStartTime(), player.GetIndex().front().nTime);
    // The end is the time of the last key frame, not of the last picture, so the file time below
    // spans first to last key frame.
    EXPECT_EQ(player.GetEndTime(), player.GetIndex().back().nTime);
    EXPECT_EQ(player.GetFileTime(), player.GetEndTime() - player.GetStartTime());
    EXPECT_EQ(player.GetWidth(), 176u);
    EXPECT_EQ(player.GetHeight(), 144u);
    EXPECT_EQ(player.GetEcrType(), 8);
    EXPECT_FLOAT_EQ(player.GetBuildIndex(), 1.0f);
    // The overload with two arguments returns success and hands out both ends, which must agree
    // with the single getters.
    unsigned int start = 0, end = 0;
    EXPECT_EQ(player.GetFileTime(start, end), 1);
    EXPECT_EQ(start, player.GetStartTime());
    EXPECT_EQ(end, player.GetEndTime());
}

// Each kind of damage gets its own file and player. The expected counts and offsets come from
// info, not from fixed numbers, since damage can take a record out of the valid ones and move
// those behind it.
TEST(PlayerOpen, DamageIsSkippedAndOffsetsStayExact) {
    struct Case {
        const char* name;
        RecordDamage kind;
        int at;
        int count;
    };
    const Case cases[] = {
        {"ten stray bytes", RecordDamage::kStrayBytes, 3, 10},
        {"five stray bytes before a key frame", RecordDamage::kStrayBytes, 4, 5},
        {"torn record", RecordDamage::kTornRecord, 2, 30},
        {"nSize 30721", RecordDamage::kOversizedSize, 5, 0},
        {"wrong type text", RecordDamage::kWrongTypeText, 0, 0},
    };
    for (const Case& c : cases) {
        zolp_test::TempDir dir;
        std::string path = dir.file("damaged.tmm");
        // Twelve pictures with a key frame every four, so there are key frames on both sides of
        // most damage and a shifted offset shows up in the index.
        RecordingSpec spec = small_recording(12, 4);
        spec.damage.push_back({c.kind, c.at, c.count});
        RecordingInfo info;
        std::string error;
        ASSERT_TRUE(write_recording(path, spec, &info, &error)) << c.name << ": " << error;
        CPlaySDK player;
        ASSERT_EQ(player.OpenFile(path.c_str()), 1) << c.name;
        EXPECT_EQ(player.GetValidFrames(), static_cast<uint32_t>(info.valid_records)) << c.name;
        ASSERT_EQ(player.GetIndex().size(), info.key_offsets.size()) << c.name;
        for (size_t i = 0; i < info.key_offsets.size(); ++i)
            EXPECT_EQ(player.GetIndex()[i].nOffset, static_cast<uint32_t>(info.key_offsets[i]))
                << c.name << " entry " << i;
    }
}

// The type in the head decides whether a file opens and what the player reports. Type 4 opens but
// is reported as 8; the refused types, such as 5 or -1, leave the player reporting 9.
TEST(PlayerOpen, RecorderTypes) {
    struct Case {
        int32_t written;
        int opens;
        int reported;
    };
    const Case cases[] = {{1, 1, 1}, {2, 1, 2}, {3, 1, 3},   {4, 1, 8},   {6, 1, 6},
                          {7, 1, 7}, {8, 1, 8}, {13, 1, 13}, {20, 1, 20}, {0, 0, 9},
                          {5, 0, 9}, {9, 0, 9}, {12, 0, 9},  {21, 0, 9},  {-1, 0, 9}};
    zolp_test::TempDir dir;
    for (const Case& c : cases) {
        std::string path = dir.file("type" + std::to_string(c.written) + ".tmm");
        write_bytes(path, head_only(c.written));
        // A new player for each type keeps the result of one open from showing in the next case.
        CPlaySDK player;
        EXPECT_EQ(player.OpenFile(path.c_str()), c.opens) << c.written;
        EXPECT_EQ(player.GetEcrType(), c.reported) << c.written;
        if (c.opens) {
            // A head-only file: no frames, no index, fully built.
            EXPECT_EQ(player.GetIFrames(), 0u);
            EXPECT_EQ(player.GetStartTime(), 0u);
            EXPECT_EQ(player.GetWidth(), 0u);
            EXPECT_FLOAT_EQ(player.GetBuildIndex(), 1.0f);
        }
    }
}

TEST(PlayerOpen, RefusedPaths) {
    zolp_test::TempDir dir;
    CPlaySDK player;
    EXPECT_EQ(player.OpenFile(nullptr), 0);
    EXPECT_EQ(player.OpenFile(dir.file("missing.tmm").c_str()), 0);
    EXPECT_EQ(player.OpenFile(dir.path().c_str()), 0);  // a directory
    std::string shortfile = dir.file("short.tmm");
    // Six bytes, two short of the eight-byte head, so the type field is cut in half.
    write_bytes(shortfile, {0, 0, 0, 0, 8, 0});
    EXPECT_EQ(player.OpenFile(shortfile.c_str()), 0);
    // A path longer than 259 characters is refused, not cut.
    std::string deep = dir.path();
    // The length is built from nested directories because a single file name may not exceed 255
    // bytes on Linux. Each level must exist before the next can be made.
    while (deep.size() < 270) {
        deep += "/dddddddddddddddddddddddddddddd";
        mkdir(deep.c_str(), 0700);
    }
    std::string longpath = deep + "/rec.tmm";
    // This head opens under a short path in RecorderTypes, so here only the length of the path is
    // left as the reason to refuse it.
    write_bytes(longpath, head_only(8));
    EXPECT_EQ(player.OpenFile(longpath.c_str()), 0);
}

// For a name ending in MP3, here in capitals, sound frames get index entries too, so the index is
// as long as the count of valid frames.
TEST(PlayerOpen, Mp3NameIndexesEveryFrameAndCode1CountsAsKey) {
    zolp_test::TempDir dir;
    RecordingInfo info;
    std::string mp3 = dir.file("rec.MP3");
    ASSERT_TRUE(write_recording(mp3, small_recording(6, 3), &info));
    CPlaySDK a;
    ASSERT_EQ(a.OpenFile(mp3.c_str()), 1);
    EXPECT_EQ(a.GetIFrames(), a.GetValidFrames());
    // Without sound in the file, the sum below would not show that sound frames are indexed.
    EXPECT_GT(info.audio_frames, 0);
    EXPECT_EQ(a.GetIFrames(), static_cast<uint32_t>(info.video_frames + info.audio_frames));

    RecordingSpec spec = small_recording(6, 3);
    spec.key_code_1 = true;
    std::string code1 = dir.file("code1.tmm");
    ASSERT_TRUE(write_recording(code1, spec, &info));
    CPlaySDK b;
    ASSERT_EQ(b.OpenFile(code1.c_str()), 1);
    // Six pictures with a key frame every three give key frames 0 and 3, found although they carry
    // code 1 instead of the usual 10.
    EXPECT_EQ(b.GetIFrames(), 2u);
}

// The report is a text file beside the recording, named by adding .txt, with one line per valid
// frame: number, type and time, parted by tabs.
TEST(PlayerAnalyse, ReportListsEveryValidFrame) {
    // The expected times below are made with gmtime, so the process is set to UTC before the
    // report is written; tzset makes the C library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    zolp_test::TempDir dir;
    std::string path = dir.file("rec.tmm");
    RecordingSpec spec = small_recording(4, 2);
    spec.start_time = 1000000000;  // 09/09/01 01:46:40 UTC
    spec.damage.push_back({RecordDamage::kStrayBytes, 1, 7});
    RecordingInfo info;
    ASSERT_TRUE(write_recording(path, spec, &info));
    CPlaySDK player;
    ASSERT_EQ(player.AnalyseFile(path.c_str()), 1);
    std::string report = read_text(path + ".txt");
    std::istringstream lines(report);
    std::string line;
    int n = 0;
    // Two walks run side by side: n counts report lines, r goes through the written records and
    // passes over invalid ones, so each line meets the next valid record.
    size_t r = 0;
    while (std::getline(lines, line)) {
        ++n;
        while (r < info.records.size() && !info.records[r].valid) ++r;
        // Fails when the report has more lines than there are valid records; the count after the
        // loop catches too few.
        ASSERT_LT(r, info.records.size());
        const RecordInfo& rec = info.records[r++];
        // Stream kind 21 is sound and is tested first, so the frame code is looked at only for the
        // other records.
        const char* type = rec.stream_kind == 21  ? "AFRAME"
                           : rec.frame_code == 10 ? "IFRAME"
                                                  : "PFRAME";
        char when[64];
        time_t t = rec.time;
        std::strftime(when, sizeof(when), "%m/%d/%y %H:%M:%S", gmtime(&t));
        EXPECT_EQ(line, std::to_string(n) + "\t" + type + "\t" + when);
    }
    EXPECT_EQ(n, info.valid_records);
    EXPECT_EQ(report.rfind("1\t", 0), 0u) << report;
    // A fixed text checks the date independently of strftime above. The seconds are left out of
    // it.
    EXPECT_NE(report.find("\t09/09/01 01:46:"), std::string::npos) << report;
    // The analysed player holds the file indexed as an open would.
    EXPECT_EQ(player.GetIFrames(), info.key_offsets.size());

    // Analysing again replaces the report; a head-only recording gives an empty one.
    std::string empty = dir.file("empty.tmm");
    write_bytes(empty, head_only(8));
    CPlaySDK other;
    ASSERT_EQ(other.AnalyseFile(empty.c_str()), 1);
    EXPECT_EQ(read_text(empty + ".txt"), "");
    // The same player goes on from the empty recording to the first one, whose report must come
    // out the same as before, neither appended to nor mixed with the old text.
    ASSERT_EQ(other.AnalyseFile(path.c_str()), 1);
    EXPECT_EQ(read_text(path + ".txt"), report);
}

// The recording itself can be opened, as the last check shows, so the failure comes from the
// report alone.
TEST(PlayerAnalyse, UnwritableReportFails) {
    zolp_test::TempDir dir;
    std::string path = dir.file("rec.tmm");
    write_bytes(path, head_only(8));
    // A directory where the report would go: it cannot be created, even by root.
    mkdir((path + ".txt").c_str(), 0700);
    CPlaySDK player;
    EXPECT_EQ(player.AnalyseFile(path.c_str()), 0);
    EXPECT_EQ(player.GetFileTime(), 0u);
    // The recording was closed again: a normal open still works.
    EXPECT_EQ(player.OpenFile(path.c_str()), 1);
}

TEST(PlayerOpen, BlockFileTimesTraceAndCoding) {
    zolp_test::TempDir dir;
    std::string path = dir.file("block.tmm");
    BlockSpec spec;
    spec.media.frame_count = 30;
    spec.media.gop = 10;
    spec.media.width = 176;
    spec.media.height = 144;
    spec.zero_entries = 1;
    BlockInfo info;
    std::string error;
    ASSERT_TRUE(write_block_file(path, spec, &info, &error)) << error;
    // The capture must exist before the open, because the trace line is written during it.
    zolp::DebugCapture capture;
    CPlaySDK player;
    ASSERT_EQ(player.OpenBlockFile(path.c_str(), 3), 1);
    ASSERT_EQ(player.GetIFrames(), info.entries.size());
    uint32_t first = info.entries.front().nTime, last = info.entries.back().nTime;
    EXPECT_EQ(player.GetStartTime(), first);
    EXPECT_EQ(player.GetEndTime(), last);
    EXPECT_EQ(player.GetEcrType(), 8);
    EXPECT_EQ(player.GetCurChannel(), 3u);
    // Opening a block file leaves the width at 0 although its pictures are 176 wide; a recording's
    // width is known once it is open.
    EXPECT_EQ(player.GetWidth(), 0u);
    EXPECT_TRUE(player.IsBlockFile());
    char line[200];
    std::snprintf(
        line, sizeof(line),
        "BOOL CPlaySDK::OpenBlockFile(char *pszFile, int nChn) begin:%d, end:%d, gap = %d\n",
        static_cast<int>(first), static_cast<int>(last), static_cast<int>(last - first));
    // The whole trace must match, with the signature text, the line end and the gap between the
    // last and first entry times, and appear exactly once.
    EXPECT_EQ(capture.count(line), 1u);
}

// With no index entries to take times from, the start is the written 500 and the end adds the
// duration in whole seconds: 61999 ms counts as 61, giving 561.
TEST(PlayerOpen, BlockFileWithoutIndexUsesTheInformationBlock) {
    zolp_test::TempDir dir;
    std::string path = dir.file("noindex.tmm");
    BlockSpec spec;
    spec.media.frame_count = 5;
    spec.media.width = 176;
    spec.media.height = 144;
    spec.start_time = 500;
    spec.duration_ms = 61999;
    BlockInfo info;
    ASSERT_TRUE(write_block_file(path, spec, &info));
    // Cut the index to no entries: end number = start number.
    {
        // Opening for both reading and writing keeps the rest of the file, where writing alone
        // would empty it. The enclosing block closes the stream, so the change is on file before
        // the player opens it.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // The end number lies four bytes into the index header. It is overwritten with the start
        // number, lowest byte first.
        f.seekp(info.header.dwIndexOffset + 4);
        uint32_t start = info.index_header.nStart;
        unsigned char b[4] = {
            static_cast<unsigned char>(start), static_cast<unsigned char>(start >> 8),
            static_cast<unsigned char>(start >> 16), static_cast<unsigned char>(start >> 24)};
        f.write(reinterpret_cast<char*>(b), 4);
    }
    CPlaySDK player;
    ASSERT_EQ(player.OpenBlockFile(path.c_str(), 0), 1);
    EXPECT_EQ(player.GetIFrames(), 0u);
    EXPECT_EQ(player.GetStartTime(), 500u);
    EXPECT_EQ(player.GetEndTime(), 561u);
}

// One player meets a missing file and then one of only 20 bytes; after both refusals it must not
// count as holding a block file.
TEST(PlayerOpen, BlockFileThatCannotBeReadFails) {
    zolp_test::TempDir dir;
    CPlaySDK player;
    EXPECT_EQ(player.OpenBlockFile(dir.file("missing.tmm").c_str(), 0), 0);
    std::string tiny = dir.file("tiny.tmm");
    write_bytes(tiny, std::vector<unsigned char>(20, 0));
    EXPECT_EQ(player.OpenBlockFile(tiny.c_str(), 0), 0);
    EXPECT_FALSE(player.IsBlockFile());
}

}  // namespace
