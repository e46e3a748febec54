// The date/time and company forms on the simulated instrument: the main
// menu started and put into its set-up state (as the set-up page does
// before it opens one of them), the forms opened through the window
// manager's show functions, keys typed on the board's keypad, the clock
// read back from the kernel clocks and the real-time clock, the asset
// database, the configuration and the event log read back with sqlite3.
#pragma once

#include <string>
#include <vector>

#include "clock/MoxRtc.h"
#include "clock/SystemClock.h"
#include "screens/VelmorUiCompanyWindow.h"
#include "screens/VelmorUiSetDateTimeWindow.h"
#include "tests/screens/ScreensFixture.h"
#include "ui/widgets/VelmorUiEditField.h"

namespace settingstest {

using controltest::contains;
using controltest::logRow;
using controltest::utf8;
using DateWindow = VelmorUiSetDateTimeWindow;
using MM = VelmorMainMenuController;

constexpr const char* kConfigDb = "/data0/configuration/mox_configuration.db";

inline std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// A record as "dd/mm/yyyy hh:mm:ss wd" (wd: 0 Monday .. 6 Sunday).
inline std::string show(const DateTimeRecord& r, bool weekday = false) {
    char out[48];
    std::snprintf(out, sizeof out, "%02d/%02d/%04d %02d:%02d:%02d", r.getDay(), r.getMonth() + 1, r.getYear(),
                  r.getHour(), r.getMinute(), r.getSecond());
    return weekday ? std::string(out) + " " + std::to_string(r.getWeekday()) : std::string(out);
}

class SettingsTest : public screenstest::ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        if (HasFatalFailure()) return;
        startMenu();
        if (HasFatalFailure()) return;
        setUserType(2);
        toMenu(new EvMoxUiSetupMenuOption(0));
        ASSERT_TRUE(inMenus(MM::SetupMenu));
    }

    // ---- opening the forms as the set-up page does ---------------------------------
    void openDateTime() {
        {
            MoxUiScreen::Lock guard(*screen);
            screen->showVelmorSetDateTimeWindow(menu());
        }
        runFor(50);
    }
    void openCompany() {
        {
            MoxUiScreen::Lock guard(*screen);
            screen->showVelmorCompanyWindow(menu());
        }
        runFor(50);
    }
    DateWindow* dateForm() { return page0<DateWindow>(); }
    VelmorUiCompanyWindow* companyForm() { return page0<VelmorUiCompanyWindow>(); }

    // ---- the clock ------------------------------------------------------------------
    static DateTimeRecord systemTime() {
        DateTimeRecord r;
        EXPECT_EQ(SystemClock::getInstance().getDateTime(r), 0);
        return r;
    }
    static DateTimeRecord chipTime() {
        DateTimeRecord r;
        bool holds = false;
        EXPECT_EQ(MoxRtc::getInstance().getDate(r, holds), 0);
        EXPECT_TRUE(holds);
        return r;
    }
    // The main program started again on the same board: the clock objects
    // built afresh and the kernel clocks on another date (as a cold start
    // finds them), then loaded from the real-time clock as the start-up does.
    static void restartClocks() {
        ASSERT_EQ(SystemClock::getInstance().setDateTime(DateTimeRecord(0, 1, 0, 2000, 0, 0, 0, 0), false), 0);
        MoxRtc::restart();
        SystemClock::restart();
        bool lost = true;
        ASSERT_EQ(SystemClock::getInstance().loadFromRtc(&lost), 0);
        EXPECT_FALSE(lost);
    }

    // ---- typing into the date form --------------------------------------------------
    // A key pressed and released before the window sees it: a check that
    // beeps (and waits for its tones) must not hold the key down meanwhile,
    // as the test's own thread would by dispatching between the two.
    void stroke(const std::string& key) {
        ASSERT_EQ(board->pressKey(key), 0) << key;
        SleepMilliseconds(40);
        ASSERT_EQ(board->releaseKey(key), 0) << key;
        runFor(60);
    }
    // Replaces the focused field's text by `text` (empty leaves it empty) and,
    // with `finish`, ends the edit with Enter (the field's own check).
    void retype(const std::string& text, bool finish = true) {
        for (int i = 0; i < 4; ++i) stroke("backspace");
        for (char c : text) stroke(std::string(1, c));
        if (finish) stroke("enter");
    }
    // The six fields, in the order day, month, year, hour, minute, second
    // ("" keeps a field as it is), each edit ended with Enter.
    void enterDate(const std::vector<std::string>& values) {
        // Day, Right to month, Right to year, Down to second, Right (wrapping)
        // to hour, Right to minute.
        const std::vector<int> order = {DateWindow::Day,    DateWindow::Month, DateWindow::Year,
                                        DateWindow::Second, DateWindow::Hour,  DateWindow::Minute};
        const std::vector<std::string> moves = {"", "right", "right", "down", "right", "right"};
        focusField(DateWindow::Day);
        for (size_t k = 0; k < order.size(); ++k) {
            if (!moves[k].empty()) stroke(moves[k]);
            ASSERT_EQ(focusedDateField(), order[k]) << "after " << moves[k];
            const std::string& v = values[static_cast<size_t>(order[k])];
            if (!v.empty()) retype(v);
        }
    }
    // Moves the focus to a field with the arrows (Left along the row, Down to the other).
    void focusField(int field) {
        for (int i = 0; i < 6 && focusedDateField() / 3 != field / 3; ++i) stroke("down");
        for (int i = 0; i < 3 && focusedDateField() != field; ++i) stroke("left");
        ASSERT_EQ(focusedDateField(), field);
    }
    int focusedDateField() {
        PegLockGuard lock;
        DateWindow* w = dateForm();
        if (w == nullptr) return -1;
        for (int i = 0; i < DateWindow::FieldCount; ++i)
            if (w->getField(i)->IsCurrent()) return i;
        return -1;
    }
    std::string dateField(int field) {
        PegLockGuard lock;
        DateWindow* w = dateForm();
        return w != nullptr ? textOf(w->getField(field)) : std::string("<no form>");
    }

    // ---- the company form -------------------------------------------------------------
    std::string companyRow() {
        return trimmed(
            db("SELECT Name, Address1, Address2, Address3, Address4, Postcode, ContactNo, LabelText FROM "
               "Company;"));
    }
    // The company row as the given texts (Name, Address1..4, Postcode,
    // ContactNo, LabelText; SQL literals), written straight into the database.
    void putCompany(const std::string& values) {
        db("DELETE FROM Company; INSERT INTO Company (Name, Address1, Address2, Address3, Address4, Postcode, "
           "ContactNo, LabelText) VALUES (" +
           values + ");");
    }
    std::string companyField(int row) {
        PegLockGuard lock;
        VelmorUiCompanyWindow* w = companyForm();
        return w != nullptr ? textOf(w->getField(row)) : std::string("<no form>");
    }
    // Moves the focus from row `from` to row `to` with Down.
    void downTo(int from, int to) {
        for (int r = from; r != to; r = r % VelmorUiCompanyWindow::kRows + 1) tap("down");
    }
    static std::string quoted(const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
        return q + "'";
    }

    // ---- what the user sees -------------------------------------------------------------
    static std::string textOf(const PegThing* t) {
        return t != nullptr && t->GetText() != nullptr ? utf8(t->GetText()) : std::string();
    }
    // The label of soft key 1..5 of the page-0 window (304: none).
    int softKey(int key) {
        PegLockGuard lock;
        MoxUiWindow* w = screen->getWindow(0);
        return w != nullptr ? w->getSoftKey(key - 1)->label : -1;
    }
    // The open pop-up's title ("" when none).
    std::string popUpTitle() {
        PegLockGuard lock;
        MoxUiPopUp* p = screen->getPopUp();
        return p != nullptr && p->GetTitle() != nullptr ? utf8(p->GetTitle()) : std::string();
    }
    // Tones heard since the case began (the board closes a tone after a quiet spell).
    size_t tones() {
        runFor(300);
        return board->toneCount();
    }
    std::string configValue(const std::string& name) {
        return trimmed(sqlite(kConfigDb, "SELECT Value FROM Configuration WHERE Name = '" + name + "';"));
    }
    // The general-log rows of date changes since the case began.
    std::vector<std::string> dateChanges() {
        flushLog();
        std::vector<std::string> out;
        for (const std::string& row : generalLog())
            if (row.find("Changed Date/Time") != std::string::npos) out.push_back(row);
        return out;
    }
};

}  // namespace settingstest
