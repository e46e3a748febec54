// The quick-start list of test groups: assignments chosen on the keypad and
// stored in TestGroupPosition (the old row replaced, in one transaction), a
// run started from a position by digit twice, digit and TEST or TEST on a
// row, the soft keys, Esc, and the pages that cannot show their table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/PegPrompt.h"
#include "tests/screens/results/ResultsFixture.h"
#include "tests/support/CaseName.h"
#include "ui/widgets/MoxUiTable.h"
#include "ui/widgets/VelmorUiComboBox.h"

namespace resultstest {
namespace {

using grouptest::storedTest;

class Manager : public ResultsTest {
protected:
    void SetUp() override {
        ResultsTest::SetUp();
        if (HasFatalFailure()) return;
        useAppliance("kettle");
        setAppliance(grouptest::kGoodKettle);
        iec = addGroup("IEC", {storedTest(StoredIecPolarity, 0, 0.0, 0)});
        lead = addGroup("LEAD", {storedTest(StoredIecPolarity, 0, 0.0, 0)});
        startMenu();
    }

    // The table's current cell (column, row), {-1, -1} when none.
    std::pair<int, int> current() {
        PegLockGuard lock;
        int c = -1, r = -1;
        if (manager() == nullptr || manager()->getTable() == nullptr ||
            manager()->getTable()->getCurrentCell(c, r) == 0)
            return {-1, -1};
        return {c, r};
    }
    // Moves to the position's box with the arrows.
    void toBox(int position) {
        for (int i = 0; i < 12 && current().second != position; ++i) tap(current().second < position ? "down" : "up");
        for (int i = 0; i < 3 && current().first != 1; ++i) tap(current().first < 1 ? "right" : "left");
        ASSERT_EQ(current(), std::make_pair(1, position));
    }
    // What the position's box shows ("" for the blank).
    std::string boxText(int position) {
        PegLockGuard lock;
        VelmorUiComboBox* box = manager() != nullptr ? manager()->getBox(position) : nullptr;
        if (box == nullptr || box->GetSelected() == nullptr) return "<none>";
        return utf8(box->GetSelected()->GetText());
    }
    std::string description(int position) {
        PegLockGuard lock;
        PegThing* cell = manager() != nullptr && manager()->getTable() != nullptr
                             ? manager()->getTable()->getCellWidget(2, position)
                             : nullptr;
        return cell != nullptr ? utf8(cell->GetText()) : "<none>";
    }
    // Chooses the group (by its TestGroupId, "" the blank) in the position's
    // box on the keypad: to the box, Enter, the arrows, Enter.
    void choose(int position, const std::string& id) {
        toBox(position);
        int target = -1, at = -1;
        {
            PegLockGuard lock;
            VelmorUiComboBox* box = manager()->getBox(position);
            for (int i = 0; i < box->EntryCount(); ++i)
                if (utf8(box->EntryAt(i)->GetText()) == id) target = i;
            at = box->GetSelectedIndex();
        }
        ASSERT_GE(target, 0) << id;
        tap("enter");
        for (; at < target; ++at) tap("down");
        for (; at > target; --at) tap("up");
        tap("enter");
        runFor(50);
    }
    // The run started from the page: the group it runs (from its tab), "" when none.
    std::string runningGroup() {
        if (!runUntil([&] { return tgc()->getRunState() != TGC::Idle; }, 1000)) return "";
        runUntil([&] { return shown<VelmorTestGroupResultsWindow>(); }, 3000);
        return tab();
    }
    void keys(const std::vector<std::string>& names) {
        for (const std::string& k : names) tap(k);
        runFor(50);
    }

