// Arrays of block files through the public header: the open, the fixed answers of an array
// handle, the position report on every kind of handle, the callback, and closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "api_fixture.h"
#include "support/array_desc.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "support/writer_media.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

using zolp_test::ArrayDesc;

// Polls done() every 2 ms on the calling thread and gives up once ms has passed. The steady clock
// keeps the limit right even if the system time is changed.
bool wait_for(const std::function<bool()>& done, int ms = 15000) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        // The condition may have come true during the last sleep, so it is asked once more before
        // the wait counts as failed.
        if (Clock::now() > until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(ApiArray, OpenTakesTheDescriptorAndAnswersTheFixedValues) {
    long handle = 12345;
    // A null descriptor is refused with 0 and the handle argument keeps its old value; 12345 is
    // there to show that.
    EXPECT_EQ(ZOLP_OpenBlockFileArray(nullptr, handle, nullptr, nullptr), 0);
    EXPECT_EQ(handle, 12345);

    // Nothing is read at the open: the files need not exist.
    ArrayDesc desc;
    // These values come back below: channel 4 from GetCurChannel, 1000 and 2000 from GetStartTime
    // and GetEndTime.
    desc.array.dwChannel = 4;
    desc.array.dwBeginTime = 1000;
    desc.array.dwEndTime = 2000;
    desc.add("nowhere-1.tmm", 1000, 1500);
    desc.add("nowhere-2.tmm", 1500, 2000);
    ASSERT_EQ(ZOLP_OpenBlockFileArray(&desc.array, handle, nullptr, nullptr), 1);
    ASSERT_NE(handle, 12345);
    const long h = handle;
    // Marker values: the GetFileTime overload and GetPosition get these as outputs, and the checks
    // after the loop expect them unchanged.
    unsigned int start = 7, end = 8;
    char position[16] = "untouched";
    // Both sides are held as double so that integer and floating answers fit one table; the small
    // integers used here convert exactly.
    struct Case {
        const char* call;
        double got, want;
    };
    // The calls run here, while the table is being filled, and a braced list is evaluated from top
    // to bottom. Order therefore matters: the current and played times are 0 while no time has
    // been set, and the last two rows depend on SetPlayTime. With 1600 set and a begin time of
    // 1000, the played time is 1600 - 1000 = 600. A new row that moves the position belongs below
    // the zero rows.
    const Case cases[] = {
        {"GetStartTime", static_cast<double>(ZOLP_GetStartTime(h)), 1000},
        {"GetEndTime", static_cast<double>(ZOLP_GetEndTime(h)), 2000},
        {"GetCurTime", static_cast<double>(ZOLP_GetCurTime(h)), 0},
        {"GetPlayedTime", static_cast<double>(ZOLP_GetPlayedTime(h)), 0},
        {"GetCurChannel", static_cast<double>(ZOLP_GetCurChannel(h)), 4},
        {"GetIFrames", static_cast<double>(ZOLP_GetIFrames(h)), 1},
        {"GetPlayIFrames", static_cast<double>(ZOLP_GetPlayIFrames(h)), 1},
        {"SetPlayIFrames", static_cast<double>(ZOLP_SetPlayIFrames(h, 9)), 1},
        {"GetWidth", static_cast<double>(ZOLP_GetWidth(h)), 0},
        {"GetHeight", static_cast<double>(ZOLP_GetHeight(h)), 0},
        {"GetEcrType", static_cast<double>(ZOLP_GetEcrType(h)), 0},
        {"GetFileTime", static_cast<double>(ZOLP_GetFileTime(h)), 0},
        {"GetFileTime&", static_cast<double>(ZOLP_GetFileTime(h, start, end)), 0},
        {"GetBuildIndex", static_cast<double>(ZOLP_GetBuildIndex(h)), 0.0},
        {"Refresh", static_cast<double>(ZOLP_Refresh(h)), 1},
        {"GetPlaySpeed", static_cast<double>(ZOLP_GetPlaySpeed(h)), 0},
        {"Fast", static_cast<double>(ZOLP_Fast(h)), 1},
        {"Slow", static_cast<double>(ZOLP_Slow(h)), 0},
        {"OneByOne", static_cast<double>(ZOLP_OneByOne(h)), 1},
        {"PlaySound", static_cast<double>(ZOLP_PlaySound(h)), 1},
        {"StopSound", static_cast<double>(ZOLP_StopSound(h)), 1},
        {"SetVolume", static_cast<double>(ZOLP_SetVolume(h, 100)), 1},
        {"Pause", static_cast<double>(ZOLP_Pause(h, 0)), 1},
        {"GetPicture", static_cast<double>(ZOLP_GetPicture(h, "never-written.bmp")), 1},
        {"GetPosition", static_cast<double>(ZOLP_GetPosition(h, position)), 0},
        {"GetChannel", static_cast<double>(ZOLP_GetChannel(h)), 1},
        {"OneByOneBack", static_cast<double>(ZOLP_OneByOneBack(h)), 0},
        // SetPlayTime answers at once with the new time.
        {"SetPlayTime", static_cast<double>(ZOLP_SetPlayTime(h, 1600)), 1},
        {"GetCurTime after", static_cast<double>(ZOLP_GetCurTime(h)), 1600},
        {"GetPlayedTime after", static_cast<double>(ZOLP_GetPlayedTime(h)), 600},
    };
    // The loop compares stored answers and makes no player calls; the row's name goes into the
    // failure message.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.call;
    EXPECT_EQ(start, 7u);  // nothing written through the references
    EXPECT_EQ(end, 8u);
    EXPECT_STREQ(position, "untouched");
    EXPECT_EQ(ZOLP_CloseFile(h), 1);
    EXPECT_EQ(ZOLP_GetStartTime(h), 0u);  // dead
}

// Holds four players open side by side, then asks them, the zero handle and a closed handle for a
// position with one shared buffer, so that a write by one of them would show at the end.
TEST(ApiArray, PositionOnEveryKindOfHandle) {
    zolp_test::TempDir dir;
    const std::string rec = dir.file("rec.tmm");
    ASSERT_TRUE(zolp_test::write_two_key_frames(rec));
    long recording = ZOLP_OpenFile(rec.c_str(), nullptr, nullptr);
    ASSERT_NE(recording, 0);
    const std::string blk = dir.file("block.tmm");
    zolp::writer::BlockSpec spec;
    spec.media.frame_count = 10;
    spec.media.width = 176;
    spec.media.height = 144;
    ASSERT_TRUE(zolp::writer::write_block_file(blk, spec, nullptr));
    long block = 0;
    ASSERT_EQ(ZOLP_OpenBlockFile(blk.c_str(), block, 0, nullptr, nullptr), 1);
    long compressed = 0;
    ASSERT_EQ(ZOLP_OpenBlockFileByCompress(blk.c_str(), compressed, 0, nullptr, nullptr), 1);
    const std::string nvm = dir.file("media.nvm");
    zolp::writer::MediaSpec mspec;
    mspec.frame_count = 5;
    mspec.width = 176;
    mspec.height = 144;
    ASSERT_TRUE(zolp::writer::write_media_file(nvm, mspec, nullptr));
    long media = ZOLP_OpenFile(nvm.c_str(), nullptr, nullptr);
    ASSERT_NE(media, 0);
    // Opened after the others and closed at once. Nothing is opened later, so this number cannot
    // belong to a living player when it is asked for a position.
    long closed = ZOLP_OpenFile(rec.c_str(), nullptr, nullptr);
    ASSERT_EQ(ZOLP_CloseFile(closed), 1);

    char out[8] = "same";
    // Only arrays read position tracks: the other players answer without a position.
    EXPECT_EQ(ZOLP_GetPosition(recording, out), 1);
    EXPECT_EQ(ZOLP_GetPosition(block, out), 1);
    EXPECT_EQ(ZOLP_GetPosition(compressed, out), 1);
    // The three answers of 1 above came without a position being written, so the return value
    // alone does not tell a caller that the buffer was filled. A media file, the zero handle and a
    // closed handle answer 0.
    EXPECT_EQ(ZOLP_GetPosition(media, out), 0);
    EXPECT_EQ(ZOLP_GetPosition(0, out), 0);
    EXPECT_EQ(ZOLP_GetPosition(closed, out), 0);
    EXPECT_STREQ(out, "same");
    ZOLP_CloseFile(media);
    ZOLP_CloseFile(compressed);
    ZOLP_CloseFile(block);
    ZOLP_CloseFile(recording);
}

// The callback writes these while the test thread polls them, hence atomics. They are not reset,
// so another test using them, or a repeated run in the same process, would start from the old
// counts.
std::atomic<long> g_called_handle{0};
std::atomic<int> g_calls{0};
// Stores the handle before raising the count, so a reader that sees the count go up also finds a
// handle stored.
void count_call(long handle, unsigned long, void*) {
    g_called_handle = handle;
    ++g_calls;
}

TEST(ApiArray, PlaysWithTheCallbackSetLaterAndClosesPromptlyWhilePaused) {
    zolp_test::TempDir dir;
    std::vector<std::string> paths = zolp::writer::route_file_names(dir.file("r.tmm"), 2);
    zolp::writer::BlockSpec spec;
    spec.media.frame_count = 50;
    spec.media.width = 176;
    spec.media.height = 144;
    // The wait for GetPosition below relies on this track being in the files.
    spec.position_track = true;
    std::vector<zolp::writer::BlockInfo> infos;
    ASSERT_TRUE(zolp::writer::write_block_route(paths, spec, &infos));
    ArrayDesc desc;
    // Index times are on the file's clock, 28800 s (8 h) ahead, while the tables want UTC. A first
    // entry of 1000028800, say, gives a table begin of 1000000000. The + 1 puts the table's end
    // one second past the last entry's time.
    for (size_t k = 0; k < paths.size(); ++k)
        desc.add(paths[k], infos[k].entries.front().nTime - 28800,
                 infos[k].entries.back().nTime - 28800 + 1);
    desc.array.dwBeginTime = desc.tables.front()->dwBeginTime;
    desc.array.dwEndTime = desc.tables.back()->dwEndTime;
    long handle = 0;
    ASSERT_EQ(ZOLP_OpenBlockFileArray(&desc.array, handle, nullptr, nullptr), 1);
    // The open was given no callback, so the calls counted below come from this setting.
    ZOLP_SetPlayCallBack(handle, &count_call, nullptr);
    HWND surface = ZOLP_CreateMemorySurface(176, 144);
    ASSERT_EQ(ZOLP_Play(handle, surface), 1);
    ASSERT_TRUE(wait_for([] { return g_calls.load() > 3; }));
    EXPECT_EQ(g_called_handle.load(), handle);
    char json[512] = {};
    // GetPosition answers 0 while the array has no position to give, so it is polled; once it
    // answers 1 the buffer holds the JSON text.
    ASSERT_TRUE(wait_for([&] { return ZOLP_GetPosition(handle, json) == 1; }));
    EXPECT_NE(std::strstr(json, "\"lat\" : \"22.5"), nullptr) << json;

    ASSERT_EQ(ZOLP_Pause(handle, 1), 1);  // the walk now waits on a refusing queue
    // Gives the walk time to run into the full queue, the state in which a close could hang.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto t0 = Clock::now();
    EXPECT_EQ(ZOLP_CloseFile(handle), 1);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 1.5);
    ZOLP_DestroyMemorySurface(surface);

    // ZOLP_Stop ends an array handle as well.
    ASSERT_EQ(ZOLP_OpenBlockFileArray(&desc.array, handle, nullptr, nullptr), 1);
    surface = ZOLP_CreateMemorySurface(176, 144);
    ASSERT_EQ(ZOLP_Play(handle, surface), 1);
    // Stop follows Play with no wait for a picture, so it has to cope with a player that has only
    // just been started.
    EXPECT_EQ(ZOLP_Stop(handle), 1);
    EXPECT_EQ(ZOLP_GetEndTime(handle), 0u);
    ZOLP_DestroyMemorySurface(surface);
}

