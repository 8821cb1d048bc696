// Eight threads open, play, seek, step, change speed, snapshot, cut clips and close recordings
// and block files for about 20 seconds (ZOLP_STRESS_SECONDS changes it; scripts/stress runs it
// longer). Handles are shared: a thread calls and closes handles other threads opened. Nothing
// may crash, hang, leak a descriptor or fail a close of a handle it took out of its slot; the
// sanitizer builds check memory and races on the way.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/descriptors.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::writer;

constexpr int kThreads = 8;
constexpr int kSlots = 6;
constexpr uint32_t kBase = 1700028800u;  // block clock of the block file's first frame

double stress_seconds() {
    const char* s = std::getenv("ZOLP_STRESS_SECONDS");
    const double v = s != nullptr ? std::atof(s) : 0.0;
    return v > 0.0 ? v : 20.0;
}

// Handles shared between the threads. A slot's value is taken out (exchanged for 0) by the one
// thread that closes it.
struct Slots {
    std::array<std::atomic<long>, kSlots> handle{};
};

class ApiStress : public ::testing::Test {
protected:
    void SetUp() override {
        BlockSpec spec;
        spec.media.frame_count = 30;
        spec.media.gop = 5;
        spec.media.fps = 10;
        spec.media.width = 176;
        spec.media.height = 144;
        spec.start_time = kBase;
        ASSERT_TRUE(write_block_file(block_, spec, nullptr, nullptr));
        RecordingSpec rspec;
        rspec.media = spec.media;
        ASSERT_TRUE(write_recording(recording_, rspec, nullptr, nullptr));
    }
    zolp_test::TempDir dir_;
    std::string block_ = dir_.file("block.tmm");
    std::string recording_ = dir_.file("recording.tmm");
};

TEST_F(ApiStress, EightThreadsOpenPlayMoveAndCloseSharedHandles) {
    setenv("TZ", "UTC", 1);
    const size_t fds_before = zolp_test::open_descriptors();
    const double seconds = stress_seconds();
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    Slots slots;
    std::atomic<long> ops{0};
    std::atomic<long> opens{0};
    std::atomic<long> closes{0};
    std::atomic<int> failures{0};
    std::mutex failure_mutex;
    std::string first_failure;
    auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (failures.fetch_add(1) == 0) first_failure = what;
    };

    // A progress watchdog: a call that never returns ends the run with a message.
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        long seen = -1;
        auto last = std::chrono::steady_clock::now();
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const long now_ops = ops.load();
            if (now_ops != seen) {
                seen = now_ops;
                last = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - last > std::chrono::seconds(60)) {
                std::fprintf(stderr, "stress: no call returned for 60 s: hung\n");
                std::abort();
            }
        }
    });

    auto worker = [&](int id) {
        std::mt19937 rng(static_cast<unsigned>(1234 + id));
        ZOLP_HWND surface = ZOLP_CreateMemorySurface(88, 72);
        const std::string snap = dir_.file("snap" + std::to_string(id) + ".bmp");
        const std::string clip = dir_.file("clip" + std::to_string(id) + ".tmm");
        while (std::chrono::steady_clock::now() < until) {
            const int slot = static_cast<int>(rng() % kSlots);
            long h = slots.handle[slot].load();
            if (h == 0) {
                long opened = 0;
                const bool block = (rng() & 1) != 0;
                const int r = block
                                  ? ZOLP_OpenBlockFile(block_.c_str(), opened, 0, nullptr, nullptr)
                                  : ZOLP_OpenFile(recording_.c_str(), opened, nullptr, nullptr);
                ops.fetch_add(1);
                if (r != 1 || opened == 0) {
                    fail("open failed");
                    continue;
                }
                opens.fetch_add(1);
                long expected = 0;
                if (!slots.handle[slot].compare_exchange_strong(expected, opened)) {
                    if (ZOLP_CloseFile(opened) != 1) fail("close of an unshared handle failed");
                    closes.fetch_add(1);
                }
                continue;
            }
            const unsigned pick = rng() % 20;
            switch (pick) {
                case 0:
                case 1: {
                    // Close it, if this thread is the one that takes it out of the slot.
                    if (slots.handle[slot].compare_exchange_strong(h, 0)) {
                        if (ZOLP_CloseFile(h) != 1) fail("close of a live handle failed");
                        closes.fetch_add(1);
                        // No check on the closed value here: another thread may already have
                        // opened a file whose record took the same address (the race tests
                        // check the null-handle values where no open runs meanwhile).
                    }
                    break;
                }
                case 2:
                case 3:
                    ZOLP_Play(h, surface);
                    break;
                case 4:
                    ZOLP_SetPlayIFrames(h, rng() % 6);
                    break;
                case 5:
                    ZOLP_SetPlayTime(h, ZOLP_GetStartTime(h) + rng() % 3);
                    break;
                case 6:
                    ZOLP_OneByOne(h);
                    break;
                case 7:
                    ZOLP_Fast(h);
                    break;
                case 8:
                    ZOLP_Slow(h);
                    break;
                case 9:
                    ZOLP_Pause(h, static_cast<int>(rng() & 1));
                    break;
                case 10:
                    ZOLP_GetPicture(h, snap.c_str());
                    break;
                case 11: {
                    // Block files only; a recording answers 0.
                    COleDateTime from, to;
                    from.SetDateTime(2023, 11, 14, 22, 13, 20);
                    to.SetDateTime(2023, 11, 14, 22, 13, 22);
                    ZOLP_ClipFile(h, clip.c_str(), &from, &to);
                    break;
                }
                case 12:
                    // ZOLP_Stop ends the handle as a close does.
                    if (slots.handle[slot].compare_exchange_strong(h, 0)) {
                        if (ZOLP_Stop(h) != 1) fail("stop of a live handle failed");
                        closes.fetch_add(1);
                    }
                    break;
                case 13:
                    ZOLP_StopSound(h);
                    ZOLP_PlaySound(h);
                    break;
                default: {
                    unsigned int start = 0, end = 0;
                    ZOLP_GetFileTime(h, start, end);
                    ZOLP_GetPlayedTime(h);
                    ZOLP_GetCurTime(h);
                    ZOLP_GetPlayIFrames(h);
                    ZOLP_GetPlaySpeed(h);
                    if (end < start) fail("end before start");
                    break;
                }
            }
            ops.fetch_add(1);
        }
        ZOLP_DestroyMemorySurface(surface);
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i);
    for (std::thread& t : threads) t.join();
    for (auto& slot : slots.handle) {
        const long h = slot.exchange(0);
        if (h != 0) {
            EXPECT_EQ(ZOLP_CloseFile(h), 1);
            closes.fetch_add(1);
        }
    }
    done = true;
    watchdog.join();

    EXPECT_EQ(failures.load(), 0) << first_failure;
    EXPECT_EQ(opens.load(), closes.load());
    EXPECT_GT(opens.load(), kThreads);
    EXPECT_EQ(zolp_test::open_descriptors(), fds_before);
    std::printf("stress: %.0f s, %ld calls, %ld opens\n", seconds, ops.load(), opens.load());
}

}  // namespace
