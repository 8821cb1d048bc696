// The wake-up between threads: a notification is never lost between a look and a wait, a wait
// without one lasts its time-out, and every waiter wakes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/wakeup.h"

namespace {

TEST(Wakeup, NotificationSinceTheMarkEndsTheWaitAtOnce) {
    zolp::Wakeup wake;
    const uint64_t mark = wake.mark();
    wake.notify();  // between the look and the wait
    const double t0 = zolp::monotonic_ms();
    EXPECT_TRUE(wake.wait_for(mark, 5000));
    EXPECT_TRUE(wake.wait_until(mark, zolp::monotonic_ms() + 5000));
    EXPECT_LT(zolp::monotonic_ms() - t0, 1000);
}

TEST(Wakeup, WithoutANotificationTheWaitLastsItsTimeOut) {
    zolp::Wakeup wake;
    const uint64_t mark = wake.mark();
    const double t0 = zolp::monotonic_ms();
    EXPECT_FALSE(wake.wait_for(mark, 30));
    const double waited = zolp::monotonic_ms() - t0;
    EXPECT_GE(waited, 29.0);
    EXPECT_LT(waited, 2000);
    EXPECT_FALSE(wake.wait_until(mark, zolp::monotonic_ms() - 1));  // a deadline gone by
}

TEST(Wakeup, EveryWaiterWakes) {
    zolp::Wakeup wake;
    const uint64_t mark = wake.mark();
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (wake.wait_for(mark, 10000)) ++woken;
        });
    zolp::sleep_ms(20);
    wake.notify();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 3);
}

}  // namespace
