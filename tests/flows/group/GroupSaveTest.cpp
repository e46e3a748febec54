// Saving a finished test-group run: for its asset with or without a label,
// for an asset named by the add-asset window, saving and running again,
// giving up, a save the database refuses, the repair code, and leaving
// with the warning when the results would be lost.
#include "screens/VelmorUiAddAssetWindow.h"
#include "screens/VelmorUiLabelPrintingWindow.h"
#include "tests/flows/group/GroupFixture.h"

namespace grouptest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace groupsavetest {
namespace {

class GroupSave : public GroupTest {
protected:
    // A finished, passed run of a one-test group, for an asset or not.
    void finishedRun(bool forAsset) {
        useAppliance("kettle");
        group = addGroup("SAVE-ME", {storedTest(StoredInsulation, 2, 2.0, 2)});
        asset = addAsset("A-55", group);
        if (forAsset)
            startByAsset(asset);
        else
            startByIndex(group);
        ASSERT_TRUE(runToEnd());
        ASSERT_TRUE(tgc()->isPassed());
    }
    bool handedOver() {
        return runUntil([&] { return inState(TGC::Idle) && !tgc()->isRunEnded(); }, 5000);
    }
    std::string results() { return db("SELECT AssetIndex, OverallResult FROM TestResult;"); }
    VelmorUiAddAssetWindow* addAssetWindow() { return dynamic_cast<VelmorUiAddAssetWindow*>(screen->getWindow(0)); }

    int group = 0;
    int asset = 0;
};

struct KeyCase {
    const char* name;
    const char* key;
    bool shift;
    bool label;
    int option;
};

class GroupSaveKeys : public GroupSave, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(GroupSaveKeys, SaveTheRunForItsAsset) {
    const KeyCase& c = GetParam();
    finishedRun(true);
    if (c.shift) press("shift");
    tap(c.key);
    if (c.shift) release("shift");
    ASSERT_TRUE(runUntil([&] { return tgc()->isResultsHandled(); }, 5000));
    EXPECT_EQ(results(), std::to_string(asset) + "|1\n");
    EXPECT_EQ(popUp(), "") << "the saving notice is gone";
    if (c.label) {
        ASSERT_TRUE(runUntil([&] { return tgc()->getCurrentState() == TGC::LabelPrinting; }, 5000));
        EXPECT_NE(dynamic_cast<VelmorUiLabelPrintingWindow*>(screen->getWindow(0)), nullptr);
        auto* label = dynamic_cast<VelmorUiLabelPrintingWindow*>(screen->getWindow(0));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->getAssetIndex(), asset);
        EXPECT_EQ(label->getLabelOption(), c.option);
        tap("esc");  // the label window sends Back
    }
    ASSERT_TRUE(handedOver());
    // No exit had asked for the main menu: back to where the run came from.
    EXPECT_EQ(velmorMenu->take(), std::vector<int>{EvMoxUiBack::Id});
}

INSTANTIATE_TEST_SUITE_P(Keys, GroupSaveKeys,
                         ::testing::Values(KeyCase{"Save", "f5", false, false, 0},
                                           KeyCase{"SaveAndLabel", "f4", false, true, 0},
                                           KeyCase{"SaveAndLabelWithShift", "f4", true, true, 1}),
                         testsupport::CaseName());

TEST_F(GroupSave, ARunWithoutAnAssetIsSavedForTheAssetTheFormNames) {
    finishedRun(false);
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return addAssetWindow() != nullptr; }, 5000));
    EXPECT_EQ(tgc()->getActiveState(), TGC::AwaitAsset);
    EXPECT_FALSE(addAssetWindow()->getTestKeyEnabled());
    EXPECT_EQ(results(), "");
    // The form's least form names no asset yet: sent as it will send it.
    send(new EvTGCSaveResults(asset));
    ASSERT_TRUE(handedOver());
    EXPECT_EQ(results(), std::to_string(asset) + "|1\n");
    const std::string key = db("SELECT TestResultIndex FROM TestResult;");
    EXPECT_EQ(db("SELECT TestResultIndex, IndividualTestIndex, Result FROM IndividualTestResult;"),
              key.substr(0, key.size() - 1) + "|4|1\n");
    EXPECT_EQ(velmorMenu->take(), std::vector<int>{EvMoxUiBack::Id});
}

