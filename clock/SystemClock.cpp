/*
 * Reads and sets the calendar time on two kernel clocks, and fills them from the real-time clock.
 * The constructor requests both clocks, and if either fails, reading, setting and loading return
 * 116. loadFromRtc ends in setDateTime, so a date from the real-time clock passes the same checks
 * as one given by a caller. Readings past the last second the real-time clock can hold are kept to
 * that second, and a flag shared by getDateTime and setDateTime limits the notice about it.
 */
#include "clock/SystemClock.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "clock/MoxRtc.h"
#include "core/ErrorNumbers.h"
#include "core/MoxConfiguration.h"
#include "core/MoxInstance.h"
#include "core/MoxLogSink.h"
#include "platform/kernel/Settings.h"

namespace {

// Not destroyed at exit.
MoxInstance<SystemClock, false> singleton;

// The row of the setting that says the date was set (DateTimeSet).
constexpr int kDateTimeSetRow = 2;

// Said once a run: the clock stands at the last second it can hold.
std::atomic<bool> endTold{false};

void clockAtItsEnd() {
    // exchange returns the old value, so of several callers at once just one goes on; setDateTime
    // clears the flag.
    if (endTold.exchange(true)) return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "SystemClock: the clock has reached 31/12/%d 23:59:59, the last time it can hold; it stays there "
                  "and the date is asked for at the next start",
                  static_cast<int>(MoxRtc::kLastYear));
    MoxLogSink::report(err::SystemTime, text, "");
    // The real-time clock runs on into its first year: that is no date to
    // start from.
    MoxConfiguration& config = MoxConfiguration::getInstance();
    config.setDateTimeSet(0);
    int row = kDateTimeSetRow;
    if (config.save(row) != 0) std::printf("SystemClock: the date could not be marked as not set\n");
    std::fflush(stdout);
}

// The month counts from 0 and indexes the table, so isDate checks its range before calling.
// February 2024 gives 29 (2024 % 4 is 0, 2024 % 100 is 24); February 2100 gives 28, since 2100 %
// 100 is 0 and 2100 % 400 is 100.
int daysInMonth(int month, int year) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 1 && leap ? 29 : days[month];
}

}  // namespace

SystemClock& SystemClock::getInstance() {
    return *singleton.get([] { return new SystemClock(); });
}

void SystemClock::resetInstance() {
    singleton.reset();
}

void SystemClock::restart() {
    resetInstance();
    // Called for its constructor, which requests the clocks now rather than at the next use.
    getInstance();
}

SystemClock::SystemClock() {
    std::string pw = settings::get("rm_password");
    bool standard = RequestResource(&standardClock, "StandardTick", pw.c_str()) == Success;
    bool highRes = RequestResource(&highResClock, "HighResTimer", pw.c_str()) == Success;
    ok = standard && highRes;
}

int SystemClock::getDateTime(DateTimeRecord& record) {
    if (!ok) return ERROR_SYSTEM_TIME;
    Time now{};
    if (GetClockTime(standardClock, &now) != Success) return ERROR_SYSTEM_TIME;
    std::time_t seconds = static_cast<std::time_t>(now.Seconds);
    if (static_cast<int64_t>(seconds) > lastHeldSecond()) {
        seconds = static_cast<std::time_t>(lastHeldSecond());
        clockAtItsEnd();
    }
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return ERROR_SYSTEM_TIME;
    record.setSecond(static_cast<unsigned char>(local.tm_sec));
    record.setMinute(static_cast<unsigned char>(local.tm_min));
    record.setHour(static_cast<unsigned char>(local.tm_hour));
    record.setDay(static_cast<unsigned char>(local.tm_mday));
    // The record's month counts from 0 like tm_mon, while its year is the full one: tm_year 124
    // becomes 2024.
    record.setMonth(local.tm_mon);
    record.setYear(local.tm_year + 1900);
    return 0;
}

bool SystemClock::isDate(const DateTimeRecord& r) {
    if (r.getSecond() > 59 || r.getMinute() > 59 || r.getHour() > 23 || r.getDay() < 1 || r.getDay() > 31 ||
        r.getMonth() < 0 || r.getMonth() > 11 || r.getYear() < 1970) {
        return false;
    }
    // The conversion would turn 31 February into 3 March: such a record is no date.
    return r.getDay() <= daysInMonth(r.getMonth(), r.getYear());
}

int SystemClock::setDateTime(const DateTimeRecord& r, bool writeRtc) {
    if (!ok) return ERROR_SYSTEM_TIME;
    // The record is checked before either clock is stepped, so a refused one leaves both as they
    // were.
    if (!isDate(r)) return ERROR_SYSTEM_TIME;
    if (writeRtc && !MoxRtc::holdsYear(r.getYear())) return ERROR_SYSTEM_TIME;
    std::tm wanted{};
    wanted.tm_sec = r.getSecond();
    wanted.tm_min = r.getMinute();
    wanted.tm_hour = r.getHour();
    wanted.tm_mday = r.getDay();
    wanted.tm_mon = r.getMonth();
    wanted.tm_year = r.getYear() - 1900;
    // The time is taken as standard time, as in lastHeldSecond, so both count seconds the same
    // way.
    wanted.tm_isdst = 0;
    std::time_t seconds = std::mktime(&wanted);
    if (seconds == static_cast<std::time_t>(-1)) return ERROR_SYSTEM_TIME;
    if (StepClockTo(standardClock, seconds) != Success) return ERROR_SYSTEM_TIME;
    if (StepClockTo(highResClock, seconds) != Success) return ERROR_SYSTEM_TIME;
    endTold = false;
    // loadFromRtc ends here: its date has just come from the real-time clock and need not be
    // written back.
    if (!writeRtc) return 0;
    MoxRtc& rtc = MoxRtc::getInstance();
    if (!rtc.isOk()) return ERROR_SYSTEM_TIME;
    return rtc.setDate(r);
}

bool SystemClock::standsAtItsEnd() {
    Time now{};
    return ok && GetClockTime(standardClock, &now) == Success && static_cast<int64_t>(now.Seconds) > lastHeldSecond();
}

int SystemClock::loadFromRtc(bool* dateLost) {
    // Set first, so that the early returns below leave it false; it turns true only when the clock
    // answered without a date.
    if (dateLost != nullptr) *dateLost = false;
    if (!ok) return ERROR_SYSTEM_TIME;
    DateTimeRecord record;
    MoxRtc& rtc = MoxRtc::getInstance();
    if (!rtc.isOk()) return ERROR_SYSTEM_TIME;
    // Needed beside isDate, because registers that hold no date can convert into a record that
    // looks like a real one.
    bool holdsDate = false;
    if (rtc.getDate(record, holdsDate) != 0) return ERROR_IO_FAILURE;
    // The clock answered, but with no date: the caller can ask the user for one.
    if (!holdsDate || !isDate(record)) {
        if (dateLost != nullptr) *dateLost = true;
        return ERROR_SYSTEM_TIME;
    }
    return setDateTime(record, false);
}
