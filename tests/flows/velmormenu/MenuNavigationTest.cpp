// The larger family's main menu between its windows: the start with the home
// pages, the page it comes back on, manual calibration only from the home
// page, the language, the set-up options, the asset and test-group editing
// windows, the supervisor's test-group menu, a new login, the barcode scan
// and the mains error that stops the system.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/MoxPowerDownController.h"
#include "control/MoxRpeController.h"
#include "core/MoxConfiguration.h"
#include "core/MoxSystemFunctions.h"
#include "screens/VelmorUiAddAssetWindow.h"
#include "screens/VelmorUiClientAddWindow.h"
#include "screens/VelmorUiEditAssetWindow.h"
#include "screens/VelmorUiEditLocationWindow.h"
#include "screens/VelmorUiEditTestGroupManagerWindow.h"
#include "screens/VelmorUiEditTestGroupWindow1.h"
#include "screens/VelmorUiEditTestGroupWindow2.h"
#include "screens/VelmorUiQuickTestWindow.h"
#include "screens/VelmorUiSelectAssetWindow.h"
#include "screens/VelmorUiSelectClientWindow.h"
#include "screens/VelmorUiSelectLocationWindow.h"
#include "screens/VelmorUiTestGroupManager.h"
#include "tests/flows/velmormenu/MenuFixture.h"
#include "ui/windows/MoxUiLanguageWindow.h"
#include "ui/windows/MoxUiManCalOptionsWindow.h"
#include "ui/windows/MoxUiMessageWindow.h"

