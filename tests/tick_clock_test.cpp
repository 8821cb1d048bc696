// The module tick clock that paces the video threads: its timer runs only while some thread
// waits on it; and the periodic timer it runs on.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/periodic_timer.h"
#include "platform/sync.h"
#include "platform/tick_clock.h"
#include "support/descriptors.h"

namespace {

// The thread sanitizer starts a thread of its own at a time of its choosing: the process's
// thread count says nothing there.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadsCountable = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadsCountable = false;
#else
constexpr bool kThreadsCountable = true;
#endif
#else
constexpr bool kThreadsCountable = true;
#endif

size_t RunningThreads() {
    return zolp_test::entries_of("/proc/self/task");
}

// Waits up to `limit_ms` for the timer to have stopped itself.
bool TimerStopsWithin(double limit_ms) {
    double t0 = zolp::monotonic_ms();
    while (zolp::tick_timer_id() != 0) {
        if (zolp::monotonic_ms() - t0 > limit_ms) return false;
        zolp::sleep_ms(5);
    }
    return true;
}

TEST(TickClock, RunsNoTimerWhileNobodyWaits) {
    size_t threads = RunningThreads();
    ASSERT_TRUE(zolp::tick_clock_start());
    EXPECT_NE(zolp::tick_event(), nullptr);
    zolp::sleep_ms(50);
    EXPECT_EQ(zolp::tick_timer_id(), 0u);
    if (kThreadsCountable) {
        EXPECT_EQ(RunningThreads(), threads);
    }
    zolp::tick_clock_stop();
}

TEST(TickClock, AWaiterGetsATickAboutEveryMillisecondThenTheTimerStops) {
    size_t threads = RunningThreads();
    ASSERT_TRUE(zolp::tick_clock_start());
    EXPECT_EQ(zolp::tick_wait(0), zolp::kWaitObject0);  // created signalled
    int ticks = 0;
    double t0 = zolp::monotonic_ms();
    while (zolp::monotonic_ms() - t0 < 200) {
        if (zolp::tick_wait(5) == zolp::kWaitObject0) ++ticks;
        EXPECT_NE(zolp::tick_timer_id(), 0u);
    }
    // About 200 on an idle machine; the bound only rules out a stopped or runaway clock.
    EXPECT_GT(ticks, 40);
    EXPECT_LE(ticks, 260);
    // With nobody waiting the timer stops itself after its idle ticks, and its thread ends.
    EXPECT_TRUE(TimerStopsWithin(zolp::kTickIdleTicks * 20.0));
    if (kThreadsCountable) {
        double t1 = zolp::monotonic_ms();
        while (RunningThreads() != threads && zolp::monotonic_ms() - t1 < 2000) zolp::sleep_ms(5);
        EXPECT_EQ(RunningThreads(), threads);
    }
    // A later waiter starts it again.
    ticks = 0;
    for (int i = 0; i < 20; ++i)
        if (zolp::tick_wait(50) == zolp::kWaitObject0) ++ticks;
    EXPECT_EQ(ticks, 20);
    zolp::tick_clock_stop();
    EXPECT_EQ(zolp::tick_event(), nullptr);
    EXPECT_EQ(zolp::tick_timer_id(), 0u);
    zolp::tick_clock_stop();  // stopping twice is harmless
}

TEST(TickClock, WaitsFailAtOnceWhenTheClockIsNotArmed) {
    zolp::tick_clock_stop();
    double t0 = zolp::monotonic_ms();
    EXPECT_EQ(zolp::tick_wait(500), zolp::kWaitFailed);
    EXPECT_LT(zolp::monotonic_ms() - t0, 250);
    EXPECT_EQ(zolp::tick_timer_id(), 0u);
}

TEST(TickClock, AWaiterLeavesOnceTheClockIsStopped) {
    ASSERT_TRUE(zolp::tick_clock_start());
    EXPECT_EQ(zolp::tick_wait(0), zolp::kWaitObject0);
    std::atomic<bool> done{false};
    zolp::Handle waiter = zolp::create_thread(
        [&] {
            for (int i = 0; i < 1000 && zolp::tick_wait(1000) != zolp::kWaitFailed; ++i) {
            }
            done = true;
            return 0u;
        },
        nullptr);
    ASSERT_NE(waiter, nullptr);
    zolp::sleep_ms(30);
    zolp::tick_clock_stop();
    EXPECT_EQ(zolp::wait_for(waiter, 3000), zolp::kWaitObject0);
    EXPECT_TRUE(done.load());
    zolp::close_handle(waiter);
}

// A timer killed from its own callback stops and frees itself (the sanitizer build's leak
// check sees a timer that is not freed).
TEST(PeriodicTimer, KilledFromItsOwnCallbackStopsAndFreesItself) {
    static std::atomic<uint32_t> id{0};
    static std::atomic<int> calls{0};
    zolp::Handle called = zolp::create_event(true, false);
    id = zolp::timer_start(1, [called] {
        while (id.load() == 0) zolp::sleep_ms(1);  // the id is stored once timer_start returns
        ++calls;
        zolp::timer_kill(id.load());
        zolp::set_event(called);
    });
    ASSERT_NE(id.load(), 0u);
    EXPECT_EQ(zolp::wait_for(called, 2000), zolp::kWaitObject0);
    zolp::sleep_ms(30);
    EXPECT_EQ(calls.load(), 1);
    zolp::timer_kill(id.load());  // already gone: ignored
    zolp::close_handle(called);
}

}  // namespace