    int iec = 0;
    int lead = 0;
};

// ---- assignments ---------------------------------------------------------------------

TEST_F(Manager, AGroupChosenForAPositionIsStoredReplacingTheOldOneAndStartsFromThere) {
    // Another category's row at the same position stays as it is.
    db("INSERT INTO TestGroupPosition VALUES (2, 3, " + std::to_string(lead) + ");");
    ASSERT_NE(openManager(1), nullptr);
    ASSERT_TRUE(manager()->hasTable());
    EXPECT_EQ(tab(), "Class1");
    EXPECT_TRUE(onScreen("Name"));
    EXPECT_TRUE(onScreen("Description"));
    for (int p = 1; p <= 9; ++p) EXPECT_EQ(boxText(p), "") << p;

    choose(3, "LEAD");
    EXPECT_EQ(positions(), "2|3|" + std::to_string(lead) + "\n1|3|" + std::to_string(lead) + "\n");
    EXPECT_EQ(boxText(3), "LEAD");
    EXPECT_EQ(description(3), "LEAD");
    // Another group replaces it: one row for the position.
    choose(3, "IEC");
    EXPECT_EQ(db("SELECT Category, Position, TestGroupIndex FROM TestGroupPosition ORDER BY Category;"),
              "1|3|" + std::to_string(iec) + "\n2|3|" + std::to_string(lead) + "\n");
    EXPECT_EQ(description(3), "IEC");
    // The same group may stand at several positions; the blank removes one.
    choose(7, "IEC");
    choose(5, "LEAD");
    choose(5, "");
    EXPECT_EQ(db("SELECT Category, Position, TestGroupIndex FROM TestGroupPosition ORDER BY Category, Position;"),
              "1|3|" + std::to_string(iec) + "\n1|7|" + std::to_string(iec) + "\n2|3|" + std::to_string(lead) + "\n");
    EXPECT_EQ(boxText(5), "");
    EXPECT_EQ(description(5), "");

    // Shown again from the table, and started from position 3 by its digit twice.
    ASSERT_NE(openManager(2), nullptr);
    EXPECT_EQ(boxText(3), "LEAD");
    ASSERT_NE(openManager(1), nullptr);
    EXPECT_EQ(boxText(3), "IEC");
    EXPECT_EQ(boxText(7), "IEC");
    keys({"3", "3"});
    EXPECT_EQ(runningGroup(), "Test Group: IEC");
    EXPECT_TRUE(inMenus(MM::TestGroupManagerRun));
    ASSERT_TRUE(runToEnd());
    // Back on the list (leaving the unsaved results), and this time the digit and TEST.
    tap("esc");
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return manager() != nullptr; }, 3000));
    keys({"7", "test"});
    EXPECT_EQ(runningGroup(), "Test Group: IEC");
    ASSERT_TRUE(runToEnd());
}

