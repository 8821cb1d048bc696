// The play clock as a time controller, on readings of the test's own: the position runs at the
// rate from where it was set, stands still while paused, converts back to the reading it is
// reached at, counts in ms or in seconds, and stays within its limit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "playsdk/clock/play_clock.h"

namespace {

enum class Op { kReset, kPause, kResume, kRate, kLook };

struct Step {
    double reading;
    Op op;
    double value;     // the position to reset to, or the rate
    double position;  // expected at this reading, after the step
};

struct Script {
    const char* what;
    double ms_per_unit;
    double limit;
    std::vector<Step> steps;
};

TEST(PlayClock, RatePauseAndResetAgainstTheReadings) {
    const double inf = PlayClock::kNoLimit;
    const Script scripts[] = {
        {"ms at rate 1, a pause, twice as fast, a reset while paused",
         1,
         inf,
         {{100, Op::kReset, 5000, 5000},
          {350, Op::kLook, 0, 5250},
          {400, Op::kPause, 0, 5300},
          {900, Op::kLook, 0, 5300},
          {1000, Op::kResume, 0, 5300},
          {1100, Op::kRate, 2, 5400},
          {1200, Op::kLook, 0, 5600},
          {1300, Op::kPause, 0, 5800},
          {1400, Op::kReset, 100, 100},
          {2000, Op::kLook, 0, 100},
          {2000, Op::kResume, 0, 100},
          {2050, Op::kLook, 0, 200}}},
        {"seconds at half speed",
         1000,
         inf,
         {{0, Op::kReset, 10, 10},
          {0, Op::kRate, 0.5, 10},
          {2000, Op::kLook, 0, 11},
          {2000, Op::kRate, 1, 11},
          {3500, Op::kLook, 0, 12.5}}},
        {"a limit holds a running clock and a reset beyond it",
         1,
         1000,
         {{0, Op::kReset, 900, 900},
          {50, Op::kLook, 0, 950},
          {500, Op::kLook, 0, 1000},
          {600, Op::kReset, -5000, -1000},
          {700, Op::kLook, 0, -900},
          {800, Op::kReset, std::nan(""), -1000}}},
    };
    for (const Script& s : scripts) {
        PlayClock clock(s.ms_per_unit, s.limit);
        for (size_t i = 0; i < s.steps.size(); ++i) {
            const Step& step = s.steps[i];
            switch (step.op) {
                case Op::kReset:
                    clock.ResetTo(step.value, step.reading);
                    break;
                case Op::kPause:
                    clock.SetPaused(true, step.reading);
                    break;
                case Op::kResume:
                    clock.SetPaused(false, step.reading);
                    break;
                case Op::kRate:
                    clock.SetRate(step.value, step.reading);
                    break;
                case Op::kLook:
                    break;
            }
            EXPECT_DOUBLE_EQ(clock.PositionAt(step.reading), step.position)
                << s.what << ", step " << i;
            if (clock.Paused()) {
                EXPECT_EQ(clock.ReadingAt(step.position + 1), PlayClock::kNever)
                    << s.what << ", step " << i << ": a paused clock reaches nothing";
            } else if (std::fabs(step.position) < s.limit) {
                // Position and reading convert both ways while the clock runs.
                const double later = step.position + 40 / s.ms_per_unit;
                EXPECT_DOUBLE_EQ(clock.PositionAt(clock.ReadingAt(later)), later)
                    << s.what << ", step " << i;
                EXPECT_DOUBLE_EQ(clock.ReadingAt(step.position), step.reading)
                    << s.what << ", step " << i;
            }
        }
    }
}

TEST(PlayClock, AClockThatDoesNotRunForwardReachesNothing) {
    PlayClock clock;
    clock.ResetTo(10, 0);
    clock.SetRate(0, 0);
    EXPECT_EQ(clock.PositionAt(500), 10);
    EXPECT_EQ(clock.ReadingAt(20), PlayClock::kNever);
}

}  // namespace
