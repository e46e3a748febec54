// Tests that show local times pin the process's time zone and give the one
// in force back at their end.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace testsupport {

class TimeZone {
public:
    // Keeps the time zone in force to be given back by restore().
    TimeZone() {
        if (const char* tz = ::getenv("TZ")) old_ = tz;
    }
    ~TimeZone() { restore(); }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

    static void pin(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    void restore() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

}  // namespace testsupport
