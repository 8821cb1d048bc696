// Every kind of member in one group, through the public calls: a block file, an array of two
// block files with a gap between them, and a media file placed at the group's time when it
// joined, each played into a memory surface of its picture size. After every move each shows
// the picture for the group's time, checked against the reference decode of that picture;
// play, speed, the gap and single steps keep them together; one without footage at the time
// draws nothing. The array also shows pictures by time by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/array_desc.h"
#include "support/media_files.h"
#include "support/player_support.h"
#include "support/reference_pictures.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::writer;

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr size_t kPictureBytes = size_t{kWidth} * kHeight * 3;
constexpr int kFrameMs = 40;

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// One stretch of a member's footage: where it lies in group time and on the member's own
// clock (what ZOLP_GetPlayTimeMs answers), its pictures and their reference decode.
struct Footage {
    long long group_start = 0;
    long long own_start = 0;
    int frames = 0;
    std::vector<uint8_t> reference;  // bottom-up BGR24, picture after picture
};

struct Member {
    std::string name;
    long handle = 0;
    ZOLP_HWND surface = nullptr;
    std::vector<Footage> footage;  // in time order
};

// The picture a member shows at group time t: the last stretch begun at or before it, at or
// just before t in it, its last picture after its end; none (-1) before the first stretch.
struct Expected {
    int stretch = -1;
    int frame = 0;
    long long own_ms = -1;
};

Expected ExpectedAt(const Member& m, long long t) {
    Expected e;
    for (size_t i = 0; i < m.footage.size(); ++i) {
        const Footage& f = m.footage[i];
        if (f.group_start > t) break;
        e.stretch = static_cast<int>(i);
        e.frame =
            static_cast<int>(std::min<long long>((t - f.group_start) / kFrameMs, f.frames - 1));
        e.own_ms = f.own_start + static_cast<long long>(e.frame) * kFrameMs;
    }
    return e;
}

// The files of the three members and their reference decodes, made once for all the tests.
struct MemberFiles {
    static constexpr uint32_t kStart = 1700000000u + zolp::block::kTimeBaseOffset;  // block clock
    static constexpr long long kStartMs = static_cast<long long>(kStart) * 1000;
    static constexpr long long kMediaAtMs = 500;  // where the media file is placed

    zolp_test::TempDir dir;
    std::string block;
    std::vector<std::string> array;
    std::string media;
    std::vector<std::vector<Footage>> footage;  // per member: block file, array, media file
    bool tool = false;                          // the ffmpeg tool with libx264 is installed
    bool made = false;                          // and the files were written

    static BlockSpec Spec(uint32_t second, int frames) {
        BlockSpec spec;
        spec.media.frame_count = frames;
        spec.media.gop = 10;
        spec.media.width = kWidth;
        spec.media.height = kHeight;
        spec.media.audio = AudioKind::kVoice;  // their voice plays too
        spec.start_time = kStart + second;
        return spec;
    }
    // A block file of `frames` pictures from kStart + `second`, its footage and reference.
    bool WriteBlock(const std::string& path, uint32_t second, int frames, Footage* f) {
        BlockInfo info;
        std::string error;
        if (!write_block_file(path, Spec(second, frames), &info, &error)) return false;
        f->group_start = f->own_start = kStartMs + static_cast<long long>(second) * 1000;
        f->frames = frames;
        f->reference = zolp_test::block_reference_pictures(path, info, dir.path());
        return f->reference.size() == kPictureBytes * frames;
    }
    bool Make() {
        // The block file: 4 s from kStart. The array: 2 s from kStart + 1 s and 2 s from
        // kStart + 4 s, a gap of a second between. The media file: 4 s.
        footage.assign(3, {});
        footage[0].resize(1);
        block = dir.file("block.tmm");
        if (!WriteBlock(block, 0, 100, &footage[0][0])) return false;
        const std::pair<uint32_t, int> parts[] = {{1, 50}, {4, 50}};
        for (const auto& [second, frames] : parts) {
            array.push_back(dir.file("array-" + std::to_string(second) + ".tmm"));
            footage[1].emplace_back();
            if (!WriteBlock(array.back(), second, frames, &footage[1].back())) return false;
        }
        media = dir.file("camera.nvm");
        zolp_test::MediaFixture fixture;
        fixture.audio = "aac";  // its sound plays too, through the null output
        fixture.width = kWidth;
        fixture.height = kHeight;
        fixture.seconds = 4.0;
        if (!zolp_test::make_media_file(media, fixture)) return false;
        Footage f;
        f.group_start = kStartMs + kMediaAtMs;
        f.own_start = 0;
        f.frames = 100;
        f.reference = zolp_test::reference_pictures(media, dir.file("media.bgr"));
        if (f.reference.size() != kPictureBytes * f.frames) return false;
        footage[2].push_back(std::move(f));
        return true;
    }
};

