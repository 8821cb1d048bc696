// The group clock on an injected clock: members of different start times and picture rates,
// deciding picture by picture as their video loops do, stay within one picture interval of the
// group's time over a simulated 10 minutes at every speed, through pauses, moves and rate
// changes; a member without footage yet waits, and one that cannot keep up still shows.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "playsdk/clock/group_clock.h"
#include "support/step_clock.h"

namespace {

using zolp_test::StepClock;

// A member as its video loop sees it: pictures `interval` ms apart from `start`, each decided
// in turn (a dropped one gives way to the next at once).
struct Member {
    double start;
    double interval;
    double next;  // the picture the loop holds
    double shown = -1;
    double shown_at = -1e9;
    int drops = 0;

    Member(double s, double i) : start(s), interval(i), next(s) {}
    void Move(double group_ms) {
        // The picture held is dropped; what the window shows stays until a new one.
        shown = -1;
        // As a reposition does: the picture at or before the time (or the first).
        next = group_ms <= start ? start
                                 : start + std::floor((group_ms - start) / interval) * interval;
    }
    void Pass(const GroupClock& clock, double now) {
        for (;;) {
            switch (clock.Decide(now, next, interval, now - shown_at)) {
                case GroupClock::Decision::kWait:
                    return;
                case GroupClock::Decision::kDrop:
                    ++drops;
                    next += interval;
                    break;
                case GroupClock::Decision::kShow:
                    shown = next;
                    shown_at = now;
                    next += interval;
                    break;
            }
        }
    }
};

TEST(GroupClock, MembersStayWithinOneIntervalOverTenMinutesAtEverySpeed) {
    for (int level = -4; level <= 4; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        auto fake = std::make_shared<StepClock>();
        GroupClock clock(fake);
        const double t0 = 1700000000000.0;
        // Four cameras: 25, 30 (whole-ms intervals of 33) and 15 pictures a second, one
        // starting 20 s after the others.
        std::vector<Member> members = {{t0, 40}, {t0 + 1370, 40}, {t0 + 250, 33}, {t0 + 20000, 66}};
        clock.SetTime(t0 + 2000);
        for (Member& m : members) m.Move(t0 + 2000);
        clock.SetRate(std::ldexp(1.0, level));
        clock.SetPaused(false);
        double worst = 0;
        const double step = 5;  // a video loop wakes at least this often
        for (double wall = 0; wall < 600000; wall += step) {
            fake->now += step;
            // A pause of 3 s and a move back by 1.5 s half-way, as a user does.
            if (wall == 300000) clock.SetPaused(true);
            if (wall == 303000) {
                const double at = clock.Time() - 1500;
                clock.SetTime(at);
                for (Member& m : members) m.Move(at);
                clock.SetPaused(false);
            }
            const double group = clock.Time();
            for (Member& m : members) {
                m.Pass(clock, fake->now);
                if (m.shown < 0) continue;
                // The picture on show is the group's: never ahead, never a whole interval
                // behind (plus what the group runs on between two wake-ups).
                const double behind = group - m.shown;
                ASSERT_GE(behind, 0);
                const double allowed = m.interval + step * clock.Rate();
                ASSERT_LT(behind, allowed) << "at " << wall;
                worst = std::max(worst, behind - step * clock.Rate());
            }
        }
        EXPECT_LT(worst, 66);
        // The late camera joined when its footage began.
        EXPECT_GE(members[3].shown, members[3].start);
        // Dropping happens only where pictures come faster than the loop wakes.
        if (level <= 0) {
            EXPECT_EQ(members[0].drops, 0);
        }
    }
}

TEST(GroupClock, PauseRateAndDueTimes) {
    auto fake = std::make_shared<StepClock>();
    GroupClock clock(fake);
    clock.SetTime(5000);
    EXPECT_TRUE(clock.Paused());
    fake->now += 1000;
    EXPECT_EQ(clock.Time(), 5000);  // paused: time stands
    EXPECT_EQ(clock.Decide(fake->now, 4000, 40, 0), GroupClock::Decision::kWait);
    // A member catching up with the paused group: up to the picture for its time, no further.
    EXPECT_EQ(clock.DecideHeld(4900, 40, 0), GroupClock::Decision::kDrop);
    EXPECT_EQ(clock.DecideHeld(4980, 40, 0), GroupClock::Decision::kShow);
    EXPECT_EQ(clock.DecideHeld(5000, 40, 0), GroupClock::Decision::kShow);
    EXPECT_EQ(clock.DecideHeld(5040, 40, 0), GroupClock::Decision::kWait);
    clock.SetPaused(false);
    EXPECT_EQ(clock.DecideHeld(4980, 40, 0), GroupClock::Decision::kWait);  // it runs
    clock.SetRate(2);
    EXPECT_DOUBLE_EQ(clock.DueAt(5100), fake->now + 50);
    fake->now += 50;
    EXPECT_DOUBLE_EQ(clock.Time(), 5100);
    EXPECT_EQ(clock.Decide(fake->now, 5100, 40, 0), GroupClock::Decision::kShow);
    EXPECT_EQ(clock.Decide(fake->now, 5060, 40, 0), GroupClock::Decision::kDrop);
    // A member that has shown nothing for a while shows its late picture.
    EXPECT_EQ(clock.Decide(fake->now, 5060, 40, GroupClock::kMaxDropSpanMs),
              GroupClock::Decision::kShow);
    clock.SetRate(0);  // refused
    EXPECT_EQ(clock.Rate(), 2);
}

}  // namespace
