// The video loop's schedule on a clock of the test's own: pictures one interval apart, a late
// loop that catches up on the same grid, pauses and single steps that move the schedule on by
// their length.
#include <gtest/gtest.h>

#include <vector>

#include "playsdk/clock/pacing.h"
#include "support/step_clock.h"

namespace {

using zolp::pace::Schedule;
using zolp_test::StepClock;

// The clock readings, 1 ms apart, at which pictures `interval` apart fall due until `until`.
std::vector<double> due_times(Schedule& s, StepClock& clock, int interval, double until) {
    std::vector<double> due;
    while (clock.now < until) {
        if (s.Due(interval, false))
            due.push_back(clock.now);
        else
            clock.WaitTick();
    }
    return due;
}

TEST(Schedule, PicturesOneIntervalApart) {
    StepClock clock;
    Schedule s(clock);
    std::vector<double> due = due_times(s, clock, 40, 1400);
    ASSERT_GE(due.size(), 9u);
    EXPECT_LE(due.front() - 1000, 41);  // the first picture waits one interval
    for (size_t i = 1; i < due.size(); ++i) EXPECT_EQ(due[i] - due[i - 1], 40) << i;
}

TEST(Schedule, ALateLoopCatchesUpOnTheSameGrid) {
    StepClock clock;
    Schedule s(clock);
    const double grid = due_times(s, clock, 40, 1200).back();
    clock.now = grid + 100;  // the loop was held up for two and a half intervals
    EXPECT_TRUE(s.Due(40, false)) << "due at once";
    std::vector<double> due = due_times(s, clock, 40, grid + 300);
    ASSERT_GE(due.size(), 3u);
    EXPECT_EQ(due[0], grid + 100) << "the one due at grid + 80 is shown at once too";
    EXPECT_EQ(due[1], grid + 120) << "then the grid again: the delay pushed nothing back";
    for (size_t i = 1; i < due.size(); ++i)
        EXPECT_EQ(static_cast<int>(due[i] - grid) % 40, 0) << due[i];
}

TEST(Schedule, APauseMovesTheScheduleOnByItsLength) {
    StepClock clock;
    Schedule s(clock);
    const double last = due_times(s, clock, 40, 1200).back();
    clock.now = last + 10;
    for (int i = 0; i < 3; ++i) s.Paused();  // only the first pass of a pause counts
    clock.now = last + 510;
    s.Resumed();
    s.Resumed();
    EXPECT_FALSE(s.Due(40, false));
    std::vector<double> due = due_times(s, clock, 40, last + 700);
    ASSERT_FALSE(due.empty());
    EXPECT_EQ(due.front(), last + 540);
}

TEST(Schedule, StepsAreDueAtOnceAndTheirTimeDoesNotCount) {
    StepClock clock;
    Schedule s(clock);
    const double last = due_times(s, clock, 40, 1200).back();
    clock.now = last + 10;
    s.StepBegan();
    EXPECT_TRUE(s.Due(40, true)) << "a step shows its picture at once";
    clock.now = last + 200;
    s.StepBegan();
    EXPECT_TRUE(s.Due(40, true));
    clock.now = last + 310;
    s.StepEnded();
    std::vector<double> due = due_times(s, clock, 40, last + 500);
    ASSERT_FALSE(due.empty());
    // Playing goes on from where it stood when stepping began, 300 ms of steps later.
    EXPECT_EQ(due.front(), last + 340);
}

// A pause that comes before the first picture after a start or a reposition (a move while
// paused shows its picture and starts the schedule again) leaves that picture one interval
// after the resume: the pause does not count as time the loop fell behind.
TEST(Schedule, APauseBeforeTheFirstPictureOfAStartLeavesItOneIntervalAfterTheResume) {
    struct Case {
        const char* what;
        double played_until;  // how long the loop played before; 0: it had not started
    };
    const Case cases[] = {
        {"a reposition while paused after ten seconds of play", 11000},
        {"a pause before the first picture", 0},
    };
    for (const Case& c : cases) {
        StepClock clock;
        Schedule s(clock);
        if (c.played_until > 0) {
            due_times(s, clock, 40, c.played_until);
            s.Restart();  // the sought picture was shown
        }
        clock.now += 10;
        s.Paused();
        clock.now += 500;
        s.Paused();
        const double resume = clock.now;
        s.Resumed();
        std::vector<double> due = due_times(s, clock, 40, resume + 200);
        ASSERT_GE(due.size(), 3u) << c.what;
        EXPECT_GE(due.front(), resume + 40) << c.what << ": no picture before one interval";
        EXPECT_LE(due.front(), resume + 41) << c.what;
        for (size_t i = 1; i < due.size(); ++i) EXPECT_EQ(due[i] - due[i - 1], 40) << c.what;
    }
}

}  // namespace
