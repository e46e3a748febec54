// The asset selection: an asset found by its typed or scanned ID or from the
// paged list, a test group found by its name, the run they start on the
// test-group controller, the questions for an unknown ID, and the results
// view of the other mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/screens/select/SelectFixture.h"
#include "tests/support/CaseName.h"

namespace selecttest {
namespace {

class SelectAsset : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        if (HasFatalFailure()) return;
        group = addGroup("IEC", polarityOnly());
        lead = addAssetAt("LEAD-1", 1, group, "Kettle lead");
    }
    // The run taken by the test-group controller and its results window up.
    bool runStarted() {
        return runUntil([&] { return tgc()->getRunState() >= TGC::LockSystem && page0Controller() == tgc(); }, 5000);
    }
    int group = 0;
    int lead = 0;
};

// ---- test mode ------------------------------------------------------------------------------

struct FindCase {
    const char* name;
    bool scanned;
};

void PrintTo(const FindCase& c, std::ostream* os) {
    *os << c.name;
}

class FindById : public SelectAsset, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindById, TheAssetIsShownAndTestRunsItsGroup) {
    openTestMode();
    EXPECT_EQ(tab(), uiText(502));
    EXPECT_EQ(softKey(1), 1008);
    EXPECT_EQ(softKey(2), 1012);
    EXPECT_EQ(softKey(4), 991);
    EXPECT_EQ(softKey(5), 993);
    EXPECT_TRUE(onScreen(uiText(501)));
    enterId("LEAD-1", GetParam().scanned);
    EXPECT_EQ(shownIndex(), lead);
    EXPECT_EQ(row(0), "LEAD-1");
    EXPECT_EQ(row(1), "IEC");
    EXPECT_EQ(row(2), "Kettle lead");
    EXPECT_EQ(row(3), "SN-1");
    EXPECT_EQ(row(4), "13");
    EXPECT_EQ(row(5), "R1");
    EXPECT_EQ(row(6), "12");
    EXPECT_EQ(row(7), "default");
    EXPECT_EQ(row(8), "default");
    EXPECT_EQ(rowColour(8), LIGHTGRAY) << "the asset is at the current location";
    EXPECT_EQ(popUp(), "");

    tap("test");
    ASSERT_TRUE(inMenus(MM::TestGroupRunning));
    EXPECT_EQ(menu()->getAssetIndex(), lead);
    EXPECT_EQ(menu()->getTestGroupIndex(), 0);
    ASSERT_TRUE(runStarted());
    EXPECT_EQ(tgc()->getAssetIndex(), lead);
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    expectRunEndedSafely();
}

INSTANTIATE_TEST_SUITE_P(Entry, FindById, ::testing::Values(FindCase{"Typed", false}, FindCase{"Scanned", true}),
                         testsupport::CaseName());

TEST_F(SelectAsset, TestLooksUpATypedIdWithoutEnterAndAnEmptyFieldStartsNothing) {
    openTestMode();
    tap("test");
    EXPECT_TRUE(inMenus(MM::SelectAssetForTest)) << "nothing selected: nothing runs";
    EXPECT_EQ(popUp(), "");
    typeText("LEAD-1");
    tap("test");
    ASSERT_TRUE(inMenus(MM::TestGroupRunning));
    EXPECT_EQ(menu()->getAssetIndex(), lead);
    ASSERT_TRUE(runStarted());
    ASSERT_TRUE(runToEnd());
    expectRunEndedSafely();
}

TEST_F(SelectAsset, AnAssetOfAnotherClientIsNotFoundAndAnotherLocationShowsYellow) {
    const int client = addClient("Other Ltd");
    const int elsewhere = addLocation(client, "Depot");
    addAssetAt("FAR-1", elsewhere, group);
    const int store = addLocation(1, "Store");
    addAssetAt("NEAR-1", store, group);
    openTestMode();
    enterId("FAR-1", false);
    EXPECT_EQ(popUpState(), Asset::AssetNotFound);
    tap("esc");
    EXPECT_EQ(popUp(), "");
    enterId("NEAR-1", false);
    EXPECT_EQ(row(8), "Store");
    EXPECT_EQ(rowColour(8), YELLOW) << "not the current location";
}

