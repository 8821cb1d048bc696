// Groups and the lives of their members' handles, and caller times at the ends of their range,
// through the public calls. A member whose handle ends (closed, stopped; a recording, a block
// file, an array) leaves its group at once, so a later handle that the allocator places at the
// same address belongs to no group and is not driven by the old one; members close while other
// threads drive, fill and empty their group (the thread-sanitizer build runs these too); group
// times and exact seeks of huge or negative times saturate or are refused without overflow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/array_desc.h"
#include "support/ffmpeg_cli.h"
#include "support/media_files.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::writer;

constexpr int kFrameMs = 40;
constexpr int kFrames = 75;  // 3 s at 25 pictures a second
// Where group times saturate: the files' 32-bit clock of seconds, in ms, either way.
constexpr long long kGroupLimitMs = 4294967296000LL;

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Opens a handle at the address of the closed handle `old` where the allocator lets it: small
// blocks of the sizes a handle's record may have are taken until one lies at that address,
// which is given back last, so that it is the first block the open asks for. An allocator that
// keeps freed memory aside (the sanitizer builds) never hands it out; the open then gets
// another address.
long OpenAtAddress(long old, const std::function<long()>& open) {
    std::vector<void*> taken;
    bool hit = false;
    for (size_t size = 16; size <= 64 && !hit; size += 8) {
        for (int i = 0; i < 512 && !hit; ++i) {
            taken.push_back(std::malloc(size));
            hit = reinterpret_cast<intptr_t>(taken.back()) == old;
        }
    }
    if (hit) {
        std::free(taken.back());
        taken.pop_back();
    }
    const long h = open();
    for (void* p : taken) std::free(p);
    return h;
}

class GroupLifetime : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            BlockSpec spec;
            spec.media.frame_count = kFrames;
            spec.media.gop = 25;
            spec.media.width = 176;
            spec.media.height = 144;
            spec.media.audio = AudioKind::kNone;
            spec.start_time += 10 * i;
            ASSERT_TRUE(write_block_file(block_[i], spec, nullptr));
            // The array's table is in UTC, its file on the block clock.
            const DWORD utc = spec.start_time - zolp::block::kTimeBaseOffset;
            if (i == 0) {
                array_.add(block_[i], utc, utc + 3);
                array_.array.dwBeginTime = utc;
                array_.array.dwEndTime = utc + 3;
            }
        }
        RecordingSpec rspec;
        rspec.media.frame_count = kFrames;
        rspec.media.gop = 25;
        rspec.media.width = 176;
        rspec.media.height = 144;
        rspec.media.audio = AudioKind::kNone;
        ASSERT_TRUE(write_recording(recording_, rspec, nullptr));
    }
    void TearDown() override {
        for (ZOLP_HWND s : surfaces_) ZOLP_DestroyMemorySurface(s);
    }

    long OpenBlock(int i) {
        long h = 0;
        EXPECT_EQ(ZOLP_OpenBlockFile(block_[i].c_str(), h, 1, nullptr, nullptr), 1);
        return h;
    }
    long OpenRecording() {
        long h = 0;
        EXPECT_EQ(ZOLP_OpenFile(recording_.c_str(), h, nullptr, nullptr), 1);
        return h;
    }
    long OpenArray() {
        long h = 0;
        EXPECT_EQ(ZOLP_OpenBlockFileArray(&array_.array, h, nullptr, nullptr), 1);
        return h;
    }
    // Plays `h` paused into a surface of its own; `h` back.
    long Playing(long h) {
        surfaces_.push_back(ZOLP_CreateMemorySurface(176, 144));
        EXPECT_EQ(ZOLP_Play(h, surfaces_.back()), 1);
        EXPECT_EQ(ZOLP_Pause(h, 1), 1);
        return h;
    }
    // The group time of block file i's first picture.
    long long BlockStartMs(int i) const {
        return (1700000000LL + zolp::block::kTimeBaseOffset + 10 * i) * 1000;
    }
    // A step forward of group `g` from `from`: where it lands.
    static long long StepFrom(long g, long long from, int direction) {
        EXPECT_EQ(ZOLP_GroupSetTime(g, from), 1);
        EXPECT_EQ(ZOLP_GroupStep(g, direction), 1);
        return ZOLP_GroupGetTime(g);
    }

    zolp_test::TempDir dir_;
    std::string block_[2] = {dir_.file("cam0.tmm"), dir_.file("cam1.tmm")};
    std::string recording_ = dir_.file("recording.tmm");
    zolp_test::ArrayDesc array_;
    std::vector<ZOLP_HWND> surfaces_;
};

