// Groups through the public calls: four block files of one route with different start times
// played into memory surfaces in one group. After a move every member shows its picture for
// the group's time (checked against each file's picture times); pause, speed and single steps
// keep them together; a member without footage at the time shows nothing and joins when its
// footage begins; the group's calls refuse what is not theirs.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::writer;

constexpr int kFrameMs = 40;
constexpr int kFrames = 150;  // 6 s each

class GroupOfFour : public ::testing::Test {
protected:
    void SetUp() override {
        // Starting 0, 1, 2 and 9 seconds apart: the last has no footage for the first moves.
        const uint32_t offsets[] = {0, 1, 2, 9};
        for (int i = 0; i < 4; ++i) {
            BlockSpec spec;
            spec.media.frame_count = kFrames;
            spec.media.gop = 10;
            spec.media.audio = AudioKind::kNone;
            spec.start_time += offsets[i];
            const std::string path = dir_.file("cam" + std::to_string(i) + ".tmm");
            ASSERT_TRUE(write_block_file(path, spec, nullptr));
            ASSERT_EQ(ZOLP_OpenBlockFile(path.c_str(), handles_[i], i + 1, nullptr, nullptr), 1);
            starts_[i] = static_cast<long long>(ZOLP_GetStartTime(handles_[i])) * 1000;
            surfaces_[i] = ZOLP_CreateMemorySurface(176, 144);
            ASSERT_EQ(ZOLP_Play(handles_[i], surfaces_[i]), 1);
        }
        group_ = ZOLP_GroupCreate();
        ASSERT_NE(group_, 0);
    }
    void TearDown() override {
        ZOLP_GroupDestroy(group_);
        for (int i = 0; i < 4; ++i) {
            ZOLP_CloseFile(handles_[i]);
            ZOLP_DestroyMemorySurface(surfaces_[i]);
        }
    }

