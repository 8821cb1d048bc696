/*
 * Answers what media second it is and puts threads to sleep until a given one comes. NowLocked
 * picks the source, the followed group or clock_, always under mutex_. Pause, scale, hold and
 * group changes first fix the time shown with Rebase, so that the old rate or source counts only
 * up to that moment, then alter the state and notify cv_. Sleepers in WaitUntil and WaitWhileHeld
 * work everything out afresh after each wake.
 */
#include "playsdk/media/media_clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/clock.h"

MediaClock::MediaClock() {
    clock_.ResetTo(0.0, zolp::monotonic_ms());
}

// The clock's own pause outranks the group: while paused it reads clock_. Rebase must therefore
// run before paused_ or group_ changes, while this still picks the old source.
double MediaClock::NowLocked(double now) const {
    if (!paused_ && group_) return (group_->Time() - group_start_ms_) / 1000.0;
    return clock_.PositionAt(now);
}

void MediaClock::Rebase(double now) {
    clock_.ResetTo(NowLocked(now), now);
}

double MediaClock::Now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return NowLocked(zolp::monotonic_ms());
}

void MediaClock::Set(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_.ResetTo(seconds, zolp::monotonic_ms());
    cv_.notify_all();
}

void MediaClock::SetPaused(bool paused) {
    std::lock_guard<std::mutex> lock(mutex_);
    const double now = zolp::monotonic_ms();
    Rebase(now);
    paused_ = paused;
    StopOrRun(now);
    cv_.notify_all();
}

void MediaClock::SetScale(double scale) {
    std::lock_guard<std::mutex> lock(mutex_);
    const double now = zolp::monotonic_ms();
    Rebase(now);
    clock_.SetRate(scale, now);
    cv_.notify_all();
}

void MediaClock::Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    const double now = zolp::monotonic_ms();
    Rebase(now);
    held_ = true;
    StopOrRun(now);
    cv_.notify_all();
}

void MediaClock::Release(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    const double now = zolp::monotonic_ms();
    held_ = false;
    // In a group the picture shown does not move the time.
    if (!group_) clock_.ResetTo(seconds, now);
    StopOrRun(now);
    cv_.notify_all();
}

bool MediaClock::IsHeld() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

void MediaClock::Anchor(double seconds, double tolerance) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (paused_ || held_ || clock_.Rate() != 1.0 || group_) return;
    const double now = zolp::monotonic_ms();
    // With the default tolerance, a clock at 10.000 ignores sound at 10.003 but jumps to sound at
    // 10.020.
    if (std::fabs(NowLocked(now) - seconds) < tolerance) return;
    clock_.ResetTo(seconds, now);
    cv_.notify_all();
}

bool MediaClock::WaitUntil(double seconds, const std::function<bool()>& abort,
                           const std::function<void()>& idle) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // abort runs with mutex_ held, which is not recursive, so it must not call back into this
        // clock.
        if (abort()) return false;
        double now = NowLocked(zolp::monotonic_ms());
        if (now >= seconds) return true;
        // A clock that stands still moves only by a change, which wakes this wait; one that
        // runs is waited on until the time comes. Only the idle work looks at its window on
        // a period of its own.
        double wait_ms = idle ? kIdleCheckMs : -1.0;
        // A seek hold does not stop a group's time, so held_ counts only without one.
        const bool running = group_ ? !paused_ && !group_->Paused() : !paused_ && !held_;
        const double rate = group_ ? group_->Rate() : clock_.Rate();
        if (running && rate > 0) {
            // Half a second ahead at rate 2 is due in 250 ms; with idle work the wait is then cut
            // to 100 ms.
            const double due_ms = (seconds - now) * 1000.0 / rate;
            wait_ms = wait_ms < 0 ? due_ms : std::min(wait_ms, due_ms);
        }
        // Negative means no deadline. Otherwise the sleep is at least 0.05 ms, so a tiny remainder
        // cannot round down to zero and spin the loop.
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

void MediaClock::Follow(std::shared_ptr<GroupClock> group, double start_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The time shown now is where a paused clock, or one left alone, goes on from.
    const double now = zolp::monotonic_ms();
    Rebase(now);
    group_ = std::move(group);
    group_start_ms_ = start_ms;
    // With start_ms 2000 and the group at 5000, clock_ is set to 3.0 s, which a clock under its
    // own pause then shows.
    if (group_) clock_.ResetTo((group_->Time() - start_ms) / 1000.0, now);
    cv_.notify_all();
}

bool MediaClock::Following() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return group_ != nullptr;
}
