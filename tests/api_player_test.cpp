// Playing through the public calls: a recording and a block file into memory surfaces, the
// queries while playing, and many handles opened, played and closed from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::writer;
using Clock = std::chrono::steady_clock;

// Gathers what the play callback reports so that a test can poll it while playback runs. Callback
// is static to fit a plain function pointer, and the user pointer carries the instance, so a
// Pictures must outlive the handle it was given to; the tests here declare it before the open and
// end the handle before it leaves scope. The count is raised last: a test that sees the count go
// up also finds the handle and the value of that picture stored.
struct Pictures {
    std::atomic<int> count{0};
    std::atomic<unsigned long> last{0};
    std::atomic<long> handle{0};
    static void Callback(long handle, unsigned long value, void* user) {
        auto* self = static_cast<Pictures*>(user);
        self->handle = handle;
        self->last = value;
        self->count.fetch_add(1);
    }
};

// Polls every 5 ms. The condition is tested before the clock, so one that already holds returns
// true at once, whatever the timeout.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 15000) {
    auto t0 = Clock::now();
    while (!done()) {
        if (Clock::now() - t0 > std::chrono::milliseconds(timeout_ms)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(ApiPlayer, RecordingPlaysIntoAMemorySurfaceWithQueriesAlongTheWay) {
    zolp_test::TempDir dir;
    std::string path = dir.file("rec.tmm");
    RecordingSpec spec;
    spec.media.frame_count = 30;
    spec.media.gop = 10;
    RecordingInfo info;
    ASSERT_TRUE(write_recording(path, spec, &info));
    Pictures pictures;
    long handle = ZOLP_OpenFile(path.c_str(), &Pictures::Callback, &pictures);
    ASSERT_NE(handle, 0);
    // Key frames fall on pictures 0, 10 and 20 of the 30, hence 3.
    EXPECT_EQ(ZOLP_GetIFrames(handle), 3u);
    EXPECT_EQ(ZOLP_GetStartTime(handle), spec.start_time);
    EXPECT_EQ(ZOLP_GetWidth(handle), 352u);
    EXPECT_EQ(ZOLP_GetHeight(handle), 288u);
    EXPECT_EQ(ZOLP_GetEcrType(handle), 8);
    EXPECT_FLOAT_EQ(ZOLP_GetBuildIndex(handle), 1.0f);
    HWND surface = ZOLP_CreateMemorySurface(320, 240);
    ASSERT_EQ(ZOLP_Play(handle, surface), 1);
    // The checks below need the whole recording shown: the current time equals the last picture's
    // time only once the final one is out.
    ASSERT_TRUE(wait_until([&] { return pictures.count.load() >= info.video_frames; }));
    EXPECT_EQ(pictures.handle.load(), handle);
    EXPECT_EQ(ZOLP_GetCurTime(handle), info.last_time);
    EXPECT_GE(ZOLP_GetMemorySurfaceDrawCount(surface), info.video_frames);
    // The surface holds a stretched picture: not all black.
    std::vector<unsigned char> pixels(320 * 240 * 3);
    int w = 0, h = 0;
    ASSERT_EQ(
        ZOLP_ReadMemorySurface(surface, pixels.data(), static_cast<int>(pixels.size()), &w, &h),
        static_cast<int>(pixels.size()));
    EXPECT_EQ(w, 320);
    size_t lit = 0;
    // Counts colour bytes, not pixels: 320 * 240 * 3 is 230400 bytes, so more than 57600 of them
    // must exceed 16.
    for (unsigned char p : pixels) lit += p > 16;
    EXPECT_GT(lit, pixels.size() / 4);
    std::string bmp = dir.file("snap.bmp");
    ZOLP_GetPicture(handle, bmp.c_str());
    EXPECT_TRUE(std::filesystem::exists(bmp));
    // The handle goes first, since until then it may still draw to the surface and call back into
    // `pictures`.
    EXPECT_EQ(ZOLP_CloseFile(handle), 1);
    ZOLP_DestroyMemorySurface(surface);
}

TEST(ApiPlayer, BlockFilePlaysThroughItsHandle) {
    zolp_test::TempDir dir;
    std::string path = dir.file("block.tmm");
    BlockSpec spec;
    spec.media.frame_count = 20;
    spec.media.gop = 10;
    BlockInfo info;
    ASSERT_TRUE(write_block_file(path, spec, &info));
    Pictures pictures;
    long handle = 0;
    ASSERT_EQ(ZOLP_OpenBlockFile(path.c_str(), handle, 2, &Pictures::Callback, &pictures), 1);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(ZOLP_GetCurChannel(handle), 2u);
    // The writer's own index entries give the expected number of key frames.
    EXPECT_EQ(ZOLP_GetIFrames(handle), info.entries.size());
    HWND surface = ZOLP_CreateMemorySurface(176, 144);
    ASSERT_EQ(ZOLP_Play(handle, surface), 1);
    ASSERT_TRUE(wait_until([&] { return pictures.count.load() >= info.video_frames; }));
    // Stop ends the handle just as ZOLP_CloseFile does, so no close follows.
    EXPECT_EQ(ZOLP_Stop(handle), 1);
    ZOLP_DestroyMemorySurface(surface);
}

TEST(ApiPlayer, ManyHandlesFromSeveralThreads) {
    zolp_test::TempDir dir;
    std::string rec = dir.file("rec.tmm");
    RecordingSpec spec;
    spec.media.frame_count = 40;
    spec.media.width = 176;
    spec.media.height = 144;
    ASSERT_TRUE(write_recording(rec, spec, nullptr));
    std::string block = dir.file("block.tmm");
    BlockSpec bspec;
    bspec.media.frame_count = 20;
    bspec.media.width = 176;
    bspec.media.height = 144;
    ASSERT_TRUE(write_block_file(block, bspec, nullptr));
    std::atomic<int> opened{0}, played{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is copied because the loop changes it while the threads run. The rest is captured by
        // reference and outlives them through the joins below.
        threads.emplace_back([&, t] {
            HWND surface = ZOLP_CreateMemorySurface(64, 48);
            for (int i = 0; i < 6; ++i) {
                Pictures pictures;
                long handle = 0;
                // Threads 0 and 2 start with the recording, 1 and 3 with the block file, and each
                // then alternates, so both kinds are open side by side.
                if ((t + i) % 2 == 0)
                    handle = ZOLP_OpenFile(rec.c_str(), &Pictures::Callback, &pictures);
                else
                    ZOLP_OpenBlockFile(block.c_str(), handle, 0, &Pictures::Callback, &pictures);
                // A failed open is not reported here; it shows as a total below 24 after the
                // joins.
                if (handle == 0) continue;
                ++opened;
                // Rounds 2 and 5 skip playing, so one unplayed handle per thread ends by Close and
                // one by Stop.
                if (i % 3 != 2) {
                    ZOLP_Play(handle, surface);
                    wait_until([&] { return pictures.count.load() > 0; }, 20000);
                    if (pictures.count.load() > 0) ++played;
                    ZOLP_Pause(handle, 1);
                    ZOLP_Pause(handle, 0);
                    ZOLP_GetCurTime(handle);
                }
                // Closed while playing, paused or never played; alternately by Stop and Close.
                if (i % 2 == 0)
                    EXPECT_EQ(ZOLP_CloseFile(handle), 1);
                else
                    EXPECT_EQ(ZOLP_Stop(handle), 1);
            }
            ZOLP_DestroyMemorySurface(surface);
        });
    }
    for (auto& t : threads) t.join();
    // Four threads of six rounds open 24 handles; rounds 0, 1, 3 and 4 play, which makes 4 * 4 =
    // 16.
    EXPECT_EQ(opened.load(), 24);
    EXPECT_EQ(played.load(), 16);
}

}  // namespace
