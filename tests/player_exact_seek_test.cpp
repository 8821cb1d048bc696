// Showing the picture for a time in ms and stepping back, on block files and recordings played
// into a memory surface: the picture on show against the reference decode of the right frame,
// only the target picture shown, stepping back over a key-frame boundary, the kept pictures
// bounded, and playing on from a picture stepped back to.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/video_out/video_out.h"
#include "platform/wakeup.h"
#include "playsdk/clock/group_clock.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/player/play_sdk.h"
#include "support/ffmpeg_cli.h"
#include "support/held_clock.h"
#include "support/player_support.h"
#include "support/reference_pictures.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::writer;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new zolp_test::TickClockEnvironment);
using zolp_test::Shown;

constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3;
constexpr int kFrameMs = 40;  // 25 pictures a second
constexpr int kFrames = 40;
constexpr int kGop = 10;

// A block file of kFrames pictures with a key frame every kGop, played paused into a memory
// surface, and the reference decode of every picture (bottom-up BGR24, as a snapshot is).
class ExactSeek : public ::testing::Test {
protected:
    void SetUp() override {
        BlockSpec spec;
        spec.media.frame_count = kFrames;
        spec.media.gop = kGop;
        path_ = dir_.file("cam.blk");
        std::string error;
        ASSERT_TRUE(write_block_file(path_, spec, &info_, &error)) << error;
        ref_ = zolp_test::block_reference_pictures(path_, info_, dir_.path());
        ASSERT_EQ(ref_.size(), kFrameBytes * kFrames);

        player_.SetPlayCallBack(&Shown::Callback, &shown_, 5);
        ASSERT_EQ(player_.OpenBlockFile(path_.c_str(), 0), 1);
        surface_ = zolp::video::create_memory_surface(kWidth, kHeight);
        ASSERT_EQ(player_.Play(surface_), 1);
        ASSERT_EQ(player_.Pause(1), 1);
        start_ = player_.FirstPictureMs();
    }
    void TearDown() override {
        player_.Stop();
        zolp::video::destroy_memory_surface(surface_);
    }

    VideoFilterH264& filter() { return player_.GetVideoFilter(); }
    bool Arrived() { return filter().WaitSeekDone(10000); }

    // Plays again, paused, on `clock` (moved by hand), as the member of `group`, which stands
    // paused at picture `frame`; returns once that picture is on show.
    void FollowPausedGroup(const std::shared_ptr<zolp_test::HeldClock>& clock,
                           const std::shared_ptr<GroupClock>& group, int frame) {
        player_.Stop();
        filter().SetPaceClock(clock);
        ASSERT_EQ(player_.Play(surface_), 1);
        ASSERT_EQ(player_.Pause(1), 1);
        group->SetTime(static_cast<double>(start_ + frame * kFrameMs));
        filter().SetGroupClock(group);
        ASSERT_EQ(player_.FollowTime(start_ + frame * kFrameMs), 1);
        ASSERT_TRUE(Arrived());
    }

    // The picture on show is frame `index` of the reference decode.
    void ExpectPicture(int index) {
        SCOPED_TRACE("frame " + std::to_string(index));
        EXPECT_EQ(player_.GetPlayTimeMs(), start_ + index * kFrameMs);
        const std::string bmp = dir_.file("shot.bmp");
        std::remove(bmp.c_str());
        player_.GetPicture(bmp.c_str());
        std::vector<uint8_t> got = zolp_test::read_all(bmp);
        ASSERT_EQ(got.size(), kFrameBytes + 54);
        // Neighbouring frames of the test pattern differ clearly; the same frame decodes alike.
        double sum = 0;
        const size_t off = kFrameBytes * static_cast<size_t>(index);
        for (size_t i = 0; i < kFrameBytes; ++i)
            sum += std::abs(static_cast<int>(got[54 + i]) - static_cast<int>(ref_[off + i]));
        EXPECT_LT(sum / kFrameBytes, 2.0);
    }

