// The application's clock classes over the driver, and the version record.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clock/MoxRtc.h"
#include "clock/MoxSoftwareVersion.h"
#include "clock/SystemClock.h"
#include "drivers/Rtc.h"
#include "tests/drivers/DriverTestFixture.h"

namespace drivertest {
namespace {

// Checks the clock chip wrapper and the system clock by comparing three views of the same moment:
// date records, the chip's raw bytes and the kernel's seconds. The fixture installs a new
// simulated board, then restarts both singletons, so a failure mark left by one case does not
// reach the next. Cases set a date through one object and read it back by another route, or make
// the board fail a transfer and follow the error codes outward. The version case needs no board
// and runs on a bare simulated target.
class ClockTest : public DriverTest {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        DriverTest::SetUp();
        // The output of both restarts is kept in `started`, since the start-up message is printed
        // before a case's body runs and could not be captured there.
        testing::internal::CaptureStdout();
        MoxRtc::restart();
        SystemClock::restart();
        started = testing::internal::GetCapturedStdout();
    }
    static int64_t systemSeconds(Clock c = PrimaryClock) {
        Time t{};
        GetClockTime(c, &t);
        return t.Seconds;
    }
    // The month is zero-based, as in the records and in tm_mon; only the year is shifted.
    // epoch(2030, 5, 15, 10, 0, 0) is therefore 15 June 2030, 10:00 UTC.
    static int64_t epoch(int y, int mo, int d, int h, int mi, int s) {
        std::tm t{};
        t.tm_year = y - 1900;
        t.tm_mon = mo;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = s;
        return static_cast<int64_t>(timegm(&t));
    }
    std::string started;
};

TEST_F(ClockTest, RegisterBytesAndRecordsConvertBothWays) {
    EXPECT_NE(started.find("Successfully initialized MoxRtc\n"), std::string::npos) << started;
    struct Case {
        uint8_t year;
        int expected;
    } years[] = {{0, 2000}, {69, 2069}, {70, 2070}, {99, 2099}};
    // The year byte is added to 2000 with no pivot into the 1900s: 69 gives 2069 and 70 gives
    // 2070.
    for (const Case& c : years) {
        const uint8_t bytes[8] = {0, 0, 0, 0, 1, 1, 1, c.year};
        DateTimeRecord r;
        MoxRtc::fromRegisters(bytes, r);
        EXPECT_EQ(r.getYear(), c.expected);
    }
    // Weekday and month: 1..7 / 1..12 on the clock, 0..6 / 0..11 in records.
    const uint8_t b[8] = {12, 34, 56, 18, 7, 31, 12, 26};
    DateTimeRecord r;
    MoxRtc::fromRegisters(b, r);
    EXPECT_EQ(r.getWeekday(), 6);
    EXPECT_EQ(r.getMonth(), 11);
    EXPECT_EQ(r.getDay(), 31);
    uint8_t back[8];
    MoxRtc::toRegisters(r, back);
    // Comparing all eight bytes shows that weekday 6 and month 11 return to 7 and 12, and that
    // 2026 shrinks to 26 again.
    EXPECT_EQ(std::vector<uint8_t>(back, back + 8), std::vector<uint8_t>(b, b + 8));
    // Out-of-range weekday and month go out as 1.
    DateTimeRecord odd(0, 5, 0, 2030, 1, 2, 3, 4);
    MoxRtc::toRegisters(odd, back);
    EXPECT_EQ(back[4], 1);
    EXPECT_EQ(back[6], 1);
    EXPECT_EQ(back[7], 30);
}

TEST_F(ClockTest, DatesGoThroughTheClockChip) {
    MoxRtc& rtc = MoxRtc::getInstance();
    DateTimeRecord when(2, 29, 1, 2028, 13, 14, 15, 16);
    ASSERT_EQ(rtc.setDate(when), 0);
    uint8_t raw[8];
    // Reads past MoxRtc, straight from the driver, so a conversion that is wrong the same way in
    // both directions cannot cancel out. Weekday 2 must be stored as 3, month 1 as 2 and year 2028
    // as 28.
    ASSERT_EQ(RTC_GetDate(raw), 0);
    EXPECT_EQ(raw[4], 3);
    EXPECT_EQ(raw[6], 2);
    EXPECT_EQ(raw[7], 28);
    DateTimeRecord back;
    ASSERT_EQ(rtc.getDate(back), 0);
    EXPECT_EQ(back.getYear(), 2028);
    EXPECT_EQ(back.getMonth(), 1);
    EXPECT_EQ(back.getDay(), 29);
    EXPECT_EQ(back.getHour(), 13);
    EXPECT_EQ(back.getWeekday(), 2);
    // Starts as true so that the false expected below has to come from the call.
    bool low = true;
    ASSERT_EQ(rtc.isBatteryLow(low), 0);
    EXPECT_FALSE(low);
    EXPECT_TRUE(rtc.isOk());
}

TEST_F(ClockTest, OneFailedCallMarksTheClockFailedForTheRun) {
    MoxRtc& rtc = MoxRtc::getInstance();
    DateTimeRecord before(1, 2, 3, 2004, 5, 6, 7, 8);
    DateTimeRecord r = before;
    // Arms a single failure: the next getDate() fails and the one after it succeeds, yet isOk()
    // stays false because success does not clear the mark.
    ASSERT_EQ(board->failDevice("Spi1Dev1", 1, WriteFailed), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rtc.getDate(r), 72);
    std::string out = testing::internal::GetCapturedStdout();
    // The driver's own code, 128, appears only in the printed line; the caller gets 72.
    EXPECT_NE(out.find("RTC_GetDate() failed: 128\n"), std::string::npos) << out;
    // A failed read leaves the caller's record as it was, here still the year of `before`.
    EXPECT_EQ(r.getYear(), 2004);
    EXPECT_FALSE(rtc.isOk());
    EXPECT_EQ(rtc.getDate(r), 0);
    EXPECT_FALSE(rtc.isOk());
    // The kernel clocks are still set; only the clock chip write is refused.
    DateTimeRecord when(3, 15, 5, 2030, 10, 0, 0, 0);
    EXPECT_EQ(SystemClock::getInstance().setDateTime(when, true), 116);
    EXPECT_EQ(systemSeconds(), epoch(2030, 5, 15, 10, 0, 0));
    EXPECT_EQ(SystemClock::getInstance().loadFromRtc(), 116);
}

TEST_F(ClockTest, WatchdogOfZeroRestartsTheInstrument) {
    ASSERT_EQ(MoxRtc::getInstance().enableWatchdog(0), 0);
    SleepMilliseconds(100);
    EXPECT_EQ(board->watchdogFires(), 1);
    testing::internal::CaptureStdout();
    // A value the driver refuses is reported in two steps like a failed read: 133 is printed and
    // 72 returned.
    EXPECT_EQ(MoxRtc::getInstance().enableWatchdog(200000), 72);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("RTC_EnableWatchdog() failed: 133\n"), std::string::npos);
}

