// Calls on a handle racing its close, stale handle values meeting new records, and the play
// callback changing while pictures are shown. The thread-sanitizer build runs these too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/descriptors.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::writer;

constexpr uint32_t kBase = 1700028800u;  // block clock of the block file's first frame

using zolp_test::Watchdog;

class ApiRace : public ::testing::Test {
protected:
    void SetUp() override {
        BlockSpec spec;
        spec.media.frame_count = 40;
        spec.media.gop = 5;
        spec.media.width = 176;
        spec.media.height = 144;
        spec.start_time = kBase;
        ASSERT_TRUE(write_block_file(block_, spec, &block_info_, nullptr));
        RecordingSpec rspec;
        rspec.media = spec.media;
        ASSERT_TRUE(write_recording(recording_, rspec, nullptr, nullptr));
        surface_ = ZOLP_CreateMemorySurface(88, 72);
        ASSERT_NE(surface_, nullptr);
    }
    void TearDown() override { ZOLP_DestroyMemorySurface(surface_); }

    zolp_test::TempDir dir_;
    std::string block_ = dir_.file("block.tmm");
    std::string recording_ = dir_.file("recording.tmm");
    BlockInfo block_info_;
    ZOLP_HWND surface_ = nullptr;
};

// Every route that reaches the player, each giving its null-handle value as `gone` when the
// handle has been closed. The bool says whether the value it returned is that value.
std::vector<std::function<bool(long)>> routes(const std::string& dir, ZOLP_HWND surface) {
    const std::string snap = dir + "/snap.bmp";
    return {
        [surface](long h) { return ZOLP_Play(h, surface) == 0; },
        [](long h) { return ZOLP_Pause(h, 1) == 0; },
        [](long h) { return ZOLP_Pause(h, 0) == 0; },
        [](long h) { return ZOLP_SetPlayIFrames(h, 3) == 0; },
        [](long h) { return ZOLP_SetPlayTime(h, kBase + 1) == 0; },
        [](long h) { return ZOLP_GetPlayIFrames(h) == 0; },
        [](long h) { return ZOLP_Fast(h) == 0; },
        [](long h) { return ZOLP_Slow(h) == 0; },
        [](long h) { return ZOLP_OneByOne(h) == 0; },
        [](long h) { return ZOLP_GetIFrames(h) == 0; },
        [](long h) { return ZOLP_GetPlayedTime(h) == 0; },
        [](long h) { return ZOLP_GetCurTime(h) == 0; },
        [](long h) { return ZOLP_GetStartTime(h) == 0; },
        [](long h) { return ZOLP_StopSound(h) == 0; },
        [](long h) { return ZOLP_PlaySound(h) == 0; },
        [snap](long h) { return ZOLP_GetPicture(h, snap.c_str()) == 0; },
        [](long h) {
            ZOLP_SetPlayCallBack(h, nullptr, nullptr);
            return true;
        },
    };
}

TEST_F(ApiRace, CallsRacingACloseRunOnALivePlayerOrGetTheNullValue) {
    const auto calls = routes(dir_.path(), surface_);
    const size_t fds_before = zolp_test::open_descriptors();
    constexpr int kRounds = 40;
    constexpr int kThreads = 8;
    for (int round = 0; round < kRounds; ++round) {
        long h = 0;
        const std::string& path = round % 2 == 0 ? block_ : recording_;
        if (round % 2 == 0) {
            ASSERT_EQ(ZOLP_OpenBlockFile(path.c_str(), h, 0, nullptr, nullptr), 1);
        } else {
            ASSERT_EQ(ZOLP_OpenFile(path.c_str(), h, nullptr, nullptr), 1);
        }
        ASSERT_EQ(ZOLP_Play(h, surface_), 1);
        std::atomic<bool> closed{false};
        std::atomic<int> wrong_after_close{0};
        std::atomic<int> calls_made{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // A few calls more after the close: each of those gets the null-handle value.
                for (int i = t, after = 0; after < 5; ++i) {
                    const bool was_closed = closed.load();
                    const bool null_value = calls[i % calls.size()](h);
                    calls_made.fetch_add(1);
                    if (was_closed) {
                        if (!null_value) wrong_after_close.fetch_add(1);
                        ++after;
                    }
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + round % 7));
        {
            Watchdog dog("ZOLP_CloseFile racing calls on its handle", 60);
            EXPECT_EQ(ZOLP_CloseFile(h), 1) << round;
        }
        closed = true;
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(wrong_after_close.load(), 0) << round;
        EXPECT_GT(calls_made.load(), kThreads * 5) << round;
    }
    EXPECT_EQ(zolp_test::open_descriptors(), fds_before);
}

