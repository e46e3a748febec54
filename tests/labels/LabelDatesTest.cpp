// The label's test date and next-test-due date: months from the retest
// frequency or interval code, carried over like mktime in UTC, whatever the
// time zone, and past 2038.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "screens/label/LabelDates.h"
#include "screens/label/LabelFormats.h"
#include "tests/support/CaseName.h"

namespace {

// Seconds of a UTC time, by the host's own calendar (an oracle independent of
// the code under test).
int64_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(timegm(&t));
}

struct DueCase {
    std::string name;
    int64_t tested;
    int32_t retest;
    const char* due;  // null: no date
};

class DueDate : public ::testing::TestWithParam<DueCase> {};

TEST_P(DueDate, IsTheTestDatePlusTheRetestMonths) {
    const DueCase& c = GetParam();
    char out[11] = "xxxxxxxxxx";
    const bool printed = label::nextTestDueDate(static_cast<int32_t>(c.tested), c.retest, out);
    EXPECT_EQ(printed, c.due != nullptr);
    EXPECT_STREQ(out, c.due != nullptr ? c.due : "");
}

const int64_t kMarch15 = utc(2026, 3, 15, 10, 30);

INSTANTIATE_TEST_SUITE_P(
    Label, DueDate,
    ::testing::Values(DueCase{"code 0 adds no months", kMarch15, 0, "15/03/2026"},
                      DueCase{"code 12 adds a year", kMarch15, 12, "15/03/2027"},
                      DueCase{"code 1 adds a month", kMarch15, 1, "15/04/2026"},
                      DueCase{"code 200 adds 200 months", kMarch15, 200, "15/11/2042"},
                      DueCase{"code 229 adds none", kMarch15, 229, "15/03/2026"},
                      DueCase{"code 1000 adds none", kMarch15, 1000, "15/03/2026"},
                      // The retest-interval codes add their second interval.
                      DueCase{"code 201 one month", kMarch15, 201, "15/04/2026"},
                      DueCase{"code 204 six months", kMarch15, 204, "15/09/2026"},
                      DueCase{"code 207 48 months", kMarch15, 207, "15/03/2030"},
                      DueCase{"code 208 three months", kMarch15, 208, "15/06/2026"},
                      DueCase{"code 213 48 months", kMarch15, 213, "15/03/2030"},
                      DueCase{"code 214 four months", kMarch15, 214, "15/07/2026"},
                      DueCase{"code 219 six months", kMarch15, 219, "15/09/2026"},
                      DueCase{"code 223 twelve months", kMarch15, 223, "15/03/2027"},
                      DueCase{"code 226 24 months", kMarch15, 226, "15/03/2028"},
                      DueCase{"code 228 48 months", kMarch15, 228, "15/03/2030"},
                      // Days beyond the month's end carry into the next.
                      DueCase{"31 January plus a month is early March", utc(2026, 1, 31, 9), 1, "03/03/2026"},
                      DueCase{"31 January plus a month in a leap year", utc(2024, 1, 31, 9), 1, "02/03/2024"},
                      DueCase{"29 February plus a year", utc(2024, 2, 29, 9), 12, "01/03/2025"},
                      DueCase{"29 February plus four years", utc(2024, 2, 29, 9), 48, "29/02/2028"},
                      DueCase{"29 February 2036 plus four years", utc(2036, 2, 29, 9), 48, "29/02/2040"},
                      DueCase{"31 December plus two months", utc(2025, 12, 31, 23, 59, 59), 2, "03/03/2026"},
                      DueCase{"30 November plus three months", utc(2025, 11, 30), 3, "02/03/2026"},
                      DueCase{"31 May plus a month", utc(2026, 5, 31), 1, "01/07/2026"},
                      DueCase{"December plus a month is January", utc(2026, 12, 5), 1, "05/01/2027"},
                      // Beyond the 32-bit time of day: the date is still right.
                      DueCase{"August 2037 plus six months", utc(2037, 8, 31), 6, "03/03/2038"},
                      DueCase{"December 2037 plus 48 months", utc(2037, 12, 1), 228, "01/12/2041"},
                      DueCase{"last 32-bit second plus 200 months", INT32_MAX, 200, "19/09/2054"},
                      DueCase{"before 1970", utc(1969, 12, 31, 12), 2, "03/03/1970"},
                      DueCase{"first 32-bit second", INT32_MIN, 1, "13/01/1902"},
                      DueCase{"no test date", -1, 12, nullptr},
                      // A frequency so far back that no year of four digits holds it.
                      DueCase{"no printable year", kMarch15, INT32_MIN, nullptr}),
    testsupport::CaseName());