    // Steps back once per picture from `from` down to `to`, each picture checked, with no
    // more than `most_kept` pictures kept at any step.
    void StepBackThrough(int from, int to, size_t most_kept) {
        for (int frame = from; frame >= to; --frame) {
            ASSERT_EQ(player_.StepBack(), 1) << frame;
            ASSERT_TRUE(Arrived());
            ExpectPicture(frame);
            EXPECT_LE(filter().GetCacheCount(), most_kept);
        }
    }

    zolp_test::TempDir dir_;
    std::string path_;
    BlockInfo info_;
    std::vector<uint8_t> ref_;
    Shown shown_{5};
    CPlaySDK player_;
    HWND surface_ = nullptr;
    int64_t start_ = 0;
};

TEST_F(ExactSeek, ShowsThePictureAtOrJustBeforeTheTargetAndNoneBetween) {
    // Inside an interval, on a key frame, at the first and the last picture, and backwards.
    const struct {
        int offset_ms;
        int frame;
    } cases[] = {{130, 3}, {399, 9}, {400, 10}, {1039, 25}, {0, 0}, {1599, 39}, {250, 6}};
    for (const auto& c : cases) {
        shown_.clear();
        ASSERT_EQ(player_.SetPlayTimeMs(start_ + c.offset_ms), 1) << c.offset_ms;
        ASSERT_TRUE(Arrived()) << c.offset_ms;
        ExpectPicture(c.frame);
        zolp::sleep_ms(60);  // paused: nothing else is shown
        EXPECT_EQ(shown_.size(), 1u) << c.offset_ms;
    }
    // Outside the file, and not playing.
    EXPECT_EQ(player_.SetPlayTimeMs(start_ - 1), 0);
    EXPECT_EQ(player_.SetPlayTimeMs(player_.LastPictureMs() + 1), 0);
    player_.Stop();
    EXPECT_EQ(player_.SetPlayTimeMs(start_), 0);
}

TEST_F(ExactSeek, PlayGoesOnFromTheSoughtPicture) {
    ASSERT_EQ(player_.SetPlayTimeMs(start_ + 20 * kFrameMs + 5), 1);
    ASSERT_TRUE(Arrived());
    shown_.clear();
    ASSERT_EQ(player_.Pause(0), 1);
    ASSERT_TRUE(zolp_test::wait_until([&] { return shown_.size() >= 5; }));
    ASSERT_EQ(player_.Pause(1), 1);
    // A picture on its way at the pause still comes: wait until no more do.
    ASSERT_TRUE(zolp_test::wait_quiet([&] { return static_cast<long>(shown_.size()); }, 60));
    // Pictures 21, 22, ... followed at the usual pace: their times count on from picture 20.
    const int64_t at = player_.GetPlayTimeMs();
    EXPECT_EQ((at - start_) % kFrameMs, 0);
    EXPECT_EQ(at, start_ + (20 + static_cast<int64_t>(shown_.size())) * kFrameMs);
}