namespace menutest {
namespace {

// ---- the start and the home pages -------------------------------------------------

TEST_F(MenuTest, TheStartShowsTheHomePagesOnceWithTheFirstDisplayFlagThenWithoutIt) {
    EXPECT_EQ(state(), MM::WaitForMainMenu);
    // Nothing but the start is taken before it.
    toMenu(new EvMoxUiMainMenu());
    toMenu(new EvMoxStartManCal());
    EXPECT_EQ(state(), MM::WaitForMainMenu);
    // VelmorUiSelfTestWindow stands for the home pages here, as it does in the SetupOptions rows
    // that open no window. Its absence shows that neither early event built them.
    EXPECT_FALSE(shown<VelmorUiSelfTestWindow>());

    // Both are switched off by hand, so the checks for them further down can pass only if the
    // start itself switches them on.
    KeypadAccess::enableKeypadInterrupt(false);
    screen->setQuickTestKeyEnabled(false);
    startMenu();
    EXPECT_TRUE(homeShown(0));
    EXPECT_EQ(tab(), "Home");
    EXPECT_TRUE(menu()->getLastCleanPending()) << "the first display after the start";
    EXPECT_TRUE(menu()->isScannerOn());
    EXPECT_EQ(scannerSwitches(), EvMoxUsbStartBarcodeScanData::Id);
    EXPECT_TRUE(screen->getQuickTestKeyEnabled());
    EXPECT_TRUE(KeypadAccess::keypadInterruptEnabled());
    EXPECT_TRUE(KeypadAccess::testKeyInterruptEnabled());

    // A later start (a new login) builds them again, without the flag.
    screen->selectPage(3);
    // The old window is kept for its address only. It is compared and never read through, because
    // a rebuild may have deleted it.
    MoxUiWindow* before = page0<MoxUiWindow>();
    toMenu(new EvMoxUiMainMenuStart());
    // Page 3 was selected just before, so page 0 here shows that a start resets the page as well
    // as rebuilding the windows.
    EXPECT_TRUE(homeShown(0));
    EXPECT_NE(page0<MoxUiWindow>(), before) << "rebuilt";
    EXPECT_FALSE(menu()->getLastCleanPending());
    std::vector<int> switches;
    // The list must hold just the second start's two switches, so the call after the first start
    // has to have cleared what that one sent.
    scannerSwitches(&switches);
    // The order matters: the scanner was on already, so the start first stops it and then starts
    // it again. The reverse order would leave it off.
    EXPECT_EQ(switches, (std::vector<int>{EvMoxUsbStopBarcodeScanData::Id, EvMoxUsbStartBarcodeScanData::Id}));
}

// The unchanged window address is what tells this key from EvMoxUiMainMenuStart, which also ends
// on page 0 but builds new windows. Page 2 is selected first so that the key has a page to change.
TEST_F(MenuTest, TheHomeKeyOnTheHomeScreenOnlySelectsTheHomePage) {
    startMenu();
    screen->selectPage(2);
    MoxUiWindow* before = page0<MoxUiWindow>();
    tap("home");
    EXPECT_EQ(state(), MM::MainMenu);
    EXPECT_TRUE(homeShown(0));
    EXPECT_EQ(page0<MoxUiWindow>(), before) << "nothing rebuilt";
}

// Where the home screen comes back after a menu: the page the menu leaves it on.
struct ReturnCase {
    const char* name;
    // A factory and not an event, because the rows are built when the suite is instantiated, while
    // the event must be created in the test run that sends it.
    std::function<OMEvent*()> open;
    // The state below MM::Menus that the event must lead to, as inMenus() checks it.
    int menuState;
    int homeWindow;  // set by the window before it goes back (-1: not called)
    bool homeKey;    // left with the home key, else with Esc
    int page;
};

// GoogleTest finds this overload through the namespace of the type and prints the row's name in
// its messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const ReturnCase& c, std::ostream* os) {
    *os << c.name;
}

class HomePageReturn : public MenuTest, public ::testing::WithParamInterface<ReturnCase> {};

// Each row goes through open event, menu state, optional setHomeWindow and key.
// AssetWindowOnTheDataTransferPage, for example, enters SelectAsset with the stored page at 0,
// sets it to 2, taps Esc and must see page 2. UserMenuOnPage3 sets nothing, so its page 3 has to
// come from the menu's own way out.
TEST_P(HomePageReturn, ComesBackOnThePageTheMenuLeftItOn) {
    const ReturnCase& c = GetParam();
    startMenu();
    toMenu(c.open());
    ASSERT_TRUE(inMenus(c.menuState)) << state() << "/" << menus();
    EXPECT_EQ(menu()->getHomePage(), 0) << "leaving the home screen forgets its page";
    if (c.homeWindow >= 0) {
        // This has to come after the menu is open: leaving the home screen puts the stored page
        // back to 0, so a page set earlier would be lost.
        EXPECT_EQ(menu()->setHomeWindow(c.homeWindow), 0);
    }
    tap(c.homeKey ? "home" : "esc");
    ASSERT_EQ(state(), MM::MainMenu);
    EXPECT_TRUE(homeShown(c.page)) << "page " << screen->getCurrentIndex();
}

// The user and set-up menus return to pages of their own, 3 and 1, without a call. The asset and
// test-group rows get page 2 from setHomeWindow or stay on 0. The last row shows that the home key
// respects a stored page just as Esc does.
INSTANTIATE_TEST_SUITE_P(
    Pages, HomePageReturn,
    ::testing::Values(
        ReturnCase{"UserMenuOnPage3", [] { return new EvMoxUiUserMenuOption(); }, MM::UserMenu, -1, false, 3},
        ReturnCase{"SetupMenuOnPage1", [] { return new EvMoxUiSetupMenuOption(0); }, MM::SetupMenu, -1, false, 1},
        ReturnCase{"AssetWindowOnTheDataTransferPage", [] { return new EvMoxUiSelectAsset(); }, MM::SelectAsset, 2,
                   false, 2},
        ReturnCase{"HomeKeyFromTheAssetsOnPage0", [] { return new EvMoxUiSelectAsset(); }, MM::SelectAsset, -1, true,
                   0},
        ReturnCase{"HomeKeyAfterTheEditorSetThePage", [] { return new EvTestGroupTest(1); }, MM::TestGroupManager, 2,
                   true, 2}),
    testsupport::CaseName());

// ---- manual calibration ------------------------------------------------------------------

struct ManCalCase {
    const char* name;
    int page;  // the home page shown when the request comes
    // When false, the request must change neither the state nor the page shown, and the test ends
    // after checking that.
    bool opens;
};

void PrintTo(const ManCalCase& c, std::ostream* os) {
    *os << c.name;
}

class ManCalFromHome : public MenuTest, public ::testing::WithParamInterface<ManCalCase> {};

TEST_P(ManCalFromHome, OnlyThePageZeroOfTheHomeScreenOpensTheOptions) {
    const ManCalCase& c = GetParam();
    startMenu();
    // The page is selected before the request, since the page on show at that moment decides
    // whether the options open.
    screen->selectPage(c.page);
    toMenu(new EvMoxStartManCal());
    // Gives a window opened by mistake time to appear, so that the checks for "nothing happened"
    // mean something.
    runFor(50);
    if (!c.opens) {
        EXPECT_EQ(state(), MM::MainMenu);
        EXPECT_TRUE(homeShown(c.page));
        EXPECT_FALSE(menu()->isManualCalibrationActive());
        return;
    }
    ASSERT_TRUE(inMenus(MM::ManCal));
    ASSERT_TRUE(shown<MoxUiManCalOptionsWindow>());
    EXPECT_EQ(page0Controller(), menu());
    EXPECT_TRUE(menu()->isManualCalibrationActive());
    // The same question asked through MoxUiLinks: both answers must agree while the options are
    // open and again after the exit.
    EXPECT_TRUE(MoxUiLinks::isManualCalibrationActive(3));
    EXPECT_FALSE(menu()->isScannerOn());
    // The quick-test key is ignored meanwhile.
    tap("quicktest");
    EXPECT_TRUE(inMenus(MM::ManCal));
    // An option that ended asks for the options again.
    toMenu(new EvMoxUiManCalOptions());
    // The event arrives while ManCal is already the active state, so the state has to accept its
    // own opening event and show the options window once more.
    EXPECT_TRUE(inMenus(MM::ManCal));
    EXPECT_TRUE(shown<MoxUiManCalOptionsWindow>());
    // Exit (the right column's last entry) goes home and ends it.
    tap("right");
    tap("up");
    tap("enter");
    // The exit is waited for and not checked at once, since the key first has to pass through the
    // window. The wait ends as soon as the state is MainMenu, and 2000 is only its limit.
    ASSERT_TRUE(runUntil([&] { return state() == MM::MainMenu; }, 2000));
    EXPECT_TRUE(homeShown(0));
    EXPECT_FALSE(menu()->isManualCalibrationActive());
    EXPECT_FALSE(MoxUiLinks::isManualCalibrationActive(3));
}

// Page 0 is the one row that opens the options. Pages 1 and 3 stand for the refused ones, and page
// 2 has no row.
INSTANTIATE_TEST_SUITE_P(Pages, ManCalFromHome,
                         ::testing::Values(ManCalCase{"HomePage", 0, true}, ManCalCase{"SetupPage", 1, false},
                                           ManCalCase{"UserPage", 3, false}),
                         testsupport::CaseName());

// Opening the asset window resets the stored home page to 0, so a check of that number alone would
// let the request through. The menu must also be in its home state.
TEST_F(MenuTest, ManualCalibrationIsNotOpenedFromAMenu) {
    startMenu();
    toMenu(new EvMoxUiSelectAsset());
    toMenu(new EvMoxStartManCal());
    EXPECT_TRUE(inMenus(MM::SelectAsset));
    EXPECT_FALSE(menu()->isManualCalibrationActive());
}

// ---- set-up ------------------------------------------------------------------------------

TEST_F(MenuTest, TheLanguageChosenIsSavedAndTheHomeScreenComesBackOnTheSetUpPage) {
    // Loaded before the menu starts, so that the choice is made and saved on top of the stored
    // configuration.
    ASSERT_EQ(MoxConfiguration::getInstance().load(), 0);
    startMenu();
    toMenu(new EvMoxUiSetupMenuOption(5));
    ASSERT_TRUE(inMenus(MM::SetupMenu));
    ASSERT_TRUE(shown<MoxUiLanguageWindow>());
    EXPECT_EQ(page0Controller(), menu());
    // English is chosen now; German is the next row.
    tap("down");
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return state() == MM::MainMenu; }, 2000));
    EXPECT_TRUE(homeShown(1));
    EXPECT_EQ(MoxConfiguration::getInstance().getLanguageSetting(), 2);
    // The getter shows just the value in memory. Reading the database file separately proves that
    // it was written too; the newline is the end of the row that sqlite prints.
    EXPECT_EQ(sqlite("/data0/configuration/mox_configuration.db",
                     "SELECT Value FROM Configuration WHERE Name = 'LanguageSetting';"),
              "2\n");
}

