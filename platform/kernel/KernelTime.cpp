/*
 * Converts between signed 64-bit nanoseconds and Time, which holds whole seconds plus a fraction
 * in units of 2^-32 s; a nanosecond count comes back unchanged from the round trip.
 */
#include "platform/kernel/Kernel.h"

namespace {
constexpr int64_t NsPerSecond = 1000000000;
}

Time TimeFromNanoseconds(int64_t ns) {
    Time t{};
    int64_t s = ns / NsPerSecond;
    int64_t rem = ns % NsPerSecond;
    // Keeps the fraction from going negative: -1 ns becomes Seconds -1 with a remainder of
    // 999999999 ns.
    if (rem < 0) {
        rem += NsPerSecond;
        s -= 1;
    }
    t.Seconds = s;
    // Round up so that a duration never comes out shorter than asked.
    t.Fraction = static_cast<uint32_t>(((static_cast<unsigned __int128>(rem) << 32) + NsPerSecond - 1) / NsPerSecond);
    return t;
}

int64_t TimeToNanoseconds(const Time& t) {
    // Cutting off here undoes the rounding up in TimeFromNanoseconds, which adds less than a
    // quarter of a nanosecond.
    return t.Seconds * NsPerSecond + static_cast<int64_t>((static_cast<uint64_t>(t.Fraction) * NsPerSecond) >> 32);
}

Time TimeFromMilliseconds(int64_t ms) {
    return TimeFromNanoseconds(ms * 1000000);
}
Time TimeFromMicroseconds(int64_t us) {
    return TimeFromNanoseconds(us * 1000);
}
