// The quick-test settings by keys: each of the five lists changes its
// setting at once, read back from the configuration database with sqlite3
// and shown again when the window is opened anew; the entry in force
// writes nothing; a refused write is shown and undone; a stored value no
// entry has is shown as it is; the labels follow the keypad.
#include <gtest/gtest.h>

#include "core/MoxConfiguration.h"
#include "screens/VelmorUiQuickTestConfigWindow.h"
#include "tests/screens/quicktests/QuickTestsFixture.h"
#include "ui/widgets/VelmorUiComboBox.h"

namespace quicktests {
namespace {

using Window = VelmorUiQuickTestConfigWindow;

class ConfigTest : public QuickTestsTest {
protected:
    // As the set-up menu opens it: the main menu in its set-up state, the
    // window with no controller.
    Window* openConfig() {
        toMenu(new EvMoxUiSetupMenuOption(0));
        screen->showVelmorQuickTestConfigWindow(nullptr);
        runFor(100);
        return page0<Window>();
    }
    // What list `row` shows, and all its entries.
    std::string shownIn(int row) {
        PegLockGuard lock;
        Window* w = page0<Window>();
        VelmorUiComboBox* box = w != nullptr ? w->getComboBox(row) : nullptr;
        PegThing* e = box != nullptr ? box->GetSelected() : nullptr;
        return e != nullptr ? utf8(e->GetText()) : "<none>";
    }
    std::vector<std::string> entriesOf(int row) {
        std::vector<std::string> out;
        PegLockGuard lock;
        Window* w = page0<Window>();
        VelmorUiComboBox* box = w != nullptr ? w->getComboBox(row) : nullptr;
        for (int i = 0; box != nullptr && box->EntryAt(i) != nullptr; ++i)
            out.push_back(utf8(box->EntryAt(i)->GetText()));
        return out;
    }
    std::string label(int row) {
        PegLockGuard lock;
        Window* w = page0<Window>();
        return w != nullptr && w->getLabel(row) != nullptr ? utf8(w->getLabel(row)->GetText()) : "<none>";
    }
    // The list that has the keys now (-1: none of them).
    int focusedList() {
        PegLockGuard lock;
        Window* w = page0<Window>();
        for (int row = 0; w != nullptr && row < Window::kRows; ++row)
            if (pm->GetCurrentThing() == w->getComboBox(row)) return row;
        return -1;
    }
    // The settings' rows as the database holds them ("3|5" per row, rows 3 to 6 and 24).
    std::string storedRows() {
        return sqlite(kConfigDb,
                      "SELECT ROWID, Value FROM Configuration WHERE ROWID IN (3, 4, 5, 6, 24) ORDER BY ROWID;");
    }
    // Every write to the configuration table is counted in a table of its own.
    void countWrites() {
        sqlite(kConfigDb,
               "CREATE TABLE Writes (Name TEXT); CREATE TRIGGER counted AFTER UPDATE ON Configuration BEGIN "
               "INSERT INTO Writes VALUES (NEW.Name); END;");
    }
    std::string writes() { return sqlite(kConfigDb, "SELECT Name FROM Writes;"); }
    // Moves `steps` entries in an open list (down when positive).
    void move(int steps) {
        for (int i = 0; i < (steps < 0 ? -steps : steps); ++i) tap(steps < 0 ? "up" : "down");
    }
    std::string popUpTitle() {
        PegLockGuard lock;
        MoxUiPopUp* p = screen->getPopUp();
        return p != nullptr ? utf8(p->GetTitle()) : std::string("<no pop-up>");
    }
    // Tones since the last call, without the keys' clicks.
    std::vector<sim::BuzzerTone> tones() {
        runFor(200);
        // Counted, not indexed: the board keeps only its last tones.
        std::vector<sim::BuzzerTone> fresh;
        for (const sim::BuzzerTone& t : board->tonesSince(seen_))
            if (t.hz < 1000) fresh.push_back(t);
        seen_ = board->toneCount();
        return fresh;
    }

private:
    uint64_t seen_ = 0;
};

// ---- the five lists ------------------------------------------------------------------------

struct Change {
    const char* name;  // the setting
    int moveBy;        // entries to move in the open list from the one in force
    const char* shown;
    int stored;
    int (MoxConfiguration::*get)() const;
};

TEST_F(ConfigTest, EachListSavesItsChoiceAtOnceAndTheWindowShowsItWhenOpenedAgain) {
    startMenu();
    countWrites();
    Window* w = openConfig();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(tab(), "Quick Test Config");
    EXPECT_EQ(focusedList(), 0) << "the first list has the keys";
    const Change changes[] = {
        {"RisoTestTime", 4, "Infinite", 0, &MoxConfiguration::getRisoTestTime},           // from 5s
        {"RpeTestTime", 12, "1m", 60, &MoxConfiguration::getRpeTestTime},                 // from 5s
        {"VATestTime", -7, "3s", 3, &MoxConfiguration::getVaTestTime},                    // from 10s
        {"IpeTestTime", 5, "10s", 10, &MoxConfiguration::getIpeTestTime},                 // from 5s
        {"RCD_TEST_SEQUENCE", 1, "30mA Test", 1, &MoxConfiguration::getRcdTestSequence},  // from the full sequence
    };
    for (int row = 0; row < Window::kRows; ++row) {
        const Change& c = changes[row];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(focusedList(), row);
        tap("enter");
        move(c.moveBy);
        tap("enter");
        EXPECT_EQ(shownIn(row), c.shown);
        EXPECT_EQ((MoxConfiguration::getInstance().*c.get)(), c.stored);
        EXPECT_EQ(configValue(c.name), std::to_string(c.stored) + "\n") << "written at once";
        EXPECT_EQ(writes(), std::string(c.name) + "\n") << "that row only, once";
        sqlite(kConfigDb, "DELETE FROM Writes;");
        tap("down");
    }
    EXPECT_EQ(focusedList(), 0) << "Down on the last list goes round to the first";
    tap("up");
    EXPECT_EQ(focusedList(), 4) << "Up on the first goes round to the last";
    EXPECT_FALSE(popUpShowing());

    // The entry in force chosen again: nothing written.
    tap("enter");
    tap("enter");
    tap("down");
    tap("enter");
    tap("esc");
    EXPECT_EQ(writes(), "");
    EXPECT_EQ(storedRows(), "3|0\n4|60\n5|3\n6|10\n24|1\n");

    // Esc: back to the set-up page of the home screen.
    tap("esc");
    ASSERT_TRUE(runUntil([this] { return homeShown(1); }, 2000));
    EXPECT_EQ(state(), MM::MainMenu);

    // Opened anew, and the settings read anew as at the next start.
    MoxConfiguration::resetInstance();
    ASSERT_EQ(MoxConfiguration::getInstance().load(), 0);
    ASSERT_NE(openConfig(), nullptr);
    for (int row = 0; row < Window::kRows; ++row) EXPECT_EQ(shownIn(row), changes[row].shown) << row;
    EXPECT_EQ(MoxConfiguration::getInstance().getRpeTestTime(), 60);
}

// ---- a refused write ---------------------------------------------------------------------------

struct RefusedCase {
    const char* name;
    const char* closeKey;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedWrite : public ConfigTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedWrite, IsShownWithTheTonesAndTheSettingAndTheListKeepTheirValue) {
    startMenu();
    Window* w = openConfig();
    ASSERT_NE(w, nullptr);
    tones();
    sqlite(kConfigDb, "CREATE TRIGGER kept BEFORE UPDATE ON Configuration BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    tap("down");
    tap("enter");
    move(3);  // 5s -> 8s
    tap("enter");
    EXPECT_EQ(popUp(), uiText(333));
    EXPECT_EQ(popUpTitle(), uiText(345));
    const std::vector<sim::BuzzerTone> t = tones();
    ASSERT_EQ(t.size(), 1u) << "the two tones, one after the other";
    EXPECT_NEAR(t[0].durationNs / 1e6, 465.0, 25.0);
    EXPECT_EQ(MoxConfiguration::getInstance().getRpeTestTime(), 5) << "the old value in force";
    EXPECT_EQ(shownIn(1), "5s");
    EXPECT_EQ(configValue("RpeTestTime"), "5\n");
    EXPECT_TRUE(w->isPopUpOpen());

    // The key that closes the pop-up does nothing else: the window stays.
    tap(GetParam().closeKey);
    EXPECT_FALSE(popUpShowing());
    EXPECT_FALSE(w->isPopUpOpen());
    ASSERT_EQ(page0<Window>(), w);
    EXPECT_TRUE(w->isActive());
    EXPECT_EQ(state(), MM::Menus);

    // Once the database takes writes again, the same choice is saved.
    sqlite(kConfigDb, "DROP TRIGGER kept;");
    EXPECT_EQ(focusedList(), 1);
    tap("enter");
    move(3);
    tap("enter");
    EXPECT_FALSE(popUpShowing());
    EXPECT_EQ(MoxConfiguration::getInstance().getRpeTestTime(), 8);
    EXPECT_EQ(configValue("RpeTestTime"), "8\n");
    EXPECT_EQ(shownIn(1), "8s");
}

INSTANTIATE_TEST_SUITE_P(Keys, RefusedWrite,
                         ::testing::Values(RefusedCase{"ClosedWithEnter", "enter"},
                                           RefusedCase{"ClosedWithEsc", "esc"}),
                         testsupport::CaseName());

// ---- stored values no entry has ---------------------------------------------------------------

TEST_F(ConfigTest, AStoredValueNoEntryHasIsShownAsItIsAndKeptUntilTheUserChooses) {
    MoxConfiguration& cfg = MoxConfiguration::getInstance();
    cfg.setRisoTestTime(7);
    cfg.setIpeTestTime(45);
    cfg.setRcdTestSequence(3);
    for (int row : {3, 6, 24}) {
        int r = row;
        ASSERT_EQ(cfg.save(r), 0);
    }
    startMenu();
    countWrites();
    ASSERT_NE(openConfig(), nullptr);
    EXPECT_EQ(shownIn(0), "7s");
    EXPECT_EQ(entriesOf(0),
              (std::vector<std::string>{"1s", "2s", "3s", "4s", "5s", "7s", "10s", "15s", "20s", "Infinite"}));
    EXPECT_EQ(shownIn(3), "45s");
    EXPECT_EQ(entriesOf(3).size(), 12u);
    EXPECT_EQ(entriesOf(3)[10], "45s") << "after the longest duration, before Infinite";
    // The RCD test runs its 30 mA test for anything but the full sequence.
    EXPECT_EQ(shownIn(4), "30mA Test");
    EXPECT_EQ(entriesOf(4), (std::vector<std::string>{"Full Sequence", "30mA Test"}));
    runFor(200);
    EXPECT_EQ(writes(), "") << "showing changes nothing";
    EXPECT_EQ(cfg.getRisoTestTime(), 7);
    EXPECT_EQ(cfg.getRcdTestSequence(), 3);

    // Choosing replaces it.
    tap("enter");
    move(4);  // 7s -> Infinite
    tap("enter");
    EXPECT_EQ(cfg.getRisoTestTime(), 0);
    EXPECT_EQ(configValue("RisoTestTime"), "0\n");
    EXPECT_EQ(shownIn(0), "Infinite");
}

// ---- the labels --------------------------------------------------------------------------------

struct LabelsCase {
    const char* name;
    int keypad;
    std::vector<std::string> labels;
};

void PrintTo(const LabelsCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigLabels : public ConfigTest, public ::testing::WithParamInterface<LabelsCase> {};

TEST_P(ConfigLabels, FollowTheKeypad) {
    useModel("Ambrel", GetParam().keypad);
    startMenu();
    ASSERT_NE(openConfig(), nullptr);
    std::vector<std::string> labels;
    for (int row = 0; row < Window::kRows; ++row) labels.push_back(label(row));
    EXPECT_EQ(labels, GetParam().labels);
    EXPECT_EQ(entriesOf(1), (std::vector<std::string>{"1s", "2s", "3s", "4s", "5s", "6s", "7s", "8s", "9s", "10s",
                                                      "15s", "20s", "25s", "30s", "40s", "50s", "1m", "Infinite"}));
    EXPECT_EQ(entriesOf(2), entriesOf(1));
    EXPECT_EQ(entriesOf(3),
              (std::vector<std::string>{"1s", "2s", "3s", "4s", "5s", "6s", "7s", "8s", "9s", "10s", "Infinite"}));
}

INSTANTIATE_TEST_SUITE_P(
    Keypads, ConfigLabels,
    ::testing::Values(
        LabelsCase{"Int", 0, {"Riso Test Time", "Rpe Test Time", "VA Test Time", "Ipe Test Time", "RCD Test Type"}},
        LabelsCase{
            "Azerty", 2, {"Ins. Test Time", "Bond Test Time", "Load Test Time", "Leakage Test Time", "RCD Test Type"}}),
    testsupport::CaseName());

}  // namespace
}  // namespace quicktests