TEST_F(ClockTest, SystemTimeIsSetReadAndLoadedFromTheClockChip) {
    SystemClock& clock = SystemClock::getInstance();
    ASSERT_TRUE(clock.isOk());
    DateTimeRecord when(4, 9, 6, 2031, 22, 45, 30, 0);
    ASSERT_EQ(clock.setDateTime(when, true), 0);
    EXPECT_EQ(systemSeconds(PrimaryClock), epoch(2031, 6, 9, 22, 45, 30));
    // One call has to set both kernel clocks, so each is read separately.
    EXPECT_EQ(systemSeconds(HighResClock), epoch(2031, 6, 9, 22, 45, 30));
    // 61 seconds carry 22:45:30 to 22:46:31, so the minute and the second both have to move.
    SleepMilliseconds(61000);
    DateTimeRecord now(5, 1, 0, 1999, 0, 0, 0, 42);
    ASSERT_EQ(clock.getDateTime(now), 0);
    EXPECT_EQ(now.getYear(), 2031);
    EXPECT_EQ(now.getMonth(), 6);
    EXPECT_EQ(now.getDay(), 9);
    EXPECT_EQ(now.getMinute(), 46);
    EXPECT_EQ(now.getSecond(), 31);
    EXPECT_EQ(now.getHundredths(), 42);  // left as it was
    // The weekday is also left alone: 5 is what `now` was built with, while the date set above
    // carried 4.
    EXPECT_EQ(now.getWeekday(), 5);

    // The kernel clocks drift away; the clock chip brings them back.
    DateTimeRecord elsewhere(1, 1, 0, 2040, 0, 0, 0, 0);
    // With false the chip is not written and keeps running from the 2031 date, which is what
    // loadFromRtc() then brings back.
    ASSERT_EQ(clock.setDateTime(elsewhere, false), 0);
    ASSERT_EQ(clock.loadFromRtc(), 0);
    EXPECT_NEAR(static_cast<double>(systemSeconds()), static_cast<double>(epoch(2031, 6, 9, 22, 46, 31)), 1.0);
}

