#include "playsdk/media/media_clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/clock.h"

MediaClock::MediaClock() : m_dBaseWall(zolp::monotonic_ms()) {}

double MediaClock::NowLocked() const {
    if (m_bPaused) return m_dBaseMedia;
    if (m_pGroup) return (m_pGroup->Time() - m_dGroupStartMs) / 1000.0;
    if (m_bHeld) return m_dBaseMedia;
    return m_dBaseMedia + (zolp::monotonic_ms() - m_dBaseWall) / 1000.0 * m_dScale;
}

void MediaClock::Rebase() {
    m_dBaseMedia = NowLocked();
    m_dBaseWall = zolp::monotonic_ms();
}

double MediaClock::Now() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return NowLocked();
}

void MediaClock::Set(double seconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dBaseMedia = seconds;
    m_dBaseWall = zolp::monotonic_ms();
    m_cv.notify_all();
}

void MediaClock::SetPaused(bool paused) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Rebase();
    m_bPaused = paused;
    m_cv.notify_all();
}

void MediaClock::SetScale(double scale) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Rebase();
    m_dScale = scale;
    m_cv.notify_all();
}

void MediaClock::Hold() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Rebase();
    m_bHeld = true;
    m_cv.notify_all();
}

void MediaClock::Release(double seconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bHeld = false;
    // In a group the picture shown does not move the time.
    if (!m_pGroup) {
        m_dBaseMedia = seconds;
        m_dBaseWall = zolp::monotonic_ms();
    }
    m_cv.notify_all();
}

bool MediaClock::IsHeld() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bHeld;
}

void MediaClock::Anchor(double seconds, double tolerance) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bPaused || m_bHeld || m_dScale != 1.0 || m_pGroup) return;
    if (std::fabs(NowLocked() - seconds) < tolerance) return;
    m_dBaseMedia = seconds;
    m_dBaseWall = zolp::monotonic_ms();
    m_cv.notify_all();
}

bool MediaClock::WaitUntil(double seconds, const std::function<bool()>& abort,
                           const std::function<void()>& idle) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (abort()) return false;
        double now = NowLocked();
        if (now >= seconds) return true;
        // A clock that stands still moves only by a change, which wakes this wait; one that
        // runs is waited on until the time comes. Only the idle work looks at its window on
        // a period of its own.
        double wait_ms = idle ? kIdleCheckMs : -1.0;
        const bool running = m_pGroup ? !m_bPaused && !m_pGroup->Paused() : !m_bPaused && !m_bHeld;
        const double rate = m_pGroup ? m_pGroup->Rate() : m_dScale;
        if (running && rate > 0) {
            const double due_ms = (seconds - now) * 1000.0 / rate;
            wait_ms = wait_ms < 0 ? due_ms : std::min(wait_ms, due_ms);
        }
        if (wait_ms < 0)
            m_cv.wait(lock);
        else
            m_cv.wait_for(lock, std::chrono::microseconds(
                                    static_cast<int64_t>(std::max(wait_ms, 0.05) * 1000.0)));
        if (idle) {
            lock.unlock();
            idle();
            lock.lock();
        }
    }
}

bool MediaClock::WaitWhileHeld(const std::function<bool()>& abort) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (abort()) return false;
        if (!m_bHeld) return true;
        m_cv.wait(lock);
    }
}

void MediaClock::Wake() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cv.notify_all();
}

void MediaClock::Follow(std::shared_ptr<CGroupClock> group, double start_ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The time shown now is where a paused clock, or one left alone, goes on from.
    m_dBaseMedia = NowLocked();
    m_dBaseWall = zolp::monotonic_ms();
    m_pGroup = std::move(group);
    m_dGroupStartMs = start_ms;
    if (m_pGroup) m_dBaseMedia = (m_pGroup->Time() - start_ms) / 1000.0;
    m_cv.notify_all();
}

bool MediaClock::Following() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pGroup != nullptr;
}
