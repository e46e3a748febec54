// The date and time form from the setup menu: a date typed on the keypad
// sets the kernel clocks and the real-time clock (weekday from the date),
// is logged as set and is still there when the program starts again on the
// same board; values out of range (the day against its month and leap
// years, the years the clock can hold, minutes and seconds of 60, empty
// fields) are refused with their range and set nothing; a clock that
// refuses the setting is told and nothing is logged; Esc and the quick-test
// key leave at once, changes or not, with nothing set; a user who is not a
// supervisor cannot set the clock.
#include <gtest/gtest.h>

#include "clock/SystemClock.h"
#include "core/MoxConfiguration.h"
#include "core/MoxLogSink.h"
#include "screens/VelmorUiQuickTestWindow.h"
#include "storage/MoxEventLog.h"
#include "storage/StorageClock.h"
#include "tests/screens/settings/SettingsFixture.h"

namespace settingstest {
namespace {

TEST_F(SettingsTest, ADateSetByKeysIsLoggedAndKeptOverARestart) {
    openDateTime();
    DateWindow* form = dateForm();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->isFirstSetup());
    EXPECT_EQ(tab(), uiText(399));
    EXPECT_TRUE(onScreen(uiText(655)));
    EXPECT_FALSE(onScreen("Date and time not set"));
    EXPECT_EQ(softKey(5), 997);
    // The clock's reading: the simulated calendar starts on 1 January 2026.
    EXPECT_EQ(dateField(DateWindow::Day), "01");
    EXPECT_EQ(dateField(DateWindow::Month), "01");
    EXPECT_EQ(dateField(DateWindow::Year), "2026");
    EXPECT_EQ(dateField(DateWindow::Hour), "00");
    EXPECT_EQ(focusedDateField(), DateWindow::Day);

    enterDate({"05", "03", "2031", "09", "07", "00"});
    stroke("f5");
    ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 2000)) << "back on the set-up page";
    EXPECT_EQ(show(systemTime()).substr(0, 18), "05/03/2031 09:07:0");
    // The chip holds the date with its weekday (5 March 2031 is a Wednesday).
    const DateTimeRecord chip = chipTime();
    EXPECT_EQ(show(chip).substr(0, 18), "05/03/2031 09:07:0");
    EXPECT_EQ(chip.getWeekday(), 2);
    EXPECT_EQ(dateChanges(),
              std::vector<std::string>{logRow(0, "Changed Date/Time", "New Time: 05/03/2031 - 09:07:00")});

    // The program starts again: the date comes back from the real-time clock.
    restartClocks();
    const DateTimeRecord after = systemTime();
    EXPECT_EQ(show(after).substr(0, 16), "05/03/2031 09:07") << show(after);
    toMenu(new EvMoxUiSetupMenuOption(0));
    openDateTime();
    EXPECT_EQ(dateField(DateWindow::Day), "05");
    EXPECT_EQ(dateField(DateWindow::Month), "03");
    EXPECT_EQ(dateField(DateWindow::Year), "2031");
    EXPECT_EQ(dateField(DateWindow::Hour), "09");
    EXPECT_EQ(dateField(DateWindow::Minute), "07");
}

// A leap year's 29 February is a date. The log row holds the field texts
// as they were entered (a minute of one digit), not the time the clock was
// set to.
TEST_F(SettingsTest, TheLeapDayIsADateAndItsRowIsLoggedAsEntered) {
    openDateTime();
    enterDate({"29", "02", "2028", "00", "7", "00"});
    EXPECT_EQ(dateField(DateWindow::Minute), "7");
    stroke("f5");
    ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 2000));
    EXPECT_EQ(show(systemTime()).substr(0, 18), "29/02/2028 00:07:0");
    const DateTimeRecord chip = chipTime();
    EXPECT_EQ(show(chip).substr(0, 18), "29/02/2028 00:07:0");
    EXPECT_EQ(chip.getWeekday(), 1);  // a Tuesday
    EXPECT_EQ(dateChanges(),
              std::vector<std::string>{logRow(0, "Changed Date/Time", "New Time: 29/02/2028 - 00:7:00")});
}

struct BadCase {
    const char* name;
    std::vector<std::string> values;  // day .. second, each edit ended with Enter
    int unfinished;                   // a field typed last without ending its edit (-1: none)
    const char* unfinishedText;
    const char* range;  // the refusal's last line
    int focus;          // the field that gets the focus
};

