// The add-asset form in save-results mode: a test-group run started without
// an asset (from the main menu's select-asset step) ends, F5 saves it, and
// the test-group controller asks the form for the asset the results go to:
// a new one, or an existing one of the current client after its review.
#include <gtest/gtest.h>

#include "tests/screens/assets/AssetsFixture.h"

namespace assetstest {
namespace {

using namespace VelmorAssetForm;
using grouptest::TGC;

class SaveResults : public AssetsTest {
protected:
    // A passed run of group PAT-1 without an asset, its results to be saved.
    void finishedRunWithoutAsset() {
        useAppliance("kettle");
        group = addGroup("PAT-1", {storedTest(StoredInsulation, 2, 2.0, 2)});
        other = addGroup("IEC", {storedTest(StoredInsulation, 2, 2.0, 2)});
        old = asset("OLD-1", group, 1, "Old kettle", "Lab");
        asset("OTHER-G", other);
        startMenu();
        toMenu(new EvMoxUiStartTestImmediate());
        toMenu(new EvMoxUiStartTest(0, group));
        ASSERT_TRUE(inMenus(MM::TestGroupRunning));
        started();
        ASSERT_TRUE(runToEnd());
        ASSERT_TRUE(tgc()->isPassed());
        tap("f5");
        ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitAsset && shown<Add>(); }, 5000));
        runFor(50);
        ASSERT_TRUE(add()->isSaveResultsMode());
        tones();
    }
    std::string resultAssets() { return db("SELECT AssetIndex FROM TestResult;"); }
    int assetIndexOf(const char* id) {
        return std::stoi(db(std::string("SELECT AssetIndex FROM Asset WHERE AssetId = '") + id + "';"));
    }
    bool handedOver() {
        return runUntil([&] { return tgc()->isResultsHandled() && inState(TGC::Idle); }, 5000);
    }

    int group = 0;
    int other = 0;
    int old = 0;
};

TEST_F(SaveResults, ANewAssetNamedOnTheFormGetsTheResults) {
    finishedRunWithoutAsset();
    Add* w = add();
    EXPECT_EQ(w->getController(), tgc());
    EXPECT_EQ(w->getPresetTestGroupIndex(), group);
    EXPECT_EQ(addRow(RowTestGroup), "PAT-1") << "only the run's group";
    EXPECT_EQ(w->getTestGroupBox()->EntryCount(), 1);
    EXPECT_EQ(w->getFilledRows(), 0x1fe);
    EXPECT_FALSE(w->getTestKeyEnabled());
    typeText("NEW-1");
    tap("enter");
    EXPECT_TRUE(w->isComplete());
    tap("power");  // the results wait: nothing
    tap("quicktest");
    EXPECT_TRUE(shown<Add>());
    tap("f5");
    ASSERT_TRUE(handedOver());
    const int fresh = assetIndexOf("NEW-1");
    EXPECT_EQ(resultAssets(), std::to_string(fresh) + "\n");
    EXPECT_EQ(db("SELECT TestGroupIndex, LocationIndex FROM Asset WHERE AssetIndex = " + std::to_string(fresh) + ";"),
              std::to_string(group) + "|1\n");
    ASSERT_TRUE(runUntil([&] { return inMenus(MM::SelectAssetForTest); }, 2000)) << "back where the run came from";
}

// An ID of the current client: with another group it is refused; with the
// run's group the form asks, shows the asset (read only) and saves to it.
TEST_F(SaveResults, AnExistingAssetIsReviewedAndGetsTheResults) {
    finishedRunWithoutAsset();
    Add* w = add();
    typeText("OTHER-G");
    tap("enter");
    EXPECT_EQ(popUp(), uiText(970));
    expectRefusedTones();
    runFor(3100);
    EXPECT_EQ(popUp(), "");

    typeText("OLD-1");
    tap("enter");
    EXPECT_EQ(popUp(), uiText(971));
    EXPECT_EQ(w->getPopUpState(), Add::ExistingQuestion);
    tap("esc");  // not this one
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(addRow(RowAssetId), "");
    EXPECT_FALSE(w->isReviewing());

    typeText("OLD-1");
    tap("enter");
    ASSERT_EQ(popUp(), uiText(971));
    tap("enter");  // review it
    EXPECT_TRUE(w->isReviewing());
    EXPECT_EQ(addRow(RowAssetId), "OLD-1");
    EXPECT_EQ(addRow(RowDescription), "Old kettle");
    EXPECT_EQ(addRow(RowRoom), "Lab");
    EXPECT_FALSE(w->getField(RowDescription)->Style() & EF_EDIT) << "read only while reviewed";
    EXPECT_EQ(w->getField(RowDescription)->GetColor(PCI_NORMAL), kGrey);
    EXPECT_EQ(softKey(0), kNoText);
    EXPECT_EQ(softKey(4), kSoftKeySave);
    const std::string assets = db("SELECT COUNT(*) FROM Asset;");
    tap("f5");
    ASSERT_TRUE(handedOver());
    EXPECT_EQ(resultAssets(), std::to_string(old) + "\n");
    EXPECT_EQ(db("SELECT COUNT(*) FROM Asset;"), assets) << "no new asset";
}

