#include "playsdk/clock/group_clock.h"

#include <cmath>

#include "platform/clock.h"

namespace {

class CMonotonicClock : public CPaceClock {
public:
    double Now() override { return zolp::monotonic_ms(); }
    void WaitTick() override { zolp::sleep_ms(1); }
};

constexpr double kFarAway = 1e300;

}  // namespace

CGroupClock::CGroupClock(std::shared_ptr<CPaceClock> clock)
    : m_clock(clock ? std::move(clock) : std::make_shared<CMonotonicClock>()) {
    m_baseNow = m_clock->Now();
}

double CGroupClock::Saturated(double group_ms) {
    if (!(group_ms > -kLimitMs)) return -kLimitMs;  // not a number too
    return group_ms < kLimitMs ? group_ms : kLimitMs;
}

double CGroupClock::TimeAtLocked(double now) const {
    return m_paused ? m_baseTime : Saturated(m_baseTime + (now - m_baseNow) * m_rate);
}

int64_t CGroupClock::TimeMs() {
    return static_cast<int64_t>(std::floor(Time()));
}

double CGroupClock::TimeAt(double now) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return TimeAtLocked(now);
}

void CGroupClock::SetTime(double group_ms) {
    const double now = m_clock->Now();
    std::lock_guard<std::mutex> lock(m_lock);
    m_baseTime = Saturated(group_ms);
    m_baseNow = now;
}

void CGroupClock::RebaseLocked(double now) {
    m_baseTime = TimeAtLocked(now);
    m_baseNow = now;
}

void CGroupClock::SetPaused(bool paused) {
    const double now = m_clock->Now();
    std::lock_guard<std::mutex> lock(m_lock);
    if (paused == m_paused) return;
    RebaseLocked(now);
    m_paused = paused;
}

bool CGroupClock::Paused() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_paused;
}

void CGroupClock::SetRate(double rate) {
    if (!(rate > 0)) return;
    const double now = m_clock->Now();
    std::lock_guard<std::mutex> lock(m_lock);
    RebaseLocked(now);
    m_rate = rate;
}

double CGroupClock::Rate() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_rate;
}

double CGroupClock::DueAt(double picture_ms) const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_paused) return kFarAway;
    return m_baseNow + (picture_ms - m_baseTime) / m_rate;
}

CGroupClock::Decision CGroupClock::Decide(double now, double picture_ms, double interval_ms,
                                          double since_shown_ms) const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_paused) return Decision::kWait;
    return DecideAt(TimeAtLocked(now), picture_ms, interval_ms, since_shown_ms);
}

CGroupClock::Decision CGroupClock::DecideHeld(double picture_ms, double interval_ms,
                                              double since_shown_ms) const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_paused) return Decision::kWait;
    return DecideAt(m_baseTime, picture_ms, interval_ms, since_shown_ms);
}

CGroupClock::Decision CGroupClock::DecideAt(double group_ms, double picture_ms, double interval_ms,
                                            double since_shown_ms) {
    if (picture_ms > group_ms) return Decision::kWait;
    if (group_ms - picture_ms >= interval_ms && since_shown_ms < kMaxDropSpanMs)
        return Decision::kDrop;
    return Decision::kShow;
}
