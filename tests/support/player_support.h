// Shared by the player tests: the module tick clock for the whole test program, and a play
// callback that records the time of every picture shown.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "platform/clock.h"
#include "platform/tick_clock.h"

namespace zolp_test {

// The library starts the tick clock when it is loaded; programs that link the player directly
// start it here.
class TickClockEnvironment : public ::testing::Environment {
public:
    void SetUp() override { zolp::tick_clock_start(); }
    void TearDown() override { zolp::tick_clock_stop(); }
};

// The times of the pictures shown, in order; `expected_handle` (when not 0) is checked on each.
struct Shown {
    explicit Shown(long expected_handle = 0) : expected(expected_handle) {}
    static void Callback(long handle, unsigned long value, void* user) {
        auto* self = static_cast<Shown*>(user);
        if (self->expected != 0) {
            EXPECT_EQ(handle, self->expected);
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        self->times.push_back(value);
    }
    // As an event callback: notes the time of each picture a handle of the compressed path
    // reports as shown (that path calls no play callback); other events are not noted.
    static void PictureEvent(long handle, int event, long value, const char*, void* user) {
        if (event == ZOLP_EVENT_PICTURE_SHOWN)
            Callback(handle, static_cast<unsigned long>(value), user);
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return times.size();
    }
    std::vector<unsigned long> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return times;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        times.clear();
    }

    long expected;
    std::mutex mutex;
    std::vector<unsigned long> times;
};

// Polls `done` every 2 ms for up to `timeout_ms`; its last answer. On the standard clock, so
// tests of the shared library can use it too.
inline bool wait_until(const std::function<bool()>& done, double timeout_ms = 15000) {
    const auto t0 = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count() > timeout_ms)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits until `value` has stayed the same for `quiet_ms` (for pictures still on their way to
// settle), for up to `timeout_ms`; whether it settled.
inline bool wait_quiet(const std::function<long()>& value, double quiet_ms,
                       double timeout_ms = 15000) {
    using ms = std::chrono::duration<double, std::milli>;
    const auto t0 = std::chrono::steady_clock::now();
    long last = value();
    auto since = t0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto now = std::chrono::steady_clock::now();
        const long v = value();
        if (v != last) {
            last = v;
            since = now;
        } else if (ms(now - since).count() >= quiet_ms) {
            return true;
        }
        if (ms(now - t0).count() > timeout_ms) return false;
    }
}

}  // namespace zolp_test
