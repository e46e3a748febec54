// The edit-asset form: a supervisor and a plain user changing an asset, the
// deletion with its results, the unsaved-changes question, an ID the client
// does not have, and the client's assets as a list in pages of 2000.
#include <gtest/gtest.h>

#include "tests/screens/assets/AssetsFixture.h"
#include "tests/support/CaseName.h"

namespace assetstest {
namespace {

using namespace VelmorAssetForm;
using menutest::Stored;

class EditAsset : public AssetsTest {
protected:
    void SetUp() override {
        AssetsTest::SetUp();
        if (HasFatalFailure()) return;
        group = addGroup("PAT-1", fourTests());
        addGroup("IEC", fourTests());
        db("INSERT INTO Location (ClientIndex, LocationId) VALUES (1, 'Store');");
        kettle = asset("KETTLE-1", group, 1, "Kettle", "Lab");
    }
    int group = 0;
    int kettle = 0;
};

struct RightsCase {
    const char* name;
    int userType;
    bool supervisor;
};

class EditAssetRights : public EditAsset, public ::testing::WithParamInterface<RightsCase> {};

// A supervisor changes every row; anyone else only the room, the client
// shown and the location, and has no delete key. Either saves the change.
TEST_P(EditAssetRights, ChangesWhatTheUserMayChange) {
    const RightsCase& c = GetParam();
    setUserType(c.userType);
    Edit* w = openEdit("KETTLE-1");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->isSupervisor(), c.supervisor);
    EXPECT_EQ(editRow(RowAssetId), "KETTLE-1");
    EXPECT_EQ(editRow(RowTestGroup), "PAT-1");
    EXPECT_EQ(editRow(RowDescription), "Kettle");
    EXPECT_EQ(editRow(RowRetest), "12");
    EXPECT_EQ(editRow(RowClient), "default");
    EXPECT_EQ(editRow(RowLocation), "default");
    EXPECT_EQ(w->getChangeFlags(), 1);
    const int softKeys[5] = {softKey(0), softKey(1), softKey(2), softKey(3), softKey(4)};
    EXPECT_EQ(softKeys[0], 1008);
    EXPECT_EQ(softKeys[2], c.supervisor ? 996 : kNoText) << "the delete key";
    EXPECT_EQ(softKeys[3], 991);
    EXPECT_EQ(softKeys[4], kNoText);
    for (int row = 0; row < kRows; ++row) {
        const bool anyone = row == RowAssetId || row == RowRoom || row == RowClient || row == RowLocation;
        EXPECT_EQ(w->isRowEditable(row), c.supervisor || anyone) << "row " << row;
    }
    tap("f3");
    EXPECT_EQ(popUp(), c.supervisor ? uiText(361) : "");
    if (c.supervisor) tap("esc");

    // To the room: past the rows this user may not change.
    down(c.supervisor ? 5 : 1);
    ASSERT_EQ(w->getFocusedRow(), RowRoom);
    typeText(" 2");
    EXPECT_TRUE(w->hasUnsavedChanges());
    EXPECT_EQ(softKey(4), kSoftKeySave);
    EXPECT_EQ(softKey(2), kNoText);
    EXPECT_EQ(softKey(3), kNoText);
    EXPECT_EQ(w->getHelpTextId(), kTextSaveHelp);
    tap("f4");  // adding waits until the changes are saved or dropped
    EXPECT_TRUE(w->isActive());
    if (c.supervisor) {
        tap("up");
        tap("up");
        tap("up");
        typeText(" X");
        tap("enter");
        down(3);
    }
    down(c.supervisor ? 3 : 2);  // the location (a user skips the retest frequency)
    ASSERT_EQ(w->getFocusedRow(), RowLocation);
    tap("enter");
    tap("down");
    tap("enter");
    EXPECT_EQ(editRow(RowLocation), "Store");
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return homeShown(0); }, 2000));
    EXPECT_EQ(db("SELECT AssetId, Description, RoomId, LocationIndex, TestGroupIndex, DateTimeAdded > 0 FROM Asset "
                 "WHERE AssetIndex = " +
                 std::to_string(kettle) + ";"),
              std::string("KETTLE-1|") + (c.supervisor ? "Kettle X" : "Kettle") + "|Lab 2|2|" + std::to_string(group) +
                  "|1\n");
}

