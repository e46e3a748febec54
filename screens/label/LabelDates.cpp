#include "screens/label/LabelDates.h"

#include "screens/label/LabelFormats.h"
#include "storage/MoxDatabaseManager.h"

namespace label {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Attempts at normalising a due date, lowering the day after each failure.
constexpr int kDueDateAttempts = 3;

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

int64_t floorMod(int64_t a, int64_t b) {
    return a - floorDiv(a, b) * b;
}

// The date of a day number (days since 1970-01-01), in eras of 400 years.
CalendarDate civilFromDays(int64_t days) {
    days += 719468;  // from 0000-03-01
    const int64_t era = floorDiv(days, 146097);
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);  // from 1 March
    const int64_t shifted = (5 * dayOfYear + 2) / 153;                                         // 0 = March
    CalendarDate d;
    d.day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    const int month1 = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);  // 1..12
    d.month = month1 - 1;
    d.year = yearOfEra + era * 400 + (month1 <= 2 ? 1 : 0);
    return d;
}

void clear(char (&out)[11]) {
    out[0] = 0;
}

// "%02d/%02d/%04d" of day, month and year (1..9999).
void print(const CalendarDate& d, char (&out)[11]) {
    const int fields[3][2] = {{d.day, 2}, {d.month + 1, 2}, {static_cast<int>(d.year), 4}};
    char* p = out;
    for (const auto& f : fields) {
        if (p != out) *p++ = '/';
        for (int digit = f[1] - 1, value = f[0]; digit >= 0; --digit, value /= 10)
            p[digit] = static_cast<char>('0' + value % 10);
        p += f[1];
    }
    *p = 0;
}

}  // namespace

int64_t daysFromCivil(int64_t year, int month, int day) {
    const int month1 = month + 1;
    const int64_t y = year - (month1 <= 2 ? 1 : 0);
    const int64_t era = floorDiv(y, 400);
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (month1 > 2 ? month1 - 3 : month1 + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

CalendarDate calendarDate(int64_t seconds) {
    return civilFromDays(floorDiv(seconds, kSecondsPerDay));
}

bool normaliseDate(int64_t year, int64_t month, int64_t day, CalendarDate& out) {
    // Every input a label can produce is far inside these bounds; they keep
    // the arithmetic below from overflowing for any other.
    constexpr int64_t kBound = int64_t(1) << 40;
    if (year < -kBound || year > kBound || month < -kBound || month > kBound || day < -kBound || day > kBound)
        return false;
    const int64_t y = year + floorDiv(month, 12);
    const int m = static_cast<int>(floorMod(month, 12));
    const CalendarDate d = civilFromDays(daysFromCivil(y, m, 1) + (day - 1));
    if (d.year < kFirstLabelYear || d.year > kLastLabelYear) return false;
    out = d;
    return true;
}

int retestMonths(int32_t retestFrequency) {
    if (retestFrequency < 201) return retestFrequency;
    if (retestFrequency > 228) return 0;
    return MoxDatabaseManager::getRetestInterval(retestFrequency - 201)->secondCount;
}

bool testDate(int64_t dateTime, char (&out)[11]) {
    clear(out);
    if (dateTime == -1) return false;
    print(calendarDate(dateTime), out);
    return true;
}

bool nextTestDueDate(int64_t dateTime, int32_t retestFrequency, char (&out)[11]) {
    clear(out);
    if (dateTime == -1) return false;
    const CalendarDate tested = calendarDate(dateTime);
    const int64_t month = int64_t(tested.month) + retestMonths(retestFrequency);
    int64_t day = tested.day;
    CalendarDate due;
    for (int attempt = 0; attempt < kDueDateAttempts; ++attempt) {
        if (normaliseDate(tested.year, month, day, due)) {
            print(due, out);
            return true;
        }
        if (day >= 2) --day;
    }
    // Only a date beyond the four-digit years gets here: no due date is
    // printed rather than fields that do not form one.
    return false;
}

}  // namespace label
