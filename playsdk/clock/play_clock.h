// PlayClock: the time controller every player's time runs on. Play time (its position) goes on
// from where it was last set, at its rate, against the readings of a monotonic clock in ms that
// the caller passes in; it stands still while paused. Positions count in units of a fixed
// number of ms (1 for ms, 1000 for seconds), and may be held within ±limit.
//
// A plain value: it reads no clock and takes no lock, so its owner calls it under its own lock
// with one reading per change (GroupClock, MediaClock, the video loop's Schedule).
#pragma once

#include <limits>

class PlayClock {
public:
    // The reading returned for a position a paused clock, or one that does not run forward,
    // never reaches.
    static constexpr double kNever = 1e300;
    static constexpr double kNoLimit = std::numeric_limits<double>::infinity();

    // Starts running at position 0 from the reading 0, at rate 1.
    explicit PlayClock(double ms_per_unit = 1.0, double limit = kNoLimit)
        : ms_per_unit_(ms_per_unit), limit_(limit) {}

    // The position at the reading `now`.
    double PositionAt(double now) const {
        if (paused_) return position_;
        return Limited(position_ + (now - reading_) / ms_per_unit_ * rate_);
    }
    // The reading at which the clock reaches `position`; kNever while paused or not running
    // forward.
    double ReadingAt(double position) const {
        if (paused_ || !(rate_ > 0)) return kNever;
        return reading_ + (position - position_) / rate_ * ms_per_unit_;
    }
    // Goes on from `position` at the reading `now` (held within the limit); keeps pause and
    // rate.
    void ResetTo(double position, double now) {
        position_ = Limited(position);
        reading_ = now;
    }
    // Stops or starts the clock at the reading `now`: the position stays where it stands.
    void SetPaused(bool paused, double now) {
        Rebase(now);
        paused_ = paused;
    }
    bool Paused() const { return paused_; }
    // Play units per unit of readings (1 normal, 2 twice as fast), from the reading `now` on.
    void SetRate(double rate, double now) {
        Rebase(now);
        rate_ = rate;
    }
    double Rate() const { return rate_; }

private:
    double Limited(double position) const {
        if (limit_ == kNoLimit) return position;
        if (!(position > -limit_)) return -limit_;  // not a number too
        return position < limit_ ? position : limit_;
    }
    void Rebase(double now) { ResetTo(PositionAt(now), now); }

    double ms_per_unit_;
    double limit_;
    double position_ = 0;  // at reading_
    double reading_ = 0;
    double rate_ = 1;
    bool paused_ = false;
};
