// A program for the boot tests that uses the real-time clock as the firmware
// does, through the clock's driver:
//   rtc_peer set YYYY-MM-DD HH:MM:SS   sets the clock (as the setup's date and time do)
//   rtc_peer show                      prints the clock's date and the kernel's calendar
//   rtc_peer watchdog RESETS [MS,...]  restarts the target through the clock's watchdog,
//   rtc_peer reboot RESETS [MS,...]    or by asking the kernel (the service shell's reboot),
// the last two MS of target time after each start (default 0; a list gives
// the starts their times in turn), until the target has been reset RESETS
// times; the start after that ends with status 0.
// Its starts are counted in MOX_ROOT/rtc_peer.starts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/Rtc.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Settings.h"

namespace {

int startsSoFar() {
    const std::string file = settings::instrumentRoot() + "/rtc_peer.starts";
    int n = 0;
    std::ifstream(file) >> n;
    std::ofstream(file, std::ios::trunc) << n + 1 << "\n";
    return n + 1;
}

int setClock(const char* date, const char* time) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(date, "%d-%d-%d", &y, &mo, &d) != 3 || std::sscanf(time, "%d:%d:%d", &h, &mi, &s) != 3) return 2;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    const time_t at = ::timegm(&tm);
    std::tm day{};
    ::gmtime_r(&at, &day);
    const uint8_t record[RTC_DATE_BYTES] = {0,
                                            static_cast<uint8_t>(s),
                                            static_cast<uint8_t>(mi),
                                            static_cast<uint8_t>(h),
                                            static_cast<uint8_t>(day.tm_wday == 0 ? 7 : day.tm_wday),
                                            static_cast<uint8_t>(d),
                                            static_cast<uint8_t>(mo),
                                            static_cast<uint8_t>(y % 100)};
    const int e = RTC_SetDate(record);
    std::printf("rtc_peer: set %s %s: %d\n", date, time, e);
    return e == 0 ? 0 : 1;
}

int showClock() {
    uint8_t r[RTC_DATE_BYTES] = {};
    if (RTC_GetDate(r) != 0) return 1;
    Time now{};
    if (GetClockTime(PrimaryClock, &now) != Success) return 1;
    const time_t at = static_cast<time_t>(now.Seconds);
    std::tm tm{};
    char kernel[32];
    ::gmtime_r(&at, &tm);
    std::strftime(kernel, sizeof kernel, "%Y-%m-%d %H:%M:%S", &tm);
    std::printf("rtc_peer: clock 20%02u-%02u-%02u %02u:%02u:%02u, kernel %s\n", r[7], r[6], r[5], r[3], r[2], r[1],
                kernel);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (RTC_Init() != 0) {
        std::printf("rtc_peer: no clock\n");
        return 1;
    }
    if (mode == "set" && argc == 4) return setClock(argv[2], argv[3]);
    if (mode == "show") return showClock();
    if ((mode == "watchdog" || mode == "reboot") && argc >= 3) {
        const int resets = std::atoi(argv[2]);
        const int start = startsSoFar();
        std::printf("rtc_peer: start %d\n", start);
        if (start > resets) return 0;
        std::vector<int> times;
        for (const char* t = argc > 3 ? argv[3] : "0"; *t != 0; t += std::strspn(t, ",")) {
            times.push_back(std::atoi(t));
            t += std::strcspn(t, ",");
        }
        const int afterMs = times[static_cast<size_t>(start - 1) % times.size()];
        if (afterMs > 0) SleepMilliseconds(static_cast<Value>(afterMs));
        if (mode == "watchdog") {
            // Armed at its shortest time and never kicked, as the firmware restarts the instrument.
            if (RTC_EnableWatchdog(0) != 0) return 1;
        } else if (ResetTarget("rtc_peer reboot") != Success) {
            return 1;
        }
        // The reset ends this program with the target.
        SleepSeconds(600);
        std::printf("rtc_peer: no reset came\n");
        return 1;
    }
    return 2;
}