class GroupMembers : public ::testing::Test {
protected:
    static constexpr long long kStartMs = MemberFiles::kStartMs;

    static void SetUpTestSuite() {
        files_ = new MemberFiles;
        files_->tool = zolp_test::have_ffmpeg_encoder("libx264");
        files_->made = files_->tool && files_->Make();
    }
    static void TearDownTestSuite() {
        delete files_;
        files_ = nullptr;
    }

    void SetUp() override {
        if (!files_->tool) GTEST_SKIP() << "the ffmpeg tool with libx264 is needed";
        ASSERT_TRUE(files_->made) << "the member files could not be written";
        members_.resize(3);
        const char* names[] = {"block file", "array", "media file"};
        for (int i = 0; i < 3; ++i) {
            members_[i].name = names[i];
            members_[i].footage = files_->footage[i];
        }
        ASSERT_EQ(
            ZOLP_OpenBlockFile(files_->block.c_str(), members_[0].handle, 1, nullptr, nullptr), 1);
        for (size_t k = 0; k < files_->array.size(); ++k) {
            const Footage& f = files_->footage[1][k];
            const auto begin =
                static_cast<uint32_t>(f.group_start / 1000) - zolp::block::kTimeBaseOffset;
            desc_.add(files_->array[k], begin, begin + (f.frames * kFrameMs + 999) / 1000);
        }
        desc_.array.dwBeginTime = desc_.tables.front()->dwBeginTime;
        desc_.array.dwEndTime = desc_.tables.back()->dwEndTime;
        ASSERT_EQ(ZOLP_OpenBlockFileArray(&desc_.array, members_[1].handle, nullptr, nullptr), 1);
        members_[2].handle = ZOLP_OpenFile(files_->media.c_str(), nullptr, nullptr);
        ASSERT_NE(members_[2].handle, 0);
        for (Member& m : members_) {
            m.surface = ZOLP_CreateMemorySurface(kWidth, kHeight);
            ASSERT_EQ(ZOLP_Play(m.handle, m.surface), 1) << m.name;
        }

        // The media file is placed at the group's time when it joins.
        group_ = ZOLP_GroupCreate();
        ASSERT_EQ(ZOLP_GroupAdd(group_, members_[0].handle), 1);
        ASSERT_EQ(ZOLP_GroupAdd(group_, members_[1].handle), 1);
        ASSERT_EQ(ZOLP_GroupSetTime(group_, At(MemberFiles::kMediaAtMs)), 1);
        ASSERT_EQ(ZOLP_GroupAdd(group_, members_[2].handle), 1);
    }
    void TearDown() override {
        if (group_ != 0) ZOLP_GroupDestroy(group_);
        for (Member& m : members_) {
            if (m.handle != 0) ZOLP_CloseFile(m.handle);
            if (m.surface != nullptr) ZOLP_DestroyMemorySurface(m.surface);
        }
    }