// The array's clock through the public calls: tables and the begin time are UTC, the block
// file counts eight hours ahead. Play from a table's third second starts at the key frame before
// that UTC second, the callback gives UTC seconds, the exact time counts on the file's own clock,
// and a move by UTC time goes on from the key frame before it.
TEST(ApiArray, TablesAndCallbacksCountUtcWhileTheFileCountsEightHoursAhead) {
    zolp_test::TempDir dir;
    const std::string path = dir.file("six_key_frames.tmm");
    constexpr uint32_t kUtc = 1000000000u;
    zolp::writer::BlockSpec spec;
    spec.media = zolp_test::key_frame_a_second(6);
    spec.media.audio = zolp::writer::AudioKind::kNone;
    spec.start_time = kUtc + 28800;
    ASSERT_TRUE(zolp::writer::write_block_file(path, spec, nullptr));
    ArrayDesc desc;
    desc.add(path, kUtc, kUtc + 6);
    // Two seconds into the table: the begin time of the array, not that of the table, decides
    // where play starts.
    desc.array.dwBeginTime = kUtc + 2;
    desc.array.dwEndTime = kUtc + 6;
    zolp_test::Shown shown;
    long handle = 0;
    // The callback writes into shown, which therefore has to outlive the open handle.
    ASSERT_EQ(ZOLP_OpenBlockFileArray(&desc.array, handle, &zolp_test::Shown::Callback, &shown), 1);
    HWND surface = ZOLP_CreateMemorySurface(176, 144);
    ASSERT_EQ(ZOLP_Play(handle, surface), 1);
    ASSERT_TRUE(wait_for([&] { return shown.size() > 0; }));
    ASSERT_EQ(ZOLP_Pause(handle, 1), 1);
    // The wanted second, 1000000002, has a key frame of its own, yet play starts at the one before
    // it, 1000000001.
    EXPECT_EQ(shown.get().front(), kUtc + 1);  // the key frame before the wanted second
    const long long ms = ZOLP_GetPlayTimeMs(handle);
    // The 1000LL factor makes the product 64 bits wide; in milliseconds these times no longer fit
    // 32 bits.
    EXPECT_GE(ms, (kUtc + 28800 + 1) * 1000LL);
    EXPECT_LT(ms, (kUtc + 28800 + 6) * 1000LL);

    ASSERT_EQ(ZOLP_SetPlayTime(handle, kUtc + 4), 1);
    // The answer is the requested time at once, although the player is still paused.
    EXPECT_EQ(ZOLP_GetCurTime(handle), kUtc + 4);
    // Cleared between the move and the resume, so that pictures from before the move do not count
    // below.
    shown.clear();
    ASSERT_EQ(ZOLP_Pause(handle, 0), 1);
    // Apart from a picture decoded before the move, play goes on from the key frame before the
    // wanted second.
    ASSERT_TRUE(wait_for([&] {
        const std::vector<unsigned long> t = shown.get();
        return std::find(t.begin(), t.end(), kUtc + 3) != t.end();
    }));
    const std::vector<unsigned long> after = shown.get();
    // The first picture is skipped because it may date from before the move. Adding 1 to begin()
    // is valid since the wait has just found an element. The upper bound is the end of the table.
    EXPECT_TRUE(std::all_of(after.begin() + 1, after.end(),
                            [&](unsigned long t) { return t >= kUtc + 3 && t < kUtc + 6; }));
    EXPECT_EQ(ZOLP_CloseFile(handle), 1);
    ZOLP_DestroyMemorySurface(surface);
}

}  // namespace
