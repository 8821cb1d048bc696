// Groups through the public calls: four block files of one route with different start times
// played into memory surfaces in one group. After a move every member shows its picture for
// the group's time (checked against each file's picture times); pause, speed and single steps
// keep them together; a member without footage at the time shows nothing and joins when its
// footage begins; the group's calls refuse what is not theirs. Members of different frame
// rates and phases step from picture to picture of any member, back over key frames too.
#include <gtest/gtest.h>

#include <algorithm>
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

// Three members of different frame rates and phases: a block file at 25 pictures a second, a
// recording at 30 starting a second later (and ending earlier), and a block file at 12 (its
// stamps fall on fractions of a ms). A single step goes to the next picture time of any
// member, or back to the latest before the group's time.
class GroupOfRates : public ::testing::Test {
protected:
    struct Member {
        long handle = 0;
        ZOLP_HWND surface = nullptr;
        std::vector<long long> times;  // every picture's time, from the writer's data
    };

    void SetUp() override {
        const uint32_t start = 1700000000;
        AddBlock(25, 3, start);
        AddRecording(30, 1, start + 1);
        AddBlock(12, 3, start);
        for (const Member& m : members_) all_.insert(all_.end(), m.times.begin(), m.times.end());
        std::sort(all_.begin(), all_.end());
        all_.erase(std::unique(all_.begin(), all_.end()), all_.end());
        group_ = ZOLP_GroupCreate();
        for (const Member& m : members_) ASSERT_EQ(ZOLP_GroupAdd(group_, m.handle), 1);
    }
    void TearDown() override {
        ZOLP_GroupDestroy(group_);
        for (const Member& m : members_) {
            ZOLP_CloseFile(m.handle);
            ZOLP_DestroyMemorySurface(m.surface);
        }
    }

    void AddBlock(int fps, int seconds, uint32_t start_utc) {
        BlockSpec spec;
        spec.media.fps = fps;
        spec.media.gop = fps;
        spec.media.frame_count = fps * seconds;
        spec.start_time = start_utc + zolp::block::kTimeBaseOffset;
        BlockInfo info;
        const std::string path = dir_.file("cam" + std::to_string(members_.size()) + ".tmm");
        ASSERT_TRUE(write_block_file(path, spec, &info));
        Member m;
        ASSERT_EQ(ZOLP_OpenBlockFile(path.c_str(), m.handle, 1, nullptr, nullptr), 1);
        const long long first = static_cast<long long>(ZOLP_GetStartTime(m.handle)) * 1000;
        uint64_t first_stamp = 0;
        for (const BlockFrameRecord& f : info.frames) {
            if (f.type > 1) continue;
            if (m.times.empty()) first_stamp = f.time_stamp;
            m.times.push_back(first + static_cast<long long>((f.time_stamp - first_stamp) / 1000));
        }
        Start(m);
    }
    void AddRecording(int fps, int seconds, uint32_t start_utc) {
        RecordingSpec spec;
        spec.media.fps = fps;
        spec.media.gop = fps;
        spec.media.frame_count = fps * seconds;
        spec.start_time = start_utc + zolp::block::kTimeBaseOffset;  // on the block files' clock
        RecordingInfo info;
        const std::string path = dir_.file("cam" + std::to_string(members_.size()) + ".tmm");
        ASSERT_TRUE(write_recording(path, spec, &info));
        Member m;
        ASSERT_EQ(ZOLP_OpenFile(path.c_str(), m.handle, nullptr, nullptr), 1);
        const long long first = static_cast<long long>(ZOLP_GetStartTime(m.handle)) * 1000;
        for (int i = 0; i < info.video_frames; ++i) m.times.push_back(first + i * (1000 / fps));
        Start(m);
    }
    void Start(Member& m) {
        m.surface = ZOLP_CreateMemorySurface(176, 144);
        ASSERT_EQ(ZOLP_Play(m.handle, m.surface), 1);
        ASSERT_EQ(ZOLP_Pause(m.handle, 1), 1);
        members_.push_back(m);
    }

    // The picture of a member for group time t: at or just before it, or none (-1).
    static long long Expected(const Member& m, long long t) {
        auto it = std::upper_bound(m.times.begin(), m.times.end(), t);
        return it == m.times.begin() ? -1 : *(it - 1);
    }
    // Every member with footage by then shows its picture for the group's time.
    void ExpectInStep() {
        const long long t = ZOLP_GroupGetTime(group_);
        for (size_t i = 0; i < members_.size(); ++i) {
            const long long want = Expected(members_[i], t);
            if (want < 0) continue;
            EXPECT_TRUE(zolp_test::wait_until(
                [&] { return ZOLP_GetPlayTimeMs(members_[i].handle) == want; }, 5000))
                << "member " << i << " shows " << ZOLP_GetPlayTimeMs(members_[i].handle) << " for "
                << want << " at " << t;
        }
    }

    zolp_test::TempDir dir_;
    std::vector<Member> members_;
    std::vector<long long> all_;  // every member's picture times, in order
    long group_ = 0;
};

TEST_F(GroupOfRates, StepsGoFromPictureToPictureOfAnyMember) {
    const long long start = members_[0].times.front();
    // Forward from inside the first second (the recording has no footage yet, and is passed
    // by) over its first picture; back over the key frames at +1 s and +2 s of every member.
    const struct {
        long long from;  // ms after the start
        int direction;
        int steps;
    } walks[] = {{880, 1, 8}, {1100, -1, 10}, {2050, -1, 8}, {120, -1, 4}};
    for (const auto& w : walks) {
        ASSERT_EQ(ZOLP_GroupSetTime(group_, start + w.from), 1);
        long long t = start + w.from;
        for (int n = 0; n < w.steps; ++n) {
            SCOPED_TRACE("step " + std::to_string(n) + " from +" + std::to_string(w.from));
            ASSERT_EQ(ZOLP_GroupStep(group_, w.direction), 1);
            auto next = w.direction > 0 ? std::upper_bound(all_.begin(), all_.end(), t)
                                        : std::lower_bound(all_.begin(), all_.end(), t);
            if (w.direction < 0) {
                if (next == all_.begin()) break;  // before every picture: see below
                --next;
            }
            ASSERT_NE(next, all_.end());
            t = *next;
            EXPECT_EQ(ZOLP_GroupGetTime(group_), t);
            ExpectInStep();
        }
    }
    // Where no member has a picture on that side, the step is the members' shortest frame
    // interval (the recording's 33 ms).
    ASSERT_EQ(ZOLP_GroupSetTime(group_, all_.front()), 1);
    ASSERT_EQ(ZOLP_GroupStep(group_, -1), 1);
    EXPECT_EQ(ZOLP_GroupGetTime(group_), all_.front() - 33);
    ASSERT_EQ(ZOLP_GroupSetTime(group_, all_.back()), 1);
    ASSERT_EQ(ZOLP_GroupStep(group_, 1), 1);
    EXPECT_EQ(ZOLP_GroupGetTime(group_), all_.back() + 33);
    EXPECT_EQ(ZOLP_GroupStep(group_, 0), 0);
}

}  // namespace
