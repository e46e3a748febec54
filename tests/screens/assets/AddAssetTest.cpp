// The add-asset form in add mode: entering an asset, copying the location's
// newest one, the refused saves, the abort question, and the form on the
// screen.
#include <gtest/gtest.h>

#include "tests/screens/assets/AssetsFixture.h"
#include "tests/support/CaseName.h"

namespace assetstest {
namespace {

using namespace VelmorAssetForm;

TEST_F(AssetsTest, TheFormOnTheScreen) {
    addGroup("PAT-1", fourTests());
    addGroup("IEC", fourTests());
    Add* w = openAdd();
    ASSERT_NE(w, nullptr);
    // The page (the soft-key panel is the window manager's).
    expectMatchesReference("screens_add_asset", PegRect(0, 0, 279, 239));
}

// Typed in, a group chosen, stored: one new Asset row of the current
// location, back to the home screen.
TEST_F(AssetsTest, AnAssetTypedInIsStored) {
    addGroup("IEC", fourTests());
    const int pat = addGroup("PAT-1", fourTests());
    Add* w = openAdd();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getFilledRows(), 0x1fc) << "rows 2 to 8 hold acceptable values from the start";
    EXPECT_EQ(softKey(4), kNoText);
    typeText("KETTLE-9");
    tap("enter");
    EXPECT_EQ(w->getNewAsset().AssetId, "KETTLE-9");
    tap("down");
    tap("enter");  // the list opens
    tap("down");
    tap("down");
    tap("enter");  // PAT-1, after IEC
    EXPECT_EQ(addRow(RowTestGroup), "PAT-1");
    EXPECT_EQ(w->getFilledRows(), Add::kComplete);
    EXPECT_EQ(softKey(4), kSoftKeySave);
    EXPECT_EQ(w->getHelpTextId(), kTextSaveHelp);
    tap("down");
    typeText("Kettle");
    tap("down");  // leaving the row ends its edit
    EXPECT_EQ(w->getNewAsset().Description, "Kettle");
    down(3);
    typeText("12a");  // not a number: emptied when its edit ends
    tap("enter");
    EXPECT_EQ(addRow(RowRetest), "");
    EXPECT_EQ(w->getNewAsset().RetestFrequency, 0);
    typeText("228");
    tap("enter");
    EXPECT_EQ(w->getNewAsset().RetestFrequency, 228);
    tap("up");
    tap("up");
    // The row the focus is in is checked once more (its empty text stores
    // 0); the serial number was never touched and stays empty.
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return homeShown(0); }, 2000));
    EXPECT_EQ(db("SELECT AssetId, Description, SerialNumber, FuseRating, LoadVARating, LocationIndex, "
                 "TestGroupIndex, RoomId, RetestFrequency, DateTimeAdded > 0 FROM Asset;"),
              "KETTLE-9|Kettle||0|0|1|" + std::to_string(pat) + "|-|228|1\n");
}

