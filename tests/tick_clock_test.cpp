// The module tick clock that paces the video threads.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/tick_clock.h"

namespace {

TEST(TickClock, SetsItsAutoResetEventAboutEveryMillisecond) {
    ASSERT_TRUE(zolp::tick_clock_start());
    zolp::Handle tick = zolp::tick_event();
    ASSERT_NE(tick, nullptr);
    EXPECT_NE(zolp::tick_timer_id(), 0u);
    EXPECT_EQ(zolp::wait_for(tick, 0), zolp::kWaitObject0);  // created signalled
    int ticks = 0;
    double t0 = zolp::monotonic_ms();
    while (zolp::monotonic_ms() - t0 < 200) {
        if (zolp::wait_for(tick, 5) == zolp::kWaitObject0) ++ticks;
    }
    // About 200 on an idle machine; the bound only rules out a stopped or runaway clock.
    EXPECT_GT(ticks, 40);
    EXPECT_LE(ticks, 260);
    zolp::tick_clock_stop();
    EXPECT_EQ(zolp::tick_event(), nullptr);
    EXPECT_EQ(zolp::tick_timer_id(), 0u);
    EXPECT_EQ(zolp::wait_for(tick, 0), zolp::kWaitFailed);
    zolp::tick_clock_stop();  // stopping twice is harmless
}

}  // namespace
