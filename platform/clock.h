// Sleeping and the clocks the players pace themselves by.
#pragma once

#include <cstdint>

namespace zolp {

void sleep_ms(uint32_t ms);
// Monotonic time in milliseconds, with sub-millisecond resolution.
double monotonic_ms();
// Milliseconds since an arbitrary start, wrapping at 2^32 like a 32-bit tick count.
uint32_t tick_count();

}  // namespace zolp