TEST_F(MenuTest, EscFromTheLanguageWindowKeepsTheLanguage) {
    ASSERT_EQ(MoxConfiguration::getInstance().load(), 0);
    // Read after load(), or a value from before loading would be compared with the loaded one at
    // the end.
    const int before = MoxConfiguration::getInstance().getLanguageSetting();
    startMenu();
    toMenu(new EvMoxUiSetupMenuOption(5));
    ASSERT_TRUE(shown<MoxUiLanguageWindow>());
    // The highlight is moved off the current language before Esc, so a window that saved its
    // highlighted row on leaving would be noticed.
    tap("down");
    tap("down");
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return state() == MM::MainMenu; }, 2000));
    EXPECT_TRUE(homeShown(1));
    EXPECT_EQ(MoxConfiguration::getInstance().getLanguageSetting(), before);
}

struct SetupCase {
    const char* name;
    int option;
    // A predicate in place of a window type, because the rows must share one type while each
    // checks for a different class. It takes MenuTest because SetupOptions is declared only
    // further down.
    std::function<bool(MenuTest&)> window;
};

void PrintTo(const SetupCase& c, std::ostream* os) {
    *os << c.name;
}

class SetupOptions : public MenuTest, public ::testing::WithParamInterface<SetupCase> {
public:
    // Turns the window class into a value a row can hold: is<MoxUiLanguageWindow>() gives a
    // function that asks the running test whether that window is shown.
    template <typename W>
    static std::function<bool(MenuTest&)> is() {
        // The cast holds because the test passes itself, and it is a SetupOptions. Going through
        // this class also allows the call where shown() is protected in the base.
        return [](MenuTest& t) { return static_cast<SetupOptions&>(t).shown<W>(); };
    }
};

