#include "platform/tick_clock.h"

#include <mutex>

#include "platform/periodic_timer.h"
#include "platform/sync.h"

namespace zolp {
namespace {

// All under g_mutex. The timer thread takes it once per tick; waiters once on entry and exit.
std::mutex g_mutex;
Handle g_tick_event = nullptr;
uint32_t g_tick_timer = 0;
int g_waiters = 0;
int g_idle_ticks = 0;

// Runs on the timer's thread every millisecond: sets the tick event, and after
// kTickIdleTicks ticks with nobody waiting stops its own timer.
void on_tick() {
    uint32_t self = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_tick_event != nullptr) set_event(g_tick_event);
        if (g_waiters > 0) {
            g_idle_ticks = 0;
        } else if (++g_idle_ticks >= kTickIdleTicks) {
            self = g_tick_timer;
            g_tick_timer = 0;
        }
    }
    if (self != 0) timer_kill(self);  // from its own callback: the thread leaves after this
}

}  // namespace

bool tick_clock_start() {
    Handle event = create_event(false, true);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_tick_event != nullptr) close_handle(g_tick_event);
    g_tick_event = event;
    g_idle_ticks = 0;
    return true;
}

void tick_clock_stop() {
    uint32_t timer = 0;
    Handle event = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        timer = g_tick_timer;
        g_tick_timer = 0;
        event = g_tick_event;
        g_tick_event = nullptr;
    }
    // Outside the lock: the timer's callback may be waiting for it.
    if (timer != 0) timer_kill(timer);
    if (event != nullptr) close_handle(event);
}

uint32_t tick_wait(uint32_t timeout_ms) {
    Handle event = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_tick_event == nullptr) return kWaitFailed;
        event = g_tick_event;
        ++g_waiters;
        g_idle_ticks = 0;
        if (g_tick_timer == 0) g_tick_timer = timer_start(1, on_tick);
    }
    // A stop that closes the event meanwhile ends this wait as failed.
    uint32_t result = wait_for(event, timeout_ms);
    std::lock_guard<std::mutex> lock(g_mutex);
    --g_waiters;
    return result;
}

Handle tick_event() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_tick_event;
}
uint32_t tick_timer_id() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_tick_timer;
}

}  // namespace zolp
