// Periodic timers: a callback run every `period_ms` on the timer's own thread.
#pragma once

#include <cstdint>
#include <functional>

namespace zolp {

// Starts a timer; returns its non-zero id, or 0 if it could not be started.
uint32_t timer_start(uint32_t period_ms, std::function<void()> callback);
// Stops the timer and waits until its callback is no longer running. Unknown ids are ignored.
void timer_kill(uint32_t id);

}  // namespace zolp