// Every value out of range is refused on the save with the row, the field
// and its range; the field gets the focus; nothing is set, logged or
// recorded, and the form stays. Values the fields' own check would put
// right (a month of 13) are typed without ending the edit, as a user who
// presses save at once does.
TEST_F(SettingsTest, BadValuesAreRefusedWithTheirRangeAndNothingIsSet) {
    const std::vector<std::string> good = {"10", "06", "2030", "12", "30", "00"};
    auto with = [&](int field, const char* text) {
        std::vector<std::string> v = good;
        v[static_cast<size_t>(field)] = text;
        return v;
    };
    const std::vector<BadCase> cases = {
        {"31 February", {"31", "02", "2030", "", "", ""}, -1, "", "Date: DD (1 - 28)", DateWindow::Day},
        {"29 February 2027", {"29", "02", "2027", "", "", ""}, -1, "", "Date: DD (1 - 28)", DateWindow::Day},
        {"31 April", {"31", "04", "2030", "", "", ""}, -1, "", "Date: DD (1 - 30)", DateWindow::Day},
        {"year 2100", with(DateWindow::Year, "2100"), -1, "", "Date: YYYY (2000 - 2099)", DateWindow::Year},
        {"year 1999", with(DateWindow::Year, "1999"), -1, "", "Date: YYYY (2000 - 2099)", DateWindow::Year},
        {"year 9999", good, DateWindow::Year, "9999", "Date: YYYY (2000 - 2099)", DateWindow::Year},
        {"month 13", good, DateWindow::Month, "13", "Date: MM (1 - 12)", DateWindow::Month},
        {"day 0", good, DateWindow::Day, "0", "Date: DD (1 - 31)", DateWindow::Day},
        {"empty day", good, DateWindow::Day, "", "Date: DD (1 - 31)", DateWindow::Day},
        // 24 would set the clock back to the start of the day entered.
        {"hour 24", good, DateWindow::Hour, "24", "Time: HH (0 - 23)", DateWindow::Hour},
        {"hour 25", good, DateWindow::Hour, "25", "Time: HH (0 - 23)", DateWindow::Hour},
        {"minute 60", good, DateWindow::Minute, "60", "Time: MM (0 - 59)", DateWindow::Minute},
        {"second 60", good, DateWindow::Second, "60", "Time: SS (0 - 59)", DateWindow::Second},
    };
    const std::string configBefore = configValue("DateTimeSet");
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        openDateTime();
        DateWindow* form = dateForm();
        ASSERT_NE(form, nullptr);
        enterDate(c.values);
        if (c.unfinished >= 0) {
            focusField(c.unfinished);
            retype(c.unfinishedText, false);
        }
        const size_t tonesBefore = tones();
        stroke("f5");
        EXPECT_EQ(popUp(), uiText(504) + "\n\n" + c.range);
        EXPECT_EQ(popUpTitle(), uiText(137));
        EXPECT_GT(tones(), tonesBefore) << "the tones of a refused save";
        EXPECT_EQ(dateForm(), form);
        EXPECT_TRUE(form->isActive());
        EXPECT_EQ(show(systemTime()).substr(6, 4), "2026") << "the clock was not set";
        EXPECT_EQ(chipTime().getYear(), 2026);
        tap("enter");
        EXPECT_EQ(popUp(), "");
        EXPECT_EQ(dateForm(), form) << "the form stays to be put right";
        EXPECT_EQ(focusedDateField(), c.focus);
        {
            PegLockGuard lock;
            EXPECT_EQ(form->getField(c.focus)->GetColor(PCI_NORMAL), YELLOW);
        }
        // Left without the changes.
        tap("esc");
        ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 2000));
        toMenu(new EvMoxUiSetupMenuOption(0));
    }
    EXPECT_TRUE(dateChanges().empty());
    EXPECT_EQ(configValue("DateTimeSet"), configBefore);
}

// The fields' own check when an edit ends: hours end at 23, minutes and
// seconds at 59 (a 24 or a 60 becomes the reset text, yellow, with the
// field's beeps); a year the clock cannot hold stays as typed, marked, for
// the save to refuse.
TEST_F(SettingsTest, TheFieldsCheckTheirOwnLimitsWhenAnEditEnds) {
    openDateTime();
    focusField(DateWindow::Minute);
    retype("60");
    EXPECT_EQ(dateField(DateWindow::Minute), "01");
    focusField(DateWindow::Second);
    retype("60");
    EXPECT_EQ(dateField(DateWindow::Second), "01");
    focusField(DateWindow::Hour);
    retype("24");
    EXPECT_EQ(dateField(DateWindow::Hour), "00");
    focusField(DateWindow::Year);
    retype("2100");
    EXPECT_EQ(dateField(DateWindow::Year), "2100");
    {
        PegLockGuard lock;
        EXPECT_EQ(dateForm()->getField(DateWindow::Year)->GetColor(PCI_NORMAL), YELLOW);
        EXPECT_EQ(dateForm()->getField(DateWindow::Hour)->GetColor(PCI_NORMAL), WHITE);
    }
    // Digits only.
    focusField(DateWindow::Day);
    retype("a1", false);
    EXPECT_EQ(dateField(DateWindow::Day), "1");
}