TEST_F(Manager, AFailedWriteKeepsTheStoredAssignmentAndTheBoxShowsIt) {
    db("INSERT INTO TestGroupPosition VALUES (1, 2, " + std::to_string(lead) + ");");
    // The table refuses new rows: the position's old row must survive.
    db("CREATE TRIGGER refuse BEFORE INSERT ON TestGroupPosition BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    ASSERT_NE(openManager(1), nullptr);
    ASSERT_EQ(boxText(2), "LEAD");
    choose(2, "IEC");
    EXPECT_EQ(positions(), "1|2|" + std::to_string(lead) + "\n");
    EXPECT_EQ(boxText(2), "LEAD") << "the box shows what the digit starts";
    EXPECT_EQ(description(2), "LEAD");
    EXPECT_EQ(popUp(), uiText(333));
    // OK closes the message; the page stays and its keys work.
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_TRUE(manager() != nullptr && manager()->isActive());
    keys({"2", "2"});
    EXPECT_EQ(runningGroup(), "Test Group: LEAD");
    ASSERT_TRUE(runToEnd());
}

// ---- starting a run ---------------------------------------------------------------------

struct StartCase {
    const char* name;
    std::vector<std::string> keys;
    std::string started;  // the run's tab, "" none
    int highlighted;      // the highlighted row when nothing started
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class ManagerStart : public Manager, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ManagerStart, ByTheKeysOfAPosition) {
    const StartCase& c = GetParam();
    db("INSERT INTO TestGroupPosition VALUES (4, 3, " + std::to_string(iec) + ");");
    db("INSERT INTO TestGroupPosition VALUES (4, 5, " + std::to_string(lead) + ");");
    ASSERT_NE(openManager(4), nullptr);
    EXPECT_EQ(tab(), "RCD");
    keys(c.keys);
    if (c.started.empty()) {
        EXPECT_EQ(tgc()->getRunState(), TGC::Idle);
        ASSERT_NE(manager(), nullptr);
        EXPECT_TRUE(manager()->isActive());
        EXPECT_EQ(manager()->getHighlighted(), c.highlighted);
        EXPECT_EQ(manager()->getSelection(), c.highlighted != 0 ? 1 : 0);
        return;
    }
    EXPECT_EQ(runningGroup(), c.started);
    // One run: the keys after the start went nowhere.
    EXPECT_TRUE(inMenus(MM::TestGroupManagerRun));
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ManagerStart,
    ::testing::Values(StartCase{"DigitTwice", {"3", "3", "5", "5"}, "Test Group: IEC", 0},
                      StartCase{"DigitThenTest", {"5", "test"}, "Test Group: LEAD", 0},
                      StartCase{"AnotherDigitMovesTheHighlight", {"3", "5"}, "", 5},
                      StartCase{"AnotherDigitThenItsOwnStartsIt", {"3", "5", "5"}, "Test Group: LEAD", 0},
                      // The box of row 3 has the focus: TEST starts its group at once.
                      StartCase{"TestOnTheFocusedRow", {"down", "down", "test"}, "Test Group: IEC", 0},
                      StartCase{"TestOnTheFocusedDescription", {"down", "down", "right", "test"}, "Test Group: IEC", 0},
                      StartCase{"TestOnARowWithoutGroup", {"test"}, "", 0},
                      StartCase{"DigitOfAnEmptyPosition", {"4", "4", "9"}, "", 0}),
    testsupport::CaseName());

// ---- soft keys and the way back ------------------------------------------------------------

TEST_F(Manager, SoftKeysShowTheOtherCategoriesAndTheAssetFormAndEscGoesHome) {
    ASSERT_NE(openManager(1), nullptr);
    {
        PegLockGuard lock;
        std::vector<int16_t> labels;
        for (int k = 0; k < 5; ++k) labels.push_back(manager()->getSoftKey(k)->label);
        EXPECT_EQ(labels, (std::vector<int16_t>{987, 988, 989, 990, 991}));
    }
    struct Step {
        const char* key;
        int category;  // the list shown afterwards
    };
    for (const Step& s : {Step{"f2", 2}, Step{"f2", 2}, Step{"f3", 3}, Step{"f4", 4}, Step{"f1", 1}}) {
        SCOPED_TRACE(s.key);
        tap(s.key);
        runFor(50);
        ASSERT_NE(manager(), nullptr);
        EXPECT_EQ(manager()->getCategory(), s.category);
        EXPECT_TRUE(manager()->isActive()) << "a new list, or the same one untouched";
        EXPECT_EQ(menu()->getTestGroupManagerArgument(), s.category);
    }
    EXPECT_EQ(tab(), "Class1");
    tap("f5");
    runFor(50);
    EXPECT_TRUE(inMenus(MM::AddAsset));
    toMenu(new EvMoxUiBack());
    ASSERT_NE(openManager(3), nullptr);
    tap("esc");
    runFor(50);
    EXPECT_TRUE(homeShown(0));
}

// ---- pages without their table -----------------------------------------------------------

TEST_F(Manager, PagesThatCannotShowTheirTableStillLeaveByTheirKeys) {
    // A category outside 1..4: no tab text, no table; soft key 1 still shows Class1.
    toMenu(new EvTestGroupTest(7));
    ASSERT_NE(manager(), nullptr);
    EXPECT_FALSE(manager()->hasTable());
    EXPECT_EQ(tab(), "");
    tap("1");
    tap("test");
    tap("f1");
    runFor(50);
    ASSERT_NE(manager(), nullptr);
    EXPECT_EQ(manager()->getCategory(), 1);
    EXPECT_TRUE(manager()->hasTable());

    // A row naming a group that is gone leaves its position empty and unusable.
    db("INSERT INTO TestGroupPosition VALUES (2, 4, 999);");
    db("INSERT INTO TestGroupPosition VALUES (2, 6, " + std::to_string(iec) + ");");
    ASSERT_NE(openManager(2), nullptr);
    ASSERT_TRUE(manager()->hasTable());
    EXPECT_EQ(boxText(4), "");
    EXPECT_EQ(boxText(6), "IEC");
    keys({"4", "4"});
    EXPECT_EQ(manager()->getHighlighted(), 0);
    EXPECT_EQ(tgc()->getRunState(), TGC::Idle);

    // More position rows than four categories of nine: nothing is trusted.
    db("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 40) "
       "INSERT INTO TestGroupPosition SELECT 3, 1, " +
       std::to_string(iec) + " FROM n;");
    ASSERT_NE(openManager(3), nullptr);
    EXPECT_FALSE(manager()->hasTable());
    EXPECT_EQ(tab(), "Ext Lead");
    keys({"1", "1"});
    EXPECT_EQ(tgc()->getRunState(), TGC::Idle);
    tap("esc");
    runFor(50);
    EXPECT_TRUE(homeShown(0));
}

// ---- names with quotes, percent signs and other letters ------------------------------------

TEST_F(Manager, AGroupWhoseNameHasQuotesPercentAndAccentsIsShownStoredAndStarted) {
    const char* name = "O'K \"5%\" \xC3\x9C";
    const int odd = addGroup(name, {storedTest(StoredIecPolarity, 0, 0.0, 0)});
    ASSERT_NE(openManager(1), nullptr);
    choose(8, name);
    EXPECT_EQ(positions(), "1|8|" + std::to_string(odd) + "\n");
    EXPECT_EQ(boxText(8), name);
    EXPECT_EQ(description(8), name);
    keys({"8", "8"});
    EXPECT_EQ(runningGroup(), std::string("Test Group: ") + name);
    EXPECT_EQ(tgc()->getLoadError(), 0);
    ASSERT_TRUE(runToEnd());
}

}  // namespace
}  // namespace resultstest
