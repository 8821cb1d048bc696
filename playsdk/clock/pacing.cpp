/*
 * Works out picture intervals and the unit rate, and decides when the next picture is due. Due
 * measures schedule time against base_; a pause freezes that time and the end of stepping moves
 * base_ on, so neither counts as lateness.
 */
#include "playsdk/clock/pacing.h"

namespace zolp::pace {

int frame_interval(int rate, int speed, int measured_rate) {
    if (rate <= 0) rate = 25;
    int b = 1000 / rate;
    switch (speed) {
        case -4:
            return b * 16;
        case -3:
            return b * 8;
        case -2:
            return b * 4;
        case -1:
            return b * 2;
        case 0:
            return b;
        case 1:
            return b / 2;
        case 2:
            return b / 4;
        case 3:
            // With rate 25 and 30 measured, 30000 / 200 gives 150 ms.
            return (measured_rate * 1000) / (rate * 8);
        case 4:
            return (measured_rate * 1000) / (rate * 16);
        default:
            return 0;
    }
}

void MeasuredRate::add_unit(uint32_t time, int header_rate) {
    if (second_start == 0) {
        second_start = time;
        rate = header_rate;
    }
    ++count;
    if (time - second_start >= 1) {
        int d = count - rate;
        // A count within one of the rate is tolerated: at 25, 26 changes nothing and 31 gives 30.
        if (d < -1 || d > 1) rate = count - 1;
        count = 0;
        second_start = time;
    }
}

double Schedule::TimeAt(double reading) {
    if (!started_) {
        time_.ResetTo(0, reading);
        started_ = true;
    }
    return time_.PositionAt(reading);
}

void Schedule::Paused() {
    if (time_.Paused()) return;
    const double reading = clock_.Now();
    TimeAt(reading);
    time_.SetPaused(true, reading);
}

void Schedule::Resumed() {
    if (time_.Paused()) time_.SetPaused(false, clock_.Now());
}

void Schedule::StepBegan() {
    if (stepping_) return;
    saved_base_ = base_;
    step_start_ = TimeAt(clock_.Now());
    stepping_ = true;
}

void Schedule::StepEnded() {
    if (!stepping_) return;
    // From base_ 400, steps lasting from 430 to 1430 give 1400, so the 30 ms already waited still
    // count.
    base_ = saved_base_ + TimeAt(clock_.Now()) - step_start_;
    stepping_ = false;
}

bool Schedule::Due(int interval_ms, bool stepping) {
    const double now = TimeAt(clock_.Now());
    if (base_ == 0) base_ = now;
    double lateness = 0;
    if (!stepping) {
        if (now - base_ < interval_ms) return false;
        lateness = now - base_ - interval_ms;
    }
    // Lateness is not carried into the schedule: base_ 100, interval 40 and now 150 give 140.
    base_ = now - lateness;
    return true;
}

}  // namespace zolp::pace