TEST_F(SelectAsset, AnUnknownIdOffersToAddItAndEnterOpensTheAddForm) {
    openTestMode();
    enterId("NEW-9", false);
    EXPECT_TRUE(popUpStarts("Asset does not exist.")) << popUp();
    EXPECT_EQ(popUpState(), Asset::AssetNotFound);
    EXPECT_EQ(row(0), "") << "the display is cleared";
    EXPECT_EQ(shownIndex(), 0);
    // While the question is open the soft keys, TEST and home do nothing.
    tap("f1");
    tap("test");
    tap("home");
    EXPECT_TRUE(inMenus(MM::SelectAssetForTest));
    EXPECT_EQ(entryState(), Asset::AssetEntry);
    // Esc declines: the selection stays, with the ID kept for soft key 4.
    tap("esc");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(popUpState(), Asset::NoPopUp);
    ASSERT_TRUE(shown<Asset>());
    EXPECT_TRUE(readAsset<bool>([](Asset& w) { return w.isActive(); }, false));
    EXPECT_TRUE(readAsset<bool>([](Asset& w) { return w.getPendingAssetId() == "NEW-9"; }, false));

    // TEST looks the typed ID up again; Enter on the question adds it.
    typeText("NEW-9");
    tap("test");
    EXPECT_EQ(popUpState(), Asset::AssetNotFound);
    tap("enter");
    ASSERT_TRUE(inMenus(MM::AddAsset));
    EXPECT_TRUE(shown<VelmorUiAddAssetWindow>());
    EXPECT_TRUE(menu()->getAssetText() == "NEW-9");
    EXPECT_EQ(popUp(), "");
}

TEST_F(SelectAsset, SoftKeysFourAndFiveAddAndEditWithTheirIds) {
    openTestMode();
    enterId("GONE-2", false);
    tap("esc");
    tap("f4");
    ASSERT_TRUE(inMenus(MM::AddAsset));
    EXPECT_TRUE(menu()->getAssetText() == "GONE-2");

    tap("esc");
    ASSERT_TRUE(homeShown(0));
    openTestMode();
    enterId("LEAD-1", true);
    tap("f5");
    ASSERT_TRUE(inMenus(MM::EditAsset));
    EXPECT_TRUE(menu()->getAssetText() == "LEAD-1");

    // Without an asset shown the edit form gets an empty ID.
    tap("esc");
    openTestMode();
    tap("f5");
    ASSERT_TRUE(inMenus(MM::EditAsset));
    EXPECT_EQ(menu()->getAssetText().length(), 0);
}

TEST_F(SelectAsset, ScansAreTakenByTheAssetRowAndOverlongOnesRefused) {
    openTestMode();
    // Longer than the field's 20 characters: refused, nothing asked.
    scan("ABCDEFGHIJKLMNOPQRSTU");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(row(0), "");
    scan("NOPE-1");
    EXPECT_EQ(popUpState(), Asset::AssetNotFound);
    // A scan while the question is open changes nothing.
    scan("LEAD-1");
    EXPECT_EQ(shownIndex(), 0);
    tap("esc");
    // On another row the scan is not taken.
    tap("down");
    tap("down");
    scan("LEAD-1");
    EXPECT_EQ(shownIndex(), 0);
    tap("up");
    tap("up");
    scan("LEAD-1");
    EXPECT_EQ(shownIndex(), lead);
    EXPECT_EQ(row(0), "LEAD-1");
}

TEST_F(SelectAsset, AScannedIdOpensTheSelectionWithTheAssetShown) {
    startMenu();
    MoxString id("LEAD-1");
    toMenu(new EvMoxUsbBarcodeScanDataAvail(id.getBuffer()));
    ASSERT_TRUE(inMenus(MM::SelectAssetForTest));
    ASSERT_TRUE(shown<Asset>());
    EXPECT_EQ(row(0), "LEAD-1");
    EXPECT_EQ(row(2), "Kettle lead");
    tap("test");
    ASSERT_TRUE(runStarted());
    EXPECT_EQ(tgc()->getAssetIndex(), lead);
    ASSERT_TRUE(runToEnd());
    expectRunEndedSafely();
}

// ---- test groups -------------------------------------------------------------------------------

