// A member of a group that falls behind drops the pictures it is late for; those no later
// picture refers to are dropped before they are decoded, and every picture shown after them is
// still the reference decode's. Block files played into a memory surface on a clock moved by
// hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/video_out/video_out.h"
#include "playsdk/clock/group_clock.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/player/play_sdk.h"
#include "support/ffmpeg_cli.h"
#include "support/held_clock.h"
#include "support/media_files.h"
#include "support/player_support.h"
#include "support/reference_pictures.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::writer;
using zolp_test::HeldClock;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new zolp_test::TickClockEnvironment);

constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3;
constexpr int kFrameMs = 40;
constexpr int kFrames = 20;
constexpr int kGop = 5;

class LateDrop : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!zolp_test::have_ffmpeg_encoder("libx264")) GTEST_SKIP() << "libx264 is needed";
        BlockSpec spec;
        spec.media.frame_count = kFrames;
        spec.media.gop = kGop;
        spec.media.unreferenced_before_key = GetParam();  // pictures 4, 9, 14 and 19
        path_ = dir_.file("cam.tmm");
        std::string error;
        ASSERT_TRUE(write_block_file(path_, spec, &info_, &error)) << error;
        ref_ = zolp_test::block_reference_pictures(path_, info_, dir_.path());
        ASSERT_EQ(ref_.size(), kFrameBytes * kFrames);
        ASSERT_EQ(player_.OpenBlockFile(path_.c_str(), 0), 1);
        surface_ = zolp::video::create_memory_surface(kWidth, kHeight);
        player_.GetVideoFilter().SetPaceClock(clock_);
        ASSERT_EQ(player_.Play(surface_), 1);
        ASSERT_EQ(player_.Pause(1), 1);
        start_ = player_.FirstPictureMs();
    }
    void TearDown() override {
        player_.Stop();
        if (surface_ != nullptr) zolp::video::destroy_memory_surface(surface_);
    }

    // Picture `index` comes on show, and it is the reference decode's.
    void ExpectShown(int index) {
        SCOPED_TRACE("frame " + std::to_string(index));
        ASSERT_TRUE(zolp_test::wait_until(
            [&] { return player_.GetPlayTimeMs() == start_ + index * kFrameMs; }, 10000))
            << "shows " << (player_.GetPlayTimeMs() - start_) / kFrameMs;
        const std::string bmp = dir_.file("shot.bmp");
        std::remove(bmp.c_str());
        player_.GetPicture(bmp.c_str());
        const std::vector<uint8_t> got = zolp_test::read_all(bmp);
        ASSERT_EQ(got.size(), kFrameBytes + 54);
        const std::vector<uint8_t> shown(got.begin() + 54, got.end());
        EXPECT_LT(zolp_test::mean_abs_diff(
                      shown, zolp_test::picture_of(ref_, kFrameBytes, static_cast<size_t>(index))),
                  2.0);
    }

    zolp_test::TempDir dir_;
    std::string path_;
    BlockInfo info_;
    std::vector<uint8_t> ref_;
    std::shared_ptr<HeldClock> clock_ = std::make_shared<HeldClock>(true);
    CPlaySDK player_;
    HWND surface_ = nullptr;
    int64_t start_ = 0;
};

TEST_P(LateDrop, UnreferencedPicturesAreNotDecodedAndThoseAfterThemDecodeAlike) {
    VideoFilterH264& filter = player_.GetVideoFilter();
    auto group = std::make_shared<GroupClock>(clock_);
    group->SetTime(static_cast<double>(start_));
    filter.SetGroupClock(group);
    ASSERT_EQ(player_.FollowTime(start_), 1);
    ASSERT_TRUE(filter.WaitSeekDone(10000));
    ExpectShown(0);
    group->SetPaused(false);
    ASSERT_EQ(player_.Pause(0), 1);
    // In step, then late: a jump of the group's clock, shorter than the longest a member goes
    // without a picture, makes the member drop what it is late for and show the picture due.
    const struct {
        int advance_ms;
        int shown;
    } steps[] = {
        {kFrameMs, 1},
        {kFrameMs, 2},
        {4 * kFrameMs, 6},  // 3 (decoded while it waited), 4 and 5 dropped
        {kFrameMs, 7},
        {3 * kFrameMs, 10},  // 8 (decoded while it waited) and 9 dropped
        {kFrameMs, 11},
        {3 * kFrameMs, 14},  // 12 (decoded while it waited) and 13, which 14 refers to
        {kFrameMs, 15},
    };
    for (const auto& s : steps) {
        clock_->Advance(s.advance_ms);
        ExpectShown(s.shown);
    }
    EXPECT_EQ(filter.GetGroupDrops(), 7u);
    // Pictures 4 and 9 are referred to by none after them (when the file marks them so): they
    // went undecoded. Every other picture dropped was decoded, or the ones after it would not
    // be the reference decode's.
    EXPECT_EQ(filter.GetUndecodedDrops(), GetParam() ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Streams, LateDrop, ::testing::Bool(), [](const auto& info) {
    return info.param ? std::string("WithUnreferencedPictures") : std::string("AllReferenced");
});

}  // namespace
