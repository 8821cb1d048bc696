#include "playsdk/clock/group_clock.h"

#include <cmath>

#include "platform/clock.h"

namespace {

class CMonotonicClock : public CPaceClock {
public:
    double Now() override { return zolp::monotonic_ms(); }
    void WaitTick() override { zolp::sleep_ms(1); }
};

}  // namespace

CGroupClock::CGroupClock(std::shared_ptr<CPaceClock> clock)
    : m_clock(clock ? std::move(clock) : std::make_shared<CMonotonicClock>()) {
    const double now = m_clock->Now();
    m_time.ResetTo(0, now);
    m_time.SetPaused(true, now);
}

int64_t CGroupClock::TimeMs() {
    return static_cast<int64_t>(std::floor(Time()));
}

double CGroupClock::TimeAt(double now) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_time.PositionAt(now);
}

void CGroupClock::SetTime(double group_ms) {
    const double now = m_clock->Now();
    std::lock_guard<std::mutex> lock(m_lock);
    m_time.ResetTo(group_ms, now);
}

void CGroupClock::SetPaused(bool paused) {
    const double now = m_clock->Now();
    std::lock_guard<std::mutex> lock(m_lock);
    if (paused == m_time.Paused()) return;
    m_time.SetPaused(paused, now);
}

bool CGroupClock::Paused() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_time.Paused();
}

void CGroupClock::SetRate(double rate) {
    if (!(rate > 0)) return;
    const double now = m_clock->Now();
    std::lock_guard<std::mutex> lock(m_lock);
    m_time.SetRate(rate, now);
}

double CGroupClock::Rate() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_time.Rate();
}

double CGroupClock::DueAt(double picture_ms) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_time.ReadingAt(picture_ms);
}

CGroupClock::Decision CGroupClock::Decide(double now, double picture_ms, double interval_ms,
                                          double since_shown_ms) const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_time.Paused()) return Decision::kWait;
    return DecideAt(m_time.PositionAt(now), picture_ms, interval_ms, since_shown_ms);
}

CGroupClock::Decision CGroupClock::DecideHeld(double picture_ms, double interval_ms,
                                              double since_shown_ms) const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_time.Paused()) return Decision::kWait;
    // A paused clock stands at the same time at every reading.
    return DecideAt(m_time.PositionAt(0), picture_ms, interval_ms, since_shown_ms);
}
CGroupClock::Decision CGroupClock::DecideAt(double group_ms, double picture_ms, double interval_ms,
                                            double since_shown_ms) {
    if (picture_ms > group_ms) return Decision::kWait;
    if (group_ms - picture_ms >= interval_ms && since_shown_ms < kMaxDropSpanMs)
        return Decision::kDrop;
    return Decision::kShow;
}
