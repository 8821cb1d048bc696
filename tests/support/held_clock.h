// A clock for a video loop in a test: the platform's, or one the test moves by hand; the loop
// can be held inside its next reading or its next wait for a picture until the test lets it go.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"
#include "platform/wakeup.h"
#include "playsdk/clock/pacing.h"

namespace zolp_test {

class HeldClock : public PaceClock {
public:
    enum class At { kReading, kWait };
    explicit HeldClock(bool by_hand = false) : by_hand_(by_hand) {}

    double Now() override {
        HoldIf(At::kReading);
        return by_hand_ ? now_.load() : zolp::monotonic_ms();
    }
    void Advance(double ms) { now_.store(now_.load() + ms); }
    void WaitTick() override { zolp::sleep_ms(1); }
    void WaitUntil(double due, zolp::Wakeup& wake, uint64_t mark) override {
        if (HoldIf(At::kWait)) return;
        // By hand the due time means nothing to the platform's clock: a short look again.
        wake.wait_until(
            mark, by_hand_ ? zolp::monotonic_ms() + 5 : std::min(due, zolp::monotonic_ms() + 20));
    }
    void HoldNext(At at) {
        std::lock_guard<std::mutex> lock(m_);
        armed_ = true;
        at_ = at;
    }
    bool WaitHeld(int timeout_ms) {
        std::unique_lock<std::mutex> lock(m_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return held_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_);
        armed_ = false;
        held_ = false;
        changed_.notify_all();
    }

private:
    bool HoldIf(At at) {
        std::unique_lock<std::mutex> lock(m_);
        if (!armed_ || at_ != at) return false;
        armed_ = false;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        return true;
    }

    const bool by_hand_;
    std::atomic<double> now_{1000};
    std::mutex m_;
    std::condition_variable changed_;
    bool armed_ = false;
    At at_ = At::kReading;
    bool held_ = false;
};

}  // namespace zolp_test
