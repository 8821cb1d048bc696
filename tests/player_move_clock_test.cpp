// The time of the picture on show after every kind of move, on recordings and block files at
// 25 and 30 pictures a second, played paused into a memory surface: after each move of a table
// (to a key frame forwards and back, by seconds, a single step after a move, an exact seek
// overtaken by a move, a step back, playing to the end and moving again) the reference decode
// names the picture a snapshot shows, and GetPlayTimeMs must answer that picture's time as the
// writer wrote it. Each move also shows the picture it always showed.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/video_out/video_out.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/player/play_sdk.h"
#include "support/player_support.h"
#include "support/reference_pictures.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::writer;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new zolp_test::TickClockEnvironment);

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr size_t kPictureBytes = size_t{kWidth} * kHeight * 3;
constexpr int kSeconds = 3;  // a key frame at the start of every second
constexpr int kAnyPicture = -1;

struct FileKind {
    const char* name;
    bool block;
    int fps;
};

class MoveClock : public ::testing::TestWithParam<FileKind> {
protected:
    void SetUp() override {
        const FileKind& kind = GetParam();
        fps_ = kind.fps;
        MediaSpec media;
        media.width = kWidth;
        media.height = kHeight;
        media.fps = fps_;
        media.gop = fps_;
        media.frame_count = kSeconds * fps_;
        const std::string path = dir_.file(kind.block ? "cam.blk" : "cam.tmm");
        // The writer's picture times, after the first picture: a block file's from its frame
        // stamps, a recording's from its frame intervals.
        if (kind.block) {
            BlockSpec spec;
            spec.media = media;
            BlockInfo info;
            ASSERT_TRUE(write_block_file(path, spec, &info));
            ref_ = zolp_test::block_reference_pictures(path, info, dir_.path());
            uint64_t first = 0;
            for (const BlockFrameRecord& f : info.frames) {
                if (f.type > 1) continue;
                if (times_.empty()) first = f.time_stamp;
                times_.push_back(static_cast<int64_t>((f.time_stamp - first) / 1000));
            }
            ASSERT_EQ(player_.OpenBlockFile(path.c_str(), 0), 1);
        } else {
            RecordingSpec spec;
            spec.media = media;
            RecordingInfo info;
            ASSERT_TRUE(write_recording(path, spec, &info));
            ref_ = zolp_test::recording_reference_pictures(path, info, dir_.path());
            for (int i = 0; i < info.video_frames; ++i) times_.push_back(i * (1000 / fps_));
            ASSERT_EQ(player_.OpenFile(path.c_str()), 1);
        }
        ASSERT_EQ(ref_.size(), kPictureBytes * times_.size());
        for (int64_t& t : times_) t += player_.FirstPictureMs();

        player_.SetPlayCallBack(&zolp_test::Shown::Callback, &shown_, 0);
        surface_ = zolp::video::create_memory_surface(kWidth, kHeight);
        ASSERT_EQ(player_.Play(surface_), 1);
        ASSERT_EQ(player_.Pause(1), 1);
    }
    void TearDown() override {
        player_.Stop();
        zolp::video::destroy_memory_surface(surface_);
    }

    // Waits until a picture more than `before` was shown and no more come.
    bool Settle(size_t before) {
        if (!zolp_test::wait_until([&] { return shown_.size() > before; }, 10000)) return false;
        for (;;) {
            const size_t n = shown_.size();
            zolp::sleep_ms(150);
            if (shown_.size() == n && !player_.GetVideoFilter().IsSeeking()) return true;
        }
    }
    // The picture a snapshot shows, by the reference decode.
    int PictureOnShow() {
        const std::string bmp = dir_.file("shot.bmp");
        std::remove(bmp.c_str());
        player_.GetPicture(bmp.c_str());
        const zolp_test::NearestPicture p =
            zolp_test::nearest_picture(zolp_test::read_all(bmp), ref_, kPictureBytes);
        EXPECT_LT(p.mean, 2.0) << "the snapshot is no picture of the file";
        return p.index;
    }
    // Plays at four times normal speed until the last picture is on show, then pauses.
    void PlayToTheEnd() {
        player_.Fast();
        player_.Fast();
        ASSERT_EQ(player_.Pause(0), 1);
        const int last = static_cast<int>(times_.size()) - 1;
        EXPECT_TRUE(zolp_test::wait_until([&] { return PictureOnShow() == last; }, 10000));
        ASSERT_EQ(player_.Pause(1), 1);
        player_.Slow();
        player_.Slow();
        EXPECT_EQ(player_.GetPlaySpeed(), 0);
    }