TEST_F(GroupSave, SaveAndTestAgainRunsTheGroupOfTheNamedAsset) {
    finishedRun(false);
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return addAssetWindow() != nullptr; }, 5000));
    send(new EvMoxUiStartTest(asset, 0));
    ASSERT_TRUE(runUntil([&] { return window() != nullptr && !tgc()->isRunEnded(); }, 5000));
    EXPECT_EQ(results(), std::to_string(asset) + "|1\n");
    EXPECT_EQ(tgc()->getAssetIndex(), asset);
    EXPECT_EQ(tab(), "Asset ID: A-55");
    ASSERT_TRUE(runToEnd());
    tap("f5");
    ASSERT_TRUE(handedOver());
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestResult WHERE AssetIndex = " + std::to_string(asset) + ";"), "2\n");
}

TEST_F(GroupSave, GivingUpInTheAddAssetFormAsksFirst) {
    finishedRun(false);
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return addAssetWindow() != nullptr; }, 5000));
    tap("esc");  // the form sends Back
    ASSERT_TRUE(popUpStarts("WARNING: Test results will not be saved.")) << popUp();
    EXPECT_TRUE(addAssetWindow()->getTestKeyEnabled());
    // Back: to the form again, the question gone.
    send(new EvMoxUiBack());
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(tgc()->getActiveState(), TGC::AwaitAsset);
    EXPECT_FALSE(addAssetWindow()->getTestKeyEnabled());
    tap("home");  // the form sends the main-menu key
    ASSERT_TRUE(popUpStarts("WARNING: Test results will not be saved."));
    tap("enter");
    ASSERT_TRUE(handedOver());
    EXPECT_TRUE(tgc()->isResultsLocked());
    EXPECT_EQ(results(), "");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(velmorMenu->take(), std::vector<int>{EvMoxUiBack::Id});
}

// ---- a save the database refuses -------------------------------------------------

struct FailCase {
    const char* name;
    const char* sql;
    const char* message;
};

class GroupSaveFails : public GroupSave, public ::testing::WithParamInterface<FailCase> {};

TEST_P(GroupSaveFails, ShowsTheErrorPrintsNoLabelAndKeepsTheResults) {
    const FailCase& c = GetParam();
    finishedRun(true);
    db(c.sql);
    const std::string before = db("SELECT COUNT(*) FROM TestResult;");
    tap("f4");  // save and print a label
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitErrorOk; }, 5000));
    EXPECT_NE(tgc()->getSaveResult(), 0);
    EXPECT_TRUE(popUpStarts(c.message)) << popUp();
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return inState(TGC::Idle); }, 5000));
    EXPECT_EQ(popUp(), "");
    EXPECT_NE(window(), nullptr) << "no label window: the results stay";
    EXPECT_FALSE(tgc()->isResultsHandled());
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestResult;"), before);
    EXPECT_EQ(db("SELECT COUNT(*) FROM IndividualTestResult;"), "0\n") << "nothing of the run is stored";
    // Leaving warns that the results would be lost.
    tap("esc");
    ASSERT_TRUE(popUpStarts("WARNING: Test results will not be saved.")) << popUp();
    tap("enter");
    ASSERT_TRUE(handedOver());
    EXPECT_EQ(velmorMenu->take(), std::vector<int>{EvMoxUiBack::Id});
}

INSTANTIATE_TEST_SUITE_P(
    Errors, GroupSaveFails,
    ::testing::Values(
        FailCase{"DatabaseFailure",
                 "CREATE TRIGGER refuse BEFORE INSERT ON TestResult BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                 "Error - Database Failure. Unable to save data!"},
        FailCase{"DatabaseFull",
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 10000) "
                 "INSERT INTO TestResult (AssetIndex, OverallResult) SELECT 999, 1 FROM n;",
                 "Error - Database Full. Unable to save data!"}),
    testsupport::CaseName());

TEST_F(GroupSave, AFailedSaveCanBeTriedAgain) {
    finishedRun(true);
    db("CREATE TRIGGER refuse BEFORE INSERT ON TestResult BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitErrorOk; }, 5000));
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return inState(TGC::Idle); }, 5000));
    db("DROP TRIGGER refuse;");
    tap("f5");
    ASSERT_TRUE(handedOver());
    EXPECT_EQ(results(), std::to_string(asset) + "|1\n");
}

