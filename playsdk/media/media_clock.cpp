#include "playsdk/media/media_clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/clock.h"

MediaClock::MediaClock() : base_wall_(zolp::monotonic_ms()) {}

double MediaClock::NowLocked() const {
    if (paused_) return base_media_;
    if (group_) return (group_->Time() - group_start_ms_) / 1000.0;
    if (held_) return base_media_;
    return base_media_ + (zolp::monotonic_ms() - base_wall_) / 1000.0 * scale_;
}

void MediaClock::Rebase() {
    base_media_ = NowLocked();
    base_wall_ = zolp::monotonic_ms();
}

double MediaClock::Now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return NowLocked();
}

void MediaClock::Set(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    base_media_ = seconds;
    base_wall_ = zolp::monotonic_ms();
    cv_.notify_all();
}

void MediaClock::SetPaused(bool paused) {
    std::lock_guard<std::mutex> lock(mutex_);
    Rebase();
    paused_ = paused;
    cv_.notify_all();
}

void MediaClock::SetScale(double scale) {
    std::lock_guard<std::mutex> lock(mutex_);
    Rebase();
    scale_ = scale;
    cv_.notify_all();
}

void MediaClock::Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    Rebase();
    held_ = true;
    cv_.notify_all();
}

void MediaClock::Release(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    // In a group the picture shown does not move the time.
    if (!group_) {
        base_media_ = seconds;
        base_wall_ = zolp::monotonic_ms();
    }
    cv_.notify_all();
}

bool MediaClock::IsHeld() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

void MediaClock::Anchor(double seconds, double tolerance) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (paused_ || held_ || scale_ != 1.0 || group_) return;
    if (std::fabs(NowLocked() - seconds) < tolerance) return;
    base_media_ = seconds;
    base_wall_ = zolp::monotonic_ms();
    cv_.notify_all();
}

bool MediaClock::WaitUntil(double seconds, const std::function<bool()>& abort,
                           const std::function<void()>& idle) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (abort()) return false;
        double now = NowLocked();
        if (now >= seconds) return true;
        // A clock that stands still moves only by a change, which wakes this wait; one that
        // runs is waited on until the time comes. Only the idle work looks at its window on
        // a period of its own.
        double wait_ms = idle ? kIdleCheckMs : -1.0;
        const bool running = group_ ? !paused_ && !group_->Paused() : !paused_ && !held_;
        const double rate = group_ ? group_->Rate() : scale_;
        if (running && rate > 0) {
            const double due_ms = (seconds - now) * 1000.0 / rate;
            wait_ms = wait_ms < 0 ? due_ms : std::min(wait_ms, due_ms);
        }
        if (wait_ms < 0)
            cv_.wait(lock);
        else
            cv_.wait_for(lock, std::chrono::microseconds(
                                   static_cast<int64_t>(std::max(wait_ms, 0.05) * 1000.0)));
        if (idle) {
            lock.unlock();
            idle();
            lock.lock();
        }
    }
}

bool MediaClock::WaitWhileHeld(const std::function<bool()>& abort) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (abort()) return false;
        if (!held_) return true;
        cv_.wait(lock);
    }
}

void MediaClock::Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_all();
}

void MediaClock::Follow(std::shared_ptr<CGroupClock> group, double start_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The time shown now is where a paused clock, or one left alone, goes on from.
    base_media_ = NowLocked();
    base_wall_ = zolp::monotonic_ms();
    group_ = std::move(group);
    group_start_ms_ = start_ms;
    if (group_) base_media_ = (group_->Time() - start_ms) / 1000.0;
    cv_.notify_all();
}

bool MediaClock::Following() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return group_ != nullptr;
}
