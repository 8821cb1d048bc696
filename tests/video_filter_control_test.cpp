// The decoder-renderer's controls and inputs: start and stop, speed levels, queue limits,
// pause and sound switching.
#include <gtest/gtest.h>

#include "libs/voice/hi_voice.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/tick_clock.h"
#include "platform/video_out/video_out.h"
#include "playsdk/engine/video_filter_h264.h"
#include "video_filter_support.h"

namespace {

using zolp_test::Bytes;

// A length of 540 is what marks a sound unit here. The 484 payload bytes allow for the 56 that the
// unit adds around them, and the tests pass 540 as a literal length, so the two must stay in step.
Bytes AudioUnit540() {
    zolp_test::UnitHead h;
    h.stream_kind = 21;
    h.frame_code = 10;
    return zolp_test::MakeUnit(h, Bytes(540 - 56, 0x11));
}

// The step index is a parameter so that a case can go past 88, the highest one the decoder
// accepts.
Bytes VoiceUnit(uint8_t step_index) {
    zolp_test::UnitHead h;
    h.stream_kind = 21;
    h.frame_code = 10;
    return zolp_test::MakeUnit(h, zolp_test::VoiceFrame(100, step_index, Bytes(40, 0x35)));
}

class VideoFilterControl : public ::testing::Test {
protected:
    static void SetUpTestSuite() { zolp::tick_clock_start(); }
    static void TearDownTestSuite() { zolp::tick_clock_stop(); }
    // The filter goes first: a test may end with it still started on the surface, which must
    // outlive it.
    void TearDown() override {
        filter_.reset();
        if (surface_ != nullptr) zolp::video::destroy_memory_surface(surface_);
    }
    // A failed ASSERT here leaves only this helper, not the calling test. Call it once per test,
    // since a second call would overwrite the surface that TearDown destroys.
    void StartOnSurface() {
        surface_ = zolp::video::create_memory_surface(64, 48);
        ASSERT_EQ(filter_->Start(surface_, 2), 1);
    }
    std::unique_ptr<VideoFilterH264> filter_ = std::make_unique<VideoFilterH264>();
    HWND surface_ = nullptr;
};

TEST_F(VideoFilterControl, StartAndStopResults) {
    EXPECT_EQ(filter_->Stop(), 1) << "never started";
    // A refused start must leave the object startable, which the next start relies on.
    EXPECT_EQ(filter_->Start(nullptr, 2), 0);
    EXPECT_FALSE(filter_->IsStarted());
    StartOnSurface();
    EXPECT_TRUE(filter_->IsStarted());
    EXPECT_EQ(filter_->Start(surface_, 2), 0) << "already started";
    EXPECT_EQ(filter_->Stop(), 1);
    EXPECT_FALSE(filter_->IsStarted());
    EXPECT_EQ(filter_->Start(surface_, 2), 1) << "a stopped object starts again";
}

TEST_F(VideoFilterControl, SpeedLevelsCycleAndAreTraced) {
    struct Case {
        bool fast;
        int levels[5];
    };
    // Both cases use the same filter, so each has to end at level 0 for the next to begin there:
    // four calls of Fast reach 4 and the fifth wraps to 0, then Slow runs from -1 to -4 and wraps
    // likewise.
    for (Case c : {Case{true, {1, 2, 3, 4, 0}}, Case{false, {-1, -2, -3, -4, 0}}}) {
        // A fresh capture for each case, because both of them trace level 0 and each line is
        // expected exactly once.
        zolp::DebugCapture capture;
        for (int expected : c.levels) {
            c.fast ? filter_->Fast() : filter_->Slow();
            EXPECT_EQ(filter_->GetPlaySpeed(), expected);
            std::string line = "Play Speed:" + std::to_string(expected) + "\r\n";
            EXPECT_EQ(capture.count(line), 1u) << line;
        }
    }
    // Moves the level to 1 first, so that the 0 below can only come from the step.
    filter_->Fast();
    filter_->OneByOne();
    EXPECT_EQ(filter_->GetPlaySpeed(), 0) << "a step plays at normal speed";
}

// The filter is never started, so nothing takes units out and the counts are exact.
TEST_F(VideoFilterControl, QueueLimitsBeforeAnyLoopRuns) {
    Bytes video = zolp_test::MakeUnit(zolp_test::UnitHead(), Bytes(100, 1));
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(filter_->InputVideo(video.data(), static_cast<int>(video.size()), 25, 11));
    EXPECT_FALSE(filter_->InputVideo(video.data(), static_cast<int>(video.size()), 25, 11));
    EXPECT_EQ(filter_->GetVideoQueueSize(), 50);

    Bytes audio = AudioUnit540();
    // The audio queue takes 101 units and refuses the 102nd, while the video queue above stops at
    // 50.
    for (int i = 0; i < 101; ++i) ASSERT_TRUE(filter_->InputAudio(audio.data(), 540, 25, 21));
    EXPECT_FALSE(filter_->InputAudio(audio.data(), 540, 25, 21));
    EXPECT_EQ(filter_->GetAudioQueueSize(), 101);
    EXPECT_TRUE(filter_->Clear());
    EXPECT_EQ(filter_->GetVideoQueueSize(), 0);
    EXPECT_EQ(filter_->GetAudioQueueSize(), 0);
}

// InputAudio returns true for a dropped unit too; only the queue size tells whether it was kept.
TEST_F(VideoFilterControl, VoiceUnitsAreQueuedAsPcmOrDropped) {
    struct Case {
        const char* what;
        Bytes unit;
        int queued;
    };
    Bytes short_unit(40, 0);
    const Case cases[] = {
        {"voice frame", VoiceUnit(0), 1},
        {"step index above 88", VoiceUnit(89), 0},
        {"shorter than a header", short_unit, 0},
        {"540 bytes", AudioUnit540(), 1},
    };
    for (const Case& c : cases) {
        filter_->ClearAudio();
        EXPECT_TRUE(filter_->InputAudio(c.unit.data(), static_cast<int>(c.unit.size()), 50, 21))
            << c.what;
        EXPECT_EQ(filter_->GetAudioQueueSize(), c.queued) << c.what;
    }
    int16_t pcm[HI_VOICE_MAX_SAMPLES];
    int samples = 0;
    Bytes voice = VoiceUnit(0);
    ASSERT_TRUE(VideoFilterH264::DecodeVoiceUnit(voice.data(), static_cast<int>(voice.size()), pcm,
                                                 &samples));
    // Each code byte holds two samples, and one more comes on top of them.
    EXPECT_EQ(samples, 81) << "1 + 2 * 40 samples";
}

TEST_F(VideoFilterControl, SoundOffDropsAudioAndPauseRefuses) {
    Bytes audio = AudioUnit540();
    filter_->SetSound(false);
    // A sound unit may also arrive through the video input, and the switch has to cover that route
    // as well.
    EXPECT_TRUE(filter_->InputVideo(audio.data(), 540, 25, 21));
    EXPECT_TRUE(filter_->InputAudio(audio.data(), 540, 25, 21));
    EXPECT_EQ(filter_->GetVideoQueueSize(), 0);
    EXPECT_EQ(filter_->GetAudioQueueSize(), 0);
    // With sound on again, the refusal below can only be due to the pause. Refused input returns
    // false, so a feeding loop can offer the same unit again, whereas sound that is switched off
    // is accepted and discarded.
    filter_->SetSound(true);

    StartOnSurface();
    filter_->Pause();
    Bytes video = zolp_test::MakeUnit(zolp_test::UnitHead(), Bytes(100, 1));
    EXPECT_FALSE(filter_->InputVideo(video.data(), static_cast<int>(video.size()), 25, 11));
    EXPECT_FALSE(filter_->InputAudio(audio.data(), 540, 25, 21));
    EXPECT_EQ(filter_->GetVideoQueueSize(), 0);
    EXPECT_EQ(filter_->GetAudioQueueSize(), 0);
    filter_->OneByOne();  // leaves the pause
    EXPECT_TRUE(filter_->InputVideo(video.data(), static_cast<int>(video.size()), 25, 11));
}

// The audio loop sleeps while it has nothing to do, playing or paused, and still plays a
// record at once, leaves a pause at once and stops at once.
TEST_F(VideoFilterControl, IdleAudioLoopMakesNoTurns) {
    StartOnSurface();
    // Counts the loop's passes during ms milliseconds. The unsigned difference stays right even if
    // the counter wraps.
    auto idle_turns = [this](int ms) {
        zolp::sleep_ms(20);  // let the loop reach its wait
        uint32_t before = filter_->GetAudioLoopPasses();
        zolp::sleep_ms(ms);
        return filter_->GetAudioLoopPasses() - before;
    };
    EXPECT_EQ(idle_turns(300), 0u) << "playing, nothing queued";
    filter_->Pause();
    EXPECT_EQ(idle_turns(300), 0u) << "paused";

    Bytes audio = AudioUnit540();
    // Resume has to come before the input, since a paused filter refuses units.
    filter_->Resume();
    ASSERT_TRUE(filter_->InputAudio(audio.data(), 540, 25, 21));
    // Polls for at most 500 sleeps of 1 ms, so a loop that never wakes fails the check below
    // instead of hanging the test.
    for (int i = 0; i < 500 && filter_->GetAudioQueueSize() != 0; ++i) zolp::sleep_ms(1);
    EXPECT_EQ(filter_->GetAudioQueueSize(), 0) << "the record is played after the pause";
    // One pass is allowed because the queue can be empty before the loop has finished with the
    // record it took.
    EXPECT_LE(idle_turns(300), 1u);

    const double t0 = zolp::monotonic_ms();
    filter_->Stop();
    EXPECT_LT(zolp::monotonic_ms() - t0, 500.0) << "a sleeping loop is woken to stop";
}

TEST_F(VideoFilterControl, AudioLoopSaysGoodbyeInGbk) {
    zolp::DebugCapture capture;
    StartOnSurface();
    filter_->Stop();
    // The count is read right after Stop, so Stop may return only once the audio loop has written
    // its last line. The literal is converted because the trace is in GBK, unlike the source text.
    EXPECT_EQ(
        capture.count(zolp::to_gbk(
            "音频解码线程退出------------------AAAAAAAAAAAAAAAAAAAAAAa-----------------\r\n")),
        1u);
}

}  // namespace