// Soft key 1 copies the location's newest asset with its ID marked to be
// changed; soft key 2 copies it with the next ID the client does not have.
TEST_F(AssetsTest, CopiedFromTheNewestAssetWithTheNextFreeId) {
    const int group = addGroup("PAT-1", fourTests());
    asset("A0013", group);  // taken, and older than the newest
    const int newest = asset("A0012", group, 1, "Drill", "Room 4", 6);
    db("UPDATE Asset SET LoadVARating = 700, FuseRating = 5 WHERE AssetIndex = " + std::to_string(newest) + ";");
    Add* w = openAdd();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(addRow(RowRoom), "Room 4") << "the newest asset's room to start with";

    tap("f1");
    EXPECT_EQ(addRow(RowAssetId), "A0012");
    EXPECT_EQ(w->getField(RowAssetId)->GetColor(PCI_NORMAL), kMarked) << "the copied ID must be changed";
    EXPECT_EQ(w->getFilledRows(), 510);
    EXPECT_EQ(softKey(4), kNoText) << "not complete while the ID is the copied one";
    EXPECT_EQ(addRow(RowTestGroup), "PAT-1");
    EXPECT_EQ(addRow(RowDescription), "Drill");
    EXPECT_EQ(addRow(RowRating), "5");
    EXPECT_EQ(addRow(RowRetest), "6");

    tap("f2");
    EXPECT_EQ(addRow(RowAssetId), "A0014") << "A0013 is taken";
    EXPECT_EQ(w->getField(RowAssetId)->GetColor(PCI_NORMAL), kWhite);
    EXPECT_TRUE(w->isCopyNextActive());
    EXPECT_EQ(softKey(1), kNoText);
    EXPECT_EQ(w->getFilledRows(), Add::kComplete);
    EXPECT_EQ(softKey(4), kSoftKeySave);
    tap("f2");  // used already: nothing
    EXPECT_EQ(addRow(RowAssetId), "A0014");

    tap("f5");
    ASSERT_TRUE(runUntil([&] { return homeShown(0); }, 2000));
    EXPECT_EQ(db("SELECT AssetId, Description, SerialNumber, FuseRating, LoadVARating, LocationIndex, TestGroupIndex, "
                 "RoomId, RetestFrequency FROM Asset WHERE AssetId = 'A0014';"),
              "A0014|Drill|SN-A0012|5|700|1|" + std::to_string(group) + "|Room 4|6\n");
    EXPECT_EQ(db("SELECT COUNT(*) FROM Asset;"), "3\n");
}

TEST_F(AssetsTest, CopyingInALocationWithoutAssetsEmptiesTheForm) {
    addGroup("PAT-1", fourTests());
    Add* w = openAdd();
    ASSERT_NE(w, nullptr);
    typeText("X1");
    tap("enter");
    tap("f2");
    EXPECT_EQ(addRow(RowAssetId), "");
    EXPECT_EQ(addRow(RowRetest), "");
    EXPECT_EQ(w->getNewAsset().RetestFrequency, 0) << "the empty row stands for 0";
    EXPECT_EQ(addRow(RowTestGroup), uiText(323));
    EXPECT_EQ(w->getFilledRows(), 0x1fc);
}

// ---- refused saves ---------------------------------------------------------------

// An ID the current client has already is refused: a pop-up for 3 seconds
// and two tones, the ID row emptied. Another client's asset of that ID does
// not count.
TEST_F(AssetsTest, ADuplicateAssetIdIsRefused) {
    const int group = addGroup("PAT-1", fourTests());
    asset("DUP-1", group);
    db("INSERT INTO Client (ClientId, PrintDate, PrintNextDate) VALUES ('Other', 1, 1);");
    db("INSERT INTO Location (ClientIndex, LocationId) VALUES (2, 'Elsewhere');");
    asset("OTHER-1", group, 2);
    Add* w = openAdd();
    ASSERT_NE(w, nullptr);
    tones();
    tap("f1");  // a copy of DUP-1: complete but for its ID
    for (int i = 0; i < 5; ++i) tap("backspace");
    typeText("DUP-1");  // typed again: a duplicate
    tap("enter");
    EXPECT_EQ(popUp(), uiText(541));
    EXPECT_EQ(w->getPopUpState(), Add::TimedInformation);
    expectRefusedTones();
    EXPECT_EQ(addRow(RowAssetId), "");
    EXPECT_EQ(w->getFilledRows() & 1, 0);
    tap("f5");
    EXPECT_TRUE(shown<Add>()) << "nothing to save";
    runFor(3100);
    EXPECT_EQ(popUp(), "") << "the information goes after 3 seconds";
    EXPECT_EQ(w->getPopUpState(), Add::NoPopUp);

    typeText("OTHER-1");
    tap("enter");
    EXPECT_EQ(popUp(), "");
    expectNoTones();
    EXPECT_TRUE(w->isComplete());
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return homeShown(0); }, 2000));
    EXPECT_EQ(db("SELECT LocationIndex FROM Asset WHERE AssetId = 'OTHER-1' ORDER BY AssetIndex;"), "2\n1\n")
        << "the new one filed under the current client's location";
    EXPECT_EQ(db("SELECT COUNT(*) FROM Asset WHERE AssetId = 'DUP-1';"), "1\n");
}

