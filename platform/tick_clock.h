// The module tick clock: an auto-reset event set once per millisecond by a periodic timer.
// Video threads wait on it (with a 1 ms time-out of their own) before presenting a picture.
// Started and stopped only by the module's start-up and shutdown hooks (and by tests).
#pragma once

#include <cstdint>

#include "platform/win_types.h"

namespace zolp {

// Creates the tick event (auto-reset, initially signalled), then the 1 ms timer. Always true;
// a part that cannot be made stays null/0 and the waiters pace themselves on their time-outs.
bool tick_clock_start();
// Kills the timer (when running) and closes the event (when open).
void tick_clock_stop();

Handle tick_event();
uint32_t tick_timer_id();

}  // namespace zolp
