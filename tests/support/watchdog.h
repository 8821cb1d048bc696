// Ends the process when a step does not finish in time: a hang shows as a failure with the
// step's name instead of a test that never returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zolp_test {

class Watchdog {
public:
    Watchdog(const char* what, int seconds) : what_(what) {
        thread_ = std::thread([this, seconds] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (!done_.load()) {
                if (std::chrono::steady_clock::now() > until) {
                    std::fprintf(stderr, "hung: %s\n", what_);
                    std::abort();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~Watchdog() {
        done_ = true;
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    const char* what_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace zolp_test
