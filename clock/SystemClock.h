// Keeps the kernel's clocks "StandardTick" and "HighResTimer" on the
// calendar time: reads the local date and time from them, sets them from a
// record (and the real-time clock, when asked) and loads them from the
// real-time clock at start-up.
#pragma once

#include "core/DateTimeRecord.h"
#include "platform/kernel/Kernel.h"

class SystemClock {
public:
    enum { ERROR_IO_FAILURE = 72, ERROR_SYSTEM_TIME = 116 };

    // Built on first use: requests both clocks.
    static SystemClock& getInstance();
    // Forgets the object: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    // Builds the object afresh on the target the program now talks to.
    static void restart();

    // 0 or 116. Weekday and hundredths are left as they were.
    int getDateTime(DateTimeRecord& record);
    // 0, 72 or 116. A record that is no real date (day beyond its month,
    // fields out of range, before 1970) is refused with 116 and nothing is
    // set; so is, with `writeRtc`, a year the real-time clock cannot hold
    // (after 2069), which it would keep as another century's.
    int setDateTime(const DateTimeRecord& record, bool writeRtc);
    // 0, 72 or 116: the kernel clocks from the real-time clock. `dateLost`,
    // when given, says whether the clock was read but held no date (its
    // battery ran down, or an impossible one such as 30 February): 116
    // then, and nothing is set.
    int loadFromRtc(bool* dateLost = nullptr);
    // Whether the record is a real date the kernel clocks can take.
    static bool isDate(const DateTimeRecord& record);
    bool isOk() const { return ok; }

private:
    SystemClock();

    bool ok = false;
    Clock highResClock = 0;
    Clock standardClock = 0;
};