// Every call that ends a handle takes it out of its group: the group no longer lists it (a
// remove finds nothing) and steps by no member's pictures.
TEST_F(GroupLifetime, AnEndedHandleLeavesItsGroup) {
    struct Case {
        const char* what;
        std::function<long()> open;
        int (*end)(long);
    };
    const Case cases[] = {
        {"block file, closed", [this] { return OpenBlock(0); }, ZOLP_CloseFile},
        {"block file, stopped", [this] { return OpenBlock(0); }, ZOLP_Stop},
        {"recording, closed", [this] { return OpenRecording(); }, ZOLP_CloseFile},
        {"array, closed", [this] { return OpenArray(); }, ZOLP_CloseFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const long group = ZOLP_GroupCreate();
        const long h = Playing(c.open());
        ASSERT_EQ(ZOLP_GroupAdd(group, h), 1);
        const long long t = ZOLP_GroupGetTime(group) + kFrameMs / 2;
        ASSERT_EQ(c.end(h), 1);
        EXPECT_EQ(ZOLP_GroupRemove(group, h), 0) << "the group still lists the ended handle";
        EXPECT_EQ(ZOLP_GroupAdd(group, h), 0);
        // No member gives picture times: the step is the 40 ms of a group without members.
        EXPECT_EQ(StepFrom(group, t, 1), t + 40);
        EXPECT_EQ(ZOLP_GroupDestroy(group), 1);
    }
}

// Group A held a block file that was closed; the next handle opened may get the same address.
// Group B takes the new handle, and A does not drive it.
TEST_F(GroupLifetime, ANewHandleAtAClosedMembersAddressIsNoMemberOfItsGroup) {
    const long a = ZOLP_GroupCreate();
    const long b = ZOLP_GroupCreate();
    const long old = Playing(OpenBlock(0));
    ASSERT_EQ(ZOLP_GroupAdd(a, old), 1);
    ASSERT_EQ(ZOLP_CloseFile(old), 1);
    const long fresh = OpenAtAddress(old, [this] { return OpenBlock(1); });
    RecordProperty("address_reused", fresh == old ? 1 : 0);
    Playing(fresh);

    EXPECT_EQ(ZOLP_GroupAdd(b, fresh), 1) << "refused as a member of another group";
    // Between two of the new file's pictures: B steps to the next one, A (without members) by
    // 40 ms.
    const long long t = BlockStartMs(1) + 1000 + 15;
    EXPECT_EQ(StepFrom(a, t, 1), t + 40) << "group A steps by the new handle's pictures";
    EXPECT_EQ(StepFrom(b, t, 1), t + 25);
    EXPECT_TRUE(zolp_test::wait_until([&] { return ZOLP_GetPlayTimeMs(fresh) == t + 25; }, 5000))
        << ZOLP_GetPlayTimeMs(fresh);
    EXPECT_EQ(ZOLP_GroupDestroy(a), 1);
    EXPECT_EQ(ZOLP_GroupDestroy(b), 1);
    EXPECT_EQ(ZOLP_CloseFile(fresh), 1);
}

// Members of every kind close one after the other while one thread moves, plays, steps and
// pauses their group and another takes them out and puts them back. Nothing hangs or
// crashes; every close succeeds, and at the end the group lists none of them.
TEST_F(GroupLifetime, MembersCloseWhileOtherThreadsDriveTheirGroup) {
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const long group = ZOLP_GroupCreate();
        std::vector<long> members = {Playing(OpenBlock(0)), Playing(OpenBlock(1)),
                                     Playing(OpenRecording()), Playing(OpenArray())};
        for (long h : members) ASSERT_EQ(ZOLP_GroupAdd(group, h), 1);
        const long long from = BlockStartMs(0);
        std::atomic<bool> stop{false};
        std::atomic<int> drives{0}, joins{0};
        std::thread driver([&] {
            for (int i = 0; !stop.load(); ++i) {
                ZOLP_GroupPlay(group);
                ZOLP_GroupSetTime(group, from + (i * 370) % 12000);
                ZOLP_GroupSetSpeed(group, i % 3 - 1);
                ZOLP_GroupStep(group, i % 2 == 0 ? 1 : -1);
                ZOLP_GroupPause(group);
                ZOLP_GroupGetTime(group);
                drives.fetch_add(1);
            }
        });
        std::thread joiner([&] {
            for (int i = 0; !stop.load(); ++i) {
                const long h = members[static_cast<size_t>(i) % members.size()];
                ZOLP_GroupRemove(group, h);
                ZOLP_GroupAdd(group, h);
                joins.fetch_add(1);
            }
        });
        {
            zolp_test::Watchdog dog("members closing while their group is driven", 60);
            for (long h : members) {
                sleep_ms(10 + round * 3);
                EXPECT_EQ(ZOLP_CloseFile(h), 1);
            }
            sleep_ms(10);
            stop = true;
            driver.join();
            joiner.join();
        }
        EXPECT_GT(drives.load(), 0);
        EXPECT_GT(joins.load(), 0);
        for (long h : members) EXPECT_EQ(ZOLP_GroupRemove(group, h), 0);
        EXPECT_EQ(StepFrom(group, from + 15, 1), from + 15 + 40);
        EXPECT_EQ(ZOLP_GroupDestroy(group), 1);
    }
}

