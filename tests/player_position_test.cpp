// Moving a player to a key frame by number or by time, speed levels and single steps, and
// cutting clips out of block files.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "api_fixture.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/le_bytes.h"
#include "platform/tick_clock.h"
#include "platform/video_out/video_out.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/player/play_sdk.h"
#include "support/ffmpeg_cli.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::writer;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new zolp_test::TickClockEnvironment);
using zolp_test::Shown;

using zolp_test::wait_until;

// A recording of `frames` 176x144 pictures with a key frame every 10.
bool write_small_recording(const std::string& path, int frames) {
    RecordingSpec spec;
    spec.media.frame_count = frames;
    spec.media.gop = 10;
    spec.media.width = 176;
    spec.media.height = 144;
    return write_recording(path, spec, nullptr);
}

TEST(PlayerPosition, SeekByTimeTakesTheFirstKeyFrameStrictlyLater) {
    zolp_test::TempDir dir;
    std::string path = dir.file("keys.tmm");
    ASSERT_TRUE(zolp_test::write_recording(path, 8,
                                           {{"IFRAME", 10, 100, 352, 288},
                                            {"PFRAME", 0, 105, 352, 288},
                                            {"IFRAME", 10, 110, 352, 288},
                                            {"IFRAME", 10, 120, 352, 288}}));
    struct Case {
        uint32_t t;
        int result;
        uint32_t key_frame;  // GetPlayIFrames afterwards
    };
    // Start each case from key frame 0 so "moves nowhere" is visible.
    const Case cases[] = {{105, 1, 1}, {100, 1, 1}, {119, 1, 2}, {120, 1, 0},
                          {99, 0, 0},  {121, 0, 0}, {110, 1, 2}};
    CPlaySDK player;
    ASSERT_EQ(player.OpenFile(path.c_str()), 1);
    ASSERT_EQ(player.GetIFrames(), 3u);
    for (const Case& c : cases) {
        ASSERT_EQ(player.SetPlayIFrames(0), 1);
        EXPECT_EQ(player.SetPlayTime(c.t), c.result) << c.t;
        EXPECT_EQ(player.GetPlayIFrames(), c.key_frame) << c.t;
    }
    EXPECT_EQ(player.SetPlayIFrames(3), 0);  // the key-frame count
    EXPECT_EQ(player.SetPlayIFrames(2), 1);  // the last key frame
    EXPECT_EQ(player.GetPlayIFrames(), 2u);

    // Without index entries every number and every time is refused.
    std::string empty = dir.file("empty.tmm");
    ASSERT_TRUE(zolp_test::write_recording(empty, 8, {{"PFRAME", 0, 100, 352, 288}}));
    CPlaySDK none;
    ASSERT_EQ(none.OpenFile(empty.c_str()), 1);
    EXPECT_EQ(none.SetPlayIFrames(0), 0);
    EXPECT_EQ(none.SetPlayTime(0), 1);  // 0 lies within [0, 0]: nothing to move to
    EXPECT_EQ(none.GetPlayIFrames(), 0u);
    EXPECT_EQ(none.SetPlayTime(100), 0);
}

TEST(PlayerPosition, RecordingCountsTheKeyFrameReadAfterASeek) {
    zolp_test::TempDir dir;
    std::string path = dir.file("rec.tmm");
    ASSERT_TRUE(write_small_recording(path, 60));
    CPlaySDK player;
    ASSERT_EQ(player.OpenFile(path.c_str()), 1);
    ASSERT_EQ(player.GetIFrames(), 6u);
    HWND surface = zolp::video::create_memory_surface(64, 48);
    ASSERT_EQ(player.Play(surface), 1);
    player.Pause(1);
    ASSERT_EQ(player.SetPlayIFrames(3), 1);
    player.Pause(0);
    // The loop reads key frame 3 next and counts it.
    EXPECT_TRUE(wait_until([&] { return player.GetPlayIFrames() >= 4; }));
    EXPECT_GE(player.GetPlayIFrames(), 4u);
    player.Stop();
    EXPECT_EQ(player.GetPlayIFrames(), 0u);
    zolp::video::destroy_memory_surface(surface);
}

