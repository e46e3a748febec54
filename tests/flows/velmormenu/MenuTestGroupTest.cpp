// Test groups started from the main menu: by asset (the asset selection, a
// scanned asset, the edit-asset form) and by test group (the add-asset form,
// the test-group manager), run on the simulated board by the test-group
// controller, and the way back to the window they were started from. A
// start naming both or neither of asset and group starts nothing.
#include <string>
#include <vector>

#include "screens/VelmorUiSelectAssetWindow.h"
#include "screens/VelmorUiTestGroupManager.h"
#include "tests/flows/velmormenu/MenuFixture.h"

namespace menutest {
namespace {

// The IEC polarity test alone: a group that runs in a moment.
std::vector<TestSpecificationRecord> polarityOnly() {
    // A single test also means a single row when the saved run is opened in the results view.
    return {grouptest::storedTest(StoredIecPolarity, 0, 0.0, 0)};
}

// Each test brings the menu to a window that can start a run and sends a start event with an asset
// index or a group index, the other being 0. It then waits with runStarted() until the test-group
// controller has taken over from the menu.
class GroupStart : public MenuTest {
protected:
    // The appliance is set up before any test starts, so the polarity run finds it in place; the
    // group precedes the asset, which refers to it by index.
    void SetUp() override {
        MenuTest::SetUp();
        if (HasFatalFailure()) return;
        useAppliance("kettle");
        setAppliance(grouptest::kGoodKettle);
        group = addGroup("IEC", polarityOnly());
        asset = addAsset("LEAD-1", group);
    }
    // The run taken by the test-group controller, its results window up.
    bool runStarted() {
        // The comparison accepts LockSystem and the states after it, so a run that has already
        // moved on still counts as started. The page check makes sure that later key taps reach
        // the controller's window and not the menu's.
        return runUntil([&] { return tgc()->getRunState() >= TGC::LockSystem && page0Controller() == tgc(); }, 5000);
    }

    int group = 0;
    int asset = 0;
};

// Follows a saved run through its whole life: selection, run, F5 to save, return to the selection,
// the database row, and finally the same run in the results view.
TEST_F(GroupStart, ByAssetFromTheSelectionRunsSavesAndComesBackToTheSelection) {
    startMenu();
    toMenu(new EvMoxUiStartTestImmediate());
    ASSERT_TRUE(inMenus(MM::SelectAssetForTest));
    ASSERT_TRUE(shown<VelmorUiSelectAssetWindow>());
    EXPECT_EQ(tab(), utf8(lookupUiText(502)));
    // The asset index alone starts the run; the group index stays 0 because a start may name only
    // one of them.
    toMenu(new EvMoxUiStartTest(asset, 0));
    ASSERT_TRUE(inMenus(MM::TestGroupRunning));
    EXPECT_EQ(menu()->getAssetIndex(), asset);
    EXPECT_FALSE(menu()->isScannerOn());
    ASSERT_TRUE(runStarted());
    EXPECT_EQ(tgc()->getAssetIndex(), asset);
    EXPECT_EQ(tgc()->getRunState() == TGC::ShowLoadError, false);
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    // The end of the run doesn't move the menu. It stays in this state until the user leaves the
    // controller's results window.
    EXPECT_TRUE(inMenus(MM::TestGroupRunning)) << "the menu waits while the group runs";
    // Saved: the controller hands back to the menu.
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return inMenus(MM::SelectAssetForTest); }, 5000));
    EXPECT_TRUE(shown<VelmorUiSelectAssetWindow>());
    EXPECT_EQ(page0Controller(), menu());
    EXPECT_TRUE(menu()->isScannerOn());
    EXPECT_TRUE(KeypadAccess::keypadInterruptEnabled());
    // Exactly one row, for this asset, with 1 as the overall result of a passed run.
    EXPECT_EQ(db("SELECT AssetIndex, OverallResult FROM TestResult;"), std::to_string(asset) + "|1\n");
    expectRunEndedSafely();

    // The saved run is what the results view shows.
    tap("esc");
    ASSERT_TRUE(homeShown(0));
    // This selection is a different menu state from the one used to start tests, and it is the one
    // that view() in the results tests uses to open results.
    toMenu(new EvMoxUiSelectAsset());
    MoxString id("LEAD-1");
    toMenu(new EvMoxUiViewTestResults(asset, &id, 12));
    ASSERT_TRUE(inMenus(MM::ResultsView));
    EXPECT_EQ(menu()->getResultRowCount(), 1);
    EXPECT_EQ(rowHeading(0), "IEC Polarity");
    EXPECT_EQ(cell(0, 1), "Normal");
    EXPECT_EQ(line(2), "Asset ID: LEAD-1");
}

