/*
 * Reads the clock and moves it by the difference: from 100 to 97 steps back 3.
 */
#include "platform/kernel/Kernel.h"

Error StepClockTo(Clock clock, int64_t seconds) {
    Time now{};
    Error e = GetClockTime(clock, &now);
    if (e != Success) return e;
    int64_t delta = seconds - now.Seconds;
    Time step{delta < 0 ? -delta : delta, 0};
    return AdjustClockTime(clock, &step, delta >= 0);
}
