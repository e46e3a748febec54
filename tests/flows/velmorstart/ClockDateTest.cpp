// What the start-up reads from a clock that lost its date: the board's clock
// made to stand on no date (its battery ran down, or 30 February), the clock
// classes telling that apart from a clock that cannot be read, and a date set
// through the kernel clocks bringing the chip back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock/MoxRtc.h"
#include "clock/SystemClock.h"
#include "tests/measurement/MeasurementFixture.h"
#include "tests/support/CaseName.h"

namespace velmorstart {
namespace {

struct ClockCase {
    const char* name;
    std::vector<std::string> fault;  // words of `fault`, empty for none
    bool failRead;                   // the clock's next request fails
    int loaded;                      // what loadFromRtc gives
    bool lost;
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockDateTest : public meastest::MeasurementTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockDateTest, AClockWithoutADateIsToldApartFromOneThatCannotBeRead) {
    const ClockCase& c = GetParam();
    MoxRtc& rtc = MoxRtc::getInstance();
    SystemClock& clock = SystemClock::getInstance();
    std::string answer;
    if (!c.fault.empty()) {
        ASSERT_EQ(board->fault(c.fault, &answer), 0) << answer;
    }
    if (c.failRead) {
        ASSERT_EQ(board->failDevice("Spi1Dev1", 1, WriteFailed), 0);
    }
    bool lost = !c.lost;
    EXPECT_EQ(clock.loadFromRtc(&lost), c.loaded);
    EXPECT_EQ(lost, c.lost);
    if (!c.lost) return;
    // It stays so, whatever is read, until the clock is set.
    DateTimeRecord read;
    bool holds = true;
    ASSERT_EQ(rtc.getDate(read, holds), 0);
    EXPECT_FALSE(holds);
    const DateTimeRecord when(0, 28, 1, 2026, 12, 0, 0, 0);
    ASSERT_EQ(clock.setDateTime(when, true), 0);
    ASSERT_EQ(rtc.getDate(read, holds), 0);
    EXPECT_TRUE(holds);
    EXPECT_EQ(read.getDay(), 28);
    EXPECT_EQ(read.getMonth(), 1);
    EXPECT_EQ(clock.loadFromRtc(&lost), 0);
    EXPECT_FALSE(lost);
    EXPECT_EQ(board->describe().find("rtc-date-held"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, ClockDateTest,
    ::testing::Values(ClockCase{"Running", {}, false, 0, false},
                      ClockCase{"BatteryRanDown", {"rtc-date", "lost"}, false, 116, true},
                      ClockCase{"ThirtiethOfFebruary", {"rtc-date", "2026-02-30"}, false, 116, true},
                      ClockCase{"ThirtyFirstOfApril", {"rtc-date", "2031-04-31"}, false, 116, true},
                      // A leap year's 29 February is a date.
                      ClockCase{"LeapDay", {"rtc-date", "2028-02-29"}, false, 0, false},
                      ClockCase{"ReadFails", {}, true, 72, false}),
    testsupport::CaseName());

class BoardClockTest : public meastest::MeasurementTest {};

TEST_F(BoardClockTest, TheBoardTakesOnlyADateOrLostForTheClock) {
    std::string answer;
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"rtc-date"}, {"rtc-date", "2026-2-3"}, {"rtc-date", "1999-01-01"}, {"rtc-date", "lost", "now"}}) {
        EXPECT_EQ(board->fault(words, &answer), 22) << words.size();
        EXPECT_EQ(answer.rfind("usage: fault rtc-date", 0), 0u) << answer;
    }
    EXPECT_EQ(board->describe().find("rtc-date-held"), std::string::npos);
    ASSERT_EQ(board->fault({"rtc-date", "lost"}, &answer), 0) << answer;
    EXPECT_NE(board->describe().find("rtc-battery-low rtc-date-held"), std::string::npos) << board->describe();
}

}  // namespace
}  // namespace velmorstart
