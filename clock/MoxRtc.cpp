/*
 * Reads and sets the real-time clock through the RTC driver, and passes on its watchdog and
 * battery calls. The calls made after construction go through one helper that holds a semaphore
 * around the driver call and turns a nonzero status into ERROR_IO_FAILURE. Dates cross between
 * DateTimeRecord and the eight register bytes in a pair of converters, which shift month and
 * weekday by one.
 */
#include "clock/MoxRtc.h"

#include <iostream>

#include "core/MoxInstance.h"
#include "drivers/Rtc.h"

namespace {
// Not destroyed at exit.
MoxInstance<MoxRtc, false> singleton;
}  // namespace

MoxRtc& MoxRtc::getInstance() {
    return *singleton.get([] { return new MoxRtc(); });
}

void MoxRtc::resetInstance() {
    singleton.reset();
}

// Fetches the instance straight after the reset, so that RTC_Init runs now and not at the next
// use.
void MoxRtc::restart() {
    resetInstance();
    getInstance();
}

MoxRtc::MoxRtc() {
    int rc = RTC_Init();
    if (rc != 0) {
        std::cout << "Error while initializing MoxRtc: " << rc << std::endl;
        failed = true;
    } else {
        std::cout << "Successfully initialized MoxRtc" << std::endl;
    }
    if (CreateSemaphore(1, &lock) != Success) lock = 0;
}

// The driver's own code goes only to the log. A failure sets failed, and a later success does not
// clear it.
template <typename Call>
int MoxRtc::locked(const char* what, Call call) {
    WaitForSemaphore(lock);
    int rc = call();
    ReleaseSemaphore(lock);
    if (rc == 0) return 0;
    std::cout << what << "() failed: " << rc << std::endl;
    failed = true;
    return ERROR_IO_FAILURE;
}

int MoxRtc::enableWatchdog(int timeoutMs) {
    return locked("RTC_EnableWatchdog", [&] { return RTC_EnableWatchdog(static_cast<uint32_t>(timeoutMs)); });
}

int MoxRtc::getDate(DateTimeRecord& record) {
    bool holdsDate = false;
    return getDate(record, holdsDate);
}

// On a driver error both outputs stay untouched. Otherwise record is filled even when holdsDate is
// false, so check the flag before using it.
int MoxRtc::getDate(DateTimeRecord& record, bool& holdsDate) {
    uint8_t bytes[RTC_DATE_BYTES] = {};
    int rc = locked("RTC_GetDate", [&] { return RTC_GetDate(bytes); });
    if (rc != 0) return rc;
    holdsDate = isDate(bytes);
    fromRegisters(bytes, record);
    return 0;
}

bool MoxRtc::isDate(const uint8_t b[8]) {
    // The month must be in range before it indexes days below. The weekday, b[4], is not checked.
    if (b[0] > 99 || b[1] > 59 || b[2] > 59 || b[3] > 23 || b[5] < 1 || b[6] < 1 || b[6] > 12 || b[7] > 99)
        return false;
    static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Two-digit years stand for 2000..2099, where every fourth year is a leap year.
    const bool leap = b[7] % 4 == 0;
    // For 29 February 2023, 23 % 4 is 3, so the limit is 28 and the date is refused; for 2024 it
    // is 29.
    return b[5] <= (b[6] == 2 && leap ? 29 : days[b[6] - 1]);
}

int MoxRtc::setDate(const DateTimeRecord& record) {
    uint8_t bytes[RTC_DATE_BYTES];
    toRegisters(record, bytes);
    return locked("RTC_SetDate", [&] { return RTC_SetDate(bytes); });
}

// low keeps its old value when the call fails.
int MoxRtc::isBatteryLow(bool& low) {
    int value = 0;
    int rc = locked("RTC_IsBatteryLow", [&] { return RTC_IsBatteryLow(&value); });
    if (rc == 0) low = value != 0;
    return rc;
}

void MoxRtc::toRegisters(const DateTimeRecord& r, uint8_t b[8]) {
    b[0] = r.getHundredths();
    b[1] = r.getSecond();
    b[2] = r.getMinute();
    b[3] = r.getHour();
    b[4] = static_cast<uint8_t>(r.getWeekday() >= 1 && r.getWeekday() <= 6 ? r.getWeekday() + 1 : 1);
    b[5] = r.getDay();
    // Record months count from 0: March is 2 and is stored as 3. Anything outside 1 to 11 is
    // stored as 1.
    b[6] = static_cast<uint8_t>(r.getMonth() >= 1 && r.getMonth() <= 11 ? r.getMonth() + 1 : 1);
    b[7] = static_cast<uint8_t>(r.getYear() % 100);
}

void MoxRtc::fromRegisters(const uint8_t b[8], DateTimeRecord& r) {
    r.setWeekday(b[4] >= 2 && b[4] <= 7 ? b[4] - 1 : 0);
    r.setDay(b[5]);
    r.setMonth(b[6] >= 2 && b[6] <= 12 ? b[6] - 1 : 0);
    r.setYear(MoxRtc::kFirstYear + b[7]);
    r.setHour(b[3]);
    r.setMinute(b[2]);
    r.setSecond(b[1]);
    r.setHundredths(b[0]);
}
