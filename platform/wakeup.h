// A wake-up signal between threads: waiters sleep until a deadline or until another thread
// says something changed, whichever comes first.
//
// mark() before looking at the state a wait is about; wait_until/wait_for return at once when
// notify() was called since that mark, so a notification between the look and the wait is
// never lost. Any thread may notify; every waiter wakes. Waits are bounded by their deadline,
// so a waiter also notices flags it polls within that time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zolp {

class Wakeup {
public:
    uint64_t mark() {
        std::lock_guard<std::mutex> lock(mutex_);
        return generation_;
    }
    void notify() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++generation_;
        }
        cond_.notify_all();
    }
    // `deadline_ms` on the clock of monotonic_ms(); true when notified since `since`.
    bool wait_until(uint64_t since, double deadline_ms);
    bool wait_for(uint64_t since, double timeout_ms);
    // Until notified since `since`, however long that takes.
    void wait(uint64_t since);

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    uint64_t generation_ = 0;
};

}  // namespace zolp
