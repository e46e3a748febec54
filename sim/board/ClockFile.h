// The instrument's battery-backed clock while the target is off: the file
// <root>/clock holds the calendar the RTC stood on when the target last
// stopped (or when the firmware last set it) and the host's time then.
//
//   # The instrument's real-time clock, kept while the target is off.
//   calendar = 2030-06-15 10:20:31
//   host_time = 1781511631
//
// A clock that has never been set has no file: each start takes the
// target's own calendar (2026-01-01 in virtual time, the host's time in real
// time). Once the firmware sets the clock, it keeps its time from one start
// to the next: in real time it runs on while the target is off, by the
// host's time that passed; in virtual time, which has no time between two
// runs, it goes on from where it stood.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class ClockFile {
public:
    explicit ClockFile(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    // Whether a clock is kept. 1: yes, its calendar for a target starting at
    // host time `hostNow` (seconds since 1970) in *calendar (seconds since
    // 1970-01-01 00:00, the clock's local time); 0: no file; -1: a file that
    // holds no clock, with why in *error.
    int load(bool virtualTime, int64_t hostNow, int64_t* calendar, std::string* error = nullptr) const;
    // Keeps `calendar` as the clock's time at host time `hostNow`; the file
    // is replaced whole. False with why in *error.
    bool save(int64_t calendar, int64_t hostNow, std::string* error = nullptr) const;

    // "YYYY-MM-DD HH:MM:SS" for calendar seconds, and back (false for a text
    // that is no such date).
    static std::string format(int64_t calendar);
    static bool parse(const std::string& text, int64_t* calendar);

private:
    std::string path_;
};

}  // namespace sim