    // The picture of member i for group time t: at or just before it, or none (-1) before its
    // footage.
    long long Expected(int i, long long t) const {
        if (t < starts_[i]) return -1;
        const long long last = starts_[i] + (kFrames - 1) * kFrameMs;
        if (t > last) return last;
        return starts_[i] + (t - starts_[i]) / kFrameMs * kFrameMs;
    }
    // Every member shows its picture for the group's time (paused).
    void ExpectInStep(const char* what) {
        SCOPED_TRACE(what);
        const long long t = ZOLP_GroupGetTime(group_);
        for (int i = 0; i < 4; ++i) {
            const long long want = Expected(i, t);
            if (want < 0) {
                // No footage yet: what the member showed stays, nothing new is drawn.
                const long drawn = ZOLP_GetMemorySurfaceDrawCount(surfaces_[i]);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                EXPECT_EQ(ZOLP_GetMemorySurfaceDrawCount(surfaces_[i]), drawn) << "member " << i;
                continue;
            }
            EXPECT_TRUE(zolp_test::wait_until(
                [&] { return ZOLP_GetPlayTimeMs(handles_[i]) == want; }, 5000))
                << "member " << i << " shows " << ZOLP_GetPlayTimeMs(handles_[i]) << " for "
                << want;
        }
    }
    // Plays for `ms` of real time, pauses, and checks that the members followed the group
    // within one picture interval (two under load) at the pause.
    void PlayFor(int ms, const char* what) {
        SCOPED_TRACE(what);
        const long long t0 = ZOLP_GroupGetTime(group_);
        ASSERT_EQ(ZOLP_GroupPlay(group_), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ASSERT_EQ(ZOLP_GroupPause(group_), 1);
        const long long t = ZOLP_GroupGetTime(group_);
        EXPECT_GT(t, t0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a picture on its way
        for (int i = 0; i < 4; ++i) {
            const long long shown = ZOLP_GetPlayTimeMs(handles_[i]);
            const long long want = Expected(i, t);  // past its end: its last picture
            if (want < 0) continue;
            EXPECT_LE(shown, want) << "member " << i;
            EXPECT_GT(shown, want - 2 * kFrameMs) << "member " << i;
        }
    }

    zolp_test::TempDir dir_;
    long handles_[4] = {};
    long long starts_[4] = {};
    ZOLP_HWND surfaces_[4] = {};
    long group_ = 0;
};

TEST_F(GroupOfFour, MembersShowThePictureForTheGroupTimeThroughMovesPlaySpeedAndSteps) {
    for (int i = 0; i < 4; ++i) ASSERT_EQ(ZOLP_GroupAdd(group_, handles_[i]), 1);
    EXPECT_EQ(ZOLP_GroupAdd(group_, handles_[0]), 1);  // already there
    EXPECT_EQ(ZOLP_GroupGetSpeed(group_), 0);

    // Moves while paused: inside an interval, on a key frame, before and after some footage.
    for (long long offset : {2530LL, 3200LL, 1010LL, 7390LL}) {
        ASSERT_EQ(ZOLP_GroupSetTime(group_, starts_[0] + offset), 1);
        ExpectInStep(("move to +" + std::to_string(offset)).c_str());
    }

    ASSERT_EQ(ZOLP_GroupSetTime(group_, starts_[0] + 2000), 1);
    ExpectInStep("before play");
    PlayFor(600, "normal speed");
    ASSERT_EQ(ZOLP_GroupSetSpeed(group_, 1), 1);
    EXPECT_EQ(ZOLP_GroupGetSpeed(group_), 1);
    PlayFor(500, "twice as fast");
    ASSERT_EQ(ZOLP_GroupSetSpeed(group_, -1), 1);
    PlayFor(400, "half speed");
    EXPECT_EQ(ZOLP_GroupSetSpeed(group_, 5), 0);
    ASSERT_EQ(ZOLP_GroupSetSpeed(group_, 0), 1);

    // Single steps: one picture at a time, back over a key frame too.
    ASSERT_EQ(ZOLP_GroupSetTime(group_, starts_[0] + 4400), 1);
    for (int dir : {-1, -1, 1, -1}) {
        ASSERT_EQ(ZOLP_GroupStep(group_, dir), 1);
        ExpectInStep(dir < 0 ? "step back" : "step");
    }

    // The late camera joins when its footage begins.
    ASSERT_EQ(ZOLP_GroupSetTime(group_, starts_[3] - 300), 1);
    ExpectInStep("before the late camera");
    PlayFor(700, "the late camera joins");
    EXPECT_GE(ZOLP_GetPlayTimeMs(handles_[3]), starts_[3]);
    EXPECT_LE(ZOLP_GetPlayTimeMs(handles_[3]), ZOLP_GroupGetTime(group_));
}

TEST_F(GroupOfFour, RefusalsAndLeaving) {
    EXPECT_EQ(ZOLP_GroupAdd(group_ + 1000, handles_[0]), 0);  // no such group
    EXPECT_EQ(ZOLP_GroupAdd(group_, 0), 0);
    EXPECT_EQ(ZOLP_GroupGetTime(group_), -1);  // no time before a member
    ASSERT_EQ(ZOLP_GroupAdd(group_, handles_[1]), 1);
    // The first member gives the group its time: the picture it shows.
    EXPECT_GE(ZOLP_GroupGetTime(group_), starts_[1]);
    EXPECT_LT(ZOLP_GroupGetTime(group_), starts_[1] + kFrames * kFrameMs);
    const long other = ZOLP_GroupCreate();
    EXPECT_EQ(ZOLP_GroupAdd(other, handles_[1]), 0);  // one group at most
    EXPECT_EQ(ZOLP_GroupRemove(group_, handles_[1]), 1);
    EXPECT_EQ(ZOLP_GroupRemove(group_, handles_[1]), 0);
    EXPECT_EQ(ZOLP_GroupAdd(other, handles_[1]), 1);
    EXPECT_EQ(ZOLP_GroupDestroy(other), 1);
    EXPECT_EQ(ZOLP_GroupDestroy(other), 0);
    EXPECT_EQ(ZOLP_GroupPlay(other), 0);
    // A member played on by itself once its group has gone.
    ASSERT_TRUE(zolp_test::wait_until([&] { return ZOLP_GetPlayTimeMs(handles_[1]) >= 0; }));
    const long long at = ZOLP_GetPlayTimeMs(handles_[1]);
    ASSERT_EQ(ZOLP_Pause(handles_[1], 0), 1);
    EXPECT_TRUE(zolp_test::wait_until([&] { return ZOLP_GetPlayTimeMs(handles_[1]) > at; }))
        << "from " << at << " still at " << ZOLP_GetPlayTimeMs(handles_[1]) << " of " << starts_[1]
        << ".." << starts_[1] + kFrames * kFrameMs;
}

}  // namespace
