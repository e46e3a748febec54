// Seconds since 1970 from the target's system clock, as the records store them.
#pragma once

#include <cstdint>

#include "platform/kernel/Kernel.h"

inline int32_t storageNow() {
    Time t{0, 0};
    if (GetClockTime(PrimaryClock, &t) != Success) return 0;
    return static_cast<int32_t>(t.Seconds);
}
