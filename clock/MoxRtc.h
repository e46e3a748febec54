// The real-time clock of the main application: every driver call under one
// kernel lock, records converted to and from the clock's register bytes, and
// a sticky flag set by any failing call.
#pragma once

#include <cstdint>

#include "core/DateTimeRecord.h"
#include "platform/kernel/Kernel.h"

class MoxRtc {
public:
    enum { ERROR_IO_FAILURE = 72 };
    // The years the clock holds: it keeps two digits of the year past 2000,
    // and counts its leap years that way.
    enum { kFirstYear = 2000, kLastYear = 2099 };
    static bool holdsYear(int year) { return year >= kFirstYear && year <= kLastYear; }

    // Built on first use: initialises the clock driver.
    static MoxRtc& getInstance();
    // Forgets the object: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    // Builds the object afresh on the target the program now talks to (after
    // the target was brought up again, as test fixtures do).
    static void restart();

    // 0 or 72. A time-out of 0 arms the shortest period: unkicked, the
    // instrument restarts.
    int enableWatchdog(int timeoutMs);
    // 0 or 72; the record is unchanged on failure.
    int getDate(DateTimeRecord& record);
    // The same, and whether the clock's registers hold a real date: a clock
    // whose battery ran down, or that stands on 30 February, does not (the
    // record is then what the conversion makes of them, which looks like one).
    int getDate(DateTimeRecord& record, bool& holdsDate);
    int setDate(const DateTimeRecord& record);
    int isBatteryLow(bool& low);
    // False from the first failing clock call on, for the rest of the run.
    bool isOk() const { return !failed; }

    // The clock's eight register bytes of a record, and back.
    static void toRegisters(const DateTimeRecord& record, uint8_t bytes[8]);
    static void fromRegisters(const uint8_t bytes[8], DateTimeRecord& record);
    // Whether register bytes (as the driver gives them, BCD undone) are a date and time.
    static bool isDate(const uint8_t bytes[8]);

private:
    MoxRtc();
    template <typename Call>
    int locked(const char* what, Call call);

    bool failed = false;
    Semaphore lock = 0;
};
