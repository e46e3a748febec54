/*
 * Turns the kept clock's calendar into text and back, and works out where the calendar stands at a
 * new start. save writes two values, the calendar through format and the host time as plain
 * seconds; load reads both back, checks them, and adds the host time that has passed. Nothing is
 * cached in the object but the path, so each load sees the file as it is then.
 */
#include "sim/board/ClockFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "platform/kernel/Settings.h"
#include "sim/target/FileReplace.h"

namespace sim {

std::string ClockFile::format(int64_t calendar) {
    const time_t at = static_cast<time_t>(calendar);
    std::tm tm{};
    char text[32];
    // gmtime_r here and timegm in parse both work without a time zone, so the host's zone or
    // summer time can't shift the calendar between save and load.
    if (::gmtime_r(&at, &tm) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0) return "?";
    return text;
}

bool ClockFile::parse(const std::string& text, int64_t* calendar) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    // %n stores how many characters were read and is not counted in the 6; comparing it with the
    // size refuses text after the seconds.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 ||
        static_cast<size_t>(used) != text.size())
        return false;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    const time_t at = ::timegm(&tm);
    // timegm folds impossible dates into real ones: such a text is no date.
    if (tm.tm_year != y - 1900 || tm.tm_mon != mo - 1 || tm.tm_mday != d || tm.tm_hour != h || tm.tm_min != mi ||
        tm.tm_sec != s)
        return false;
    *calendar = static_cast<int64_t>(at);
    return true;
}

int ClockFile::load(bool virtualTime, int64_t hostNow, int64_t* calendar, std::string* error) const {
    std::ifstream probe(path_);
    if (!probe) return 0;
    const std::string text = settings::readFile(path_, "calendar");
    const std::string host = settings::readFile(path_, "host_time");
    int64_t at = 0;
    char* end = nullptr;
    errno = 0;
    // strtoll accepts an empty text as 0 with *end == 0, so host.empty() is tested separately;
    // errno is cleared beforehand because strtoll sets it only on overflow.
    const long long then = std::strtoll(host.c_str(), &end, 10);
    if (!parse(text, &at) || host.empty() || end == nullptr || *end != 0 || errno != 0) {
        if (error != nullptr)
            *error = path_ + " holds no clock (calendar = \"" + text + "\", host_time = \"" + host + "\")";
        return -1;
    }
    // Virtual time has no time between two runs; a host clock put back gives none either.
    const int64_t off = virtualTime ? 0 : hostNow - static_cast<int64_t>(then);
    *calendar = at + (off > 0 ? off : 0);
    return 1;
}

bool ClockFile::save(int64_t calendar, int64_t hostNow, std::string* error) const {
    return replaceFile(path_,
                       "# The instrument's real-time clock, kept while the target is off (moxsim boot):\n"
                       "# its calendar when the target stopped or the clock was set, and the host's time then.\n"
                       "calendar = " +
                           format(calendar) + "\nhost_time = " + std::to_string(hostNow) + "\n",
                       error);
}

}  // namespace sim