// A move does not hold the read lock longer than it takes: a read loop waiting for room with the
// unit it holds is woken to drop it, so many moves in a row answer at once, and play goes on from
// the last one.
TEST(PlayerPosition, MovesAnswerAtOnceWhileTheReadLoopWaitsForRoom) {
    zolp_test::TempDir dir;
    std::string path = dir.file("rec.tmm");
    ASSERT_TRUE(write_small_recording(path, 120));
    CPlaySDK player;
    ASSERT_EQ(player.OpenFile(path.c_str()), 1);
    ASSERT_EQ(player.GetIFrames(), 12u);
    HWND surface = zolp::video::create_memory_surface(176, 144);
    ASSERT_EQ(player.Play(surface), 1);
    for (int i = 0; i < 4; ++i) player.Slow();  // the queue fills: the read loop waits for room
    ASSERT_TRUE(wait_until([&] { return player.GetVideoFilter().GetVideoQueueSize() >= 40; }));
    constexpr int kMoves = 60;
    const double t0 = zolp::monotonic_ms();
    for (int i = 0; i < kMoves; ++i)
        ASSERT_EQ(player.SetPlayIFrames(static_cast<uint32_t>(i % 11)), 1) << i;
    // A pause of 5 ms in each would make 300 ms.
    EXPECT_LT(zolp::monotonic_ms() - t0, 250.0);
    EXPECT_EQ(player.SetPlayIFrames((kMoves - 1) % 11 + 1), 1);
    // The read loop goes on from the last key frame moved to, and counts it.
    EXPECT_TRUE(wait_until([&] { return player.GetPlayIFrames() >= (kMoves - 1) % 11 + 2u; }));
    player.Stop();
    zolp::video::destroy_memory_surface(surface);
}

BlockSpec block_with_keys(int keys, int gop, int fps) {
    BlockSpec spec;
    spec.media.frame_count = keys * gop;
    spec.media.gop = gop;
    spec.media.fps = fps;
    spec.media.width = 176;
    spec.media.height = 144;
    return spec;
}

TEST(PlayerPosition, BlockFileSeekTracesFlushesAndShowsTheKeyFrameSought) {
    zolp_test::TempDir dir;
    std::string path = dir.file("block.tmm");
    BlockInfo info;
    ASSERT_TRUE(write_block_file(path, block_with_keys(5, 10, 10), &info));
    ASSERT_EQ(info.entries.size(), 5u);
    Shown shown;
    CPlaySDK player;
    player.SetPlayCallBack(&Shown::Callback, &shown, 1);
    ASSERT_EQ(player.OpenBlockFile(path.c_str(), 0), 1);
    HWND surface = zolp::video::create_memory_surface(176, 144);
    ASSERT_EQ(player.Play(surface), 1);
    ASSERT_TRUE(wait_until([&] { return shown.size() >= 2; }));
    player.Pause(1);
    zolp::DebugCapture capture;
    ASSERT_EQ(player.SetPlayIFrames(3), 1);
    EXPECT_EQ(player.GetPlayIFrames(), 3u);
    const size_t before = shown.size();
    // One line made of two traces: the old and the new position in the frame data.
    auto pieces = capture.pieces();
    ASSERT_GE(pieces.size(), 2u);
    char to[64];
    std::snprintf(to, sizeof(to), "0x%x \n",
                  info.entries[3].nOffset - info.header.dwFrameDataOffset);
    EXPECT_EQ(pieces[0].rfind("llseek from 0x", 0), 0u) << pieces[0];
    EXPECT_EQ(pieces[1], to);

    // The queues were flushed, and so was the picture the loop already held (decoded before the
    // seek): paused, the player shows key frame 3 by itself, and only that picture.
    ASSERT_TRUE(wait_until(
        [&] { return shown.size() > 0 && shown.get().back() == info.entries[3].nTime; }));
    const size_t sought = shown.size();
    EXPECT_LE(sought, before + 1);
    zolp::sleep_ms(100);
    EXPECT_EQ(shown.size(), sought);
    EXPECT_EQ(player.GetPlaySpeed(), 0);

    // The picture on show is the reference decoder's picture of that key frame.
    std::string bmp = dir.file("key3.bmp");
    player.GetPicture(bmp.c_str());
    std::string stream = dir.file("video.h264");
    {
        std::vector<uint8_t> file = zolp_test::read_all(path);
        std::ofstream s(stream, std::ios::binary);
        bool from_key = false;
        for (const BlockFrameRecord& f : info.frames) {
            if (!f.valid || f.type > 1) continue;
            if (static_cast<uint32_t>(f.offset) == info.entries[3].nOffset) from_key = true;
            if (from_key)
                s.write(reinterpret_cast<const char*>(file.data() + f.offset + 48), f.data_len);
        }
    }
    std::vector<uint8_t> ref = zolp_test::reference_bgr24(stream, dir.file("ref.raw"), true);
    std::vector<uint8_t> got = zolp_test::read_all(bmp);
    ASSERT_EQ(ref.size(), 176u * 144 * 3);
    ASSERT_EQ(got.size(), ref.size() + 54);
    double sum = 0;
    for (size_t i = 0; i < ref.size(); ++i)
        sum += std::abs(static_cast<int>(got[54 + i]) - static_cast<int>(ref[i]));
    EXPECT_LT(sum / ref.size(), 2.0);

    // From there each step shows exactly one picture.
    for (int step = 0; step < 2; ++step) {
        const size_t count = shown.size();
        ASSERT_EQ(player.OneByOne(), 1);
        ASSERT_TRUE(wait_until([&] { return shown.size() > count; }));
        zolp::sleep_ms(100);
        EXPECT_EQ(shown.size(), count + 1);
    }
    player.Stop();
    zolp::video::destroy_memory_surface(surface);
}