TEST_F(GroupSave, AFailedSaveFromTheFormGoesBackToTheForm) {
    finishedRun(false);
    db("CREATE TRIGGER refuse BEFORE INSERT ON TestResult BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return addAssetWindow() != nullptr; }, 5000));
    send(new EvMoxUiStartTest(asset, 0));
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitErrorOk; }, 5000));
    send(new EvMoxUiOkKey());
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitAsset; }, 5000));
    EXPECT_EQ(tgc()->getAssetIndex(), 0) << "no new run after a failed save";
    EXPECT_EQ(popUp(), "");
    db("DROP TRIGGER refuse;");
    send(new EvTGCSaveResults(asset));
    ASSERT_TRUE(handedOver());
    EXPECT_EQ(results(), std::to_string(asset) + "|1\n");
}

// ---- leaving ----------------------------------------------------------------------

TEST_F(GroupSave, LeavingAnUnsavedRunAsksFirst) {
    finishedRun(true);
    tap("esc");
    ASSERT_TRUE(popUpStarts("WARNING: Test results will not be saved.")) << popUp();
    tap("esc");
    EXPECT_TRUE(ended()) << "back to the finished results";
    EXPECT_EQ(popUp(), "");
    EXPECT_TRUE(velmorMenu->take().empty());
    tap("home");
    ASSERT_TRUE(popUpStarts("WARNING: Test results will not be saved.")) << popUp();
    tap("test");
    ASSERT_TRUE(handedOver());
    EXPECT_EQ(velmorMenu->take(), std::vector<int>{EvMoxUiMainMenu::Id});
    EXPECT_EQ(results(), "");
    // Handed over: the old run's keys do nothing.
    send(new EvMoxUiKeyHK5());
    EXPECT_TRUE(inState(TGC::Idle));
    EXPECT_EQ(results(), "");
    // The next start is a new run: it runs its test again and is saved on its own.
    flushLog();
    const int startsBefore = counter("VELMOR - Tests");
    startByAsset(asset);
    EXPECT_FALSE(tgc()->isRunEnded());
    EXPECT_NE(tgc()->getRowStatus(0), TGC::RowPassed) << "the old run's row carried over";
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    flushLog();
    EXPECT_EQ(counter("VELMOR - Tests"), startsBefore + 1);
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return tgc()->isResultsHandled(); }, 5000));
    EXPECT_EQ(results(), std::to_string(asset) + "|1\n");
}

TEST_F(GroupSave, TheRepairCodeAndNotesGoWithTheRecord) {
    finishedRun(true);
    const MoxTestResultRecord& record = tgc()->getResultRecord();
    tap("f3");
    ASSERT_EQ(tgc()->getCurrentState(), TGC::RepairCodeDialog);
    EXPECT_NE(screen->getDialog(MoxUiScreen::RepairCodeDialog), nullptr);
    // The dialog's fields are still to come: the answer sent as it will send it.
    send(new EvMoxUiVisualFail(0, text("cable replaced"), text("42")));
    closeDialog(MoxUiScreen::RepairCodeDialog);
    EXPECT_TRUE(ended());
    EXPECT_EQ(tgc()->getRepairCode(), 42);
    EXPECT_EQ(record.getRepairCode(), 42);
    // Opened again with them; TEST keeps them.
    tap("f3");
    ASSERT_EQ(tgc()->getCurrentState(), TGC::RepairCodeDialog);
    tap("test");
    EXPECT_TRUE(ended());
    EXPECT_EQ(screen->getDialog(MoxUiScreen::RepairCodeDialog), nullptr);
    EXPECT_EQ(record.getRepairCode(), 42);
    EXPECT_TRUE(record.getUserNotes() == text("cable replaced"));
    // Esc in the dialog clears them; an Esc that reaches the run there never aborts it.
    tap("f3");
    tap("esc");
    EXPECT_TRUE(ended());
    EXPECT_EQ(tgc()->getRepairCode(), 0);
    EXPECT_EQ(record.getRepairCode(), 0);
    EXPECT_EQ(record.getUserNotes().length(), 0);
    tap("f3");
    send(new EvMoxUiEscKey());
    closeDialog(MoxUiScreen::RepairCodeDialog);
    EXPECT_TRUE(ended());
    EXPECT_FALSE(tgc()->isResultsLocked());
    tap("f3");
    send(new EvMoxUiVisualFail(0, text("cable replaced"), text("42")));
    closeDialog(MoxUiScreen::RepairCodeDialog);
    tap("f5");
    ASSERT_TRUE(handedOver());
    EXPECT_EQ(db("SELECT RepairCode, UserNotes FROM TestResult;"), "42|cable replaced\n");
}

}  // namespace
}  // namespace groupsavetest
}  // namespace grouptest