// A value kept after its close may name the next record made at the same address: a call
// with it gets either the null-handle value or the whole new record, never a half-made one.
TEST_F(ApiRace, StaleValueMeetsNoHalfMadeRecord) {
    long stale = 0;
    ASSERT_EQ(ZOLP_OpenFile(recording_.c_str(), stale, nullptr, nullptr), 1);
    const unsigned long key_frames = ZOLP_GetIFrames(stale);
    ASSERT_GT(key_frames, 0u);
    ASSERT_EQ(ZOLP_CloseFile(stale), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::atomic<int> live_hits{0};
    std::thread poller([&] {
        while (!stop.load()) {
            const unsigned long n = ZOLP_GetIFrames(stale);
            const PLAY_ECRTYPE type = ZOLP_GetEcrType(stale);
            if (n != 0 && n != key_frames) odd.fetch_add(1);
            if (n == key_frames) live_hits.fetch_add(1);
            (void)type;
        }
    });
    int reused = 0;
    for (int i = 0; i < 120; ++i) {
        long h = 0;
        ASSERT_EQ(ZOLP_OpenFile(recording_.c_str(), h, nullptr, nullptr), 1);
        if (h == stale) ++reused;
        ASSERT_EQ(ZOLP_CloseFile(h), 1);
    }
    stop = true;
    poller.join();
    EXPECT_EQ(odd.load(), 0);
    // Informative: how often the allocator handed the address out again.
    RecordProperty("reused", reused);
    RecordProperty("live_hits", live_hits.load());
}

// The callback, its user pointer and its handle change together: no picture is reported to one
// callback with the other's user pointer.
struct Tagged {
    static void A(long, unsigned long, void* user) { Check(user, &a_tag); }
    static void B(long, unsigned long, void* user) { Check(user, &b_tag); }
    static void Check(void* user, int* tag) {
        calls.fetch_add(1);
        if (user != tag) torn.fetch_add(1);
    }
    static int a_tag, b_tag;
    static std::atomic<int> calls, torn;
};
int Tagged::a_tag = 1, Tagged::b_tag = 2;
std::atomic<int> Tagged::calls{0}, Tagged::torn{0};

TEST_F(ApiRace, CallbackChangesWithItsUserPointer) {
    long h = 0;
    ASSERT_EQ(ZOLP_OpenFile(recording_.c_str(), h, &Tagged::A, &Tagged::a_tag), 1);
    ASSERT_EQ(ZOLP_Play(h, surface_), 1);
    ASSERT_EQ(ZOLP_Fast(h), 1);
    ASSERT_EQ(ZOLP_Fast(h), 2);  // pictures every 10 ms
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; Tagged::calls.load() < 30 && std::chrono::steady_clock::now() < until; ++i) {
        if (i % 2 == 0)
            ZOLP_SetPlayCallBack(h, &Tagged::B, &Tagged::b_tag);
        else
            ZOLP_SetPlayCallBack(h, &Tagged::A, &Tagged::a_tag);
        if (i % 16 == 0) ZOLP_SetPlayIFrames(h, 0);  // keep pictures coming
    }
    EXPECT_EQ(ZOLP_CloseFile(h), 1);
    EXPECT_GE(Tagged::calls.load(), 30);
    EXPECT_EQ(Tagged::torn.load(), 0);
}

std::atomic<int> g_array_pictures{0};
void count_array_picture(long, unsigned long, void*) {
    ++g_array_pictures;
}

TEST_F(ApiRace, ArraySpeedCallsRaceTheWalkStartingItsDecoder) {
    // Array calls take no handle lock: the speed calls run while the array's play thread starts
    // its decoder-renderer for the first file.
    TBlockFileArray array{};
    TBlockFileTable table{};
    std::strncpy(table.szFilePath, block_.c_str(), sizeof(table.szFilePath) - 1);
    table.dwBeginTime = kBase - 28800;
    table.dwEndTime = kBase - 28800 + 10;
    array.vecTables.push_back(&table);
    array.dwBeginTime = table.dwBeginTime;
    for (int round = 0; round < 3; ++round) {
        Watchdog watchdog("array speed calls", 60);
        g_array_pictures = 0;
        long h = 0;
        ASSERT_EQ(ZOLP_OpenBlockFileArray(&array, h, &count_array_picture, nullptr), 1);
        std::atomic<bool> done{false};
        std::thread speed([&] {
            while (!done.load()) {
                ZOLP_Fast(h);
                ZOLP_Slow(h);
                std::this_thread::yield();
            }
        });
        ASSERT_EQ(ZOLP_Play(h, surface_), 1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (g_array_pictures.load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        done = true;
        speed.join();
        EXPECT_GT(g_array_pictures.load(), 0) << round;
        EXPECT_EQ(ZOLP_CloseFile(h), 1);
    }
}

}  // namespace
