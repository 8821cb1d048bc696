// Pacing of the decoder-renderers' video loops: the clock they pace themselves by, the frame
// interval of a speed level, the measured unit rate, and the schedule of one video loop.
//
// A Schedule belongs to one video loop and is used on that loop's thread only; the helpers are
// pure and may be called from any thread.
#pragma once

#include <cstdint>

#include "platform/wakeup.h"
#include "playsdk/clock/play_clock.h"

// What the video loop paces itself by: a monotonic clock in ms and a wait until a picture is
// due. The default reads the platform's monotonic clock and sleeps until the due time or until
// `wake` is notified since `mark` (a control call or a new unit), at most 20 ms at a time;
// tests put in a clock of their own, whose WaitTick stands for about one tick.
class PaceClock {
public:
    virtual ~PaceClock() = default;
    virtual double Now() = 0;
    virtual void WaitTick() = 0;
    virtual void WaitUntil(double due, zolp::Wakeup& wake, uint64_t mark) {
        (void)due;
        (void)wake;
        (void)mark;
        WaitTick();
    }
};

namespace zolp::pace {

// The frame interval in whole ms for a header frame rate (0 counts as 25), a speed level and
// the measured rate; 0 for a level outside -4..4.
int frame_interval(int rate, int speed, int measured_rate);

// Units per second as measured from the units' time fields.
struct MeasuredRate {
    int rate = 25;
    int count = 0;
    uint32_t second_start = 0;
    void add_unit(uint32_t time, int header_rate);
};

// When the video loop's next picture is due, on the loop's clock. Each picture is due one
// interval after the one before was due, so a loop that fell behind shows the next pictures
// without waiting until it has caught up. Schedule time is a play clock over the loop's clock
// readings, from the first reading on, that stands still while the loop is paused: a pause
// moves the schedule on by its length. Single steps move it on by their length from where it
// stood when stepping began. The loop tells it on every pass whether it is paused or stepping.
class Schedule {
public:
    explicit Schedule(PaceClock& clock) : clock_(clock) {}

    // Every pass while paused; the first notes when the pause began.
    void Paused();
    // Every pass while not paused; the first after a pause moves the schedule on by it.
    void Resumed();
    // Every pass of a step, before its event is waited for; the first notes when stepping
    // began.
    void StepBegan();
    // Every pass while not stepping; the first after steps moves the schedule on by them.
    void StepEnded();
    // Whether a picture `interval_ms` after the last one is due now (a step's picture is due
    // at once); when it is, the schedule moves on to it.
    bool Due(int interval_ms, bool stepping);
    // Starts the schedule again from now: the next picture is due one interval later (after
    // a reposition showed its picture), also when a pause comes first.
    void Restart() { base_ = 0; }
    // The clock reading at which a picture `interval_ms` after the last one falls due (after
    // a Due that said not yet).
    double DueAt(int interval_ms) const { return time_.ReadingAt(base_ + interval_ms); }

private:
    // Schedule time at the clock reading `reading`; the first reading starts it at 0.
    double TimeAt(double reading);

    PaceClock& clock_;
    PlayClock time_;  // schedule time in ms on clock_'s readings
    bool started_ = false;
    double base_ = 0;  // schedule time the last picture was due; 0 stands for "not yet"
    bool stepping_ = false;
    double step_start_ = 0;  // schedule time stepping began
    double saved_base_ = 0;  // base_ when stepping began
};

}  // namespace zolp::pace
