// Seconds since 1970 from the target's system clock, as the records store
// them: 64 bits, so that a time past 19 January 2038 keeps its value; never
// past the last second the real-time clock can hold, where the calendar
// stands (SystemClock).
#pragma once

#include <cstdint>

#include "clock/SystemClock.h"
#include "platform/kernel/Kernel.h"

inline int64_t storageNow() {
    Time t{0, 0};
    if (GetClockTime(PrimaryClock, &t) != Success) return 0;
    return SystemClock::keptToHeldYears(t.Seconds);
}
