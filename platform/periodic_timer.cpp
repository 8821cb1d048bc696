/*
 * Runs each timer as a heap object with its own thread, kept in a global map under its id. g_mutex
 * guards the map and the id counter, and the timer's own mutex guards its two flags. timer_kill
 * takes the object out of the map, sets stop, then wakes and joins the thread.
 */
#include "platform/periodic_timer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace zolp {
namespace {

struct Timer {
    std::mutex mutex;
    std::condition_variable cond;
    bool stop = false;
    bool orphaned = false;  // killed from its own callback: the thread frees the timer
    std::thread thread;
};

std::mutex g_mutex;
std::map<uint32_t, std::unique_ptr<Timer>>& timers() {
    // Never destroyed: destroying a thread that is still joinable at exit would end the process
    // through std::terminate.
    static auto* m = new std::map<uint32_t, std::unique_ptr<Timer>>;
    return *m;
}
uint32_t g_next_id = 1;

}  // namespace

uint32_t timer_start(uint32_t period_ms, std::function<void()> callback) {
    if (period_ms == 0 || !callback) return 0;
    auto timer = std::make_unique<Timer>();
    Timer* t = timer.get();
    try {
        t->thread = std::thread([t, period_ms, callback = std::move(callback)] {
            using clock = std::chrono::steady_clock;
            auto next = clock::now() + std::chrono::milliseconds(period_ms);
            std::unique_lock<std::mutex> lock(t->mutex);
            while (!t->stop) {
                if (t->cond.wait_until(lock, next, [t] { return t->stop; })) break;
                // The callback may kill its own timer, which takes this mutex.
                lock.unlock();
                callback();
                lock.lock();
                // Counting from the due time avoids drift. With a period of 100, a callback
                // running from 100 to 350 makes 200 the next due time; it is raised to 350, and
                // 450 follows.
                next += std::chrono::milliseconds(period_ms);
                auto now = clock::now();
                if (next < now) next = now;  // a late tick is not made up for with a burst
            }
            bool orphaned = t->orphaned;
            lock.unlock();
            if (orphaned) delete t;
        });
    } catch (const std::system_error&) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    uint32_t id = g_next_id++;
    // 0 means failure to callers, so a wrapped counter skips it.
    if (g_next_id == 0) g_next_id = 1;
    timers().emplace(id, std::move(timer));
    return id;
}

void timer_kill(uint32_t id) {
    std::unique_ptr<Timer> timer;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = timers().find(id);
        if (it == timers().end()) return;
        timer = std::move(it->second);
        timers().erase(it);
    }
    if (timer->thread.get_id() == std::this_thread::get_id()) {
        // Killed from its own callback: the thread still needs its state to leave the loop,
        // and frees it once it has.
        timer->thread.detach();
        std::lock_guard<std::mutex> lock(timer->mutex);
        timer->stop = true;
        timer->orphaned = true;
        (void)timer.release();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(timer->mutex);
        timer->stop = true;
    }
    timer->cond.notify_all();
    // Joined without g_mutex held, so a callback still running can start or kill other timers.
    timer->thread.join();
}

}  // namespace zolp
