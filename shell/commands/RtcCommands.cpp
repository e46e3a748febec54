// rtc: the clock chip's date, power-down mark, watchdog, calibration,
// 512 Hz test output and battery; and the kernel clocks set from its date.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "drivers/DriverCommon.h"
#include "drivers/Rtc.h"
#include "platform/kernel/Kernel.h"
#include "shell/commands/CommandArgs.h"
#include "shell/commands/HardwareCommands.h"

namespace shellcmd {

namespace {

// One value for each thing a single run can do. The argument loop only records the choice, and the
// chip is not touched until the whole command line has been accepted, so a bad word late in the
// line leaves the hardware as it was.
enum RtcAction {
    kHelp,
    kPrintDate,
    kSetDate,
    kPowerDownDate,
    kEnableWatchdog,
    kWatchdogState,
    kDisableWatchdog,
    kKickWatchdog,
    kShowCalibration,
    kSetCalibration,
    kEnableFrequencyTest,
    kFrequencyTestState,
    kDisableFrequencyTest,
    kBattery,
};

// Date record positions.
enum { kHundredths, kSeconds, kMinutes, kHours, kWeekday, kDay, kMonth, kYear };

// The DATE ranges quoted here are enforced by parseRtcDate, so the two have to change together.
const char kRtcUsage[] =
    "Usage: rtc [-h] [-s DATE|-p|-e TIME|-w|-d|-k|-c|-a CAL|-E|-C|-D|-b]\r\n"
    "Manipulate the RTC. Default behaviour is to print the current date.\r\n"
    "  -h         Print this help message\r\n"
    "  -s DATE    Set the date to DATE\r\n"
    "               DATE format is: YYMMDDdHHIISS where: \r\n"
    "                 YY is the year, 0-99\r\n"
    "                 MM is the month, 1-12\r\n"
    "                 DD is the day of the month, 1-31\r\n"
    "                 d  is the day of the week, 1-7 (1 is Monday)\r\n"
    "                 HH is the hour, 0-23\r\n"
    "                 II is the minute, 0-59\r\n"
    "                 SS is the second, 0-59\r\n"
    "  -p         Get the date the power has last be driven down\r\n"
    "  -e TIME    Enable the watchdog with a timeout of TIME ms\r\n"
    "  -w         Check if the watchdog is enabled; if yes, get its timeout\r\n"
    "  -d         Disable the watchdog\r\n"
    "  -k         Kick the watchdog\r\n"
    "  -c         Show the current calibration value\r\n"
    "  -a CAL     Set the calibration value to CAL (signed integer)\r\n"
    "  -E         Enable frequency test\r\n"
    "  -C         Check if frequency test is enabled or not\r\n"
    "  -D         Disable frequency test\r\n"
    "  -b         Check if the battery is low\r\n"
    "\r\n";

// Each return from rtc goes through here, so buffered output is pushed out before the caller gets
// the status: 0 for success, 1 for a refused argument or a failed driver call.
int done(int result) {
    std::fflush(stdout);
    return result;
}

// YYMMDDdHHIISS, digits only, each field in its range.
bool parseRtcDate(const char* text, uint8_t date[RTC_DATE_BYTES]) {
    // The length is tested first, so the fixed indexes below, up to text[12], stay inside the
    // string.
    if (std::strlen(text) != 13) return false;
    for (int i = 0; i < 13; ++i) {
        // isdigit is undefined for negative values other than EOF, which a plain char can hold,
        // hence the cast. Signs and blanks are refused here too.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    // Reads two adjacent digits as a number. For "2403155143000" the calls give yy 24, mm 3, dd
    // 15, hh 14, ii 30 and ss 0, and the single digit at index 6 gives weekday 5: Friday 15 March
    // 2024, 14:30:00.
    auto two = [text](int at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    int yy = two(0), mm = two(2), dd = two(4), d = text[6] - '0', hh = two(7), ii = two(9), ss = two(11);
    // Hours, minutes and seconds need no lower bound, as digits cannot give a negative number, and
    // two digits keep the year within 0 to 99. The record is written only after this test, so a
    // refused text leaves the caller's date unchanged.
    if (mm < 1 || mm > 12 || dd < 1 || dd > 31 || d < 1 || d > 7 || hh > 23 || ii > 59 || ss > 59) return false;
    // The text form carries no hundredths, so the record starts its second at zero.
    date[kHundredths] = 0;
    date[kSeconds] = static_cast<uint8_t>(ss);
    date[kMinutes] = static_cast<uint8_t>(ii);
    date[kHours] = static_cast<uint8_t>(hh);
    date[kWeekday] = static_cast<uint8_t>(d);
    date[kDay] = static_cast<uint8_t>(dd);
    date[kMonth] = static_cast<uint8_t>(mm);
    date[kYear] = static_cast<uint8_t>(yy);
    return true;
}

// The name table starts at Monday, so weekday 1 maps to index 0 and 7 to index 6. A weekday
// outside 1 to 7 would index outside the table, so it prints as question marks instead. The date
// comes out as day/month/year.
void printRtcDate(const uint8_t date[RTC_DATE_BYTES]) {
    static const char* const kDays[7] = {"Mon ", "Tue ", "Wed ", "Thu ", "Fri ", "Sat ", "Sun "};
    int wd = date[kWeekday];
    std::printf("%s %02d/%02d/%02d %02d:%02d:%02d.%02d\r\n", wd >= 1 && wd <= 7 ? kDays[wd - 1] : "??? ", date[kDay],
                date[kMonth], date[kYear], date[kHours], date[kMinutes], date[kSeconds], date[kHundredths]);
}

}  // namespace

// Converts the date record to seconds and steps both kernel clocks to that value. Returns 1 on
// success and 0 on failure, the opposite sense to the command's exit status. The fields are used
// as given, without range checks, so callers should pass a record that has already been checked.
int syncSystemClocksFromRtc(const uint8_t date[8]) {
    std::tm t{};
    t.tm_sec = date[kSeconds];
    t.tm_min = date[kMinutes];
    t.tm_hour = date[kHours];
    t.tm_mday = date[kDay];
    // std::tm counts months from 0, so March, 3 in the record, becomes 2.
    t.tm_mon = date[kMonth] - 1;
    // mktime ignores the weekday it is given and derives it from the date, so this field does not
    // affect the seconds computed below.
    t.tm_wday = date[kWeekday] % 7;  // Sunday (7) is 0 in the calendar
    // std::tm counts years from 1900, so record year 24 becomes 124, which is 2024.
    t.tm_year = 100 + date[kYear];   // the clock's two digits are years past 2000
    // Zero tells mktime that daylight saving is not in effect, instead of letting it decide from
    // the date.
    t.tm_isdst = 0;
    const std::string pw = drv_password();
    // Both clocks are obtained before either is stepped, so a clock that cannot be opened, or a
    // date that cannot be converted, changes neither time.
    Clock standard = 0, highRes = 0;
    Error e = RequestResource(&standard, "StandardTick", pw.c_str());
    if (e != Success) {
        std::printf("Failed to open clock StandardTick %s\n\r", errorText(e));
        return 0;
    }
    e = RequestResource(&highRes, "HighResTimer", pw.c_str());
    if (e != Success) {
        std::printf("Failed to open clock HiResTimer %s\n\r", errorText(e));
        return 0;
    }
    // mktime reads the fields as local time. Its error value -1 would otherwise mean the second
    // before 1970, which a year from 2000 on cannot produce, so the test below is unambiguous.
    std::time_t seconds = std::mktime(&t);
    if (seconds == static_cast<std::time_t>(-1)) {
        std::printf("Failed to create new time\n\r");
        return 0;
    }
    e = StepClockTo(standard, seconds);
    if (e != Success) {
        std::printf("Error adjusting clock time systemClock %d:%s \n\r", static_cast<int>(e), errorText(e));
        return 0;
    }
    // Reuses the value computed before the first step, so both clocks get the same target.
    e = StepClockTo(highRes, seconds);
    if (e != Success) {
        std::printf("Error adjusting clock time fileSystemClock %d:%s \n\r", static_cast<int>(e), errorText(e));
        return 0;
    }
    return 1;
}

// Works in two phases: the loop checks the words and settles on an action, then the switch carries
// out that one action. With several options the last one wins, so "rtc -w -b" reports only the
// battery.
int rtc(int argc, char** argv) {
    RtcAction action = kPrintDate;
    // Holds the parsed date for -s, and is also the output record for dates read from the chip.
    uint8_t date[RTC_DATE_BYTES] = {};
    // Shared by -e and -a. Both write it before setting their action, so the later of the two
    // leaves a matching pair.
    long number = 0;
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        // Accepts exactly a dash and one letter. The tests stop at the first that fails, so w[2]
        // is read only when w[1] is a letter and not the terminator; a lone "-" or an empty word
        // is refused before that.
        if (w[0] != '-' || std::isalpha(static_cast<unsigned char>(w[1])) == 0 || w[2] != '\0') {
            std::printf("Invalid argument \"%s\"\r\n", w);
            return done(1);
        }
        // Looked up for each option, but only -s, -e and -a use it and then step i over it. After
        // the other options the next word is checked as an option of its own.
        const char* v = wordAt(argc, argv, i + 1);
        switch (w[1]) {
            case 'h':
                action = kHelp;
                break;
            case 's':
                if (v == nullptr) {
                    std::printf("Argument -s needs a DATE\r\n");
                    return done(1);
                }
                if (!parseRtcDate(v, date)) {
                    std::printf("Invalid date \"%s\"\r\n", v);
                    return done(1);
                }
                action = kSetDate;
                ++i;
                break;
            case 'e':
                if (v == nullptr) {
                    std::printf("Argument -e needs a TIME\r\n");
                    return done(1);
                }
                if (!wordToLong(v, &number)) {
                    std::printf("Invalid TIME argument: %s\r\n", v);
                    return done(1);
                }
                // Zero is refused here; the -w branch reads a timeout of 0 as a disabled watchdog.
                if (number <= 0 || number > RTC_WATCHDOG_MAX_MS) {
                    std::printf("Invalid TIME argument: %ld\r\n", number);
                    return done(1);
                }
                action = kEnableWatchdog;
                ++i;
                break;
            case 'a':
                if (v == nullptr) {
                    std::printf("Argument -a needs a CAL\r\n");
                    return done(1);
                }
                if (!wordToLong(v, &number)) {
                    std::printf("Invalid CAL argument: %s\r\n", v);
                    return done(1);
                }
                // Both ends are allowed: -31 and 31 pass, 32 is refused. For a negative CAL, the
                // ++i below keeps the loop from taking its leading dash for an option.
                if (number < -31 || number > 31) {
                    std::printf("Out of range CAL argument: %ld (must be between -31 and +31, both included)\r\n",
                                number);
                    return done(1);
                }
                action = kSetCalibration;
                ++i;
                break;
            case 'p':
                action = kPowerDownDate;
                break;
            case 'w':
                action = kWatchdogState;
                break;
            case 'd':
                action = kDisableWatchdog;
                break;
            case 'k':
                action = kKickWatchdog;
                break;
            case 'c':
                action = kShowCalibration;
                break;
            case 'E':
                action = kEnableFrequencyTest;
                break;
            case 'C':
                action = kFrequencyTestState;
                break;
            case 'D':
                action = kDisableFrequencyTest;
                break;
            case 'b':
                action = kBattery;
                break;
            default:
                std::printf("Unknown argument %s; try \"rtc -h\" for help\r\n", w);
                return done(1);
        }
    }
    // Help is answered before the driver is initialised, so it does not depend on the chip.
    if (action == kHelp) {
        std::printf("%s", kRtcUsage);
        return done(0);
    }
    int e = RTC_Init();
    if (e != 0) {
        std::printf("Failed to initialize the RTC library: %s\r\n", errorText(e));
        return done(1);
    }
    int flag = 0;
    switch (action) {
        case kSetDate:
            e = RTC_SetDate(date);
            if (e != 0) {
                std::printf("Failed to set the RTC date: %s\r\n", errorText(e));
                return done(1);
            }
            // The result is not used: the chip already has the new date, and a clock failure has
            // printed its own message, so the command goes on to show the date.
            syncSystemClocksFromRtc(date);
            [[fallthrough]];
        case kPrintDate:
            // After -s this replaces the typed record with what the chip now holds, so the printed
            // date confirms the setting.
            e = RTC_GetDate(date);
            if (e != 0) {
                std::printf("Failed to get the current date from the RTC: %s\r\n", errorText(e));
                return done(1);
            }
            printRtcDate(date);
            return done(0);
        case kPowerDownDate:
            // Asked before reading, so that a missing record is reported as a normal answer with
            // status 0 and not as a read failure.
            if (RTC_HasPowerDownDate() != 1) {
                std::printf("The RTC has no power down date recorded\r\n");
                return done(0);
            }
            e = RTC_GetPowerDownDate(date);
            if (e != 0) {
                std::printf("Failed to get power down date: %s\r\n", errorText(e));
                return done(1);
            }
            std::printf("Date of last power down: ");
            printRtcDate(date);
            return done(0);
        case kEnableWatchdog:
            // The argument loop refused zero and negative values, so the cast cannot turn a
            // negative number into a huge timeout.
            e = RTC_EnableWatchdog(static_cast<uint32_t>(number));
            if (e != 0) {
                std::printf("Failed to enable the watchdog: %s\r\n", errorText(e));
                return done(1);
            }
            std::printf("Watchdog successfully enabled\r\n");
            return done(0);
        case kWatchdogState: {
            uint32_t ms = 0;
            e = RTC_GetWatchdogTimeout(&ms);
            if (e != 0) {
                std::printf("Failed to get the watchdog timeout: %s\r\n", errorText(e));
                return done(1);
            }
            if (ms == 0) {
                std::printf("Watchdog is disabled\r\n");
            } else {
                std::printf("Watchdog is enabled with a timeout of %lu ms\r\n", static_cast<unsigned long>(ms));
            }
            return done(0);
        }
        case kDisableWatchdog:
            if (RTC_DisableWatchdog() != 0) {
                std::printf("Failed to disable the watchdog\r\n");
                return done(1);
            }
            std::printf("Watchdog successfully disabled\r\n");
            return done(0);
        case kKickWatchdog:
            if (RTC_KickWatchdog() != 0) {
                std::printf("Failed to kick the watchdog\r\n");
                return done(1);
            }
            std::printf("Watchdog successfully kicked\r\n");
            return done(0);
        case kShowCalibration:
            // Here flag receives a signed number, not a yes or no as in the frequency test and
            // battery cases.
            e = RTC_GetCalibration(&flag);
            if (e != 0) {
                std::printf("Failed to get current calibration: %s\r\n", errorText(e));
                return done(1);
            }
            std::printf("Current calibration value: %d\r\n", flag);
            return done(0);
        case kSetCalibration:
            // The value is already within -31 to 31, so narrowing it to int loses nothing.
            e = RTC_SetCalibration(static_cast<int>(number));
            if (e != 0) {
                std::printf("Failed to set calibration: %s\r\n", errorText(e));
                return done(1);
            }
            std::printf("Calibration value successfully set\r\n");
            return done(0);
        case kEnableFrequencyTest:
            // Nothing here switches the test off again on return; that takes a separate run with
            // -D.
            e = RTC_EnableFrequencyTest();
            if (e != 0) {
                std::printf("Failed to enable frequency test: %s\r\n", errorText(e));
                return done(1);
            }
            std::printf("Frequency test successfully enabled\r\n");
            std::printf("The IRQ pin should now toggle at 512Hz\r\n");
            return done(0);
        case kFrequencyTestState:
            e = RTC_IsFrequencyTestEnabled(&flag);
            if (e != 0) {
                std::printf("Failed to check if frequency test is enabled: %s\r\n", errorText(e));
                return done(1);
            }
            // The chosen literal is itself the format string, so neither text may gain a percent
            // sign without a matching argument.
            std::printf(flag != 0 ? "Frequency test is enabled\r\n" : "Frequency test is disabled\r\n");
            return done(0);
        case kDisableFrequencyTest:
            e = RTC_DisableFrequencyTest();
            if (e != 0) {
                std::printf("Failed to disable frequency test: %s\r\n", errorText(e));
                return done(1);
            }
            std::printf("Frequency test successfully disabled\r\n");
            return done(0);
        case kBattery:
            // A low battery is still a successful answer with status 0; status 1 means that the
            // check itself failed.
            e = RTC_IsBatteryLow(&flag);
            if (e != 0) {
                std::printf("Failed to check the battery: %s\r\n", errorText(e));
                return done(1);
            }
            std::printf(flag != 0 ? "Battery is low\r\n" : "Battery is OK\r\n");
            return done(0);
        case kHelp:
            break;
    }
    return done(0);
}

}  // namespace shellcmd
