// Keeps the kernel's clocks "StandardTick" and "HighResTimer" on the
// calendar time: reads the local date and time from them, sets them from a
// record (and the real-time clock, when asked) and loads them from the
// real-time clock at start-up.
#pragma once

#include <cstdint>
#include <ctime>

#include "clock/MoxRtc.h"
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

    // 0 or 116. Weekday and hundredths are left as they were. Past the last
    // second the real-time clock holds it reads that second; the first time
    // it does, this is said on the console and in the event logs, and the
    // date counts as not set, so that the next start asks for it (the
    // real-time clock will then read its first year).
    int getDateTime(DateTimeRecord& record);
    // 0, 72 or 116. A record that is no real date (day beyond its month,
    // fields out of range, before 1970) is refused with 116 and nothing is
    // set; so is, with `writeRtc`, a year the real-time clock cannot hold
    // (after 2069), which it would keep as another century's. A date set
    // again lets a later end of the clock be said again.
    int setDateTime(const DateTimeRecord& record, bool writeRtc);
    // 0, 72 or 116: the kernel clocks from the real-time clock. `dateLost`,
    // when given, says whether the clock was read but held no date (its
    // battery ran down, or an impossible one such as 30 February): 116
    // then, and nothing is set.
    int loadFromRtc(bool* dateLost = nullptr);
    // Whether the calendar is past the last second the real-time clock can
    // hold, so that every reading stands at that second (false when the
    // clocks cannot be read).
    bool standsAtItsEnd();
    // Whether the record is a real date the kernel clocks can take.
    static bool isDate(const DateTimeRecord& record);

    // The last second the real-time clock can hold (31/12 of its last year,
    // 23:59:59, local time), in seconds since 1970. Past it the clock would
    // come back as its first year, so the calendar stands there: every
    // reading of the time (getDateTime, the records' times) is kept to it.
    static int64_t lastHeldSecond() {
        std::tm last{};
        last.tm_year = MoxRtc::kLastYear - 1900;
        last.tm_mon = 11;
        last.tm_mday = 31;
        last.tm_hour = 23;
        last.tm_min = 59;
        last.tm_sec = 59;
        last.tm_isdst = 0;
        return static_cast<int64_t>(std::mktime(&last));
    }
    static int64_t keptToHeldYears(int64_t seconds) {
        const int64_t last = lastHeldSecond();
        return seconds > last ? last : seconds;
    }
    bool isOk() const { return ok; }

private:
    SystemClock();

    bool ok = false;
    Clock highResClock = 0;
    Clock standardClock = 0;
};