TEST(PlayerPosition, SpeedLevelsCycleAndOnlyTypeEightMoves) {
    zolp_test::TempDir dir;
    std::string path = dir.file("rec.tmm");
    ASSERT_TRUE(zolp_test::write_two_key_frames(path));
    CPlaySDK player;
    ASSERT_EQ(player.OpenFile(path.c_str()), 1);
    zolp::DebugCapture capture;
    std::vector<int> fast, slow;
    for (int i = 0; i < 6; ++i) fast.push_back(player.Fast());
    for (int i = 0; i < 6; ++i) slow.push_back(player.Slow());
    EXPECT_EQ(fast, (std::vector<int>{1, 2, 3, 4, 0, 1}));
    EXPECT_EQ(slow, (std::vector<int>{0, -1, -2, -3, -4, 0}));
    EXPECT_EQ(capture.count("Play Speed:4\r\n"), 1u);
    EXPECT_EQ(capture.count("Play Speed:-4\r\n"), 1u);
    player.Fast();
    player.Fast();
    EXPECT_EQ(player.GetPlaySpeed(), 2);
    EXPECT_EQ(player.OneByOne(), 1);
    EXPECT_EQ(player.GetPlaySpeed(), 0);

    std::string other = dir.file("type6.tmm");
    ASSERT_TRUE(zolp_test::write_recording(other, 6, {{"IFRAME", 10, 100, 352, 288}}));
    CPlaySDK six;
    ASSERT_EQ(six.OpenFile(other.c_str()), 1);
    EXPECT_EQ(six.Fast(), -1);
    EXPECT_EQ(six.Slow(), -1);
    EXPECT_EQ(six.GetPlaySpeed(), -1);
    EXPECT_EQ(six.OneByOne(), 0);
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return zolp::rd_u32(b.data() + at);
}

// A local time (the test runs in UTC) on the block clock: block time - 28800 seconds.
COleDateTime local_of_block(uint32_t block_time) {
    time_t utc = static_cast<time_t>(block_time) - 28800;
    struct tm f;
    gmtime_r(&utc, &f);
    return COleDateTime(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
}

class ClipTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        // Key frames every 10 s: block times base, base + 10, base + 20, base + 30.
        BlockSpec spec = block_with_keys(4, 10, 1);
        spec.start_time = kBase;
        ASSERT_TRUE(write_block_file(source_, spec, &info_));
        ASSERT_EQ(info_.entries.size(), 4u);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(info_.entries[i].nTime, kBase + 10 * i);
        ASSERT_EQ(player_.OpenBlockFile(source_.c_str(), 0), 1);
    }
    static constexpr uint32_t kBase = 1700028800u;
    zolp_test::TempDir dir_;
    std::string source_ = dir_.file("source.tmm");
    BlockInfo info_;
    CPlaySDK player_;
};