    zolp_test::TempDir dir_;
    int fps_ = 25;
    std::vector<int64_t> times_;  // the time of every picture, in file order
    std::vector<uint8_t> ref_;
    zolp_test::Shown shown_;
    CPlaySDK player_;
    HWND surface_ = nullptr;
};

TEST_P(MoveClock, EveryMoveLeavesThePictureTimeOfThePictureOnShow) {
    const int key1 = fps_;
    const int key2 = 2 * fps_;
    const int last = kSeconds * fps_ - 1;
    const uint32_t start_sec = player_.GetStartTime();
    const struct {
        const char* what;
        std::function<void()> move;
        int picture;  // the picture the move shows, or kAnyPicture
    } moves[] = {
        {"forward to key frame 2", [&] { EXPECT_EQ(player_.SetPlayIFrames(2), 1); }, key2},
        {"a single step after it", [&] { EXPECT_EQ(player_.OneByOne(), 1); }, key2 + 1},
        // While stepping a move shows nothing by itself: the next step shows what comes next
        // (of a recording, what was queued from before the move).
        {"a move back while stepping, then a step",
         [&] {
             EXPECT_EQ(player_.SetPlayIFrames(0), 1);
             EXPECT_EQ(player_.OneByOne(), 1);
         },
         kAnyPicture},
        {"paused again, back to key frame 0",
         [&] {
             EXPECT_EQ(player_.Pause(1), 1);
             EXPECT_EQ(player_.SetPlayIFrames(0), 1);
         },
         0},
        {"a single step after it", [&] { EXPECT_EQ(player_.OneByOne(), 1); }, 1},
        {"paused again, to the first key frame after the first second",
         [&] {
             EXPECT_EQ(player_.Pause(1), 1);
             EXPECT_EQ(player_.SetPlayTime(start_sec), 1);
         },
         key1},
        {"an exact seek overtaken by a move back",
         [&] {
             EXPECT_EQ(player_.SetPlayTimeMs(times_[key2 + 5]), 1);
             EXPECT_EQ(player_.SetPlayIFrames(0), 1);
         },
         0},
        {"an exact seek into key frame 1's second",
         [&] { EXPECT_EQ(player_.SetPlayTimeMs(times_[key1 + 3]), 1); }, key1 + 3},
        {"a step back", [&] { EXPECT_EQ(player_.StepBack(), 1); }, key1 + 2},
        {"a move after the step back", [&] { EXPECT_EQ(player_.SetPlayIFrames(2), 1); }, key2},
        {"play to the end", [&] { PlayToTheEnd(); }, last},
        {"back by seconds from the end", [&] { EXPECT_EQ(player_.SetPlayTime(start_sec), 1); },
         key1},
        {"a single step after it", [&] { EXPECT_EQ(player_.OneByOne(), 1); }, key1 + 1},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.what);
        const size_t before = shown_.size();
        m.move();
        ASSERT_TRUE(Settle(before));
        const int on_show = PictureOnShow();
        ASSERT_GE(on_show, 0);
        if (m.picture != kAnyPicture) {
            EXPECT_EQ(on_show, m.picture);
        }
        EXPECT_EQ(player_.GetPlayTimeMs(), times_[static_cast<size_t>(on_show)])
            << "picture " << on_show;
    }
    // Stopped, nothing is on show; played again, the pictures count from the first again.
    player_.Stop();
    EXPECT_EQ(player_.GetPlayTimeMs(), -1);
    const size_t before = shown_.size();
    ASSERT_EQ(player_.Play(surface_), 1);
    ASSERT_TRUE(zolp_test::wait_until([&] { return shown_.size() > before + 2; }));
    ASSERT_EQ(player_.Pause(1), 1);
    ASSERT_TRUE(Settle(before));
    const int on_show = PictureOnShow();
    ASSERT_GE(on_show, 0);
    EXPECT_EQ(player_.GetPlayTimeMs(), times_[static_cast<size_t>(on_show)]);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MoveClock,
    ::testing::Values(FileKind{"recording_25", false, 25}, FileKind{"recording_30", false, 30},
                      FileKind{"block_25", true, 25}, FileKind{"block_30", true, 30}),
    [](const ::testing::TestParamInfo<FileKind>& info) { return std::string(info.param.name); });

}  // namespace
