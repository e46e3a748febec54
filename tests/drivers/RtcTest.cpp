// The real-time clock driver against the board's clock chip.
#include <array>

#include "drivers/Rtc.h"
#include "tests/drivers/DriverTestFixture.h"

namespace drivertest {
namespace {

using Date = std::array<uint8_t, RTC_DATE_BYTES>;

// Fixture for the tests that need a working clock: RTC_Init has succeeded before each body starts.
// The failure test at the end uses plain DriverTest instead and initialises for itself.
class RtcTest : public DriverTest {
protected:
    // The base set-up has to be called by hand, because gtest runs just the most derived SetUp. If
    // the ASSERT fails here, gtest skips the test body.
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_EQ(RTC_Init(), 0);
    }
};

TEST_F(RtcTest, DatesGoOutAsBcdAndComeBackUnchanged) {
    // Byte order, lowest index first: hundredths, seconds, minutes, hours, weekday (1 to 7), day,
    // month, year counted from 2000.
    const Date dates[] = {
        {0, 0, 0, 0, 1, 1, 1, 0},         // 2000-01-01 00:00:00.00
        {50, 59, 59, 23, 2, 31, 12, 99},  // 2099-12-31 23:59:59.50
        {7, 30, 45, 12, 7, 29, 2, 24},    // leap day
        {99, 9, 10, 19, 3, 10, 10, 69},
    };
    for (const Date& d : dates) {
        ASSERT_EQ(RTC_SetDate(d.data()), 0);
        Date back{};
        ASSERT_EQ(RTC_GetDate(back.data()), 0);
        // All eight bytes are compared, hundredths included, so the read has to fall in the same
        // hundredth of a second as the write.
        EXPECT_EQ(back, d);
    }
}

TEST_F(RtcTest, TheClockKeepsRunningBetweenReads) {
    const Date d = {0, 58, 59, 23, 5, 31, 12, 25};
    ASSERT_EQ(RTC_SetDate(d.data()), 0);
    SleepMilliseconds(2500);
    Date back{};
    ASSERT_EQ(RTC_GetDate(back.data()), 0);
    // 31 December 2025 23:59:58.00 plus 2.5 s gives 1 January 2026 00:00:00.50, so one wait
    // carries through every field. The weekday moves from 5 to 6 as well.
    const Date expected = {50, 0, 0, 0, 6, 1, 1, 26};
    EXPECT_EQ(back, expected);
}

TEST_F(RtcTest, OutOfRangeFieldsAreRefusedAndNothingIsWritten) {
    const Date good = {10, 20, 30, 12, 3, 15, 6, 30};
    ASSERT_EQ(RTC_SetDate(good.data()), 0);
    struct Case {
        int field;
        uint8_t value;
    } cases[] = {{7, 100}, {6, 0}, {6, 13}, {5, 0}, {5, 32}, {4, 0}, {4, 8}, {3, 24}, {2, 60}, {1, 60}, {0, 100}};
    for (const Case& c : cases) {
        // Each case starts again from the good date, so exactly one field is out of range and the
        // refusal can have no other cause.
        Date bad = good;
        bad[c.field] = c.value;
        EXPECT_EQ(RTC_SetDate(bad.data()), ArgumentError) << c.field << "=" << int(c.value);
    }
    Date back{};
    ASSERT_EQ(RTC_GetDate(back.data()), 0);
    // Just day, month and year are checked, since the time fields keep running after the good date
    // is set.
    EXPECT_EQ(back[5], 15);
    EXPECT_EQ(back[6], 6);
    EXPECT_EQ(back[7], 30);
    // Lengths 0 and 65 are refused as lengths, while address 64 with a valid length of 1 gets its
    // own error code.
    EXPECT_EQ(rtc_xchng(0, 0, 65), IllegalLength);
    EXPECT_EQ(rtc_xchng(0, 0, 0), IllegalLength);
    EXPECT_EQ(rtc_xchng(0, 64, 1), IllegalAddress);
}

TEST_F(RtcTest, WatchdogTimeoutEncoding) {
    struct Case {
        uint32_t ms;
        int result;
        // The value read back is in whole milliseconds with the fraction dropped: 62.5 reads as
        // 62, and 31 x 62.5 = 1937.5 reads as 1937.
        uint32_t programmedMs;  // resolution x multiplier read back
    } cases[] = {
        {0, 0, 62},           // 0x84: 1 x 62.5 ms
        {1, 0, 62},           // 0x84
        {1000, 0, 1000},      // 0xC0: 16 x 62.5 ms
        {2000, 0, 2000},      // 0xA1: 8 x 250 ms
        {1900, 0, 1937},      // rounds up: 31 x 62.5 ms
        {123999, 0, 124000},  // 0xFF: 31 x 4 s
        {124000, ArgumentError, 0},
        {200000, ArgumentError, 0},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(RTC_EnableWatchdog(c.ms), c.result) << c.ms;
        std::string out = testing::internal::GetCapturedStdout();
        if (c.result != 0) {
            EXPECT_NE(out.find("RTC: watchdog timeout " + std::to_string(c.ms) +
                               " ms is not supported by the RTC (max: 124000)"),
                      std::string::npos)
                << out;
            continue;
        }
        uint32_t ms = 0;
        ASSERT_EQ(RTC_GetWatchdogTimeout(&ms), 0);
        EXPECT_EQ(ms, c.programmedMs) << c.ms;
        // Switched off before the next case, so that no timeout is left running.
        ASSERT_EQ(RTC_DisableWatchdog(), 0);
    }
}

TEST_F(RtcTest, AnUnkickedWatchdogRestartsTheInstrument) {
    ASSERT_EQ(RTC_EnableWatchdog(1000), 0);
    // Five waits of 900 ms make 4.5 s, well past the 1000 ms timeout, so zero fires shows that
    // each kick restarts the period.
    for (int i = 0; i < 5; ++i) {
        SleepMilliseconds(900);
        ASSERT_EQ(RTC_KickWatchdog(), 0);
    }
    EXPECT_EQ(board->watchdogFires(), 0);
    ASSERT_EQ(RTC_DisableWatchdog(), 0);
    // Twice the timeout passes without a kick; a watchdog still running would have fired.
    SleepMilliseconds(2000);
    EXPECT_EQ(board->watchdogFires(), 0);
    // The shortest period, never kicked: the restart the application asks for.
    ASSERT_EQ(RTC_EnableWatchdog(0), 0);
    // The shortest period is 62.5 ms: nothing has happened at 60 ms, and at 70 ms it has fired
    // once.
    SleepMilliseconds(60);
    EXPECT_EQ(board->watchdogFires(), 0);
    SleepMilliseconds(10);
    EXPECT_EQ(board->watchdogFires(), 1);
}

TEST_F(RtcTest, KickingADisabledWatchdogWarns) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(RTC_KickWatchdog(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 tests for a prefix. The number after the colon is left out of both
    // checks, so edits to the driver don't break them.
    EXPECT_EQ(out.rfind("WW [RTC_KickWatchdog:", 0), 0u) << out;
    EXPECT_NE(out.find("] Try to kick the watchdog, but it is disabled...\n"), std::string::npos);
}

TEST_F(RtcTest, BatteryFlagCalibrationAndFrequencyTest) {
    int low = -1;
    ASSERT_EQ(RTC_IsBatteryLow(&low), 0);
    EXPECT_EQ(low, 0);
    std::string answer;
    ASSERT_EQ(board->fault({"rtc-battery", "low"}, &answer), 0);
    ASSERT_EQ(RTC_IsBatteryLow(&low), 0);
    EXPECT_EQ(low, 1);

    for (int v : {-5, 5, 0, -31, 31}) {
        ASSERT_EQ(RTC_SetCalibration(v), 0);
        // 99 lies outside the accepted range of -31 to 31, so a getter that stored nothing could
        // not pass.
        int back = 99;
        ASSERT_EQ(RTC_GetCalibration(&back), 0);
        EXPECT_EQ(back, v);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(RTC_SetCalibration(32), ArgumentError);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("] Out of range calibration value: 32 (min=-31, max=31)\n"),
              std::string::npos);
    int on = -1;
    ASSERT_EQ(RTC_EnableFrequencyTest(), 0);
    ASSERT_EQ(RTC_IsFrequencyTestEnabled(&on), 0);
    EXPECT_EQ(on, 1);
    // Setting the calibration ends the frequency test.
    ASSERT_EQ(RTC_SetCalibration(-5), 0);
    ASSERT_EQ(RTC_IsFrequencyTestEnabled(&on), 0);
    EXPECT_EQ(on, 0);
    ASSERT_EQ(RTC_EnableFrequencyTest(), 0);
    ASSERT_EQ(RTC_DisableFrequencyTest(), 0);
    ASSERT_EQ(RTC_IsFrequencyTestEnabled(&on), 0);
    EXPECT_EQ(on, 0);
    // The calibration of -5 must survive the frequency test being switched on and off again.
    int cal = 0;
    ASSERT_EQ(RTC_GetCalibration(&cal), 0);
    EXPECT_EQ(cal, -5);
}

TEST_F(RtcTest, PowerDownDateOnlyAfterASupplyFailure) {
    Date d{};
    EXPECT_EQ(RTC_HasPowerDownDate(), 0);
    // With no supply failure recorded, asking for the date returns 1 rather than a driver error
    // code.
    EXPECT_EQ(RTC_GetPowerDownDate(d.data()), 1);
    // A clock that lost its supply: the next program start finds the mark.
    const Date when = {0, 0, 30, 8, 2, 3, 2, 26};
    ASSERT_EQ(RTC_SetDate(when.data()), 0);
    std::string answer;
    ASSERT_EQ(board->fault({"rtc-powerfail"}, &answer), 0);
    // Forgetting the driver's state stands in for a program restart, so the RTC_Init that follows
    // has to find the mark in the clock itself.
    drv_forget_state();
    ASSERT_EQ(RTC_Init(), 0);
    EXPECT_EQ(RTC_HasPowerDownDate(), 1);
    ASSERT_EQ(RTC_GetPowerDownDate(d.data()), 0);
    EXPECT_EQ(d[3], 8);
    EXPECT_EQ(d[2], 30);
    EXPECT_EQ(d[5], 3);
    // Initialisation cleared the mark.
    drv_forget_state();
    ASSERT_EQ(RTC_Init(), 0);
    EXPECT_EQ(RTC_HasPowerDownDate(), 0);
}

TEST_F(DriverTest, ClockFailuresAreLoggedAndReturned) {
    ASSERT_EQ(RTC_Init(), 0);
    // Eight distinct non-zero bytes, so that any byte the failed read overwrites shows up in the
    // comparison below.
    Date before = {1, 2, 3, 4, 5, 6, 7, 8};
    Date d = before;
    // Armed after RTC_Init, so the single failure is spent on the date read and not on
    // initialisation.
    ASSERT_EQ(board->failDevice("Spi1Dev1", 1, WriteFailed), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RTC_GetDate(d.data()), WriteFailed);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(d, before);
    EXPECT_EQ(out.rfind("EE [rtc_xchng:", 0), 0u) << out;
    EXPECT_NE(out.find("] RTC: ReadSubBlockFromIODevice(address=0x"), std::string::npos) << out;
}

}  // namespace
}  // namespace drivertest
