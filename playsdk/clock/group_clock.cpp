/*
 * Keeps one group time that can run, pause and change rate, and judges against it whether a
 * picture waits, is shown or is dropped. Setters read the pace clock first and then change time_
 * under lock_, which the queries also take. Decide answers while the time runs and DecideHeld
 * while it is paused; each returns kWait in the other's state.
 */
#include "playsdk/clock/group_clock.h"

#include <cmath>

#include "platform/clock.h"

namespace {

class MonotonicClock : public PaceClock {
public:
    double Now() override { return zolp::monotonic_ms(); }
    void WaitTick() override { zolp::sleep_ms(1); }
};

}  // namespace

// A null clock is replaced by the monotonic one. Group time starts at 0 and paused.
GroupClock::GroupClock(std::shared_ptr<PaceClock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<MonotonicClock>()) {
    const double now = clock_->Now();
    time_.ResetTo(0, now);
    time_.SetPaused(true, now);
}

int64_t GroupClock::TimeMs() {
    // Floor keeps negative times in step: -0.5 becomes -1, where the cast alone would give 0.
    return static_cast<int64_t>(std::floor(Time()));
}

double GroupClock::TimeAt(double now) const {
    std::lock_guard<std::mutex> lock(lock_);
    return time_.PositionAt(now);
}

void GroupClock::SetTime(double group_ms) {
    const double now = clock_->Now();
    std::lock_guard<std::mutex> lock(lock_);
    time_.ResetTo(group_ms, now);
}

void GroupClock::SetPaused(bool paused) {
    const double now = clock_->Now();
    std::lock_guard<std::mutex> lock(lock_);
    if (paused == time_.Paused()) return;
    time_.SetPaused(paused, now);
}

bool GroupClock::Paused() const {
    std::lock_guard<std::mutex> lock(lock_);
    return time_.Paused();
}

void GroupClock::SetRate(double rate) {
    // Negated so that NaN is refused along with zero and negative rates.
    if (!(rate > 0)) return;
    const double now = clock_->Now();
    std::lock_guard<std::mutex> lock(lock_);
    time_.SetRate(rate, now);
}

double GroupClock::Rate() const {
    std::lock_guard<std::mutex> lock(lock_);
    return time_.Rate();
}

double GroupClock::DueAt(double picture_ms) const {
    std::lock_guard<std::mutex> lock(lock_);
    return time_.ReadingAt(picture_ms);
}

GroupClock::Decision GroupClock::Decide(double now, double picture_ms, double interval_ms,
                                        double since_shown_ms) const {
    std::lock_guard<std::mutex> lock(lock_);
    if (time_.Paused()) return Decision::kWait;
    return DecideAt(time_.PositionAt(now), picture_ms, interval_ms, since_shown_ms);
}

GroupClock::Decision GroupClock::DecideHeld(double picture_ms, double interval_ms,
                                            double since_shown_ms) const {
    std::lock_guard<std::mutex> lock(lock_);
    if (!time_.Paused()) return Decision::kWait;
    // A paused clock stands at the same time at every reading.
    return DecideAt(time_.PositionAt(0), picture_ms, interval_ms, since_shown_ms);
}
GroupClock::Decision GroupClock::DecideAt(double group_ms, double picture_ms, double interval_ms,
                                          double since_shown_ms) {
    if (picture_ms > group_ms) return Decision::kWait;
    // With a 40 ms interval at group time 1000, a picture at 1010 waits, one at 980 shows and one
    // at 960 is dropped. Once kMaxDropSpanMs has passed since the last shown picture, the late one
    // shows too, so dropping cannot go on without end.
    if (group_ms - picture_ms >= interval_ms && since_shown_ms < kMaxDropSpanMs)
        return Decision::kDrop;
    return Decision::kShow;
}