struct FailCase {
    const char* name;
    const char* sql;
};

class AddAssetSaveFails : public AssetsTest, public ::testing::WithParamInterface<FailCase> {};

// A save the database refuses: the failure pop-up and two tones, the form
// as it was; once the cause is gone the next save stores the asset once.
TEST_P(AddAssetSaveFails, ShowsTheFailureAndKeepsTheForm) {
    const FailCase& c = GetParam();
    const int group = addGroup("PAT-1", fourTests());
    asset("OLD-1", group);
    Add* w = openAdd();
    ASSERT_NE(w, nullptr);
    tap("f2");
    ASSERT_TRUE(w->isComplete());
    db(c.sql);
    const std::string before = db("SELECT COUNT(*) FROM Asset;");
    tones();
    tap("f5");
    EXPECT_EQ(popUp(), uiText(333));
    EXPECT_EQ(w->getPopUpState(), Add::DatabaseFailure);
    expectRefusedTones();
    EXPECT_TRUE(w->isActive());
    EXPECT_EQ(db("SELECT COUNT(*) FROM Asset;"), before);
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(addRow(RowAssetId), "OLD-2");
    EXPECT_TRUE(w->isComplete());
    db("DROP TRIGGER IF EXISTS refuse; DELETE FROM Asset WHERE AssetId = 'FILL';");
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return homeShown(0); }, 2000));
    EXPECT_EQ(db("SELECT COUNT(*) FROM Asset WHERE AssetId = 'OLD-2';"), "1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, AddAssetSaveFails,
    ::testing::Values(
        FailCase{"DatabaseFailure",
                 "CREATE TRIGGER refuse BEFORE INSERT ON Asset BEGIN SELECT RAISE(ABORT, 'refused'); END;"},
        FailCase{"DatabaseFull",
                 "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i+1 FROM n WHERE i < 10000) "
                 "INSERT INTO Asset (AssetId, LocationIndex) SELECT 'FILL', 99 FROM n;"}),
    testsupport::CaseName());

// ---- leaving -----------------------------------------------------------------------

struct LeaveCase {
    const char* name;
    bool complete;
    const char* key;
    const char* answer;  // to the abort question, "" when none is asked
    std::vector<int> events;
    bool stays;
};

class AddAssetLeaving : public AssetsTest, public ::testing::WithParamInterface<LeaveCase> {};

// A complete form asks before it is left; Enter then goes to the main menu
// (or on with the power or quick-test key), Esc stays. An incomplete form
// leaves at once through the window manager.
TEST_P(AddAssetLeaving, AsksOnlyWhenComplete) {
    const LeaveCase& c = GetParam();
    addGroup("PAT-1", fourTests());
    asset("A1", 1);
    startMenu();
    {
        MoxUiScreen::Lock guard(*screen);
        screen->showVelmorAddAssetWindow(controller, nullptr, MoxString());
    }
    runFor(50);
    Add* w = add();
    ASSERT_NE(w, nullptr);
    if (c.complete) tap("f2");
    ASSERT_EQ(w->isComplete(), c.complete);
    controller->take();
    tap(c.key);
    if (c.answer[0] != 0) {
        EXPECT_EQ(popUp(), uiText(335));
        EXPECT_TRUE(controller->take().empty());
        tap(c.answer);
    }
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(controller->take(), c.events);
    if (c.stays) {
        EXPECT_TRUE(w->isActive());
        EXPECT_TRUE(shown<Add>());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AddAssetLeaving,
    ::testing::Values(LeaveCase{"CompleteEscThenOk", true, "esc", "enter", {EvMoxUiMainMenu::Id}, false},
                      LeaveCase{"CompleteHomeThenOk", true, "home", "enter", {EvMoxUiMainMenu::Id}, false},
                      LeaveCase{"CompleteEscThenEsc", true, "esc", "esc", {}, true},
                      LeaveCase{"IncompleteEscLeaves", false, "esc", "", {}, false}),
    testsupport::CaseName());

}  // namespace
}  // namespace assetstest