TEST_F(ClockTest, RecordsThatAreNoDateAreRefusedWhetherOrNotTheChipIsWritten) {
    SystemClock& clock = SystemClock::getInstance();
    // Nothing in the loop sleeps, so virtual time stands still and the seconds can be compared for
    // equality.
    int64_t before = systemSeconds();
    struct Case {
        const char* what;
        DateTimeRecord record;
    } cases[] = {
        {"1969", DateTimeRecord(3, 31, 11, 1969, 23, 59, 59, 0)},
        {"month 12", DateTimeRecord(3, 1, 12, 2030, 0, 0, 0, 0)},
        {"month -1", DateTimeRecord(3, 1, -1, 2030, 0, 0, 0, 0)},
        {"31 February", DateTimeRecord(3, 31, 1, 2030, 0, 0, 0, 0)},
        {"29 February 2030", DateTimeRecord(3, 29, 1, 2030, 0, 0, 0, 0)},
        {"31 April", DateTimeRecord(3, 31, 3, 2030, 0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        for (bool writeRtc : {true, false}) {
            // Here 116 means that nothing was set, whereas with a failed chip the same code comes
            // back after the kernel clocks have changed.
            EXPECT_EQ(clock.setDateTime(c.record, writeRtc), 116) << c.what << " " << writeRtc;
            EXPECT_EQ(systemSeconds(), before) << c.what;
        }
    }
    // The counterpart to 29 February 2030: 2028 is a leap year, so the same day is accepted.
    EXPECT_EQ(clock.setDateTime(DateTimeRecord(3, 29, 1, 2028, 0, 0, 0, 0), false), 0);
}

TEST(SoftwareVersion, VersionFileAndText) {
    testsupport::SimTarget target;
    std::filesystem::create_directories(target.root() + "/var/id");
    MoxSoftwareVersion::WriteVersionString();
    std::ifstream in(target.root() + "/var/id/application.txt", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), std::string("2.50.00 ") + MoxSoftwareVersion::getBuildDate() + "\r\n");
    EXPECT_STREQ(MoxSoftwareVersion::getFirmwareVersion(), "2.50.00");
    // The version, the space and the line end take 10 characters, which leaves at most 69 for the
    // build date.
    EXPECT_LE(content.str().size(), 79u);

    // Without UI texts (no GUI yet) the text still carries version and date.
    std::string text;
    // The text is made of 16-bit units ended by a zero; narrowing each one is exact for the ASCII
    // expected here.
    for (const unsigned short* p = MoxSoftwareVersion::getVersionText(); *p != 0; ++p) text += static_cast<char>(*p);
    EXPECT_EQ(text, std::string("||2.50.00|") + MoxSoftwareVersion::getBuildDate());

    // With the directory gone the file cannot be opened. The message names the path as the target
    // sees it, without the host's root.
    std::filesystem::remove_all(target.root() + "/var");
    testing::internal::CaptureStdout();
    MoxSoftwareVersion::WriteVersionString();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "MoxSoftwareVersion::WriteVersionString: Error - Couldn't open file: /var/id/application.txt\n");
}

}  // namespace
}  // namespace drivertest
