// Groups through the public calls: four block files of one route with different start times
// played into memory surfaces in one group. After a move every member shows its picture for
// the group's time (checked against each file's picture times); pause, speed and single steps
// keep them together; a member without footage at the time shows nothing and joins when its
// footage begins; the group's calls refuse what is not theirs. Members of different frame
// rates and phases step from picture to picture of any member, back over key frames too; so do
// a block file, an array across its file boundary and a media file, and an array at 30
// pictures a second shows the picture times its file shows played alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/array_desc.h"
#include "support/media_files.h"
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
        // A picture that fell due just before the pause may still be on its way: wait for
        // every member to show one in its window (or give up after a generous time).
        auto in_window = [&](int i) {
            const long long shown = ZOLP_GetPlayTimeMs(handles_[i]);
            const long long want = Expected(i, t);  // past its end: its last picture
            return want < 0 || (shown <= want && shown > want - 2 * kFrameMs);
        };
        zolp_test::wait_until(
            [&] {
                for (int i = 0; i < 4; ++i)
                    if (!in_window(i)) return false;
                return true;
            },
            5000);
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(in_window(i))
                << "member " << i << " shows " << ZOLP_GetPlayTimeMs(handles_[i]) << " for "
                << Expected(i, t);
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
        std::vector<long long> times;  // every picture's group time, from the writer's data
        std::vector<long long> own;    // what ZOLP_GetPlayTimeMs says for each; empty: the same
    };

    void SetUp() override {
        AddMembers();
        if (HasFatalFailure() || IsSkipped()) return;
        for (const Member& m : members_) all_.insert(all_.end(), m.times.begin(), m.times.end());
        std::sort(all_.begin(), all_.end());
        all_.erase(std::unique(all_.begin(), all_.end()), all_.end());
        group_ = ZOLP_GroupCreate();
        for (const Member& m : members_) ASSERT_EQ(ZOLP_GroupAdd(group_, m.handle), 1);
        JoinLate();
    }
    virtual void AddMembers() {
        const uint32_t start = 1700000000;
        AddBlock(25, 3, start);
        AddRecording(30, 1, start + 1);
        AddBlock(12, 3, start);
    }
    // Members placed at the group's time when they join.
    virtual void JoinLate() {}
    void TearDown() override {
        ZOLP_GroupDestroy(group_);
        for (const Member& m : members_) {
            ZOLP_CloseFile(m.handle);
            ZOLP_DestroyMemorySurface(m.surface);
        }
    }

    // A block file of `seconds` at `fps` from `start_utc`; its path and its picture times (the
    // file's first second in ms plus each stamp's ms after the first).
    std::string WriteBlock(int fps, int seconds, uint32_t start_utc,
                           std::vector<long long>* times) {
        BlockSpec spec;
        spec.media.fps = fps;
        spec.media.gop = fps;
        spec.media.frame_count = fps * seconds;
        spec.start_time = start_utc + zolp::block::kTimeBaseOffset;
        BlockInfo info;
        const std::string path = dir_.file("cam" + std::to_string(files_++) + ".tmm");
        EXPECT_TRUE(write_block_file(path, spec, &info));
        const long long first = static_cast<long long>(spec.start_time) * 1000;
        uint64_t first_stamp = 0;
        bool any = false;
        for (const BlockFrameRecord& f : info.frames) {
            if (f.type > 1) continue;
            if (!any) first_stamp = f.time_stamp;
            any = true;
            times->push_back(first + static_cast<long long>((f.time_stamp - first_stamp) / 1000));
        }
        return path;
    }
    void AddBlock(int fps, int seconds, uint32_t start_utc) {
        Member m;
        const std::string path = WriteBlock(fps, seconds, start_utc, &m.times);
        ASSERT_EQ(ZOLP_OpenBlockFile(path.c_str(), m.handle, 1, nullptr, nullptr), 1);
        ASSERT_EQ(static_cast<long long>(ZOLP_GetStartTime(m.handle)) * 1000, m.times.front());
        Start(m);
    }
    void AddRecording(int fps, int seconds, uint32_t start_utc) {
        RecordingSpec spec;
        spec.media.fps = fps;
        spec.media.gop = fps;
        spec.media.frame_count = fps * seconds;
        spec.start_time = start_utc + zolp::block::kTimeBaseOffset;  // on the block files' clock
        RecordingInfo info;
        const std::string path = dir_.file("cam" + std::to_string(files_++) + ".tmm");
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

    // The picture of a member for group time t, as the member says its time: at or just
    // before t, or none (-1).
    static long long Expected(const Member& m, long long t) {
        auto it = std::upper_bound(m.times.begin(), m.times.end(), t);
        if (it == m.times.begin()) return -1;
        const size_t n = static_cast<size_t>(it - m.times.begin()) - 1;
        return m.own.empty() ? m.times[n] : m.own[n];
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

    // Steps `steps` times from group time `from`, each to the next (or previous) picture time of
    // any member, where every member then shows its picture for the new time.
    void Walk(long long from, int direction, int steps) {
        ASSERT_EQ(ZOLP_GroupSetTime(group_, from), 1);
        long long t = from;
        for (int n = 0; n < steps; ++n) {
            SCOPED_TRACE("step " + std::to_string(n) + " from " + std::to_string(from));
            ASSERT_EQ(ZOLP_GroupStep(group_, direction), 1);
            auto next = direction > 0 ? std::upper_bound(all_.begin(), all_.end(), t)
                                      : std::lower_bound(all_.begin(), all_.end(), t);
            if (direction < 0) {
                if (next == all_.begin()) break;  // before every picture
                --next;
            }
            ASSERT_NE(next, all_.end());
            t = *next;
            EXPECT_EQ(ZOLP_GroupGetTime(group_), t);
            ExpectInStep();
        }
    }

    // Walks from ms after the first member's first picture.
    struct TWalk {
        long long from;
        int direction;
        int steps;
    };
    void Walks(std::initializer_list<TWalk> walks) {
        const long long start = members_[0].times.front();
        for (const TWalk& w : walks) Walk(start + w.from, w.direction, w.steps);
    }

    zolp_test::TempDir dir_;
    int files_ = 0;
    std::vector<Member> members_;
    std::vector<long long> all_;  // every member's picture times, in order
    long group_ = 0;
};

TEST_F(GroupOfRates, StepsGoFromPictureToPictureOfAnyMember) {
    // Forward from inside the first second (the recording has no footage yet, and is passed
    // by) over its first picture; back over the key frames at +1 s and +2 s of every member.
    Walks({{880, 1, 8}, {1100, -1, 10}, {2050, -1, 8}, {120, -1, 4}});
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

// Every kind of member that steps by its own pictures: a block file at 25 pictures a second, an
// array of two block files at 30 (its second file begins where the first ends, at +2 s) and a
// media file at 30 placed at +500 ms as it joins. Steps go forward and back over the array's
// file boundary and over the members' key frames.
class GroupOfKinds : public GroupOfRates {
protected:
    static constexpr uint32_t kStart = 1700000000;
    static constexpr long long kMediaAt = 500;

    void AddMembers() override {
        if (!zolp_test::have_ffmpeg_encoder("libx264"))
            GTEST_SKIP() << "the ffmpeg tool with libx264 is needed";
        AddBlock(25, 3, kStart);
        Member array;
        for (uint32_t second : {0u, 2u}) {
            std::vector<long long> times;
            const std::string path = WriteBlock(30, 2, kStart + second, &times);
            array.times.insert(array.times.end(), times.begin(), times.end());
            array_.add(path, kStart + second, kStart + second + 2);
            array_paths_.push_back(path);
        }
        array_.array.dwBeginTime = kStart;
        array_.array.dwEndTime = kStart + 4;
        ASSERT_EQ(ZOLP_OpenBlockFileArray(&array_.array, array.handle, nullptr, nullptr), 1);
        Start(array);
        array_times_ = array.times;

        const std::string media = dir_.file("camera.nvm");
        zolp_test::MediaFixture fixture;
        fixture.audio.clear();
        fixture.width = 176;
        fixture.height = 144;
        fixture.fps = 30;
        fixture.gop = 30;
        fixture.seconds = 2.0;
        ASSERT_TRUE(zolp_test::make_media_file(media, fixture));
        Member m;
        m.handle = ZOLP_OpenFile(media.c_str(), nullptr, nullptr);
        ASSERT_NE(m.handle, 0);
        // Picture i lies at media time i/30 s: at the whole ms at or just after it in group
        // time, and its own time is that time rounded.
        const long long at = members_.front().times.front() + kMediaAt;
        for (int i = 0; i < fixture.fps * 2; ++i) {
            const double own = i * 1000.0 / fixture.fps;
            m.times.push_back(at + static_cast<long long>(std::ceil(own - 1e-3)));
            m.own.push_back(std::llround(own));
        }
        Start(m);
        media_ = m;
        members_.pop_back();  // it joins last, at its place
    }
    void JoinLate() override {
        ASSERT_EQ(ZOLP_GroupSetTime(group_, members_.front().times.front() + kMediaAt), 1);
        ASSERT_EQ(ZOLP_GroupAdd(group_, media_.handle), 1);
        members_.push_back(media_);
        all_.insert(all_.end(), media_.times.begin(), media_.times.end());
        std::sort(all_.begin(), all_.end());
        all_.erase(std::unique(all_.begin(), all_.end()), all_.end());
    }

    zolp_test::ArrayDesc array_;
    std::vector<std::string> array_paths_;
    std::vector<long long> array_times_;
    Member media_;
};

TEST_F(GroupOfKinds, StepsLandOnEveryMembersPictures) {
    // Over the array's file boundary at +2 s both ways, the media file's key frame at +1.5 s,
    // the key frames at +1 s, and into the media file's first pictures from before them.
    Walks({{1930, 1, 8}, {2080, -1, 8}, {1540, -1, 6}, {1020, -1, 5}, {470, 1, 5}, {2470, 1, 6}});
}

// An array at 30 pictures a second plays through its files with the picture times its first
// file has when played by itself: each picture's stamp, not a sum of intervals cut to whole ms.
TEST_F(GroupOfKinds, AnArrayAt30ShowsItsFilesPictureTimes) {
    Member& array = members_[1];
    ASSERT_EQ(ZOLP_GroupSetTime(group_, array_times_.front()), 1);
    ASSERT_EQ(ZOLP_GroupRemove(group_, array.handle), 1);
    long alone = 0;
    ASSERT_EQ(ZOLP_OpenBlockFile(array_paths_.front().c_str(), alone, 1, nullptr, nullptr), 1);
    ZOLP_HWND surface = ZOLP_CreateMemorySurface(176, 144);
    ASSERT_EQ(ZOLP_Play(alone, surface), 1);
    ASSERT_EQ(ZOLP_Pause(array.handle, 0), 1);
    // Every picture time either shows is one of the file's; the array goes on over the key
    // frames at +1 s and into its second file.
    std::vector<long long> seen_array, seen_alone;
    auto sample = [](long handle, std::vector<long long>* seen) {
        const long long t = ZOLP_GetPlayTimeMs(handle);
        if (t >= 0 && (seen->empty() || seen->back() != t)) seen->push_back(t);
    };
    const long long until = array_times_.front() + 2300;
    EXPECT_TRUE(zolp_test::wait_until(
        [&] {
            sample(array.handle, &seen_array);
            sample(alone, &seen_alone);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            return !seen_array.empty() && seen_array.back() >= until;
        },
        15000));
    ZOLP_CloseFile(alone);
    ZOLP_DestroyMemorySurface(surface);
    auto is_picture = [&](long long t) {
        return std::binary_search(array_times_.begin(), array_times_.end(), t);
    };
    for (const std::vector<long long>* seen : {&seen_array, &seen_alone}) {
        EXPECT_GT(seen->size(), 10u);
        for (long long t : *seen) EXPECT_TRUE(is_picture(t)) << t << " is no picture time";
    }
}

}  // namespace