TEST_P(SetupOptions, EachOptionOpensItsWindowInTheSetUpMenu) {
    const SetupCase& c = GetParam();
    startMenu();
    toMenu(new EvMoxUiSetupMenuOption(c.option));
    // Options 0 and 6 enter this state as well, although they open no window.
    EXPECT_TRUE(inMenus(MM::SetupMenu));
    EXPECT_EQ(menu()->getSetupOption(), c.option);
    EXPECT_TRUE(c.window(*this));
    // The windows chain to each other with the same event.
    toMenu(new EvMoxUiSetupMenuOption(3));
    EXPECT_TRUE(inMenus(MM::SetupMenu));
    // This must work from each row: from option 3 itself, and from 0 and 6, where no set-up window
    // was open before.
    EXPECT_TRUE(shown<VelmorUiSelectClientWindow>());
    // The forced list itself takes no Esc; its way back is the event it sends when done.
    toMenu(new EvMoxUiBack());
    EXPECT_TRUE(homeShown(1));
}

// Options 1 to 5 have a window; 0 and 6 are the values just outside that range on either side.
INSTANTIATE_TEST_SUITE_P(Options, SetupOptions,
                         ::testing::Values(SetupCase{"AddClient", 1, SetupOptions::is<VelmorUiClientAddWindow>()},
                                           SetupCase{"AddLocation", 2, SetupOptions::is<VelmorUiEditLocationWindow>()},
                                           SetupCase{"SelectClient", 3, SetupOptions::is<VelmorUiSelectClientWindow>()},
                                           SetupCase{"SelectLocation", 4,
                                                     SetupOptions::is<VelmorUiSelectLocationWindow>()},
                                           SetupCase{"Language", 5, SetupOptions::is<MoxUiLanguageWindow>()},
                                           // No window: the home pages stay where they were.
                                           SetupCase{"NoneForZero", 0, SetupOptions::is<VelmorUiSelfTestWindow>()},
                                           SetupCase{"NoneForSix", 6, SetupOptions::is<VelmorUiSelfTestWindow>()}),
                         testsupport::CaseName());

// ---- assets --------------------------------------------------------------------------------

TEST_F(MenuTest, AssetWindowsFollowEachOtherWithTheirIdentifierAndTheScanner) {
    startMenu();
    // The result is dropped on purpose: the call clears the switches of the start, so the list
    // read at the end holds only those of the asset windows.
    scannerSwitches();
    toMenu(new EvMoxUiSelectAsset());
    ASSERT_TRUE(inMenus(MM::SelectAsset));
    ASSERT_TRUE(shown<VelmorUiSelectAssetWindow>());
    // The title tells the modes of this window class apart: text 526 when it is opened for
    // viewing, text 502 when a scan opens it for a test.
    EXPECT_EQ(tab(), utf8(lookupUiText(526))) << "view mode";
    EXPECT_TRUE(menu()->isScannerOn());
    // This string and the one after it live until the end of the test, so the pointers given to
    // the events stay valid as long as the menu runs here.
    MoxString id("KETTLE-7");
    toMenu(new EvMoxUiEditAsset(&id));
    ASSERT_TRUE(inMenus(MM::EditAsset));
    EXPECT_TRUE(shown<VelmorUiEditAssetWindow>());
    EXPECT_TRUE(menu()->getAssetText() == "KETTLE-7");
    EXPECT_TRUE(menu()->isScannerOn());
    MoxString other("DRILL-2");
    toMenu(new EvMoxUiAddAsset(&other));
    ASSERT_TRUE(inMenus(MM::AddAsset));
    EXPECT_TRUE(shown<VelmorUiAddAssetWindow>());
    EXPECT_FALSE(page0<VelmorUiAddAssetWindow>()->isSaveResultsMode());
    // Each event replaces the identifier, so the add form must not still carry KETTLE-7 from the
    // edit window.
    EXPECT_TRUE(menu()->getAssetText() == "DRILL-2");
    EXPECT_TRUE(menu()->isScannerOn());
    tap("esc");
    EXPECT_TRUE(homeShown(0));
    EXPECT_TRUE(menu()->isScannerOn()) << "on again on the home screen";
    std::vector<int> switches;
    scannerSwitches(&switches);
    // Off and on again at each window, on at the home screen after the last off.
    ASSERT_GE(switches.size(), 2u);
    // The last stop belongs to leaving the add form. The size check before it is needed because
    // the index is unsigned: with one entry, 1 - 2 would wrap to a huge number.
    EXPECT_EQ(switches[switches.size() - 2], EvMoxUsbStopBarcodeScanData::Id);
}

