// A block file opened for the compressed playback path, through the public interface: what
// every call answers on such a handle, playing, snapshots, and closing while the compressor's
// callback is held up by a pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

// 1000000000 in UTC plus the 28800 s by which block files run ahead.
constexpr uint32_t kStart = 1000028800u;  // block clock

// 30 pictures at 10 a second with sound, a key frame every 10: entries at kStart + 0, 1, 2.
// The name has no ".tmm" ending: the compressed path does not look at it.
std::string write_block(const zolp_test::TempDir& dir, const char* name = "block.dat") {
    // 30 pictures at 10 a second last three seconds, and key frames at pictures 0, 10 and 20 give
    // the three index entries that the tests count on.
    zolp::writer::BlockSpec spec;
    spec.media.width = 176;
    spec.media.height = 144;
    spec.media.fps = 10;
    spec.media.frame_count = 30;
    spec.media.gop = 10;
    spec.start_time = kStart;
    std::string path = dir.file(name);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. After a failed write the path is still returned, and the caller goes on to its open.
    EXPECT_TRUE(zolp::writer::write_block_file(path, spec, nullptr));
    return path;
}

// Runs fn once on the calling thread and gives the time in milliseconds. Checks made inside fn
// still count for the test.
double elapsed_ms(const std::function<void()>& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

TEST(ApiCompress, EveryCallAnswersAsTheCompressedPathDoes) {
    zolp_test::TempDir dir;
    std::string path = write_block(dir);
    long h = 0;
    // Channel 4 is the value GetCurChannel has to give back below.
    ASSERT_EQ(ZOLP_OpenBlockFileByCompress(path.c_str(), h, 4, nullptr, nullptr), 1);
    ASSERT_NE(h, 0);
    COleDateTime from(2001, 9, 9, 1, 46, 40), to(2001, 9, 9, 1, 46, 42);
    std::string snap = dir.file("snap.bmp");
    // Holds the call itself and not its answer, so a row runs when the loop reaches it. The
    // lambdas capture by reference: h, snap and the times must stay alive until then.
    struct Case {
        const char* call;
        std::function<double()> run;
        double expected;
    };
    // The handle is never played, which is why width, height and current time are 0. The end time
    // is that of the last index entry, kStart + 2, not of the last picture. The index has entries
    // 0 to 2, so SetPlayIFrames takes 2 and refuses 3. A time of 5 lies before the begin and is
    // refused.
    const std::vector<Case> cases = {
        {"ZOLP_GetStartTime", [&] { return double(ZOLP_GetStartTime(h)); }, kStart},
        {"ZOLP_GetEndTime", [&] { return double(ZOLP_GetEndTime(h)); }, kStart + 2},
        {"ZOLP_GetCurTime", [&] { return double(ZOLP_GetCurTime(h)); }, 0},
        {"ZOLP_GetCurChannel", [&] { return double(ZOLP_GetCurChannel(h)); }, 4},
        {"ZOLP_GetWidth", [&] { return double(ZOLP_GetWidth(h)); }, 0},
        {"ZOLP_GetHeight", [&] { return double(ZOLP_GetHeight(h)); }, 0},
        {"ZOLP_Fast", [&] { return double(ZOLP_Fast(h)); }, 0},
        {"ZOLP_Slow", [&] { return double(ZOLP_Slow(h)); }, 0},
        {"ZOLP_GetPlaySpeed", [&] { return double(ZOLP_GetPlaySpeed(h)); }, 0},
        {"ZOLP_OneByOne", [&] { return double(ZOLP_OneByOne(h)); }, 0},
        {"ZOLP_GetIFrames", [&] { return double(ZOLP_GetIFrames(h)); }, 0},
        {"ZOLP_GetPlayIFrames", [&] { return double(ZOLP_GetPlayIFrames(h)); }, 0},
        {"ZOLP_GetPlayedTime", [&] { return double(ZOLP_GetPlayedTime(h)); }, 0},
        {"ZOLP_GetFileTime", [&] { return double(ZOLP_GetFileTime(h)); }, 0},
        {"ZOLP_GetFileTime(&,&)",
         [&] {
             // Folds three checks into one number: -1 if either marker was overwritten, otherwise
             // the call's own answer.
             unsigned int start = 7, end = 7;
             int r = ZOLP_GetFileTime(h, start, end);
             return start == 7 && end == 7 ? double(r) : -1.0;  // nothing written
         },
         0},
        {"ZOLP_PlaySound", [&] { return double(ZOLP_PlaySound(h)); }, 1},
        {"ZOLP_StopSound", [&] { return double(ZOLP_StopSound(h)); }, 1},
        {"ZOLP_SetVolume", [&] { return double(ZOLP_SetVolume(h, 0x8000)); }, 0},
        {"ZOLP_Refresh", [&] { return double(ZOLP_Refresh(h)); }, 0},
        {"ZOLP_ClipFile",
         [&] { return double(ZOLP_ClipFile(h, dir.file("clip.tmm").c_str(), &from, &to)); }, 0},
        {"ZOLP_GetEcrType", [&] { return double(ZOLP_GetEcrType(h)); }, 9},
        {"ZOLP_GetBuildIndex", [&] { return double(ZOLP_GetBuildIndex(h)); }, 0.0},
        {"ZOLP_GetPosition",
         [&] {
             // Here the expected answer is 1 although the buffer stays as it was; a write would
             // turn the result into -1.
             char buffer[64] = "untouched";
             int r = ZOLP_GetPosition(h, buffer);
             return std::string(buffer) == "untouched" ? double(r) : -1.0;  // nothing written
         },
         1},
        {"ZOLP_Pause", [&] { return double(ZOLP_Pause(h, 0)); }, 1},
        {"ZOLP_GetPicture", [&] { return double(ZOLP_GetPicture(h, snap.c_str())); }, 0},
        {"ZOLP_SetPlayTime before the begin", [&] { return double(ZOLP_SetPlayTime(h, 5)); }, 0},
        {"ZOLP_SetPlayTime", [&] { return double(ZOLP_SetPlayTime(h, kStart)); }, 1},
        {"ZOLP_SetPlayIFrames", [&] { return double(ZOLP_SetPlayIFrames(h, 2)); }, 1},
        {"ZOLP_SetPlayIFrames past the index", [&] { return double(ZOLP_SetPlayIFrames(h, 3)); },
         0},
        {"ZOLP_GetChannel", [&] { return double(ZOLP_GetChannel(h)); }, 1},
        {"ZOLP_OneByOneBack", [&] { return double(ZOLP_OneByOneBack(h)); }, 0},
    };
    // Runs the calls in the order of the table, on one handle that is closed only afterwards.
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.call;
    EXPECT_FALSE(std::filesystem::exists(snap)) << "nothing shown yet: no snapshot";
    EXPECT_FALSE(std::filesystem::exists(dir.file("clip.tmm")));
    EXPECT_EQ(ZOLP_CloseFile(h), 1);

    // A failed open must leave the caller's handle variable as it was; 77 is the marker for that.
    long untouched = 77;
    EXPECT_EQ(ZOLP_OpenBlockFileByCompress(dir.file("missing.tmm").c_str(), untouched, 0, nullptr,
                                           nullptr),
              0);
    EXPECT_EQ(untouched, 77);
}

TEST(ApiCompress, PlaysReportsSnapshotsAndClosesPromptlyWhilePaused) {
    zolp_test::TempDir dir;
    std::string path = write_block(dir);
    HWND surface = ZOLP_CreateMemorySurface(176, 144);
    ASSERT_NE(surface, nullptr);
    // Both ways of ending a handle go through the same steps, with a fresh handle each time but
    // the same file and surface.
    for (const bool by_stop : {false, true}) {
        SCOPED_TRACE(by_stop ? "ZOLP_Stop" : "ZOLP_CloseFile");
        long h = 0;
        ASSERT_EQ(ZOLP_OpenBlockFileByCompress(path.c_str(), h, 0, nullptr, nullptr), 1);
        // Built after the open because it takes the handle. The event callback is set before Play,
        // so the first picture cannot be missed and the check for kStart holds.
        zolp_test::Shown shown(h);
        ASSERT_EQ(ZOLP_SetEventCallBack(h, &zolp_test::Shown::PictureEvent, &shown), 1);
        ASSERT_EQ(ZOLP_Play(h, surface), 1);
        ASSERT_TRUE(zolp_test::wait_until([&] { return shown.size() >= 3; }));
        EXPECT_EQ(shown.get().front(), kStart) << "times as the file holds them";
        EXPECT_GE(ZOLP_GetCurTime(h), kStart);

        std::string snap = dir.file("snap.bmp");
        EXPECT_EQ(ZOLP_GetPicture(h, snap.c_str()), 0) << "0 even with a snapshot written";
        // Since the return value is 0 either way, the file is the proof: a 54-byte header and 176
        // * 144 * 3 = 76032 bytes of pixels, 76086 together. A row of 528 bytes is a multiple of
        // four and needs no padding.
        EXPECT_EQ(std::filesystem::file_size(snap), 54u + 176u * 144u * 3u);
        // Removed so that the second round has to write its own snapshot.
        std::filesystem::remove(snap);

        // Paused, the pictures the compressor gives back wait for room: nothing below may
        // wait for them.
        ASSERT_EQ(ZOLP_Pause(h, 1), 1);
        // Leaves time for the compressor's pictures to pile up before the calls are timed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The move is made while still paused and has to return within a second; the inner check
        // tests its answer, the outer one its duration.
        EXPECT_LT(elapsed_ms([&] { EXPECT_EQ(ZOLP_SetPlayTime(h, kStart + 1), 1); }), 1000.0);
        EXPECT_LT(elapsed_ms([&] { EXPECT_EQ(by_stop ? ZOLP_Stop(h) : ZOLP_CloseFile(h), 1); }),
                  1000.0);
        EXPECT_EQ(ZOLP_GetStartTime(h), 0u) << "the handle has ended";
    }
    ZOLP_DestroyMemorySurface(surface);
}

// The compressed path calls no play callback, neither the one given at the open nor one set
// afterwards; the pictures it shows reach the handle's event callback instead.
TEST(ApiCompress, ThePlayCallbackIsNeverCalledAndPicturesShownAreEvents) {
    zolp_test::TempDir dir;
    std::string path = write_block(dir);
    HWND surface = ZOLP_CreateMemorySurface(176, 144);
    ASSERT_NE(surface, nullptr);
    for (const bool set_later : {false, true}) {
        SCOPED_TRACE(set_later ? "set with ZOLP_SetPlayCallBack" : "given at the open");
        // Counts play callbacks, apart from shown, which collects the events. It is declared
        // before the open and outlives the handle, so a late call would still be recorded.
        zolp_test::Shown called;
        long h = 0;
        ASSERT_EQ(ZOLP_OpenBlockFileByCompress(path.c_str(), h, 0,
                                               set_later ? nullptr : &zolp_test::Shown::Callback,
                                               set_later ? nullptr : &called),
                  1);
        // Set before Play, so a callback that was in use would have had five shown pictures to be
        // called for.
        if (set_later) ZOLP_SetPlayCallBack(h, &zolp_test::Shown::Callback, &called);
        zolp_test::Shown shown(h);
        ASSERT_EQ(ZOLP_SetEventCallBack(h, &zolp_test::Shown::PictureEvent, &shown), 1);
        ASSERT_EQ(ZOLP_Play(h, surface), 1);
        // Waiting for five pictures gives the zero count below its meaning: play is under way and
        // still no play callback has come.
        ASSERT_TRUE(zolp_test::wait_until([&] { return shown.size() >= 5; }));
        const std::vector<unsigned long> times = shown.get();
        EXPECT_EQ(times.front(), kStart) << "times as the file holds them";
        // is_sorted accepts equal neighbours, so pictures reported with the same time pass; only a
        // step backwards fails.
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        EXPECT_EQ(called.size(), 0u) << "a play callback was called on the compressed path";
        EXPECT_EQ(ZOLP_CloseFile(h), 1);
        // Asked again after the close, in case ending the handle were to make a last call.
        EXPECT_EQ(called.size(), 0u);
    }
    ZOLP_DestroyMemorySurface(surface);
}

}  // namespace