    // Each member shows its picture for the group's time (paused): the reference decode of
    // that picture, nearer to it than to its neighbour; one without footage draws nothing.
    void ExpectInStep(const std::string& what) {
        SCOPED_TRACE(what);
        const long long t = ZOLP_GroupGetTime(group_);
        for (const Member& m : members_) {
            const Expected want = ExpectedAt(m, t);
            if (want.stretch < 0) {
                const long drawn = ZOLP_GetMemorySurfaceDrawCount(m.surface);
                sleep_ms(100);
                EXPECT_EQ(ZOLP_GetMemorySurfaceDrawCount(m.surface), drawn) << m.name;
                continue;
            }
            ASSERT_TRUE(zolp_test::wait_until(
                [&] { return ZOLP_GetPlayTimeMs(m.handle) == want.own_ms; }, 5000))
                << m.name << " shows " << ZOLP_GetPlayTimeMs(m.handle) << " for " << want.own_ms;
            const Footage& f = m.footage[static_cast<size_t>(want.stretch)];
            const std::vector<uint8_t> shown = zolp_test::surface_bottom_up(m.surface);
            const double diff = zolp_test::mean_abs_diff(
                shown, zolp_test::picture_of(f.reference, kPictureBytes, want.frame));
            const int neighbour = want.frame > 0 ? want.frame - 1 : want.frame + 1;
            EXPECT_LT(diff, 2.0) << m.name << " picture " << want.frame;
            EXPECT_LT(diff,
                      zolp_test::mean_abs_diff(
                          shown, zolp_test::picture_of(f.reference, kPictureBytes, neighbour)))
                << m.name << " picture " << want.frame;
        }
    }
    // Plays for `ms` of real time and pauses: each member shows a picture within two picture
    // intervals before the group's time (one that has footage then).
    void PlayFor(int ms, const std::string& what) {
        SCOPED_TRACE(what);
        const long long t0 = ZOLP_GroupGetTime(group_);
        ASSERT_EQ(ZOLP_GroupPlay(group_), 1);
        sleep_ms(ms);
        ASSERT_EQ(ZOLP_GroupPause(group_), 1);
        const long long t = ZOLP_GroupGetTime(group_);
        EXPECT_GT(t, t0);
        // A picture that fell due just before the pause may still be on its way: wait for
        // every member to show one in its window (or give up after a generous time).
        auto in_window = [&](const Member& m, long long shown) {
            const Expected want = ExpectedAt(m, t);
            if (want.stretch < 0) return true;
            const Footage& f = m.footage[static_cast<size_t>(want.stretch)];
            return shown <= want.own_ms &&
                   shown >= std::max(f.own_start, want.own_ms - 2 * kFrameMs);
        };
        zolp_test::wait_until(
            [&] {
                for (const Member& m : members_)
                    if (!in_window(m, ZOLP_GetPlayTimeMs(m.handle))) return false;
                return true;
            },
            5000);
        for (const Member& m : members_) {
            const long long shown = ZOLP_GetPlayTimeMs(m.handle);
            EXPECT_TRUE(in_window(m, shown))
                << m.name << " shows " << shown << " for " << ExpectedAt(m, t).own_ms;
        }
    }
    long long At(long long offset) const { return kStartMs + offset; }

    static MemberFiles* files_;
    zolp_test::ArrayDesc desc_;
    std::vector<Member> members_;
    long group_ = 0;
};

MemberFiles* GroupMembers::files_ = nullptr;

TEST_F(GroupMembers, EachKindShowsItsPictureForTheGroupTime) {
    ExpectInStep("the media file joined: its first picture");
    // Inside every member; in the array's gap and before the others' footage; past the block
    // and media files' ends, inside the array's second file; near the array's first file's end;
    // past every end.
    for (long long offset : {1530LL, 3500LL, 200LL, 4600LL, 2810LL, 1000LL, 6500LL}) {
        ASSERT_EQ(ZOLP_GroupSetTime(group_, At(offset)), 1);
        ExpectInStep("move to +" + std::to_string(offset));
    }
}

TEST_F(GroupMembers, PlaySpeedGapsAndStepsKeepThemTogether) {
    // The array and the media file have no footage yet: each joins when its footage begins.
    ASSERT_EQ(ZOLP_GroupSetTime(group_, At(300)), 1);
    PlayFor(900, "the others join");
    ASSERT_EQ(ZOLP_GroupSetSpeed(group_, 1), 1);
    PlayFor(500, "twice as fast");
    ASSERT_EQ(ZOLP_GroupSetSpeed(group_, -1), 1);
    PlayFor(400, "half speed");
    ASSERT_EQ(ZOLP_GroupSetSpeed(group_, 0), 1);
    // Through the array's gap into its second file; the others pass their ends.
    ASSERT_EQ(ZOLP_GroupSetTime(group_, At(2700)), 1);
    PlayFor(1600, "across the gap");
    ExpectInStep("paused after the gap");

    ASSERT_EQ(ZOLP_GroupSetTime(group_, At(1400)), 1);
    for (int dir : {1, -1, -1, 1}) {
        ASSERT_EQ(ZOLP_GroupStep(group_, dir), 1);
        ExpectInStep(dir < 0 ? "step back" : "step");
    }
}