INSTANTIATE_TEST_SUITE_P(Users, EditAssetRights,
                         ::testing::Values(RightsCase{"Supervisor", 2, true}, RightsCase{"User", 1, false}),
                         testsupport::CaseName());

// The deletion takes the asset's results and their individual results with
// it (another asset's stay) and is logged with the supervisor's name.
TEST_F(EditAsset, ASupervisorDeletesTheAssetWithItsResults) {
    const int drill = asset("DRILL-2", group);
    const long when = menutest::utcSeconds(2025, 6, 1);
    storeResult(kettle, when, {Stored{4, "> 299 MOhm", 1, 2, 2.0}, Stored{3, "0.10 Ohm", 1, 2, 0.5}});
    storeResult(kettle, when + 60, {Stored{4, "> 299 MOhm", 1, 2, 2.0}});
    storeResult(drill, when, {Stored{4, "> 299 MOhm", 1, 2, 2.0}});
    Edit* w = openEdit("KETTLE-1");
    ASSERT_NE(w, nullptr);
    tap("f3");
    EXPECT_EQ(popUp(), uiText(361));
    EXPECT_EQ(w->getPopUpState(), Edit::DeleteQuestion);
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return homeShown(0); }, 2000));
    EXPECT_EQ(popUp(), "");
    const std::string k = std::to_string(kettle);
    EXPECT_EQ(db("SELECT COUNT(*) FROM Asset WHERE AssetIndex = " + k + ";"), "0\n");
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestResult WHERE AssetIndex = " + k + ";"), "0\n");
    EXPECT_EQ(db("SELECT COUNT(*) FROM IndividualTestResult;"), "1\n") << "only the drill's";
    EXPECT_EQ(db("SELECT AssetIndex FROM TestResult;"), std::to_string(drill) + "\n");
    flushLog();
    const std::vector<std::string> log = generalLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "|Asset Deleted|Asset ID: KETTLE-1 <--> Deleted By: default"),
              log.end());
}

struct QuestionCase {
    const char* name;
    const char* key;
    const char* answer;
    std::vector<int> events;
};

class EditAssetQuestion : public EditAsset, public ::testing::WithParamInterface<QuestionCase> {};

// With unsaved changes the form asks before it is left: Enter leaves as the
// key asked (Esc: back, home: the main menu), Esc stays with the changes.
// Without changes TEST and F5 do nothing and Esc leaves at once.
TEST_P(EditAssetQuestion, AsksBeforeTheChangesAreLost) {
    const QuestionCase& c = GetParam();
    startMenu();
    {
        MoxUiScreen::Lock guard(*screen);
        screen->showVelmorEditAssetWindow(controller, MoxString("KETTLE-1"));
    }
    runFor(50);
    Edit* w = edit();
    ASSERT_NE(w, nullptr);
    controller->take();
    tap("test");
    tap("f5");
    EXPECT_TRUE(controller->take().empty()) << "nothing to save";
    down(5);
    typeText("9");
    ASSERT_TRUE(w->hasUnsavedChanges());
    tap(c.key);
    EXPECT_EQ(popUp(), uiText(335));
    tap(c.answer);
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(controller->take(), c.events);
    if (c.events.empty()) {
        EXPECT_TRUE(w->isActive());
        EXPECT_TRUE(w->hasUnsavedChanges());
    }
    EXPECT_EQ(db("SELECT RoomId FROM Asset WHERE AssetIndex = " + std::to_string(kettle) + ";"), "Lab\n");
}

INSTANTIATE_TEST_SUITE_P(Keys, EditAssetQuestion,
                         ::testing::Values(QuestionCase{"EscThenOk", "esc", "enter", {EvMoxUiBack::Id}},
                                           QuestionCase{"HomeThenOk", "home", "enter", {EvMoxUiMainMenu::Id}},
                                           QuestionCase{"EscThenEsc", "esc", "esc", {}}),
                         testsupport::CaseName());

