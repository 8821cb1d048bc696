// The media-file player's one clock: media time in seconds from the file's start.
//
// It is a play clock in seconds on the system's monotonic clock, at the player's scale; while sound
// plays at normal speed the audio thread re-anchors it to the time of the sound the device has just
// finished, so pictures follow the sound. It stands still while paused and while a seek is held
// (until the picture at the target is shown). Every call takes the clock's lock; WaitUntil sleeps
// on its condition, which every change and Wake() interrupt, and on nothing else: whoever changes
// what a waiter's abort test reads wakes the clock. Used by the control thread (Set, pause, scale,
// hold), the video and audio threads (Now, WaitUntil) and the sound device's thread (Anchor).
//
// In a group (Follow) media time is the group's time less the file's place in it: the group's
// pause and rate move it, and the clock's own start, seek hold, scale and anchor no longer do.
// Its own pause still holds it, at the time the last Set gave. The group's clock lock is taken
// under this clock's lock, never the other way round.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "playsdk/clock/group_clock.h"
#include "playsdk/clock/play_clock.h"

class MediaClock {
public:
    MediaClock();

    double Now() const;
    // Jumps to `seconds`; the clock keeps its pause, hold and scale.
    void Set(double seconds);
    void SetPaused(bool paused);
    void SetScale(double scale);
    // Holds the clock (seek in progress); Release restarts it at `seconds`.
    void Hold();
    void Release(double seconds);
    bool IsHeld() const;
    // The sound finished up to `seconds` just now: follow it unless stopped or away from
    // normal speed. Corrections below `tolerance` seconds are ignored (no jitter).
    void Anchor(double seconds, double tolerance = 0.005);
    // How often a wait with idle work runs it while the time has not come.
    static constexpr double kIdleCheckMs = 100.0;
    // Waits until the clock reaches `seconds`, or `abort` answers true (checked at every wake:
    // every change of the clock and Wake(), so whatever `abort` looks at is followed by a
    // Wake()). True when the time has come. `idle`, when given, runs at each wake, and at
    // least every kIdleCheckMs, without the clock's lock (the video thread redraws a resized
    // window there).
    bool WaitUntil(double seconds, const std::function<bool()>& abort,
                   const std::function<void()>& idle = {});
    // Waits while the clock is held (Release ends it), or until `abort` answers true (checked
    // at every change and Wake()); false for the abort.
    bool WaitWhileHeld(const std::function<bool()>& abort);
    void Wake();
    // Follows `group`: media time is (group time - start_ms) / 1000 from now on. Null leaves
    // the group; the clock goes on by itself from the time it shows.
    void Follow(std::shared_ptr<GroupClock> group, double start_ms);
    bool Following() const;

private:
    // Media time at the monotonic reading `now`.
    double NowLocked(double now) const;
    // The time shown at `now` becomes where the clock goes on from.
    void Rebase(double now);
    // The clock's own time stands still while paused or held.
    void StopOrRun(double now) { clock_.SetPaused(paused_ || held_, now); }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    PlayClock clock_{1000.0};  // media seconds on monotonic ms; its rate is the scale
    bool paused_ = false;
    bool held_ = false;
    std::shared_ptr<GroupClock> group_;  // the group followed, if any
    double group_start_ms_ = 0.0;        // group time of media time 0
};