TEST_F(SettingsTest, EscAndQuickTestLeaveAtOnceAndAUserWhoIsNoSupervisorCannotSetTheClock) {
    // Unchanged: Esc leaves at once.
    openDateTime();
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 2000));

    // Changed: Esc leaves at once too, without asking and without setting.
    toMenu(new EvMoxUiSetupMenuOption(0));
    openDateTime();
    DateWindow* form = dateForm();
    ASSERT_NE(form, nullptr);
    retype("02", false);
    // Home and power do nothing on this form.
    tap("home");
    tap("power");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(dateForm(), form);
    EXPECT_EQ(dateField(DateWindow::Day), "02");
    tap("esc");
    EXPECT_EQ(popUp(), "");
    ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 2000));
    EXPECT_EQ(systemTime().getDay(), 1);
    EXPECT_TRUE(dateChanges().empty());

    // The quick-test key opens the quick tests at once, nothing set.
    toMenu(new EvMoxUiSetupMenuOption(0));
    openDateTime();
    retype("03", false);
    tap("quicktest");
    EXPECT_EQ(popUp(), "");
    ASSERT_TRUE(runUntil([&] { return shown<VelmorUiQuickTestWindow>(); }, 2000));
    EXPECT_EQ(systemTime().getDay(), 1);
    EXPECT_TRUE(dateChanges().empty());
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return homeShown(0) || homeShown(1); }, 2000));

    // A user sees the clock's reading and cannot change or set it.
    setUserType(1);
    toMenu(new EvMoxUiSetupMenuOption(0));
    openDateTime();
    form = dateForm();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->isEditable());
    EXPECT_EQ(softKey(5), 304);
    tap("backspace");
    typeText("9");
    EXPECT_EQ(dateField(DateWindow::Day), "01");
    stroke("f5");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(dateForm(), form);
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 2000));
    EXPECT_TRUE(dateChanges().empty());
}

// The real-time clock fails the write: told with the error's text, nothing
// logged, the form stays.
TEST_F(SettingsTest, AClockThatRefusesTheSettingIsToldAndNothingIsLogged) {
    openDateTime();
    DateWindow* form = dateForm();
    ASSERT_NE(form, nullptr);
    enterDate({"05", "03", "2031", "09", "07", "00"});
    ASSERT_EQ(board->failDevice("Spi1Dev1", 1, WriteFailed), 0);
    testing::internal::CaptureStdout();
    stroke("f5");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(popUp(), uiText(getErrorTextId(72)));
    EXPECT_EQ(popUpTitle(), uiText(345));
    EXPECT_EQ(dateForm(), form);
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(dateForm(), form);
    EXPECT_TRUE(form->isActive());
    EXPECT_TRUE(dateChanges().empty());
    EXPECT_EQ(chipTime().getYear(), 2026);
}

// Below the form: the system clock itself refuses, when it is to write the
// real-time clock, a year the chip would keep as another century's.
TEST_F(SettingsTest, TheSystemClockRefusesAYearTheChipCannotHold) {
    SystemClock& clock = SystemClock::getInstance();
    for (const int year : {2100, 1999}) {
        EXPECT_EQ(clock.setDateTime(DateTimeRecord(1, 1, 0, year, 12, 0, 0, 0), true), 116) << year;
        EXPECT_EQ(systemTime().getYear(), 2026) << "the kernel clocks were not moved either";
        EXPECT_EQ(chipTime().getYear(), 2026);
    }
    EXPECT_EQ(clock.setDateTime(DateTimeRecord(1, 31, 11, 2099, 23, 59, 0, 0), true), 0);
    EXPECT_EQ(show(chipTime()).substr(0, 16), "31/12/2099 23:59");
    // Its two digits come back as that century's year at the next start.
    restartClocks();
    EXPECT_EQ(show(systemTime()).substr(0, 16), "31/12/2099 23:59");
}