TEST_F(GroupStart, AScannedAssetStartsItsTestGroup) {
    startMenu();
    // The event is given this string's buffer, so the string is kept alive beyond the call.
    MoxString scanned("LEAD-1");
    toMenu(new EvMoxUsbBarcodeScanDataAvail(scanned.getBuffer()));
    ASSERT_TRUE(inMenus(MM::SelectAssetForTest));
    toMenu(new EvMoxUiStartTest(asset, 0));
    // The scanned text is held only until a test starts; otherwise it would still be there when
    // the selection comes back.
    EXPECT_FALSE(menu()->hasBarcodeText()) << "the scan is used";
    ASSERT_TRUE(runStarted());
    EXPECT_EQ(tgc()->getAssetIndex(), asset);
    ASSERT_TRUE(runToEnd());
    // Left unsaved with Esc, confirmed.
    tap("esc");
    ASSERT_TRUE(popUpStarts("WARNING: Test results will not be saved.")) << popUp();
    // Enter confirms the warning and discards the run, so the count below must be 0 although the
    // run was completed.
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return inMenus(MM::SelectAssetForTest); }, 5000));
    EXPECT_TRUE(shown<VelmorUiSelectAssetWindow>());
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestResult;"), "0\n");
}

TEST_F(GroupStart, ByTestGroupFromTheAddAssetFormAndHomeFromTheResults) {
    startMenu();
    toMenu(new EvMoxUiAddAsset(nullptr));
    ASSERT_TRUE(inMenus(MM::AddAsset));
    // The group is started directly, without an asset, and the controller accordingly reports
    // asset index 0.
    toMenu(new EvMoxUiStartTest(0, group));
    ASSERT_TRUE(inMenus(MM::TestGroupRunning));
    EXPECT_EQ(menu()->getTestGroupIndex(), group);
    ASSERT_TRUE(runStarted());
    EXPECT_EQ(tgc()->getAssetIndex(), 0) << "started by its index";
    ASSERT_TRUE(runToEnd());
    // Home leaves for the main menu, not for the form the run was started from, but the unsaved
    // results still have to be confirmed first.
    tap("home");
    ASSERT_TRUE(popUpStarts("WARNING: Test results will not be saved.")) << popUp();
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return state() == MM::MainMenu; }, 5000));
    EXPECT_TRUE(homeShown(0));
    EXPECT_TRUE(screen->getQuickTestKeyEnabled());
}

TEST_F(GroupStart, FromTheEditAssetFormByAsset) {
    startMenu();
    toMenu(new EvMoxUiSelectAsset());
    MoxString id("LEAD-1");
    toMenu(new EvMoxUiEditAsset(&id));
    ASSERT_TRUE(inMenus(MM::EditAsset));
    // The edit form starts by asset index as the selection does; the test ends once the controller
    // has taken over that index.
    toMenu(new EvMoxUiStartTest(asset, 0));
    ASSERT_TRUE(inMenus(MM::TestGroupRunning));
    ASSERT_TRUE(runStarted());
    EXPECT_EQ(tgc()->getAssetIndex(), asset);
}

// Flags are used rather than indices, because the asset and group are created in SetUp(), after
// the case values have been built.
struct NoStartCase {
    const char* name;
    bool asset;
    bool group;
};