TEST_F(SelectAsset, ATestGroupTypedInLowerCaseRunsAlone) {
    addGroup("KETTLES", grouptest::fourTests());
    openTestMode();
    enterId("LEAD-1", false);
    tap("f2");
    EXPECT_EQ(entryState(), Asset::GroupEntry);
    EXPECT_EQ(shownIndex(), 0) << "switching to the test group clears the asset";
    EXPECT_EQ(row(2), "");
    typeText("iec");
    tap("enter");
    EXPECT_EQ(row(1), "IEC");
    EXPECT_EQ(readAsset<int>([](Asset& w) { return w.getSelectedTestGroup(); }, -1), group);
    tap("test");
    ASSERT_TRUE(inMenus(MM::TestGroupRunning));
    EXPECT_EQ(menu()->getAssetIndex(), 0);
    EXPECT_EQ(menu()->getTestGroupIndex(), group);
    ASSERT_TRUE(runStarted());
    ASSERT_TRUE(runToEnd());
    expectRunEndedSafely();
}

// Named as the editor names a group: only a to z are put in upper case, so
// a name with accented letters is found as it was stored.
TEST_F(SelectAsset, ATestGroupWithAccentedLettersIsFoundAsTyped) {
    const int accented = addGroup("\xC3\x8BT\xC3\x8B-\xC3\xA7", polarityOnly());
    openTestMode();
    tap("f2");
    typeText("\xC3\x8Bt\xC3\x8B-\xC3\xA7");
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(row(1), "\xC3\x8BT\xC3\x8B-\xC3\xA7");
    EXPECT_EQ(readAsset<int>([](Asset& w) { return w.getSelectedTestGroup(); }, -1), accented);
}

TEST_F(SelectAsset, AnUnknownTestGroupIsSaidForThreeSecondsAndALowerCaseIdOnlyFromTheList) {
    const int mixed = addGroup("Mixed", polarityOnly());
    openTestMode();
    tap("f2");
    typeText("mixed");
    tap("enter");
    EXPECT_EQ(popUp(), uiText(661));
    EXPECT_EQ(popUpState(), Asset::GroupNotFound);
    EXPECT_EQ(row(1), "") << "the field is emptied";
    // Keys wait meanwhile.
    tap("f2");
    tap("test");
    EXPECT_EQ(entryState(), Asset::GroupEntry);
    EXPECT_TRUE(inMenus(MM::SelectAssetForTest));
    runFor(3100);
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(popUpState(), Asset::NoPopUp);

    // The list: the groups without regard to case, the first selected.
    tap("f2");
    ASSERT_EQ(entryState(), Asset::GroupList);
    EXPECT_EQ(row(1), "IEC");
    EXPECT_EQ(readAsset<int>([](Asset& w) { return w.getSelectedTestGroup(); }, -1), group);
    tap("enter");
    tap("down");
    tap("enter");
    EXPECT_EQ(row(1), "Mixed");
    EXPECT_EQ(readAsset<int>([](Asset& w) { return w.getSelectedTestGroup(); }, -1), mixed);
    tap("test");
    ASSERT_TRUE(inMenus(MM::TestGroupRunning));
    EXPECT_EQ(menu()->getTestGroupIndex(), mixed);
    ASSERT_TRUE(runStarted());
    ASSERT_TRUE(runToEnd());
    expectRunEndedSafely();
}

TEST_F(SelectAsset, ItsPopUpGoesWithTheWindow) {
    openTestMode();
    tap("f2");
    typeText("NONE");
    tap("enter");
    ASSERT_EQ(popUp(), uiText(661));
    // Replaced before its timer ends the pop-up: the pop-up goes too, or it
    // would stay over the next window with no key to close it.
    toMenu(new EvMoxUiMainMenu());
    ASSERT_TRUE(homeShown(0));
    EXPECT_EQ(popUp(), "");
    runFor(3100);
    EXPECT_EQ(popUp(), "");
}

TEST_F(SelectAsset, SoftKeyOneLeavesTheTestGroupForTheAssetEntry) {
    openTestMode();
    tap("f2");
    tap("f2");
    ASSERT_EQ(entryState(), Asset::GroupList);
    tap("f1");
    EXPECT_EQ(entryState(), Asset::AssetEntry);
    EXPECT_EQ(readAsset<int>([](Asset& w) { return w.getSelectedTestGroup(); }, -1), 0);
    enterId("LEAD-1", false);
    EXPECT_EQ(shownIndex(), lead);
}

// ---- the list ---------------------------------------------------------------------------------