TEST_F(MenuTest, AnAddAssetFromTheHomeScreenStartsWithoutAnIdentifier) {
    startMenu();
    toMenu(new EvMoxUiAddAsset(nullptr));
    ASSERT_TRUE(inMenus(MM::AddAsset));
    EXPECT_TRUE(shown<VelmorUiAddAssetWindow>());
    // A null identifier must end up as an empty text, not as one left over from an earlier window.
    EXPECT_EQ(menu()->getAssetText().length(), 0);
    EXPECT_FALSE(menu()->hasBarcodeText());
}

// ---- test groups: manager and editor ----------------------------------------------------

struct EditorCase {
    const char* name;
    int userType;
    bool opens;
};

void PrintTo(const EditorCase& c, std::ostream* os) {
    *os << c.name;
}

class TestGroupMenu : public MenuTest, public ::testing::WithParamInterface<EditorCase> {};

// The supervisor walks manager, first editor, second editor and back the same way, so each step is
// also entered from its successor. Another user must stay on the home screen, with the menu still
// able to take events.
TEST_P(TestGroupMenu, OnlyASupervisorReachesTheEditorAndNobodyIsLeftWithoutAWindow) {
    const EditorCase& c = GetParam();
    // Set before the menu starts, so the user type is in place for everything the menu does.
    setUserType(c.userType);
    startMenu();
    toMenu(new EvMoxUiTestGroupMenu());
    if (!c.opens) {
        EXPECT_EQ(state(), MM::MainMenu) << "the home screen stays";
        EXPECT_TRUE(homeShown(0));
        EXPECT_TRUE(menu()->isScannerOn());
        // And it still answers as the home screen does.
        toMenu(new EvMoxQuickTest());
        // A refusal that had already left the home state would show here, because the quick-test
        // event would no longer open the list.
        EXPECT_TRUE(inQuickTest(MM::QuickTestMenu));
        return;
    }
    ASSERT_TRUE(inMenus(MM::TestGroupEditMenu));
    EXPECT_TRUE(shown<VelmorUiEditTestGroupManagerWindow>());
    toMenu(new EvMoxUiTestGroupMain(4));
    ASSERT_TRUE(inMenus(MM::TestGroupEditor1));
    EXPECT_TRUE(shown<VelmorUiEditTestGroupWindow1>());
    EXPECT_TRUE(menu()->isScannerOn());
    toMenu(new EvMoxUiEditTestGroup());
    ASSERT_TRUE(inMenus(MM::TestGroupEditor2));
    EXPECT_TRUE(shown<VelmorUiEditTestGroupWindow2>());
    // The scanner differs between the two editors, on in the first and off in the second, so it
    // has to be switched on each change between them.
    EXPECT_FALSE(menu()->isScannerOn());
    toMenu(new EvMoxUiTestGroupMain(9));
    ASSERT_TRUE(inMenus(MM::TestGroupEditor1));
    toMenu(new EvMoxUiTestGroupMenu());
    ASSERT_TRUE(inMenus(MM::TestGroupEditMenu));
    EXPECT_TRUE(shown<VelmorUiEditTestGroupManagerWindow>());
    tap("home");
    EXPECT_TRUE(homeShown(0));
}

INSTANTIATE_TEST_SUITE_P(Users, TestGroupMenu,
                         ::testing::Values(EditorCase{"Supervisor", 2, true}, EditorCase{"User", 1, false}),
                         testsupport::CaseName());