// Esc hands the run's question over the form and gives the named asset up:
// the form is not complete again until an ID is entered. Then TEST saves
// and runs the group again for the new asset.
TEST_F(SaveResults, EscGivesTheIdUpAndTestSavesAndRunsAgain) {
    finishedRunWithoutAsset();
    Add* w = add();
    typeText("NEW-2");
    tap("enter");
    ASSERT_TRUE(w->isComplete());
    tap("esc");
    EXPECT_EQ(tgc()->getActiveState(), TGC::AwaitDiscardAnswer);
    EXPECT_TRUE(popUpStarts("WARNING: Test results will not be saved.")) << popUp();
    EXPECT_EQ(addRow(RowAssetId), "");
    EXPECT_FALSE(w->isComplete());
    EXPECT_EQ(w->getNewAsset().AssetId, "");
    EXPECT_EQ(softKey(4), kNoText);
    EXPECT_EQ(w->getHelpTextId(), 336);
    EXPECT_TRUE(w->getTestKeyEnabled());
    tap("esc");  // back to the form
    EXPECT_EQ(tgc()->getActiveState(), TGC::AwaitAsset);
    EXPECT_EQ(popUp(), "");
    tap("f5");
    EXPECT_EQ(tgc()->getActiveState(), TGC::AwaitAsset) << "nothing named, nothing saved";
    EXPECT_EQ(resultAssets(), "");

    typeText("NEW-2");
    tap("enter");
    ASSERT_TRUE(w->isComplete());
    tap("test");
    ASSERT_TRUE(runUntil([&] { return window() != nullptr && !tgc()->isRunEnded(); }, 5000));
    const int fresh = assetIndexOf("NEW-2");
    EXPECT_EQ(resultAssets(), std::to_string(fresh) + "\n");
    EXPECT_EQ(tgc()->getAssetIndex(), fresh) << "the group runs again for the new asset";
}

// A save the database refuses, over the form: Esc answers the error only
// (the main menu hears nothing), and the form answers again afterwards. The
// asset it had stored is then found and reviewed.
TEST_F(SaveResults, AfterAFailedSaveTheFormAnswersAgain) {
    finishedRunWithoutAsset();
    Add* w = add();
    db("CREATE TRIGGER refuse BEFORE INSERT ON TestResult BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    typeText("NEW-3");
    tap("enter");
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitErrorOk; }, 5000));
    EXPECT_TRUE(popUpStarts("Error - Database Failure.")) << popUp();
    EXPECT_FALSE(w->isActive());
    EXPECT_TRUE(w->isSaveErrorShown());
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitAsset; }, 5000));
    EXPECT_EQ(popUp(), "");
    EXPECT_TRUE(inMenus(MM::TestGroupRunning)) << "the Esc went to the main menu too";
    ASSERT_EQ(add(), w);
    EXPECT_TRUE(w->isActive());
    EXPECT_FALSE(w->isSaveErrorShown());

    db("DROP TRIGGER refuse;");
    tap("f5");  // NEW-3 exists now: asked for
    ASSERT_EQ(popUp(), uiText(971));
    tap("enter");
    ASSERT_TRUE(w->isReviewing());
    tap("f5");
    ASSERT_TRUE(handedOver());
    EXPECT_EQ(db("SELECT COUNT(*) FROM Asset WHERE AssetId = 'NEW-3';"), "1\n");
    EXPECT_EQ(resultAssets(), std::to_string(assetIndexOf("NEW-3")) + "\n");
}

// The barcode reader is on while the form asks for the asset: a scanned ID
// fills the form, and the save turns the reader off before the run is
// handed back (the main menu then switches it for its own windows).
TEST_F(SaveResults, AScannedIdNamesTheAssetAndTheSaveTurnsTheScannerOff) {
    finishedRunWithoutAsset();
    EXPECT_EQ(scannerSwitches(), EvMoxUsbStartBarcodeScanData::Id);
    scan("K9");
    EXPECT_EQ(addRow(RowAssetId), "K9");
    ASSERT_TRUE(add()->isComplete());
    tap("f5");
    ASSERT_TRUE(handedOver());
    std::vector<int> switches;
    scannerSwitches(&switches);
    ASSERT_FALSE(switches.empty());
    EXPECT_EQ(switches.front(), EvMoxUsbStopBarcodeScanData::Id);
    EXPECT_EQ(resultAssets(), std::to_string(assetIndexOf("K9")) + "\n");
}

// Given up (Esc, then OK to the warning): the reader goes off with the form;
// after a failed save the form asks again, and the reader is on again.
TEST_F(SaveResults, TheScannerGoesOffWhenTheResultsAreGivenUpAndStaysOnAfterAFailedSave) {
    finishedRunWithoutAsset();
    EXPECT_EQ(scannerSwitches(), EvMoxUsbStartBarcodeScanData::Id);
    db("CREATE TRIGGER refuse BEFORE INSERT ON TestResult BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    scan("K8");
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitErrorOk; }, 5000));
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitAsset; }, 5000));
    std::vector<int> afterError;
    scannerSwitches(&afterError);
    EXPECT_EQ(afterError, (std::vector<int>{EvMoxUsbStopBarcodeScanData::Id, EvMoxUsbStartBarcodeScanData::Id}))
        << "off for the save, on again for the form";
    db("DROP TRIGGER refuse;");
    tap("esc");
    ASSERT_EQ(tgc()->getActiveState(), TGC::AwaitDiscardAnswer);
    EXPECT_EQ(scannerSwitches(), 0) << "on while the question is open";
    tap("enter");
    ASSERT_TRUE(handedOver());
    std::vector<int> switches;
    scannerSwitches(&switches);
    ASSERT_FALSE(switches.empty());
    EXPECT_EQ(switches.front(), EvMoxUsbStopBarcodeScanData::Id);
    EXPECT_EQ(resultAssets(), "");
}

}  // namespace
}  // namespace assetstest