// Times at the ends of the 64-bit range: an exact seek refuses them, a group's follow past the
// end shows the last picture (before the start it keeps what it shows), and the picture times
// around them are the file's first or last (the sanitizer build checks that nothing overflows
// on the way).
TEST_F(ExactSeek, ExtremeTimesAreRefusedOrGoToTheFilesEnds) {
    const int64_t last = start_ + (kFrames - 1) * kFrameMs;
    const struct {
        int64_t ms;
        int64_t before;  // PicturesAround
        int64_t after;
        int64_t follow;  // the picture FollowTime shows; -1: what it showed
    } cases[] = {
        {INT64_MAX, last, -1, last}, {INT64_MAX - 1, last, -1, last},
        {INT64_MIN, -1, start_, -1}, {INT64_MIN + 1, -1, start_, -1},
        {-1, -1, start_, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("time " + std::to_string(c.ms));
        EXPECT_EQ(player_.SetPlayTimeMs(c.ms), 0);
        int64_t before = 0, after = 0;
        ASSERT_TRUE(player_.PicturesAround(c.ms, &before, &after));
        EXPECT_EQ(before, c.before);
        EXPECT_EQ(after, c.after);
        ASSERT_EQ(player_.FollowTime(c.ms), 1);
        if (c.follow < 0) continue;
        EXPECT_TRUE(zolp_test::wait_until([&] { return player_.GetPlayTimeMs() == c.follow; }))
            << player_.GetPlayTimeMs();
    }
}

using zolp_test::HeldClock;

TEST_F(ExactSeek, ASeekWhoseKeyFrameIsQueuedBeforeTheLoopTakesTheSeekArrives) {
    // The loop is held on its way from a pause back to play, after it looked for a new
    // reposition and before it takes its next unit; meanwhile a reposition comes and the read
    // loop queues the key frame it starts from. That key frame belongs to the reposition, not
    // to the play before it: the target's picture comes on show.
    auto clock = std::make_shared<HeldClock>();
    player_.Stop();
    filter().SetPaceClock(clock);
    ASSERT_EQ(player_.Play(surface_), 1);
    ASSERT_EQ(player_.Pause(1), 1);
    zolp::sleep_ms(200);  // the loop notes the pause and waits
    clock->HoldNext(HeldClock::At::kReading);
    ASSERT_EQ(player_.Pause(0), 1);
    ASSERT_TRUE(clock->WaitHeld(10000));
    // The read loop fills the queue from where it stood; then it waits for room, or at the end.
    int queued_before = -1;
    const bool filled = zolp_test::wait_until([&] {
        zolp::sleep_ms(50);
        const int now = filter().GetVideoQueueSize();
        return std::exchange(queued_before, now) == now && now > 0;
    });
    const bool seek = player_.SetPlayTimeMs(start_ + 25 * kFrameMs) == 1;
    const bool queued = zolp_test::wait_until([&] { return filter().GetVideoQueueSize() > 0; });
    clock->Release();
    ASSERT_TRUE(filled);
    ASSERT_TRUE(seek);
    ASSERT_TRUE(queued);
    ASSERT_TRUE(Arrived());
    ASSERT_EQ(player_.Pause(1), 1);
    zolp::sleep_ms(60);
    // Paused at once: the target's picture, or one of those played after it, each the right one.
    const int64_t frame = (player_.GetPlayTimeMs() - start_) / kFrameMs;
    ASSERT_GE(frame, 25);
    ASSERT_LT(frame, kFrames);
    ExpectPicture(static_cast<int>(frame));
}

TEST_F(ExactSeek, ASeekToAKeyFrameArrivingAsTheLoopTakesItsNextUnitShowsThatKeyFrame) {
    // A member of a group is held on its way from a pause back to play, after it looked for a
    // new reposition and before it takes its next unit; meanwhile a reposition to a key frame's
    // picture comes and the read loop queues that key frame. The loop serves it as the
    // reposition's: the key frame's picture comes on show, not the one after it, and stays,
    // the group's time standing at it.
    auto clock = std::make_shared<HeldClock>(true);
    auto group = std::make_shared<GroupClock>(clock);
    ASSERT_NO_FATAL_FAILURE(FollowPausedGroup(clock, group, 0));
    zolp::sleep_ms(100);  // the loop holds the group's picture

    const int key = 2 * kGop;
    group->SetTime(static_cast<double>(start_ + key * kFrameMs));
    group->SetPaused(false);
    clock->HoldNext(HeldClock::At::kReading);
    ASSERT_EQ(player_.Pause(0), 1);
    ASSERT_TRUE(clock->WaitHeld(10000));
    const bool seek = player_.SetPlayTimeMs(start_ + key * kFrameMs) == 1;
    const bool queued = zolp_test::wait_until([&] { return filter().GetVideoQueueSize() > 0; });
    clock->Release();
    ASSERT_TRUE(seek);
    ASSERT_TRUE(queued);
    ASSERT_TRUE(Arrived());
    zolp::sleep_ms(100);  // and no further
    ExpectPicture(key);
}

TEST_F(ExactSeek, AGroupThatStopsJustAfterAPictureFellDueShowsIt) {
    // A member of a group waits for picture 11 while the group stands at picture 10; the group
    // runs on past picture 11 and stops before the member has looked again. The member shows
    // picture 11, the picture for the group's time, and holds it.
    auto clock = std::make_shared<HeldClock>(true);
    auto group = std::make_shared<GroupClock>(clock);
    ASSERT_NO_FATAL_FAILURE(FollowPausedGroup(clock, group, 10));
    ExpectPicture(10);

    clock->HoldNext(HeldClock::At::kWait);
    group->SetPaused(false);
    ASSERT_EQ(player_.Pause(0), 1);
    ASSERT_TRUE(clock->WaitHeld(10000));  // waiting for picture 11 to fall due
    clock->Advance(kFrameMs + 1);
    group->SetPaused(true);
    ASSERT_EQ(player_.Pause(1), 1);
    clock->Release();
    EXPECT_TRUE(zolp_test::wait_until(
        [&] { return player_.GetPlayTimeMs() == start_ + 11 * kFrameMs; }, 5000));
    zolp::sleep_ms(100);  // and no further
    ExpectPicture(11);
}

TEST_F(ExactSeek, StepsBackOverAKeyFrameBoundaryWithOneDecodePerInterval) {
    ASSERT_EQ(player_.SetPlayTimeMs(start_ + 12 * kFrameMs), 1);
    ASSERT_TRUE(Arrived());
    // The interval of the picture on show is kept, and no more than it.
    StepBackThrough(11, 7, kGop);
    // Picture 9 came from the kept interval 0..9: no reposition since, the cache still holds
    // the whole interval up to the picture that was the target.
    EXPECT_EQ(filter().GetCacheCount(), static_cast<size_t>(kGop));
    EXPECT_GT(filter().GetCacheBytes(), 0u);
    EXPECT_LE(filter().GetCachePeakBytes(), PictureCache::kDefaultMaxBytes);

    // Stepping forward and playing on go on from the picture stepped back to.
    ASSERT_EQ(player_.OneByOne(), 1);
    ASSERT_TRUE(zolp_test::wait_until(
        [&] { return player_.GetPlayTimeMs() == start_ + 8 * kFrameMs; }, 5000));
    ExpectPicture(8);

    // At the first picture there is nothing before.
    ASSERT_EQ(player_.SetPlayTimeMs(start_), 1);
    ASSERT_TRUE(Arrived());
    EXPECT_EQ(player_.StepBack(), 0);
    ExpectPicture(0);
}

TEST_F(ExactSeek, KeptPicturesStayWithinTheirBound) {
    // Room for three pictures: stepping back still shows every picture, decoding again when
    // the kept ones run out.
    const size_t picture = kWidth * kHeight * 3 / 2;
    filter().SetCacheLimit(picture * 3 + picture / 2);
    ASSERT_EQ(player_.SetPlayTimeMs(start_ + 15 * kFrameMs), 1);
    ASSERT_TRUE(Arrived());
    StepBackThrough(14, 8, 3);
    EXPECT_LE(filter().GetCachePeakBytes(), picture * 3 + picture / 2);
}

TEST(ExactSeekRecording, RecordingsSeekByTheirFrameIntervals) {
    zolp_test::TempDir dir;
    const std::string path = dir.file("rec.tmm");
    RecordingSpec spec;
    spec.media.frame_count = 30;
    spec.media.gop = 10;
    RecordingInfo info;
    ASSERT_TRUE(write_recording(path, spec, &info));
    CPlaySDK player;
    ASSERT_EQ(player.OpenFile(path.c_str()), 1);
    HWND surface = zolp::video::create_memory_surface(kWidth, kHeight);
    ASSERT_EQ(player.Play(surface), 1);
    ASSERT_EQ(player.Pause(1), 1);
    const int64_t start = player.FirstPictureMs();
    for (int frame : {17, 4, 29}) {
        ASSERT_EQ(player.SetPlayTimeMs(start + frame * kFrameMs + 39), 1);
        ASSERT_TRUE(player.GetVideoFilter().WaitSeekDone(10000));
        EXPECT_EQ(player.GetPlayTimeMs(), start + frame * kFrameMs);
    }
    ASSERT_EQ(player.StepBack(), 1);
    ASSERT_TRUE(player.GetVideoFilter().WaitSeekDone(10000));
    EXPECT_EQ(player.GetPlayTimeMs(), start + 28 * kFrameMs);
    player.Stop();
    zolp::video::destroy_memory_surface(surface);
}

}  // namespace
