// Events, semaphores, waits and the lock classes built on them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/sync.h"
#include "playsdk/support/vmt.h"

namespace {

using namespace zolp;

// Checks the platform's handle functions first, then the CSW lock classes. Events, threads and
// semaphores are all waited for through wait_for, and most checks use a zero timeout to read a
// state without blocking. The waits are not passive: a successful one uses up an auto-reset signal
// or a semaphore count, so the order of the expectations matters. CSWSingleLock is tried over both
// a critical section, which has a null handle, and a semaphore, whose handle it shares.
TEST(Sync, EventsFollowTheirResetKind) {
    struct Case {
        bool manual;
        bool initial;
        uint32_t first, second;  // results of two zero-timeout waits without a set between
    };
    const Case cases[] = {
        {false, true, kWaitObject0, kWaitTimeout},  // auto-reset: one waiter per signal
        {true, true, kWaitObject0, kWaitObject0},   // manual-reset: stays set
        {false, false, kWaitTimeout, kWaitTimeout},
        {true, false, kWaitTimeout, kWaitTimeout},
    };
    for (const Case& c : cases) {
        Handle e = create_event(c.manual, c.initial);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(wait_for(e, 0), c.first) << c.manual << c.initial;
        EXPECT_EQ(wait_for(e, 0), c.second) << c.manual << c.initial;
        EXPECT_TRUE(set_event(e));
        // For an auto-reset event this wait takes the signal, so the reset below finds it already
        // clear and must still succeed. A manual-reset event stays set until that reset.
        EXPECT_EQ(wait_for(e, 0), kWaitObject0);
        EXPECT_TRUE(reset_event(e));
        EXPECT_EQ(wait_for(e, 0), kWaitTimeout);
        EXPECT_TRUE(close_handle(e));
    }
}

TEST(Sync, NullClosedAndMadeUpHandlesFailInsteadOfCrashing) {
    Handle e = create_event(true, true);
    ASSERT_TRUE(close_handle(e));
    Handle bogus = reinterpret_cast<Handle>(0x1234);
    for (Handle h : {static_cast<Handle>(nullptr), e, bogus}) {
        EXPECT_EQ(wait_for(h, 0), kWaitFailed);
        // An invalid handle has to be refused before any blocking, or this infinite wait would
        // hang the test.
        EXPECT_EQ(wait_for(h, INFINITE), kWaitFailed);
        EXPECT_FALSE(set_event(h));
        EXPECT_FALSE(release_semaphore(h, 1, nullptr));
        EXPECT_FALSE(close_handle(h));
    }
}

TEST(Sync, WaitTimesOutAfterAboutItsTime) {
    Handle e = create_event(false, false);
    double t0 = monotonic_ms();
    EXPECT_EQ(wait_for(e, 50), kWaitTimeout);
    double waited = monotonic_ms() - t0;
    // The lower bound leaves 1 ms for rounding between clocks; the upper one is wide so that a
    // busy machine still passes.
    EXPECT_GE(waited, 49.0);
    EXPECT_LT(waited, 1000.0);
    close_handle(e);
}

TEST(Sync, SetFromAnotherThreadReleasesAnInfiniteWait) {
    Handle e = create_event(false, false);
    std::thread setter([e] {
        // The pause lets the main thread normally be blocked before the signal comes. If the set
        // comes first, the event stays signalled and the wait still succeeds.
        sleep_ms(20);
        set_event(e);
    });
    EXPECT_EQ(wait_for(e, INFINITE), kWaitObject0);
    setter.join();
    close_handle(e);
}

TEST(Sync, ThreadHandleIsSignalledWhenTheProcedureReturns) {
    std::atomic<bool> go{false};
    uint32_t id = 0;
    Handle t = create_thread(
        [&go] {
            while (!go.load()) sleep_ms(1);
            return 0u;
        },
        &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    // The procedure cannot return before `go` is set, so a timeout here shows that a running
    // thread leaves its handle unsignalled.
    EXPECT_EQ(wait_for(t, 20), kWaitTimeout);
    go = true;
    EXPECT_EQ(wait_for(t, 5000), kWaitObject0);
    EXPECT_EQ(wait_for(t, 0), kWaitObject0);  // stays signalled for every waiter
    EXPECT_TRUE(close_handle(t));
}

TEST(Sync, ThreadHandleMayBeClosedWhileTheThreadRuns) {
    std::atomic<bool> done{false};
    Handle t = create_thread(
        [&done] {
            sleep_ms(30);
            done = true;
            return 0u;
        },
        nullptr);
    ASSERT_TRUE(close_handle(t));
    // With the handle closed there is nothing to wait on, so the flag is polled for at least 1 s.
    // It is captured by reference and must outlive the thread's write.
    for (int i = 0; i < 500 && !done; ++i) sleep_ms(2);
    EXPECT_TRUE(done);
    sleep_ms(5);  // let the thread drop its state before the test ends
}

TEST(SWLocks, SingleLockOverCriticalSection) {
    CSWCriticalSection cs;
    EXPECT_EQ(cs.m_hObject, nullptr);
    {
        // FALSE leaves the lock untaken at construction; TRUE, used further down, takes it there.
        CSWSingleLock lock(&cs, FALSE);
        EXPECT_EQ(lock.m_hObject, nullptr);
        EXPECT_FALSE(lock.m_bAcquired);
        EXPECT_TRUE(lock.Lock(INFINITE));
        EXPECT_TRUE(lock.m_bAcquired);
        // Re-entrant for the holder.
        EXPECT_TRUE(cs.Lock(INFINITE));
        // Balances the nested Lock, leaving one hold for the destructor of `lock` to give up.
        EXPECT_TRUE(cs.Unlock());
    }
    // The destructor left it: another thread can take it at once.
    std::atomic<bool> taken{false};
    // Because the holder may re-enter, a second Lock on this thread would prove nothing; only
    // another thread can show that the section is free.
    std::thread other([&] {
        CSWSingleLock lock(&cs, TRUE);
        taken = lock.IsLocked() == TRUE;
    });
    other.join();
    EXPECT_TRUE(taken);
}

TEST(SWLocks, CriticalSectionExcludesOtherThreads) {
    CSWCriticalSection cs;
    // A plain int on purpose: increments can only add up to 4 x 10000 if the lock excludes the
    // other threads. Each pass releases it in the destructor.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                CSWSingleLock lock(&cs);
                lock.Lock(INFINITE);
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

TEST(SWLocks, UnlockWithoutHoldingDoesNothingAndSucceeds) {
    CSWCriticalSection cs;
    CSWSingleLock lock(&cs, FALSE);
    EXPECT_TRUE(lock.Unlock());
    EXPECT_TRUE(lock.Lock(INFINITE));
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.m_bAcquired);
    EXPECT_TRUE(lock.Unlock());
}

TEST(SWLocks, SemaphoreTimeoutsAndRelease) {
    // The count starts at 0 with a maximum of 10000. It then goes 0 to 1 by sem.Unlock, to 0 by
    // lock.Lock, to 1 by lock.Unlock and to 0 by sem.Lock, so the last Lock fails.
    CSWSemaphore sem(0, 10000, nullptr, nullptr);
    ASSERT_NE(sem.m_hObject, nullptr);
    CSWSingleLock lock(&sem, FALSE);
    EXPECT_EQ(lock.m_hObject, sem.m_hObject);
    EXPECT_FALSE(lock.Lock(0));
    EXPECT_FALSE(lock.m_bAcquired);
    // Starts at -1 so that the expected 0, the count before the release, can only come from the
    // call.
    LONG previous = -1;
    EXPECT_TRUE(sem.Unlock(1, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_TRUE(lock.Lock(0));
    // Releasing the single lock gives the count back.
    EXPECT_TRUE(lock.Unlock());
    EXPECT_TRUE(sem.Lock(0));
    EXPECT_FALSE(sem.Lock(0));
}

TEST(SWLocks, SemaphoreStopsAtItsMaximum) {
    CSWSemaphore sem(0, 10000, nullptr, nullptr);
    // The loop's bound of 10001 is one above the maximum, so it ends even if the maximum were not
    // enforced, and the count would then be wrong.
    int released = 0;
    while (released < 10001 && sem.Unlock()) ++released;
    EXPECT_EQ(released, 10000);
    EXPECT_FALSE(sem.Unlock());
    int taken = 0;
    while (sem.Lock(0)) ++taken;
    EXPECT_EQ(taken, 10000);
}

TEST(SWLocks, SemaphoreKeepsItsNameAndClosesItsHandle) {
    HANDLE handle = nullptr;
    {
        CSWSemaphore sem(1, 1, "frames", nullptr);
        EXPECT_STREQ(sem.GetName(), "frames");
        // Copies the raw handle without taking ownership, so it can be tried again once the
        // semaphore is destroyed.
        handle = sem;
        EXPECT_EQ(wait_for(handle, 0), kWaitObject0);
    }
    EXPECT_EQ(wait_for(handle, 0), kWaitFailed);
}

TEST(SWLocks, DestroyingAnObjectWithoutHandleClosesNothing) {
    // A second object's handle must survive the destruction of one whose handle is null.
    CSWSemaphore keeper(1, 1, nullptr, nullptr);
    { CSWCriticalSection cs; }
    // The initial count of 1 is still there to take, which needs a handle that is still open.
    EXPECT_TRUE(keeper.Lock(0));
}

}  // namespace
