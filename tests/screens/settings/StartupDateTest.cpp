// The date and time form at start-up, opened by the larger family's start-up
// controller when the date was never set: it cannot be left before the clock
// is set (Esc, quick test, home and power do nothing), a bad date is refused
// and keeps the start-up waiting, a good one sets the clocks, is recorded as
// set (DateTimeSet 1) and lets the start-up go on. A clock that cannot be
// set is told, and the start-up goes on without recording the date as set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/PegLock.h"
#include "screens/VelmorUiSetDateTimeWindow.h"
#include "storage/MoxEventLog.h"
#include "tests/control/ControllerRunChecks.h"
#include "tests/flows/velmorstart/VelmorStartFixture.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/widgets/VelmorUiEditField.h"

namespace settingstest {
namespace {

using controltest::utf8;
using DateWindow = VelmorUiSetDateTimeWindow;
using velmorstart::VSC;

class StartupDateTest : public velmorstart::VelmorStartTest {
protected:
    DateWindow* form() { return dynamic_cast<DateWindow*>(currentWindow()); }
    std::string popUp() {
        PegLockGuard lock;
        MoxUiPopUp* p = screen->getPopUp();
        return p != nullptr ? utf8(p->GetMessage()) : std::string();
    }
    int focused() {
        PegLockGuard lock;
        DateWindow* w = form();
        for (int i = 0; w != nullptr && i < DateWindow::FieldCount; ++i)
            if (w->getField(i)->IsCurrent()) return i;
        return -1;
    }
    // A key pressed and released before the window sees it (a check that
    // beeps must not hold it down meanwhile).
    void stroke(const std::string& key) {
        ASSERT_EQ(board->pressKey(key), 0) << key;
        SleepMilliseconds(40);
        ASSERT_EQ(board->releaseKey(key), 0) << key;
        runFor(60);
    }
    // Types the six fields (day .. second) from the day, as a user moves
    // along the rows: Right, Right, Down to the seconds, Right, Right.
    void enterDate(const std::vector<std::string>& values) {
        const std::vector<int> order = {DateWindow::Day,    DateWindow::Month, DateWindow::Year,
                                        DateWindow::Second, DateWindow::Hour,  DateWindow::Minute};
        const std::vector<std::string> moves = {"", "right", "right", "down", "right", "right"};
        for (size_t k = 0; k < order.size(); ++k) {
            if (!moves[k].empty()) stroke(moves[k]);
            ASSERT_EQ(focused(), order[k]);
            for (int i = 0; i < 4; ++i) stroke("backspace");
            for (char c : values[static_cast<size_t>(order[k])]) stroke(std::string(1, c));
            stroke("enter");
        }
    }
    std::vector<std::string> dateChanges() {
        flushLog();
        std::vector<std::string> out;
        for (const std::string& row : generalLog())
            if (row.find("Changed Date/Time") != std::string::npos) out.push_back(row);
        return out;
    }
};

TEST_F(StartupDateTest, TheFirstStartWaitsForADateAndGoesOnOnceTheClockIsSet) {
    setSetting("DateTimeSet", "0");
    begin(VSC::CheckDateTime);
    runFor(200);
    DateWindow* shown = form();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isFirstSetup());
    EXPECT_TRUE(onScreen("Date and time not set !"));
    EXPECT_EQ(shown->getController(), vsc());

    // No way out before the clock is set.
    for (const char* key : {"esc", "home", "quicktest", "power"}) {
        SCOPED_TRACE(key);
        tap(key);
        EXPECT_EQ(form(), shown);
        EXPECT_TRUE(shown->isActive());
        EXPECT_EQ(popUp(), "");
        EXPECT_EQ(state(), VSC::CheckDateTime);
    }

    // 30 February is refused: the start-up keeps waiting.
    enterDate({"30", "02", "2027", "08", "15", "00"});
    stroke("f5");
    EXPECT_EQ(popUp(), utf8(lookupUiText(504)) + "\n\nDate: DD (1 - 28)");
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(form(), shown);
    EXPECT_EQ(state(), VSC::CheckDateTime);
    EXPECT_EQ(setting("DateTimeSet"), "0");

    // 28 February: set, recorded and logged, and the start-up goes on.
    enterDate({"28", "02", "2027", "08", "15", "00"});
    stroke("f5");
    ASSERT_TRUE(waitState(VSC::StartupWarning)) << "stands in " << state();
    EXPECT_EQ(setting("DateTimeSet"), "1");
    DateTimeRecord chip;
    bool holds = false;
    ASSERT_EQ(MoxRtc::getInstance().getDate(chip, holds), 0);
    EXPECT_TRUE(holds);
    EXPECT_EQ(chip.getDay(), 28);
    EXPECT_EQ(chip.getMonth(), 1);
    EXPECT_EQ(chip.getYear(), 2027);
    EXPECT_EQ(chip.getHour(), 8);
    EXPECT_EQ(chip.getWeekday(), 6);  // a Sunday
    EXPECT_EQ(dateChanges(),
              std::vector<std::string>{controltest::logRow(0, "Changed Date/Time", "New Time: 28/02/2027 - 08:15:00")});
}

TEST_F(StartupDateTest, AClockThatCannotBeSetIsToldAndTheDateIsNotRecordedAsSet) {
    setSetting("DateTimeSet", "0");
    begin(VSC::CheckDateTime);
    runFor(200);
    ASSERT_NE(form(), nullptr);
    enterDate({"28", "02", "2027", "08", "15", "00"});
    ASSERT_EQ(board->failDevice("Spi1Dev1", 1, WriteFailed), 0);
    testing::internal::CaptureStdout();
    stroke("f5");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(popUp(), errorText(72));
    EXPECT_EQ(state(), VSC::CheckDateTime);
    // Told; then the start-up goes on, and the next start asks again.
    tap("enter");
    ASSERT_TRUE(waitState(VSC::StartupWarning)) << "stands in " << state();
    EXPECT_EQ(setting("DateTimeSet"), "0");
    EXPECT_TRUE(dateChanges().empty());
}

// The clock is set but the configuration refuses the record of it: told
// (333), then the start-up goes on with the clock set, and the next start
// asks again.
TEST_F(StartupDateTest, ARecordOfTheSettingThatCannotBeWrittenIsTold) {
    setSetting("DateTimeSet", "0");
    begin(VSC::CheckDateTime);
    runFor(200);
    ASSERT_NE(form(), nullptr);
    enterDate({"28", "02", "2027", "08", "15", "00"});
    sqlite(velmorstart::kConfigDb,
           "CREATE TRIGGER refuse_update BEFORE UPDATE ON Configuration BEGIN SELECT RAISE(ABORT, 'no'); END;"
           "CREATE TRIGGER refuse_insert BEFORE INSERT ON Configuration BEGIN SELECT RAISE(ABORT, 'no'); END;");
    testing::internal::CaptureStdout();
    stroke("f5");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(popUp(), utf8(lookupUiText(333)));
    EXPECT_EQ(state(), VSC::CheckDateTime);
    sqlite(velmorstart::kConfigDb, "DROP TRIGGER refuse_update; DROP TRIGGER refuse_insert;");
    stroke("enter");
    ASSERT_TRUE(waitState(VSC::StartupWarning)) << "stands in " << state();
    EXPECT_EQ(setting("DateTimeSet"), "0");
    DateTimeRecord chip;
    ASSERT_EQ(MoxRtc::getInstance().getDate(chip), 0);
    EXPECT_EQ(chip.getYear(), 2027);
    EXPECT_EQ(dateChanges().size(), 1u);
}

}  // namespace
}  // namespace settingstest