// Single steps go from picture to picture of any member: over the end of the array's first
// file into its gap and out of it into its second file, and back over the key frames of the
// block file (+2.8 s), of the array (+2.2 s) and of the media file (+1.5 s); each member shows
// the picture for the new time.
TEST_F(GroupMembers, StepsCrossTheArraysFilesAndKeyFrames) {
    std::vector<long long> all;  // every member's picture times, in order
    for (const Member& m : members_)
        for (const Footage& f : m.footage)
            for (int k = 0; k < f.frames; ++k) all.push_back(f.group_start + k * kFrameMs);
    std::sort(all.begin(), all.end());
    const struct {
        long long from;
        int direction;
        int steps;
    } walks[] = {{2930, 1, 4},  {3990, 1, 3},  {4030, -1, 3},
                 {2830, -1, 3}, {2230, -1, 3}, {1530, -1, 3}};
    for (const auto& w : walks) {
        ASSERT_EQ(ZOLP_GroupSetTime(group_, At(w.from)), 1);
        long long t = At(w.from);
        for (int n = 0; n < w.steps; ++n) {
            ASSERT_EQ(ZOLP_GroupStep(group_, w.direction), 1);
            t = w.direction > 0 ? *std::upper_bound(all.begin(), all.end(), t)
                                : *(std::lower_bound(all.begin(), all.end(), t) - 1);
            EXPECT_EQ(ZOLP_GroupGetTime(group_), t);
            ExpectInStep("step " + std::to_string(n) + " from +" + std::to_string(w.from));
        }
    }
}

TEST_F(GroupMembers, MembersThatLeavePlayOnByThemselves) {
    ASSERT_EQ(ZOLP_GroupSetTime(group_, At(1500)), 1);
    ExpectInStep("before leaving");
    for (size_t i : {1u, 2u}) {
        const Member& m = members_[i];
        ASSERT_EQ(ZOLP_GroupRemove(group_, m.handle), 1) << m.name;
        const long long at = ZOLP_GetPlayTimeMs(m.handle);
        ASSERT_EQ(ZOLP_Pause(m.handle, 0), 1) << m.name;
        EXPECT_TRUE(zolp_test::wait_until([&] { return ZOLP_GetPlayTimeMs(m.handle) > at; }))
            << m.name << " still at " << at;
    }
    // Both join again; a member that ends while in the group is forgotten, the others go on.
    ASSERT_EQ(ZOLP_GroupAdd(group_, members_[1].handle), 1);
    ASSERT_EQ(ZOLP_GroupAdd(group_, members_[2].handle), 1);
    const long ended = members_[2].handle;
    ASSERT_EQ(ZOLP_Stop(ended), 1);
    ZOLP_DestroyMemorySurface(members_[2].surface);
    members_.pop_back();
    ASSERT_EQ(ZOLP_GroupPause(group_), 1);
    ASSERT_EQ(ZOLP_GroupSetTime(group_, At(2300)), 1);
    ExpectInStep("after the media file ended");
    EXPECT_EQ(ZOLP_GroupAdd(group_, ended), 0);
}

// The array by itself: a picture by time in either file, the last of the first file in the gap
// between them, refusals before its first picture and after its end.
TEST_F(GroupMembers, AnArrayShowsThePictureForATimeByItself) {
    Member& array = members_[1];
    ASSERT_EQ(ZOLP_GroupRemove(group_, array.handle), 1);
    ASSERT_EQ(ZOLP_Pause(array.handle, 1), 1);
    const struct {
        long long offset;
        int stretch;
        int frame;
    } cases[] = {{1130, 0, 3},  {2960, 0, 49}, {3700, 0, 49}, {4000, 1, 0},
                 {5555, 1, 38}, {1000, 0, 0},  {1399, 0, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE("+" + std::to_string(c.offset));
        ASSERT_EQ(ZOLP_SetPlayTimeMs(array.handle, At(c.offset)), 1);
        const Footage& f = array.footage[static_cast<size_t>(c.stretch)];
        const long long want = f.own_start + c.frame * kFrameMs;
        ASSERT_TRUE(
            zolp_test::wait_until([&] { return ZOLP_GetPlayTimeMs(array.handle) == want; }, 5000))
            << ZOLP_GetPlayTimeMs(array.handle) << " for " << want;
        EXPECT_LT(
            zolp_test::mean_abs_diff(zolp_test::surface_bottom_up(array.surface),
                                     zolp_test::picture_of(f.reference, kPictureBytes, c.frame)),
            2.0);
    }
    EXPECT_EQ(ZOLP_SetPlayTimeMs(array.handle, At(999)), 0);
    EXPECT_EQ(ZOLP_SetPlayTimeMs(array.handle, At(7000)), 0);
}

}  // namespace