TEST_F(SelectAsset, TheListPagesThroughTheClientsAssets) {
    addManyAssets(2004, 1, group);  // with LEAD-1: 2005 assets, two pages
    openTestMode();
    tap("f1");
    ASSERT_EQ(entryState(), Asset::AssetList);
    std::vector<std::string> entries = listEntries();
    ASSERT_EQ(entries.size(), 2001u);
    EXPECT_EQ(entries.front(), "A0001");
    EXPECT_EQ(entries[1999], "A2000");
    EXPECT_EQ(entries.back(), uiText(898));
    EXPECT_EQ(row(0), "A0001");
    EXPECT_EQ(row(2), "item 1") << "the first asset is shown";

    // "Next..." by its first letter, then Enter.
    tap("n");
    tap("enter");
    runFor(100);
    entries = listEntries();
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries.front(), uiText(899));
    EXPECT_EQ(entries[1], "A2001");
    EXPECT_EQ(entries.back(), "LEAD-1");
    EXPECT_EQ(row(0), "A2001");
    EXPECT_EQ(row(2), "item 2001");
    EXPECT_EQ(readAsset<int>([](Asset& w) { return w.getPageOffset(); }, -1), 2000);

    // More than 100 assets: the page is kept when the list comes back.
    tap("f1");
    EXPECT_EQ(entryState(), Asset::AssetEntry);
    tap("f1");
    EXPECT_EQ(listEntries().size(), 6u);

    // "Previous..." back to the first page, which has none.
    tap("p");
    tap("enter");
    runFor(100);
    entries = listEntries();
    ASSERT_EQ(entries.size(), 2001u);
    EXPECT_EQ(entries.front(), "A0001");
    EXPECT_EQ(row(2), "item 1");

    // An asset chosen from the page runs.
    tap("enter");
    tap("down");
    tap("down");
    tap("enter");
    runFor(100);
    EXPECT_EQ(row(0), "A0003");
    EXPECT_EQ(row(2), "item 3");
    const int chosen = std::stoi(db("SELECT AssetIndex FROM Asset WHERE AssetId = 'A0003';"));
    EXPECT_EQ(shownIndex(), chosen);
    tap("test");
    ASSERT_TRUE(inMenus(MM::TestGroupRunning));
    EXPECT_EQ(menu()->getAssetIndex(), chosen);
    ASSERT_TRUE(runStarted());
    ASSERT_TRUE(runToEnd());
    expectRunEndedSafely();
}

TEST_F(SelectAsset, AClientWithoutAssetsListsOneEmptyEntry) {
    const int client = addClient("Empty Ltd");
    setCurrent(client, addLocation(client, "Nowhere"));
    openTestMode();
    tap("f1");
    EXPECT_EQ(listEntries(), std::vector<std::string>{""});
    EXPECT_EQ(shownIndex(), 0);
    tap("test");
    EXPECT_TRUE(inMenus(MM::SelectAssetForTest));
}

struct ReloadCase {
    const char* name;
    bool testMode;
    bool reloaded;
};

void PrintTo(const ReloadCase& c, std::ostream* os) {
    *os << c.name;
}

class ListReload : public SelectAsset, public ::testing::WithParamInterface<ReloadCase> {};