void PrintTo(const NoStartCase& c, std::ostream* os) {
    *os << c.name;
}

class NoStart : public GroupStart, public ::testing::WithParamInterface<NoStartCase> {};

TEST_P(NoStart, BothOrNeitherStartsNothingAndBackReturnsToTheSelection) {
    startMenu();
    toMenu(new EvMoxUiStartTestImmediate());
    // A flag that is false becomes index 0, so the cases send either two valid indices or two
    // zeros.
    toMenu(new EvMoxUiStartTest(GetParam().asset ? asset : 0, GetParam().group ? group : 0));
    // Leaves time for a run to begin, so that the Idle check below would notice one.
    runFor(200);
    // The menu enters the running state even though no run begins, so Esc has to lead out of it.
    EXPECT_TRUE(inMenus(MM::TestGroupRunning));
    EXPECT_EQ(tgc()->getRunState(), TGC::Idle);
    EXPECT_FALSE(tgc()->isRunEnded());
    EXPECT_EQ(page0Controller(), menu()) << "the selection is still shown";
    tap("esc");
    EXPECT_TRUE(inMenus(MM::SelectAssetForTest));
    EXPECT_TRUE(shown<VelmorUiSelectAssetWindow>());
}

INSTANTIATE_TEST_SUITE_P(Indices, NoStart,
                         ::testing::Values(NoStartCase{"Both", true, true}, NoStartCase{"Neither", false, false}),
                         testsupport::CaseName());

TEST_F(GroupStart, TheTestGroupManagerStartsAGroupByItsIdentifierAndComesBack) {
    startMenu();
    // The argument 1 is kept by the menu during the run and checked again after the return to the
    // manager.
    toMenu(new EvTestGroupTest(1));
    ASSERT_TRUE(inMenus(MM::TestGroupManager));
    {
        // The event takes 16-bit text as unsigned short, hence the cast. The string is deleted
        // right after gen() and before runFor(), so the start must not need the caller's buffer
        // once gen() has returned.
        auto* name = new std::u16string(u"IEC");
        menu()->gen(new EvStartTGMTest(reinterpret_cast<const unsigned short*>(name->c_str())));
        delete name;
    }
    runFor(30);
    // Runs from the manager have their own state, which is how the end of the run leads back to
    // the manager and not to an asset selection.
    ASSERT_TRUE(inMenus(MM::TestGroupManagerRun));
    ASSERT_TRUE(runStarted());
    EXPECT_EQ(tgc()->getRunState() == TGC::ShowLoadError, false);
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    // Esc leaves the results without saving and Enter confirms it.
    tap("esc");
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return inMenus(MM::TestGroupManager); }, 5000));
    EXPECT_TRUE(shown<VelmorUiTestGroupManager>());
    EXPECT_EQ(menu()->getTestGroupManagerArgument(), 1);
    tap("esc");
    EXPECT_TRUE(homeShown(0));
}

TEST_F(GroupStart, AMainsErrorDuringARunStopsTheSystem) {
    startMenu();
    toMenu(new EvMoxUiStartTestImmediate());
    toMenu(new EvMoxUiStartTest(asset, 0));
    // The error is sent only once the controller has taken over, so that it meets a run in
    // progress.
    ASSERT_TRUE(runStarted());
    // As the power-down controller reports it: to the run and to the menu.
    tgc()->gen(new EvMoxMainsError(73));
    toMenu(new EvMoxMainsError(73));
    // Unlike a normal end, the menu goes to SystemStop instead of returning to the selection.
    ASSERT_TRUE(runUntil([&] { return state() == MM::SystemStop; }, 5000)) << state();
    EXPECT_TRUE(onScreen(utf8(lookupUiText(getErrorTextId(73)))));
    // The run stops its test as told.
    EXPECT_TRUE(runUntil([] { return MoxTestBase::running() == nullptr; }, 10000));
    // The board is checked only after running() has become null, since a test still in progress
    // may be driving it.
    expectBoardSafe();
}

}  // namespace
}  // namespace menutest
