// A recording and a block file cut short: at every byte of their first 2 KiB and at a hundred
// points after. Each cut file opens or fails; one that opens reports no more than the whole
// file holds, plays, moves and closes in bounded time, and leaves no descriptor open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/video_out/video_out.h"
#include "playsdk/player/play_sdk.h"
#include "support/descriptors.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new zolp_test::TickClockEnvironment);

using namespace zolp::writer;

// The cut points: every byte up to 2 KiB, then a hundred spread over the rest.
std::vector<int64_t> cut_points(int64_t size) {
    std::vector<int64_t> cuts;
    for (int64_t n = 0; n <= 2048 && n < size; ++n) cuts.push_back(n);
    for (int i = 1; i <= 100; ++i) {
        const int64_t n = 2048 + (size - 2048) * i / 101;
        if (n > cuts.back() && n < size) cuts.push_back(n);
    }
    return cuts;
}

// What the whole file gives, which no cut may exceed.
struct Whole {
    uint32_t key_frames = 0;
    uint32_t start = 0;
    uint32_t end = 0;
};

// Ends the process when one cut's steps do not end in time: a hang shows as a failure.
class StepTimer {
public:
    explicit StepTimer(int seconds) : seconds_(seconds) {
        thread_ = std::thread([this] {
            while (!done_.load()) {
                if (std::chrono::steady_clock::now() - started_.load() >
                    std::chrono::seconds(seconds_)) {
                    std::fprintf(stderr, "cut at %lld: no end within %d s\n",
                                 static_cast<long long>(cut_.load()), seconds_);
                    std::abort();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~StepTimer() {
        done_ = true;
        thread_.join();
    }
    void Begin(int64_t cut) {
        cut_ = cut;
        started_ = std::chrono::steady_clock::now();
    }

private:
    int seconds_;
    std::atomic<bool> done_{false};
    std::atomic<int64_t> cut_{-1};
    std::atomic<std::chrono::steady_clock::time_point> started_{std::chrono::steady_clock::now()};
    std::thread thread_;
};

// Opens every cut of `path` with `open`, checks it against the whole file and plays every
// `play_every`-th cut that opens (and every cut after the first 2 KiB) for a moment.
template <typename Open>
void run_cuts(const std::string& path, const std::string& cut_path, const Whole& whole,
              int play_every, Open&& open) {
    std::vector<unsigned char> bytes;
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
        std::fclose(f);
    }
    HWND surface = zolp::video::create_memory_surface(64, 48);
    const size_t fds_before = zolp_test::open_descriptors();
    StepTimer timer(30);
    int opened = 0, played = 0;
    // One player opens every cut in turn, as a viewer reopening files does; each open lets go
    // of what the one before held.
    auto player = std::make_unique<CPlaySDK>();
    for (int64_t cut : cut_points(static_cast<int64_t>(bytes.size()))) {
        timer.Begin(cut);
        FILE* f = std::fopen(cut_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, static_cast<size_t>(cut), f),
                  static_cast<size_t>(cut));
        std::fclose(f);
        if (open(*player, cut_path) != 1) continue;
        ++opened;
        EXPECT_LE(player->GetIFrames(), whole.key_frames) << cut;
        if (player->GetIFrames() > 0) {
            EXPECT_GE(player->GetStartTime(), whole.start) << cut;
            EXPECT_LE(player->GetEndTime(), whole.end) << cut;
        }
        if (cut > 2048 || opened % play_every == 0) {
            ++played;
            EXPECT_EQ(player->Play(surface), 1) << cut;
            player->SetPlayIFrames(player->GetIFrames() / 2);
            zolp::sleep_ms(2);
            EXPECT_EQ(player->Stop(), 1) << cut;
        }
    }
    player.reset();
    EXPECT_GT(opened, 100);
    EXPECT_GT(played, 50);
    EXPECT_EQ(zolp_test::open_descriptors(), fds_before);
    zolp::video::destroy_memory_surface(surface);
}

MediaSpec small_media() {
    MediaSpec m;
    m.width = 176;
    m.height = 144;
    m.frame_count = 20;
    m.gop = 5;
    m.fps = 10;
    return m;
}

TEST(PlayerTruncation, RecordingCutAnywhereOpensOrFailsAndPlaysWithinBounds) {
    zolp_test::TempDir dir;
    const std::string path = dir.file("recording.tmm");
    RecordingSpec spec;
    spec.media = small_media();
    RecordingInfo info;
    ASSERT_TRUE(write_recording(path, spec, &info, nullptr));
    CPlaySDK full;
    ASSERT_EQ(full.OpenFile(path.c_str()), 1);
    const Whole whole{full.GetIFrames(), full.GetStartTime(), full.GetEndTime()};
    run_cuts(path, dir.file("cut.tmm"), whole, 16,
             [](CPlaySDK& p, const std::string& f) { return p.OpenFile(f.c_str()); });
}

TEST(PlayerTruncation, BlockFileCutAnywhereOpensOrFailsAndPlaysWithinBounds) {
    zolp_test::TempDir dir;
    const std::string path = dir.file("block.tmm");
    BlockSpec spec;
    spec.media = small_media();
    BlockInfo info;
    ASSERT_TRUE(write_block_file(path, spec, &info, nullptr));
    CPlaySDK full;
    ASSERT_EQ(full.OpenBlockFile(path.c_str(), 0), 1);
    const Whole whole{full.GetIFrames(), full.GetStartTime(), full.GetEndTime()};
    run_cuts(path, dir.file("cut.tmm"), whole, 16,
             [](CPlaySDK& p, const std::string& f) { return p.OpenBlockFile(f.c_str(), 0); });
}

}  // namespace
