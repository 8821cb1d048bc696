/*
 * Wraps std::chrono; both clocks read steady_clock, so changing the system time does not move
 * them, and the 32-bit count wraps after about 49.7 days.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace zolp {

void sleep_ms(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

double monotonic_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

uint32_t tick_count() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace zolp
