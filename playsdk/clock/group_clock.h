// GroupClock: the one clock that the members of a group of players follow. Group time is in
// ms on the members' picture clock (ms since 1970 on the files' clock); it stands still while
// paused and otherwise runs at the group's rate against a pace clock (a play clock over the
// pace clock's readings). It saturates at
// ±kLimitMs (the files' 32-bit clock of seconds, in ms, either way): a time set beyond, or one
// that runs past it, stays there, so every reading converts to a whole ms without overflow.
//
// The group's calls (a caller's thread, under the group's lock) set time, pause and rate; the
// members' video loops ask, for the picture each holds, whether it is due, late or to wait for.
// Every call takes the clock's own lock, which is taken last: nothing is called under it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "playsdk/clock/pacing.h"
#include "playsdk/clock/play_clock.h"

class GroupClock {
public:
    enum class Decision { kWait, kShow, kDrop };
    // A member that has shown nothing for this long shows a late picture rather than drop it,
    // so a member that cannot keep up still shows pictures.
    static constexpr double kMaxDropSpanMs = 200;
    // Group time stays within ±kLimitMs.
    static constexpr double kLimitMs = 4294967296000.0;

    // A null clock reads the platform's monotonic clock.
    explicit GroupClock(std::shared_ptr<PaceClock> clock = nullptr);

    double Now() { return clock_->Now(); }
    // Group time at the pace clock's reading `now`.
    double TimeAt(double now) const;
    double Time() { return TimeAt(Now()); }
    // Group time now, in whole ms (rounded down).
    int64_t TimeMs();
    // Moves group time to `group_ms`, saturated at ±kLimitMs.
    void SetTime(double group_ms);
    void SetPaused(bool paused);
    bool Paused() const;
    // The group's rate (1 normal, 2 twice as fast, 0.5 half as fast); ignored unless > 0.
    void SetRate(double rate);
    double Rate() const;
    // The pace clock's reading at which group time reaches `picture_ms`; a reading far in the
    // future while paused.
    double DueAt(double picture_ms) const;
    // For a member's picture of `picture_ms` shown for `interval_ms` of group time, at the
    // reading `now`, `since_shown_ms` after the member's last picture: wait while the group has
    // not reached it, drop it when the next picture is already due (unless the member has shown
    // nothing for kMaxDropSpanMs), show it otherwise.
    Decision Decide(double now, double picture_ms, double interval_ms, double since_shown_ms) const;
    // The same choice against the time a paused group stands at, for a member that catches up
    // with it after the pause (the group may stop just after a picture fell due); kWait also
    // while the group runs.
    Decision DecideHeld(double picture_ms, double interval_ms, double since_shown_ms) const;

private:
    static Decision DecideAt(double group_ms, double picture_ms, double interval_ms,
                             double since_shown_ms);

    std::shared_ptr<PaceClock> clock_;
    mutable std::mutex lock_;
    PlayClock time_{1.0, kLimitMs};  // group time in ms, on clock_'s readings
};