// Past the last second the real-time clock holds, the clock stands at that
// second for every reading (the home page's, the records' times) and says
// so once in the logs; the date counts as not set from then on, so that the
// next start asks for it: the chip itself has run on into its first year.
TEST_F(SettingsTest, PastTheLastSecondItHoldsTheClockStandsAndTheDateIsAskedAgain) {
    constexpr const char* kConfig = "/data0/configuration/mox_configuration.db";
    constexpr const char* kLog = "/data0/configuration/eventlog.db";
    // As the program has them: the settings loaded, and what the lower
    // layers report going to the event log.
    MoxLogSink::install(&MoxEventLog::getInstance());
    MoxConfiguration& config = MoxConfiguration::getInstance();
    ASSERT_EQ(config.load(), 0);
    config.setDateTimeSet(1);
    int row = 2;
    ASSERT_EQ(config.save(row), 0);
    SystemClock& clock = SystemClock::getInstance();
    ASSERT_EQ(clock.setDateTime(DateTimeRecord(0, 31, 11, 2099, 23, 59, 50, 0), true), 0);
    runFor(5000);
    EXPECT_EQ(show(systemTime()), "31/12/2099 23:59:55");
    EXPECT_EQ(sqlite(kConfig, "SELECT Value FROM Configuration WHERE Name = 'DateTimeSet';"), "1\n");

    testing::internal::CaptureStdout();
    runFor(15000);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(show(systemTime()), "31/12/2099 23:59:59");
    EXPECT_EQ(storageNow(), SystemClock::lastHeldSecond());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string said = "the clock has reached 31/12/2099 23:59:59, the last time it can hold";
    const size_t at = out.find(said);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(said, at + 1), std::string::npos) << out;
    EXPECT_EQ(sqlite(kConfig, "SELECT Value FROM Configuration WHERE Name = 'DateTimeSet';"), "0\n");
    // A record written now carries that second, not one of 2100.
    MoxEventLog::getInstance().write(MoxEventLog::GeneralLog, true, 0, MoxString("Marker"), MoxString(""));
    flushLog();
    EXPECT_EQ(sqlite(kLog, "SELECT DateTime FROM GeneralLog WHERE Message = 'Marker';"),
              std::to_string(SystemClock::lastHeldSecond()) + "\n");
    bool logged = false;
    for (const std::string& r : systemLog()) logged = logged || (r.rfind("116|", 0) == 0 && r.find(said) != r.npos);
    EXPECT_TRUE(logged);
    // The chip has run on into the first year it holds: a start from it has
    // the date asked for (the flag above), not taken.
    restartClocks();
    EXPECT_EQ(show(systemTime()).substr(0, 10), "01/01/2000");
    MoxLogSink::install(nullptr);
}

// The date marked as not set (the clock stood at its end) is marked set
// again by a date set from the setup menu: the next start does not ask for
// it. A later end of the clock is said again.
TEST_F(SettingsTest, ADateSetFromTheSetupMenuClearsTheNotSetMark) {
    constexpr const char* kConfig = "/data0/configuration/mox_configuration.db";
    MoxConfiguration& config = MoxConfiguration::getInstance();
    ASSERT_EQ(config.load(), 0);
    SystemClock& clock = SystemClock::getInstance();
    ASSERT_EQ(clock.setDateTime(DateTimeRecord(0, 31, 11, 2099, 23, 59, 55, 0), true), 0);
    testing::internal::CaptureStdout();
    runFor(6000);
    DateTimeRecord now;
    ASSERT_EQ(clock.getDateTime(now), 0);
    ASSERT_EQ(sqlite(kConfig, "SELECT Value FROM Configuration WHERE Name = 'DateTimeSet';"), "0\n");
    openDateTime();
    enterDate({"05", "03", "2031", "09", "07", "00"});
    stroke("f5");
    ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 2000)) << "back on the set-up page";
    EXPECT_EQ(sqlite(kConfig, "SELECT Value FROM Configuration WHERE Name = 'DateTimeSet';"), "1\n");
    EXPECT_EQ(config.getDateTimeSet(), 1);
    // The clock runs on, and its next end is said again.
    ASSERT_EQ(clock.setDateTime(DateTimeRecord(0, 31, 11, 2099, 23, 59, 55, 0), true), 0);
    runFor(6000);
    ASSERT_EQ(clock.getDateTime(now), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string said = "the clock has reached 31/12/2099 23:59:59";
    const size_t first = out.find(said);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(said, first + 1), std::string::npos) << out;
    EXPECT_EQ(sqlite(kConfig, "SELECT Value FROM Configuration WHERE Name = 'DateTimeSet';"), "0\n");
}

}  // namespace
}  // namespace settingstest
