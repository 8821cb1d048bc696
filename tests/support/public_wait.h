// For the tests of the public interface (api_*_test.cpp), which link only the shared library:
// a play callback that counts pictures, and polling with the standard clock.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace zolp_test {

// What the play callback has seen: the number of pictures, the first and last time value and
// the handle of the last call.
struct Pictures {
    std::atomic<int> count{0};
    std::atomic<unsigned long> first{0};
    std::atomic<unsigned long> last{0};
    std::atomic<long> handle{0};
    static void Callback(long handle, unsigned long value, void* user) {
        auto* self = static_cast<Pictures*>(user);
        self->handle = handle;
        self->last = value;
        if (self->count.fetch_add(1) == 0) self->first = value;
    }
};

// Polls `done` every 5 ms for up to `timeout_ms`; false when it never came true.
inline bool wait_until_true(const std::function<bool()>& done, int timeout_ms = 15000) {
    auto t0 = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(timeout_ms))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Milliseconds that `fn` takes.
inline double elapsed_ms(const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace zolp_test
