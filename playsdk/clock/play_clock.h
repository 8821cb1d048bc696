// CPlayClock: the time controller every player's time runs on. Play time (its position) goes on
// from where it was last set, at its rate, against the readings of a monotonic clock in ms that
// the caller passes in; it stands still while paused. Positions count in units of a fixed
// number of ms (1 for ms, 1000 for seconds), and may be held within ±limit.
//
// A plain value: it reads no clock and takes no lock, so its owner calls it under its own lock
// with one reading per change (CGroupClock, MediaClock, the video loop's Schedule).
#pragma once

#include <limits>

class CPlayClock {
public:
    // The reading returned for a position a paused clock, or one that does not run forward,
    // never reaches.
    static constexpr double kNever = 1e300;
    static constexpr double kNoLimit = std::numeric_limits<double>::infinity();

    // Starts running at position 0 from the reading 0, at rate 1.
    explicit CPlayClock(double ms_per_unit = 1.0, double limit = kNoLimit)
        : m_msPerUnit(ms_per_unit), m_limit(limit) {}

    // The position at the reading `now`.
    double PositionAt(double now) const {
        if (m_paused) return m_position;
        return Limited(m_position + (now - m_reading) / m_msPerUnit * m_rate);
    }
    // The reading at which the clock reaches `position`; kNever while paused or not running
    // forward.
    double ReadingAt(double position) const {
        if (m_paused || !(m_rate > 0)) return kNever;
        return m_reading + (position - m_position) / m_rate * m_msPerUnit;
    }
    // Goes on from `position` at the reading `now` (held within the limit); keeps pause and
    // rate.
    void ResetTo(double position, double now) {
        m_position = Limited(position);
        m_reading = now;
    }
    // Stops or starts the clock at the reading `now`: the position stays where it stands.
    void SetPaused(bool paused, double now) {
        Rebase(now);
        m_paused = paused;
    }
    bool Paused() const { return m_paused; }
    // Play units per unit of readings (1 normal, 2 twice as fast), from the reading `now` on.
    void SetRate(double rate, double now) {
        Rebase(now);
        m_rate = rate;
    }
    double Rate() const { return m_rate; }

private:
    double Limited(double position) const {
        if (m_limit == kNoLimit) return position;
        if (!(position > -m_limit)) return -m_limit;  // not a number too
        return position < m_limit ? position : m_limit;
    }
    void Rebase(double now) { ResetTo(PositionAt(now), now); }

    double m_msPerUnit;
    double m_limit;
    double m_position = 0;  // at m_reading
    double m_reading = 0;
    double m_rate = 1;
    bool m_paused = false;
};