TEST(LabelDates, TestDateIsTheDayOfTheTestInUtc) {
    char out[11];
    EXPECT_TRUE(label::testDate(static_cast<int32_t>(kMarch15), out));
    EXPECT_STREQ(out, "15/03/2026");
    EXPECT_TRUE(label::testDate(static_cast<int32_t>(utc(2026, 3, 15, 23, 59, 59)), out));
    EXPECT_STREQ(out, "15/03/2026");
    EXPECT_TRUE(label::testDate(0, out));
    EXPECT_STREQ(out, "01/01/1970");
    EXPECT_TRUE(label::testDate(-2, out));
    EXPECT_STREQ(out, "31/12/1969");
    EXPECT_TRUE(label::testDate(INT32_MAX, out));
    EXPECT_STREQ(out, "19/01/2038");
    EXPECT_TRUE(label::testDate(INT32_MIN, out));
    EXPECT_STREQ(out, "13/12/1901");
    EXPECT_FALSE(label::testDate(-1, out));
    EXPECT_STREQ(out, "");
}

TEST(LabelDates, RetestMonthsOfFrequenciesAndIntervalCodes) {
    EXPECT_EQ(label::retestMonths(0), 0);
    EXPECT_EQ(label::retestMonths(12), 12);
    EXPECT_EQ(label::retestMonths(200), 200);
    const int second[28] = {1, 3,  4,  6,  12, 24, 48, 3,  4,  6,  12, 24, 48, 4,
                            6, 12, 24, 48, 6,  12, 24, 48, 12, 24, 48, 24, 48, 48};
    for (int code = 201; code <= 228; ++code) EXPECT_EQ(label::retestMonths(code), second[code - 201]) << code;
    EXPECT_EQ(label::retestMonths(229), 0);
    EXPECT_EQ(label::retestMonths(INT32_MAX), 0);
}

// The time zone of the host plays no part: a test late in the UTC day stays
// on that day, and the due date carries over the same way.
TEST(LabelDates, AnyTimeZoneGivesTheSameDates) {
    const char* old = std::getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    for (const char* zone : {"UTC0", "NZST-12NZDT,M9.5.0,M4.1.0/3", "EST5EDT,M3.2.0,M11.1.0"}) {
        setenv("TZ", zone, 1);
        tzset();
        char tested[11], due[11];
        EXPECT_TRUE(label::testDate(static_cast<int32_t>(utc(2026, 1, 31, 23, 30)), tested));
        EXPECT_STREQ(tested, "31/01/2026") << zone;
        EXPECT_TRUE(label::nextTestDueDate(static_cast<int32_t>(utc(2026, 1, 31, 23, 30)), 1, due));
        EXPECT_STREQ(due, "03/03/2026") << zone;
    }
    if (old != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Every day the 32-bit test time can hold breaks down as the host's UTC
// calendar has it.
TEST(LabelDates, EveryDayOfThe32BitRangeMatchesTheHostCalendar) {
    for (int64_t t = INT32_MIN; t <= INT32_MAX; t += 86400 - 7) {
        const time_t host = static_cast<time_t>(t);
        struct tm expected {};
        ASSERT_NE(gmtime_r(&host, &expected), nullptr);
        const label::CalendarDate d = label::calendarDate(t);
        ASSERT_EQ(d.year, expected.tm_year + 1900) << t;
        ASSERT_EQ(d.month, expected.tm_mon) << t;
        ASSERT_EQ(d.day, expected.tm_mday) << t;
    }
}

// Carrying over matches the host's UTC normalisation (timegm) for every day
// of three years and every month count up to five years.
TEST(LabelDates, CarryingOverMatchesTheHostNormalisation) {
    for (int64_t t = utc(2023, 1, 1, 12); t < utc(2026, 1, 1); t += 86400) {
        const label::CalendarDate tested = label::calendarDate(t);
        for (int months = 0; months <= 60; ++months) {
            struct tm want {};
            want.tm_year = static_cast<int>(tested.year) - 1900;
            want.tm_mon = tested.month + months;
            want.tm_mday = tested.day;
            want.tm_hour = 12;
            timegm(&want);
            label::CalendarDate got;
            ASSERT_TRUE(label::normaliseDate(tested.year, tested.month + months, tested.day, got));
            ASSERT_EQ(got.year, want.tm_year + 1900) << t << " + " << months;
            ASSERT_EQ(got.month, want.tm_mon) << t << " + " << months;
            ASSERT_EQ(got.day, want.tm_mday) << t << " + " << months;
        }
    }
}

TEST(LabelDates, NormalisationKeepsToFourDigitYears) {
    label::CalendarDate d;
    EXPECT_TRUE(label::normaliseDate(9999, 11, 31, d));
    EXPECT_EQ(d.year, 9999);
    EXPECT_FALSE(label::normaliseDate(9999, 11, 32, d));
    EXPECT_TRUE(label::normaliseDate(1, 0, 1, d));
    EXPECT_FALSE(label::normaliseDate(1, 0, 0, d));
    EXPECT_TRUE(label::normaliseDate(2026, -1, 15, d));
    EXPECT_EQ(d.year, 2025);
    EXPECT_EQ(d.month, 11);
    EXPECT_EQ(d.day, 15);
}

}  // namespace
