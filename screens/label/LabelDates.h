// Calendar arithmetic for the label dates: proleptic Gregorian calendar in
// UTC on 64-bit day numbers, so that neither the time zone nor the width of
// the host's time_t changes a printed date.
#pragma once

#include <cstdint>

namespace label {

struct CalendarDate {
    int64_t year = 1970;  // full year
    int month = 0;        // 0..11
    int day = 1;          // 1..31
};

// The date of `seconds` since 1970-01-01 00:00 UTC (no offset applied).
CalendarDate calendarDate(int64_t seconds);

// Days since 1970-01-01 of a valid date.
int64_t daysFromCivil(int64_t year, int month, int day);

// Fields out of range carried over the way mktime does (month 12 is January of
// the next year, 31 February is early March, day 0 the last of the month
// before). False when the result lies outside the years 1..9999, the years a
// label's four-digit field can show: `out` is then left as it was.
bool normaliseDate(int64_t year, int64_t month, int64_t day, CalendarDate& out);

// The first year a label date can show, and the last.
constexpr int64_t kFirstLabelYear = 1;
constexpr int64_t kLastLabelYear = 9999;

}  // namespace label