// IDs are looked up among the form client's assets: another client's is not
// found, and the form offers to add it.
TEST_F(EditAsset, AnIdTheClientDoesNotHaveOffersTheAddAssetForm) {
    db("INSERT INTO Client (ClientId, PrintDate, PrintNextDate) VALUES ('Far', 1, 1);");
    db("INSERT INTO Location (ClientIndex, LocationId) VALUES (2, 'Away');");
    asset("FAR-1", group, 3);
    Edit* w = openEdit();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getChangeFlags(), 0);
    typeText("KETTLE-1");
    tap("enter");
    EXPECT_EQ(editRow(RowDescription), "Kettle");
    EXPECT_EQ(w->getChangeFlags(), 1);
    // Typing another ID clears the form at the first key.
    for (int i = 0; i < 8; ++i) tap("backspace");
    EXPECT_EQ(editRow(RowDescription), "");
    EXPECT_EQ(w->getChangeFlags(), 0);
    typeText("FAR-1");
    tap("enter");
    EXPECT_EQ(popUp(), uiText(503));
    EXPECT_EQ(w->getPendingAddId(), "FAR-1");
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return shown<Add>(); }, 2000));
    runFor(50);
    EXPECT_EQ(addRow(RowAssetId), "FAR-1");
    EXPECT_EQ(add()->getFilledRows() & 1, 1) << "taken as given";
}

// 4500 assets of the client: pages of 2000, 2000 and 500, "Next…" on the
// first two, "Previous…" on the last two.
TEST_F(EditAsset, TheClientsAssetsInPagesOf2000) {
    db("DELETE FROM Asset;");
    db("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 4500) "
       "INSERT INTO Asset (AssetId, LocationIndex, TestGroupIndex, Description, RoomId, RetestFrequency) "
       "SELECT printf('A%05d', i), 1, " +
       std::to_string(group) + ", 'Item ' || i, '-', 12 FROM n;");
    Edit* w = openEdit();
    ASSERT_NE(w, nullptr);
    tap("f1");
    ASSERT_TRUE(w->isListMode());
    EXPECT_EQ(w->getClientAssetTotal(), 4500);
    EXPECT_EQ(w->getPageCount(), 2000);
    EXPECT_EQ(w->getAssetList()->EntryCount(), 2001);
    EXPECT_EQ(editRow(RowAssetId), "A00001");
    EXPECT_EQ(editRow(RowDescription), "Item 1");
    EXPECT_EQ(w->getChangeFlags(), 1);

    struct Step {
        const char* key;  // type-ahead to the entry
        int offset;
        int entries;
        const char* first;
    };
    const Step steps[] = {{"N", 2000, 2002, "A02001"}, {"N", 4000, 501, "A04001"}, {"P", 2000, 2002, "A02001"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.first);
        typeText(s.key);  // opens the list on the entry
        tap("enter");
        ASSERT_TRUE(runUntil(
            [&] {
                return w->getPageOffset() == s.offset && w->getAssetList() != nullptr &&
                       w->getAssetList()->EntryCount() == s.entries;
            },
            2000));
        runFor(50);
        EXPECT_EQ(editRow(RowAssetId), s.first);
        EXPECT_EQ(w->getLoadedAsset().AssetId, s.first);
    }
    // An asset of the page by the list.
    tap("enter");
    tap("down");
    tap("enter");
    EXPECT_EQ(editRow(RowAssetId), "A02002");
    EXPECT_EQ(editRow(RowDescription), "Item 2002");
    tap("f1");
    EXPECT_FALSE(w->isListMode());
    EXPECT_EQ(editRow(RowAssetId), "");
    EXPECT_EQ(editRow(RowDescription), "");
    EXPECT_EQ(w->getChangeFlags(), 0);
}

}  // namespace
}  // namespace assetstest