TEST_P(ListReload, ASmallListIsReadAgainInTestModeOnly) {
    const ReloadCase& c = GetParam();
    if (c.testMode)
        openTestMode();
    else
        openViewMode();
    tap("f1");
    ASSERT_EQ(listEntries(), std::vector<std::string>{"LEAD-1"});
    addAssetAt("LEAD-2", 1, group);
    tap("f1");
    tap("f1");
    EXPECT_EQ(listEntries().size(), c.reloaded ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, ListReload,
                         ::testing::Values(ReloadCase{"TestMode", true, true}, ReloadCase{"ViewMode", false, false}),
                         testsupport::CaseName());

// ---- view-results mode ------------------------------------------------------------------------------

TEST_F(SelectAsset, ViewModeOpensTheResultsOfTheShownAsset) {
    storeResult(lead, menutest::utcSeconds(2025, 3, 5), {{2, "0.20 \u03a9", 1, 1, 0.5}});
    openViewMode();
    EXPECT_EQ(tab(), uiText(526));
    EXPECT_TRUE(onScreen(uiText(527)));
    EXPECT_EQ(softKey(2), MoxUiWindow::kNoText);
    tap("f2");
    EXPECT_TRUE(inMenus(MM::SelectAsset)) << "nothing to view";
    typeText("LEAD-1");
    EXPECT_EQ(softKey(2), 1009) << "the field holds text";
    tap("backspace");
    typeText("1");
    tap("f2");
    ASSERT_TRUE(runUntil([&] { return inMenus(MM::ResultsView); }, 2000));
    EXPECT_EQ(menu()->getAssetIndex(), lead);
    EXPECT_TRUE(menu()->getAssetText() == "LEAD-1");
    EXPECT_EQ(menu()->getResultRowCount(), 1);
    // The "reading" pop-up went with the selection: the results take keys.
    EXPECT_EQ(popUp(), "");
    tap("esc");
    ASSERT_TRUE(inMenus(MM::SelectAsset));
    ASSERT_TRUE(shown<Asset>());
    EXPECT_EQ(tab(), uiText(526));
    // Back to the data-transfer page, where the view was asked for.
    tap("esc");
    EXPECT_TRUE(homeShown(2));
}

TEST_F(SelectAsset, ViewModeListShowsTheLabelOnlyWithAnAsset) {
    openViewMode();
    tap("f1");
    ASSERT_EQ(entryState(), Asset::AssetList);
    EXPECT_EQ(row(0), "LEAD-1");
    EXPECT_EQ(softKey(2), 1009);
    tap("f1");
    EXPECT_EQ(softKey(2), MoxUiWindow::kNoText);
    tap("f1");
    tap("f2");
    ASSERT_TRUE(runUntil([&] { return inMenus(MM::ResultsView); }, 2000));
    EXPECT_EQ(menu()->getAssetIndex(), lead);
}

// ---- an ended window sends nothing more --------------------------------------------------------------

struct EndCase {
    const char* name;
    const char* typed;      // entered with Enter before the keys
    std::vector<int> keys;  // posted to the window in one go
    int sent;               // the one event that reaches the controller
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class EndedWindow : public SelectAsset, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndedWindow, OnlyTheFirstEventReachesTheController) {
    const EndCase& c = GetParam();
    uitest::Recorder recorder;
    openTestMode();
    {
        MoxUiScreen::Lock guard(*screen);
        screen->showVelmorSelectAssetWindow(&recorder, nullptr, true);
        screen->setController(&recorder);
    }
    runFor(50);
    if (c.typed[0] != 0) enterId(c.typed, false);
    postKeys(c.keys);
    EXPECT_EQ(recorder.take(), std::vector<int>{c.sent});
    EXPECT_FALSE(readAsset<bool>([](Asset& w) { return w.isActive(); }, true));
    screen->setController(menu());
}

INSTANTIATE_TEST_SUITE_P(
    Events, EndedWindow,
    ::testing::Values(
        EndCase{"TestStartsARun",
                "LEAD-1",
                {MoxUiKeys::TestPressed, MoxUiKeys::Esc, MoxUiKeys::Home, MoxUiKeys::SoftKey4, MoxUiKeys::SoftKey5,
                 MoxUiKeys::TestPressed},
                EvMoxUiStartTest::Id},
        EndCase{"SoftKeyFive", "", {MoxUiKeys::SoftKey5, MoxUiKeys::SoftKey4, MoxUiKeys::Esc}, EvMoxUiEditAsset::Id},
        EndCase{"Esc", "", {MoxUiKeys::Esc, MoxUiKeys::Esc, MoxUiKeys::SoftKey4}, EvMoxUiBack::Id}),
    testsupport::CaseName());

// Enter on the add question asks for the add form and leaves the window its
// keys: until the form replaces it, the next key still acts.
TEST_F(SelectAsset, EnterOnTheAddQuestionLeavesTheWindowActive) {
    uitest::Recorder recorder;
    openTestMode();
    {
        MoxUiScreen::Lock guard(*screen);
        screen->showVelmorSelectAssetWindow(&recorder, nullptr, true);
        screen->setController(&recorder);
    }
    runFor(50);
    enterId("NEW-1", false);
    ASSERT_EQ(popUpState(), Asset::AssetNotFound);
    tap("enter");
    EXPECT_EQ(recorder.take(), std::vector<int>{EvMoxUiAddAsset::Id});
    EXPECT_EQ(popUpState(), Asset::NoPopUp);
    EXPECT_TRUE(readAsset<bool>([](Asset& w) { return w.isActive(); }, false));
    postKeys({MoxUiKeys::SoftKey5, MoxUiKeys::SoftKey4});
    EXPECT_EQ(recorder.take(), std::vector<int>{EvMoxUiEditAsset::Id}) << "the next key acts, and ends the window";
    screen->setController(menu());
}

}  // namespace
}  // namespace selecttest