// A handle belongs to one group at most, also when two threads add it to two groups at the
// same moment: exactly one of the adds takes it, and only that group lists it.
TEST_F(GroupLifetime, TwoGroupsRacingForOneHandleDoNotBothTakeIt) {
    const long h = Playing(OpenBlock(0));
    const long a = ZOLP_GroupCreate();
    const long b = ZOLP_GroupCreate();
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::atomic<int> ready{0};
        ZOLP_BOOL took[2] = {0, 0};
        auto add = [&](int i, long group) {
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            took[i] = ZOLP_GroupAdd(group, h);
        };
        std::thread first(add, 0, a), second(add, 1, b);
        first.join();
        second.join();
        ASSERT_EQ(took[0] + took[1], 1);
        // The group that took it lets it go; the other never had it.
        EXPECT_EQ(ZOLP_GroupRemove(a, h), took[0]);
        EXPECT_EQ(ZOLP_GroupRemove(b, h), took[1]);
    }
    EXPECT_EQ(ZOLP_GroupDestroy(a), 1);
    EXPECT_EQ(ZOLP_GroupDestroy(b), 1);
    EXPECT_EQ(ZOLP_CloseFile(h), 1);
}

// Group times far outside any file, with a block file as member: set, stepped both ways and
// played at the slowest and fastest speed. Times beyond the files' 32-bit clock (either way)
// saturate there; times inside it stay as they are. The sanitizer build checks that nothing
// overflows on the way.
TEST_F(GroupLifetime, GroupTimesSaturateAtTheEndsOfTheClock) {
    const long group = ZOLP_GroupCreate();
    const long h = Playing(OpenBlock(0));
    ASSERT_EQ(ZOLP_GroupAdd(group, h), 1);
    const long long first = BlockStartMs(0);
    const long long last = first + (kFrames - 1) * kFrameMs;
    constexpr long long kMax = kGroupLimitMs;
    struct Case {
        long long set;
        long long time;     // ZOLP_GroupGetTime after the move
        long long forward;  // after a step forward from it
        long long back;     // after a step back from it
    };
    const Case cases[] = {
        {LLONG_MAX, kMax, kMax, last},
        {LLONG_MAX - 1, kMax, kMax, last},
        {kMax + 1, kMax, kMax, last},
        {kMax, kMax, kMax, last},
        {LLONG_MIN, -kMax, first, -kMax},
        {LLONG_MIN + 1, -kMax, first, -kMax},
        {-kMax, -kMax, first, -kMax},
        {-1000, -1000, first, -1040},
        {first + 1015, first + 1015, first + 1040, first + 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("group time " + std::to_string(c.set));
        ASSERT_EQ(ZOLP_GroupSetTime(group, c.set), 1);
        EXPECT_EQ(ZOLP_GroupGetTime(group), c.time);
        if (c.time > last) {
            // Past the file's end the member shows its last picture.
            EXPECT_TRUE(zolp_test::wait_until([&] { return ZOLP_GetPlayTimeMs(h) == last; }, 5000))
                << ZOLP_GetPlayTimeMs(h);
        }
        EXPECT_EQ(StepFrom(group, c.set, 1), c.forward);
        EXPECT_EQ(StepFrom(group, c.set, -1), c.back);
    }
    // Running from either end at the slowest and the fastest speed.
    for (int level : {-4, 4}) {
        SCOPED_TRACE("speed level " + std::to_string(level));
        ASSERT_EQ(ZOLP_GroupSetSpeed(group, level), 1);
        ASSERT_EQ(ZOLP_GroupSetTime(group, LLONG_MAX), 1);
        ASSERT_EQ(ZOLP_GroupPlay(group), 1);
        sleep_ms(30);
        EXPECT_EQ(ZOLP_GroupGetTime(group), kMax);
        EXPECT_EQ(ZOLP_GroupStep(group, 1), 1);
        EXPECT_EQ(ZOLP_GroupGetTime(group), kMax);
        ASSERT_EQ(ZOLP_GroupSetTime(group, LLONG_MIN), 1);
        ASSERT_EQ(ZOLP_GroupPlay(group), 1);
        sleep_ms(30);
        ASSERT_EQ(ZOLP_GroupPause(group), 1);
        const long long t = ZOLP_GroupGetTime(group);
        EXPECT_GE(t, -kMax);
        EXPECT_LT(t, -kMax + 60000);
    }
    EXPECT_EQ(ZOLP_GroupGetSpeed(group), 4);
    EXPECT_EQ(ZOLP_GroupDestroy(group), 1);
    EXPECT_EQ(ZOLP_CloseFile(h), 1);
}

// A media file member follows group times at either end of the clock (past its end it shows
// its last picture) without overflow.
TEST_F(GroupLifetime, AMediaFileFollowsGroupTimesAtTheEndsOfTheClock) {
    if (!zolp_test::have_ffmpeg_encoder("libx264"))
        GTEST_SKIP() << "the ffmpeg tool with libx264 is needed";
    const std::string path = dir_.file("camera.nvm");
    zolp_test::MediaFixture fixture;
    fixture.audio.clear();
    fixture.width = 176;
    fixture.height = 144;
    fixture.seconds = 1.0;
    ASSERT_TRUE(zolp_test::make_media_file(path, fixture));
    const long h = ZOLP_OpenFile(path.c_str(), nullptr, nullptr);
    ASSERT_NE(h, 0);
    surfaces_.push_back(ZOLP_CreateMemorySurface(176, 144));
    ASSERT_EQ(ZOLP_Play(h, surfaces_.back()), 1);
    const long group = ZOLP_GroupCreate();
    ASSERT_EQ(ZOLP_GroupAdd(group, h), 1);  // placed at group time 0
    for (long long set : {LLONG_MAX, LLONG_MIN, LLONG_MAX - 1, LLONG_MIN + 1}) {
        SCOPED_TRACE("group time " + std::to_string(set));
        ASSERT_EQ(ZOLP_GroupSetTime(group, set), 1);
        const long long want = set > 0 ? kGroupLimitMs : -kGroupLimitMs;
        EXPECT_EQ(ZOLP_GroupGetTime(group), want);
        for (int direction : {1, -1}) {
            EXPECT_EQ(ZOLP_GroupStep(group, direction), 1);
            const long long t = ZOLP_GroupGetTime(group);
            EXPECT_GE(t, -kGroupLimitMs);
            EXPECT_LE(t, kGroupLimitMs);
        }
        ASSERT_EQ(ZOLP_GroupSetTime(group, set), 1);
        ASSERT_EQ(ZOLP_GroupPlay(group), 1);
        sleep_ms(30);
        ASSERT_EQ(ZOLP_GroupPause(group), 1);
    }
    ASSERT_EQ(ZOLP_GroupSetTime(group, LLONG_MAX), 1);
    EXPECT_TRUE(zolp_test::wait_until([&] { return ZOLP_GetPlayTimeMs(h) >= 900; }, 5000))
        << ZOLP_GetPlayTimeMs(h);
    EXPECT_LE(ZOLP_GetPlayTimeMs(h), 1000);
    EXPECT_EQ(ZOLP_GroupDestroy(group), 1);
    EXPECT_EQ(ZOLP_CloseFile(h), 1);
}

// An exact seek of a recording or block file to a time no file can hold is refused (0) and
// leaves the player where it was; a seek inside the file still lands.
TEST_F(GroupLifetime, ExactSeeksToExtremeTimesAreRefused) {
    struct Kind {
        const char* what;
        long handle;
        long long first;
    };
    const long block = Playing(OpenBlock(0));
    const long recording = Playing(OpenRecording());
    const Kind kinds[] = {
        {"block file", block, BlockStartMs(0)},
        {"recording", recording, static_cast<long long>(ZOLP_GetStartTime(recording)) * 1000},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        const long long inside = k.first + 1000;
        ASSERT_EQ(ZOLP_SetPlayTimeMs(k.handle, inside), 1);
        ASSERT_TRUE(
            zolp_test::wait_until([&] { return ZOLP_GetPlayTimeMs(k.handle) == inside; }, 5000))
            << ZOLP_GetPlayTimeMs(k.handle);
        for (long long ms : {LLONG_MAX, LLONG_MIN, LLONG_MAX - 1, LLONG_MIN + 1, -1LL,
                             kGroupLimitMs, -kGroupLimitMs}) {
            SCOPED_TRACE("seek to " + std::to_string(ms));
            EXPECT_EQ(ZOLP_SetPlayTimeMs(k.handle, ms), 0);
            EXPECT_EQ(ZOLP_GetPlayTimeMs(k.handle), inside);
        }
        ASSERT_EQ(ZOLP_SetPlayTimeMs(k.handle, inside + kFrameMs), 1);
        EXPECT_TRUE(zolp_test::wait_until(
            [&] { return ZOLP_GetPlayTimeMs(k.handle) == inside + kFrameMs; }, 5000))
            << ZOLP_GetPlayTimeMs(k.handle);
    }
    EXPECT_EQ(ZOLP_CloseFile(block), 1);
    EXPECT_EQ(ZOLP_CloseFile(recording), 1);
}

}  // namespace
