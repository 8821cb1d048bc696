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
        if (d < -1 || d > 1) rate = count - 1;
        count = 0;
        second_start = time;
    }
}

void Schedule::Paused() {
    if (pause_start_ == 0) {
        pause_start_ = clock_.Now();
        pause_end_ = 0;
    }
}

void Schedule::Resumed() {
    if (pause_end_ == 0 && pause_start_ != 0) {
        pause_end_ = clock_.Now();
        base_ += pause_end_ - pause_start_;
        pause_start_ = pause_end_ = 0;
    }
}

void Schedule::StepBegan() {
    if (step_start_ == 0) {
        saved_base_ = base_;
        step_start_ = clock_.Now();
        step_end_ = 0;
    }
}

void Schedule::StepEnded() {
    if (step_end_ == 0 && step_start_ != 0) {
        step_end_ = clock_.Now();
        base_ = saved_base_ + step_end_ - step_start_;
        step_start_ = step_end_ = 0;
    }
}

bool Schedule::Due(int interval_ms, bool stepping) {
    const double reading = clock_.Now();
    if (start_ == 0) start_ = reading;
    const double now = reading - start_;
    if (base_ == 0) base_ = now;
    double lateness = 0;
    if (!stepping) {
        if (now - base_ < interval_ms) return false;
        lateness = now - base_ - interval_ms;
    }
    base_ = now - lateness;
    return true;
}

}  // namespace zolp::pace