TEST_F(MenuTest, TheTestGroupManagerIsShownAgainWithEachCategory) {
    startMenu();
    toMenu(new EvTestGroupTest(2));
    ASSERT_TRUE(inMenus(MM::TestGroupManager));
    EXPECT_TRUE(shown<VelmorUiTestGroupManager>());
    EXPECT_EQ(menu()->getTestGroupManagerArgument(), 2);
    // Kept for comparison only: the second event arrives in the same state and must still build a
    // new window for the new category.
    MoxUiWindow* first = page0<MoxUiWindow>();
    toMenu(new EvTestGroupTest(3));
    EXPECT_TRUE(inMenus(MM::TestGroupManager));
    EXPECT_EQ(menu()->getTestGroupManagerArgument(), 3);
    EXPECT_NE(page0<MoxUiWindow>(), first);
    // Adding an asset from there.
    toMenu(new EvMoxUiAddAsset(nullptr));
    EXPECT_TRUE(inMenus(MM::AddAsset));
    EXPECT_TRUE(shown<VelmorUiAddAssetWindow>());
}

// ---- the barcode scan ------------------------------------------------------------------------

struct ScanCase {
    const char* name;
    const char16_t* stored;   // an asset with this identifier (null: none)
    const char16_t* scanned;  // null: no text
    int root;                 // the state it ends in
    // Read only when root is MM::Menus. The rows that end on the home screen carry 0, and the test
    // returns before using it.
    int menuState;
    bool selectWindow;  // the asset selection ready for a test, else the add-asset form
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class BarcodeScan : public MenuTest, public ::testing::WithParamInterface<ScanCase> {};

// The menu looks up the scanned text among the stored assets: a match opens the selection in test
// mode, no match opens the add form, and no text or an empty one leaves the home screen alone.
TEST_P(BarcodeScan, AKnownIdentifierOpensTheSelectionAnUnknownOneTheAddForm) {
    const ScanCase& c = GetParam();
    const int group = addGroup("KETTLES", grouptest::fourTests());
    if (c.stored != nullptr) {
        MoxString stored(c.stored);
        addAsset(stored.toUtf8(), group);
    }
    // A second asset is present in every row. If a text such as x' OR '1'='1 became part of the
    // query, it would match this one and open the selection where the add form is expected.
    addAsset("OTHER-1", group);
    startMenu();
    {
        // The scanner's text goes away as soon as it is sent.
        auto* text = c.scanned != nullptr ? new std::u16string(c.scanned) : nullptr;
        menu()->gen(new EvMoxUsbBarcodeScanDataAvail(
            text != nullptr ? reinterpret_cast<const unsigned short*>(text->c_str()) : nullptr));
        // The buffer is freed before the menu is given time to handle the event, so the event
        // needs its own copy of the text. Deleting null in the row without text does nothing.
        delete text;
    }
    runFor(50);
    EXPECT_EQ(state(), c.root);
    if (c.root == MM::MainMenu) {
        EXPECT_TRUE(homeShown(0));
        EXPECT_FALSE(menu()->hasBarcodeText());
        return;
    }
    ASSERT_EQ(menus(), c.menuState);
    // The cast is needed because the literals are char16_t while the string class compares with
    // unsigned short; both hold 16-bit units here.
    EXPECT_TRUE(menu()->getBarcodeText() == reinterpret_cast<const unsigned short*>(c.scanned));
    if (c.selectWindow) {
        ASSERT_TRUE(shown<VelmorUiSelectAssetWindow>());
        EXPECT_EQ(tab(), utf8(lookupUiText(502))) << "test mode";
    } else {
        EXPECT_TRUE(shown<VelmorUiAddAssetWindow>());
    }
    EXPECT_TRUE(menu()->isScannerOn());
    // The identifier was a value: the tables are as they were.
    EXPECT_EQ(db("SELECT COUNT(*) FROM Asset;"), c.stored != nullptr ? "2\n" : "1\n");
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestGroup;"), "1\n");
    // Leaving the window forgets the scan.
    tap("esc");
    EXPECT_TRUE(homeShown(0));
    EXPECT_FALSE(menu()->hasBarcodeText());
}

// The rows with quotes and SQL come both stored and unknown, so such a text must be found when it
// exists and must match nothing when it does not.
INSTANTIATE_TEST_SUITE_P(
    Scans, BarcodeScan,
    ::testing::Values(ScanCase{"Known", u"KETTLE-42", u"KETTLE-42", MM::Menus, MM::SelectAssetForTest, true},
                      ScanCase{"Unknown", u"KETTLE-42", u"KETTLE-43", MM::Menus, MM::AddAsset, false},
                      ScanCase{"KnownWithQuotesAndSql", u"O'Brien'; DROP TABLE Asset;--",
                               u"O'Brien'; DROP TABLE Asset;--", MM::Menus, MM::SelectAssetForTest, true},
                      ScanCase{"UnknownWithQuotesAndSql", nullptr, u"x' OR '1'='1", MM::Menus, MM::AddAsset, false},
                      ScanCase{"UnknownWithAnInjectedStatement", nullptr, u"A'); DELETE FROM TestGroup; --", MM::Menus,
                               MM::AddAsset, false},
                      ScanCase{"NoText", nullptr, nullptr, MM::MainMenu, 0, false},
                      ScanCase{"EmptyText", nullptr, u"", MM::MainMenu, 0, false}),
    testsupport::CaseName());

TEST_F(MenuTest, AScanTheDatabaseCannotCheckGoesBackToTheHomeScreen) {
    // The asset does exist, so a working lookup would open the selection. Ending on the home
    // screen can therefore only come from the failed count.
    addAsset("KETTLE-1", addGroup("KETTLES", grouptest::fourTests()));
    startMenu();
    // A schema this firmware does not know: the count fails.
    db("UPDATE Schema SET Value = '9.9' WHERE Name = 'Version';");
    // Has to follow the update, so that an earlier check of the schema does not stand and the
    // changed version is looked at.
    MoxDatabaseManager::getInstance().resetSchemaChecks();
    MoxString scanned("KETTLE-1");
    toMenu(new EvMoxUsbBarcodeScanDataAvail(scanned.getBuffer()));
    runFor(50);
    EXPECT_EQ(state(), MM::MainMenu);
    EXPECT_TRUE(homeShown(0));
}

// ---- leaving: mains error, log-out, a new login --------------------------------------------

struct StopCase;

// Depends on StopCase for its parameter, while StopCase takes a MainsStop in its function, hence
// the forward declaration. The public methods let the rows' lambdas, which are not members, drive
// the fixture.
class MainsStop : public MenuTest, public ::testing::WithParamInterface<StopCase> {
public:
    void to(OMEvent* e) { toMenu(e); }
    void popUpOverThePage() { screen->showPopUp(int16_t(18), int16_t(342), 7, 4, 0); }
};

struct StopCase {
    const char* name;
    // Brings the menu from the home screen to the place where the error is to strike; an empty
    // function leaves it there.
    std::function<void(MainsStop&)> go;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(MainsStop, AMainsErrorEndsOnTheSystemStopScreenFromWhereverTheMenuIs) {
    startMenu();
    GetParam().go(*this);
    // Keys off, as a test at work or the power-down controller leaves them.
    KeypadAccess::enableKeys(false);
    // With all three switches off, the power key at the end can reach its controller only if
    // entering the stop state turns the keys on again.
    KeypadAccess::enableKeypadInterrupt(false);
    KeypadAccess::enableTestKeyInterrupt(false);
    toMenu(new EvMoxMainsError(82));
    ASSERT_EQ(state(), MM::SystemStop);
    EXPECT_EQ(menu()->getMainsErrorNumber(), 82);
    // The text is found in two steps, from error number to text id and from id to the text in the
    // current language, so the check follows the language.
    EXPECT_TRUE(onScreen(utf8(lookupUiText(getErrorTextId(82)))));
    // Matters for the row with a pop-up over the page, which would otherwise still cover the stop
    // screen.
    EXPECT_EQ(screen->getPopUp(), nullptr);
    // Matters for the manual calibration row: the error must end that mode although its normal
    // exit was never taken.
    EXPECT_FALSE(menu()->isManualCalibrationActive());
    // Nothing leads out of it.
    for (OMEvent* e : std::vector<OMEvent*>{new EvMoxUiMainMenu(), new EvMoxUiBack(), new EvMoxQuickTest(),
                                            new EvMoxUiMainMenuStart(), new EvMoxStartManCal()})
        toMenu(e);
    tap("home");
    tap("quicktest");
    EXPECT_EQ(state(), MM::SystemStop);
    EXPECT_TRUE(onScreen(utf8(lookupUiText(getErrorTextId(82)))));
    // The power key still reaches the power-button controller.
    powerButton->take();
    // What the power-button controller had received was taken just before, so the event counted
    // below belongs to this tap.
    tap("power");
    const std::vector<int> power = powerButton->take();
    // Counting one event id lets other events pass but fails both when the key is lost and when it
    // is reported twice.
    EXPECT_EQ(std::count(power.begin(), power.end(), EvMoxPowerButtonOff::Id), 1);
}

INSTANTIATE_TEST_SUITE_P(
    From, MainsStop,
    ::testing::Values(StopCase{"HomeScreen", [](MainsStop&) {}},
                      StopCase{"QuickTestMenu", [](MainsStop& t) { t.to(new EvMoxQuickTest()); }},
                      StopCase{"AssetSelection", [](MainsStop& t) { t.to(new EvMoxUiSelectAsset()); }},
                      StopCase{"ManualCalibration", [](MainsStop& t) { t.to(new EvMoxUiManCalOptions()); }},
                      StopCase{"PopUpOverTheHomeScreen", [](MainsStop& t) { t.popUpOverThePage(); }}),
    testsupport::CaseName());

// The error comes from the real power-down controller here: mains off, on battery, wiring changed,
// mains on. Error 73 must then reach the menu by itself, without the test sending EvMoxMainsError.
TEST_F(MenuTest, AnEarthFaultFoundWhenTheMainsComesBackStopsTheSystem) {
    startMenu();
    MoxPowerDownController* pd = MoxPowerDownController::getInstance();
    // The power-down controller reports to the family's main menu.
    ASSERT_TRUE(pd->gen(new EvMoxPowerDownStart()));
    // The mains may be switched off only once the controller is watching them, or the change could
    // go unnoticed.
    ASSERT_TRUE(runUntil([pd] { return pd->isWatchingMains(); }, 2000));
    setMains(false);
    ASSERT_TRUE(runUntil([pd] { return pd->getActiveState() == MoxPowerDownController::OnBattery; }, 5000));
    // Set while the mains are off, so that the fault is already there at the moment they return.
    setAppliance("mains_wiring = neutral_earth_fault\n");
    setMains(true);
    ASSERT_TRUE(runUntil([&] { return state() == MM::SystemStop; }, 10000));
    EXPECT_EQ(menu()->getMainsErrorNumber(), 73);
    EXPECT_TRUE(onScreen(utf8(lookupUiText(getErrorTextId(73)))));
    flushLog();
    bool logged = false;
    // rfind with position 0 tests the start of the row only: "73|..." matches, "173|..." does not.
    // The flush before it brings waiting entries into the log that is read.
    for (const std::string& row : systemLog()) logged = logged || row.rfind("73|", 0) == 0;
    EXPECT_TRUE(logged) << ::testing::PrintToString(systemLog());
}

TEST_F(MenuTest, LeavingTheUserMenuReleasesThePowerDownRecordAndANewLoginRebuildsTheHomeScreen) {
    startMenu();
    toMenu(new EvMoxUiUserMenuOption());
    ASSERT_TRUE(inMenus(MM::UserMenu));
    // A user window at work registered itself for mains failures.
    MoxSystemFunctions::get().registerController(MoxRpeController::getInstance());
    // The user deleted themself: the window sends Back here and asks the
    // start-up controller for the login, which this controller leaves alone.
    toMenu(new EvMoxUiBack());
    toMenu(new EvMoxUiDrawLogin());
    EXPECT_EQ(state(), MM::MainMenu);
    // Page 3 is the user menu's own return page, and the login request that follows Back must not
    // change it.
    EXPECT_TRUE(homeShown(3));
    // The registration made above set this pointer, so null shows that leaving the user menu took
    // it back.
    EXPECT_EQ(MoxPowerDownController::getInstance()->getItsMoxController(), nullptr);
    // The login done, the start-up sends the start once more.
    toMenu(new EvMoxUiMainMenuStart());
    // The new start moves the screen from page 3 to page 0, unlike the return from the menu just
    // before.
    EXPECT_TRUE(homeShown(0));
    EXPECT_FALSE(menu()->getLastCleanPending());
}

TEST_F(MenuTest, ANewLoginWhileAMenuIsOpenComesBackToTheHomeScreen) {
    startMenu();
    toMenu(new EvMoxQuickTest());
    ASSERT_TRUE(inQuickTest(MM::QuickTestMenu));
    // Power off and on: the start-up showed the login and its warning over the menu.
    screen->showStartupWarningWindow(nullptr);
    toMenu(new EvMoxUiMainMenuStart());
    EXPECT_EQ(state(), MM::MainMenu);
    EXPECT_TRUE(homeShown(0));
    // The quick-test list switches its key off while it is open, so the start has to switch it on
    // again even though the list was not left with Esc.
    EXPECT_TRUE(screen->getQuickTestKeyEnabled());
    // 0 means that no quick-test state is active, so nothing of the abandoned list remains under
    // the home screen.
    EXPECT_EQ(quick(), 0);
}

}  // namespace
}  // namespace menutest
