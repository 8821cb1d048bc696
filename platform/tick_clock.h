// The module tick clock: an auto-reset event set once per millisecond by a periodic timer while
// some thread waits on it. The timer is started by the first wait and stops itself after a
// short spell with nobody waiting, so a process whose players do not wait on ticks runs no
// timer at all. Armed and disarmed only by the module's start-up and shutdown hooks (and by
// tests).
#pragma once

#include <cstdint>

#include "platform/win_types.h"

namespace zolp {

// Ticks set with nobody waiting before the timer stops itself.
constexpr int kTickIdleTicks = 100;

// Creates the tick event (auto-reset, initially signalled) and arms the clock; the 1 ms timer
// starts with the first wait. Always true; an event that cannot be made stays null and the
// waiters pace themselves on their time-outs.
bool tick_clock_start();
// Kills the timer (when running), closes the event (when open) and disarms the clock.
void tick_clock_stop();

// Waits up to `timeout_ms` for the next tick, starting the timer when it is not running:
// kWaitObject0 for a tick, kWaitTimeout, or kWaitFailed when the clock is not armed (at once).
uint32_t tick_wait(uint32_t timeout_ms);

Handle tick_event();
// The running timer's id; 0 while nobody has waited for a while, or the clock is disarmed.
uint32_t tick_timer_id();

}  // namespace zolp
