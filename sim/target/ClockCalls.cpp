/*
 * Answers the kernel calls on clocks and their alarms. A clock reads as the target time plus the
 * offset of its base, and the kernel keeps one offset per base, so setting one clock moves each
 * clock with the same base. Alarms are kept in target time instead, converted from the clock's own
 * time when they are armed.
 */
#include "sim/target/ClockCalls.h"

#include "sim/target/KernelCall.h"

namespace sim {

using namespace kproto;

void ClockCalls::handle(KernelCall& c) {
    switch (c.op) {
        case OpCreateVirtualClock:
            return createVirtual(c);
        case OpSetClockTime:
        case OpAdjustClockTime:
            return setTime(c);
        case OpSetClockAlarm:
            return setAlarm(c);
        default:
            break;
    }
    auto clock = c.find<ClockObj>(c.in.u32(), KindClock);
    if (!clock) return;
    Writer w;
    switch (c.op) {
        case OpGetClockTime:
            w.i64(k_.nowNs + k_.clockOffset[clock->base]);
            break;
        case OpClearOverruns:
            w.u32(clock->pending);
            clock->pending = 0;
            break;
        default:
            return c.unknown();
    }
    c.done(Success, w);
}

void ClockCalls::createVirtual(KernelCall& c) {
    Object h = c.in.u32();
    Value attrs = c.in.u32();
    if (c.bad()) return;
    auto base = c.find<ClockObj>(h, KindClock);
    if (!base) return;
    auto clock = std::make_shared<ClockObj>();
    // The base index is copied, not the parent, so a virtual clock made from a virtual clock still
    // refers straight to the base.
    clock->base = base->base;
    clock->attributes = attrs;
    c.doneWithHandle(clock);
}

void ClockCalls::setTime(KernelCall& c) {
    Object h = c.in.u32();
    int64_t v = c.in.i64();
    if (c.bad()) return;
    auto clock = c.find<ClockObj>(h, KindClock);
    if (!clock) return;
    if (clock->base == 2) return c.done(NotSupported);  // the monotonic clock is not set
    // With nowNs 1000, setting 5000 stores the offset 4000, and a read at nowNs 1500 gives 5500.
    if (c.op == OpSetClockTime)
        k_.clockOffset[clock->base] = v - k_.nowNs;
    else
        k_.clockOffset[clock->base] += v;
    c.done(Success);
}

void ClockCalls::setAlarm(KernelCall& c) {
    Object h = c.in.u32();
    bool periodic = c.in.u32() != 0;
    bool hasExp = c.in.u32() != 0;
    int64_t exp = c.in.i64();
    bool hasInt = c.in.u32() != 0;
    int64_t interval = c.in.i64();
    if (c.bad()) return;
    auto clock = c.find<ClockObj>(h, KindClock);
    if (!clock) return;
    if (clock->isBase) return c.done(NotSupported);
    // Disarming comes before the checks below, so a call without an expiry cancels the alarm, and
    // a refused periodic one leaves it cancelled too.
    k_.disarm(clock.get());
    if (!hasExp) return c.done(Success);
    if (periodic && (!hasInt || interval <= 0)) return c.done(ArgumentError);
    // With an offset of 4000 an expiry of 5500 becomes target time 1500; one already past becomes
    // now.
    int64_t at = exp - k_.clockOffset[clock->base];
    if (at < k_.nowNs) at = k_.nowNs;
    clock->armed = true;
    clock->periodic = periodic;
    clock->interval = interval;
    clock->next = at;
    k_.armAlarm(clock);
    c.done(Success);
}

}  // namespace sim