TEST_F(ClipTest, ClipHoldsTheKeyFramesBetweenTheTimesByteForByte) {
    std::string clip = dir_.file("clip.tmm");
    COleDateTime from = local_of_block(kBase + 5), to = local_of_block(kBase + 25);
    zolp::DebugCapture capture;
    ASSERT_EQ(player_.ClipFile(clip.c_str(), &from, &to), 1);
    std::vector<uint8_t> src = zolp_test::read_all(source_);
    std::vector<uint8_t> out = zolp_test::read_all(clip);
    const uint32_t o1 = info_.entries[1].nOffset, o2 = info_.entries[2].nOffset,
                   o3 = info_.entries[3].nOffset;
    const uint32_t data_len = o3 - o1;
    ASSERT_EQ(out.size(), 0x100000u + data_len);
    // Head: duration, offsets, lengths; the rest as in the source.
    EXPECT_EQ(le32(out, 10), 20000u);
    EXPECT_EQ(le32(out, 14), +info_.header.dwTableOffset);
    EXPECT_EQ(le32(out, 18), 0x100000u);
    EXPECT_EQ(le32(out, 22), 0x100000u + data_len);
    EXPECT_EQ(le32(out, 26), 0x400u);
    EXPECT_EQ(le32(out, 30), 72u);
    EXPECT_EQ(le32(out, 34), 0u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10, src.begin()));
    // Tables: unchanged but the start time.
    const size_t t = info_.header.dwTableOffset;
    EXPECT_TRUE(std::equal(out.begin() + t, out.begin() + t + 48 + 224, src.begin() + t));
    EXPECT_EQ(le32(out, t + 48 + 224), kBase + 5);
    EXPECT_EQ(le32(out, t + 48 + 228), 0u);
    EXPECT_TRUE(
        std::equal(out.begin() + t + 48 + 232, out.begin() + t + 356, src.begin() + t + 48 + 232));
    // Index: 3 entries, moved offsets, the rest of each entry unchanged.
    EXPECT_EQ(le32(out, 0x400), 3u);
    EXPECT_EQ(le32(out, 0x404), 3u);
    EXPECT_EQ(le32(out, 0x408), 0u);
    const uint32_t expect_offsets[] = {0x100000u, 0x100000u + (o2 - o1), 0x100000u + data_len};
    for (int i = 0; i < 3; ++i) {
        size_t e = 0x40C + 20 * i;
        EXPECT_EQ(le32(out, e + 12), expect_offsets[i]) << i;
        EXPECT_EQ(le32(out, e + 16), kBase + 10 * (i + 1)) << i;
        EXPECT_TRUE(
            std::equal(out.begin() + e, out.begin() + e + 12, info_.entries[i + 1].reserved));
    }
    // Zeros between the parts; the frames copied byte for byte.
    EXPECT_TRUE(
        std::all_of(out.begin() + t + 356, out.begin() + 0x400, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(out.begin() + 0x40C + 60, out.begin() + 0x100000,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(out.begin() + 0x100000, out.end(), src.begin() + o1));
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(capture.count(std::to_string(kBase + 10 * i) + "\n"), 1u);

    // The clip is a block file this library opens and plays.
    Shown shown;
    CPlaySDK again;
    again.SetPlayCallBack(&Shown::Callback, &shown, 1);
    ASSERT_EQ(again.OpenBlockFile(clip.c_str(), 0), 1);
    EXPECT_EQ(again.GetIFrames(), 3u);
    EXPECT_EQ(again.GetStartTime(), kBase + 10);
    HWND surface = zolp::video::create_memory_surface(64, 48);
    ASSERT_EQ(again.Play(surface), 1);
    EXPECT_TRUE(wait_until([&] { return shown.size() >= 3; })) << shown.size();
    again.Stop();
    zolp::video::destroy_memory_surface(surface);
}

TEST_F(ClipTest, EndAfterTheLastEntryUsesTheLastEntry) {
    std::string clip = dir_.file("clip.tmm");
    COleDateTime from = local_of_block(kBase + 5), to = local_of_block(kBase + 500);
    ASSERT_EQ(player_.ClipFile(clip.c_str(), &from, &to), 1);
    std::vector<uint8_t> out = zolp_test::read_all(clip);
    EXPECT_EQ(le32(out, 0x400), 3u);
    EXPECT_EQ(le32(out, 10), 495000u);
}

TEST_F(ClipTest, RefusedClipsLeaveNoFileBehind) {
    std::string clip = dir_.file("clip.tmm");
    struct Case {
        const char* name;
        uint32_t from, to;
    };
    const Case cases[] = {
        {"both before the first entry", kBase - 100, kBase - 50},
        {"the same key frame", kBase + 11, kBase + 15},
        {"start after end", kBase + 25, kBase + 5},
    };
    for (const Case& c : cases) {
        COleDateTime from = local_of_block(c.from), to = local_of_block(c.to);
        EXPECT_EQ(player_.ClipFile(clip.c_str(), &from, &to), 0) << c.name;
        EXPECT_FALSE(std::filesystem::exists(clip)) << c.name;
    }
    COleDateTime from = local_of_block(kBase + 5), to = local_of_block(kBase + 25);
    COleDateTime bad;
    bad.SetDateTime(2024, 2, 30, 0, 0, 0);
    EXPECT_EQ(player_.ClipFile(clip.c_str(), &bad, &to), 0);
    EXPECT_EQ(player_.ClipFile(clip.c_str(), nullptr, &to), 0);
    // An output that cannot be created, and a source that has gone.
    std::string blocked = dir_.file("dir.tmm");
    mkdir(blocked.c_str(), 0700);
    EXPECT_EQ(player_.ClipFile(blocked.c_str(), &from, &to), 0);
    std::filesystem::remove(source_);
    EXPECT_EQ(player_.ClipFile(clip.c_str(), &from, &to), 0);
    EXPECT_FALSE(std::filesystem::exists(clip));
}

TEST_F(ClipTest, ShortSourceFailsAndRemovesThePartialClip) {
    // The source loses its tail after the open: the copy falls short.
    std::filesystem::resize_file(source_, info_.entries[2].nOffset);
    std::string clip = dir_.file("clip.tmm");
    COleDateTime from = local_of_block(kBase + 5), to = local_of_block(kBase + 25);
    EXPECT_EQ(player_.ClipFile(clip.c_str(), &from, &to), 0);
    EXPECT_FALSE(std::filesystem::exists(clip));
}

TEST_F(ClipTest, TableOffsetNearTheTopOfTheRangeIsRefused) {
    // The source's head now puts its tables just below 4 GiB (a sparse file holds them there):
    // they cannot fit before the clip's index, and no 4 GiB of zeros are written.
    constexpr uint32_t kHighTables = 0xFFFFFF00u;
    std::vector<uint8_t> bytes = zolp_test::read_all(source_);
    std::vector<uint8_t> tables(bytes.begin() + le32(bytes, 14),
                                bytes.begin() + le32(bytes, 14) + 48 + 308);
    std::filesystem::resize_file(source_, uint64_t{kHighTables} + tables.size());
    std::fstream f(source_, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char word[4];
    zolp::wr_u32(word, kHighTables);
    f.seekp(14);
    f.write(reinterpret_cast<const char*>(word), 4);
    f.seekp(kHighTables);
    f.write(reinterpret_cast<const char*>(tables.data()),
            static_cast<std::streamsize>(tables.size()));
    f.close();
    std::string clip = dir_.file("clip.tmm");
    COleDateTime from = local_of_block(kBase + 5), to = local_of_block(kBase + 25);
    // The output is watched while the call runs, and the process may write no file beyond
    // 256 MiB meanwhile (a write past that fails instead of filling the disk).
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit limit = {rlim_t{256} << 20, old_limit.rlim_max};
    std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::atomic<bool> done{false};
    std::atomic<uintmax_t> largest{0};
    std::thread watcher([&] {
        while (!done.load()) {
            // The clip is written under a name of its own beside the output: every file there
            // but the source is watched.
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(dir_.path(), ec)) {
                if (e.path() == source_) continue;
                const uintmax_t n = std::filesystem::file_size(e.path(), ec);
                if (!ec && n > largest.load()) largest = n;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(player_.ClipFile(clip.c_str(), &from, &to), 0);
    done = true;
    watcher.join();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_LT(largest.load(), uintmax_t{1} << 20) << "bytes written before the refusal";
    EXPECT_FALSE(std::filesystem::exists(clip));
}

TEST(PlayerClip, RecordingHasNoBlockIndexToCut) {
    setenv("TZ", "UTC", 1);
    tzset();
    zolp_test::TempDir dir;
    std::string path = dir.file("rec.tmm");
    ASSERT_TRUE(zolp_test::write_two_key_frames(path));
    CPlaySDK player;
    ASSERT_EQ(player.OpenFile(path.c_str()), 1);
    COleDateTime from(2023, 11, 14, 0, 0, 0), to(2023, 11, 15, 0, 0, 0);
    std::string clip = dir.file("clip.tmm");
    EXPECT_EQ(player.ClipFile(clip.c_str(), &from, &to), 0);
    EXPECT_FALSE(std::filesystem::exists(clip));
}

}  // namespace
