/*
 * Waiters sleep on a condition variable until the generation counter differs from their mark; a
 * deadline is first turned into a remaining timeout.
 */
#include "platform/wakeup.h"

#include <chrono>

#include "platform/clock.h"

namespace zolp {

bool Wakeup::wait_until(uint64_t since, double deadline_ms) {
    return wait_for(since, deadline_ms - monotonic_ms());
}

bool Wakeup::wait_for(uint64_t since, double timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The negated test also catches NaN: with no time left, the call only reports whether a
    // notification has come.
    if (generation_ != since || !(timeout_ms > 0)) return generation_ != since;
    const auto timeout = std::chrono::duration<double, std::milli>(timeout_ms);
    return cond_.wait_for(lock, std::chrono::duration_cast<std::chrono::microseconds>(timeout),
                          [&] { return generation_ != since; });
}

void Wakeup::wait(uint64_t since) {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [&] { return generation_ != since; });
}

}  // namespace zolp
