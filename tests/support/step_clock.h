// A pace clock that a test sets by hand: it reads what `now` holds, and a wait for a tick moves
// it on by 1 ms. It starts at 1000 ms.
#pragma once

#include "playsdk/clock/pacing.h"

namespace zolp_test {

class StepClock : public PaceClock {
public:
    double Now() override { return now; }
    void WaitTick() override { now += 1; }
    double now = 1000;
};

}  // namespace zolp_test
