#include "platform/tick_clock.h"

#include <atomic>

#include "platform/periodic_timer.h"
#include "platform/sync.h"

namespace zolp {
namespace {
std::atomic<Handle> g_tick_event{nullptr};
std::atomic<uint32_t> g_tick_timer{0};

// Runs on the timer's thread every millisecond; touches only the tick event.
void on_tick() {
    set_event(g_tick_event.load());
}
}  // namespace

bool tick_clock_start() {
    g_tick_event.store(create_event(false, true));
    g_tick_timer.store(timer_start(1, on_tick));
    return true;
}

void tick_clock_stop() {
    uint32_t timer = g_tick_timer.exchange(0);
    if (timer != 0) timer_kill(timer);
    Handle event = g_tick_event.exchange(nullptr);
    if (event != nullptr) close_handle(event);
}

Handle tick_event() {
    return g_tick_event.load();
}
uint32_t tick_timer_id() {
    return g_tick_timer.load();
}

}  // namespace zolp
