// The smaller family's main menu: the home screen and its setup page, the
// test groups, the hot keys from menu to menu, the information window, the
// language change, manual calibration and the stop on a mains failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/MoxPowerButtonController.h"
#include "app/MoxPowerDownController.h"
#include "clock/MoxSoftwareVersion.h"
#include "control/MoxRcdController.h"
#include "control/MoxRisoController.h"
#include "control/MoxRpeController.h"
#include "core/MoxConfiguration.h"
#include "core/MoxIdentification.h"
#include "core/MoxUiLinks.h"
#include "platform/gui/PegTextTable.h"
#include "storage/MoxDatabaseManager.h"
#include "tests/flows/tesskaflow/TesskaFlowFixture.h"
#include "ui/tesska/TesskaUiFlashMenuWindow.h"
#include "ui/tesska/TesskaUiIpeMenuWindow.h"
#include "ui/tesska/TesskaUiRisoMenuWindow.h"
#include "ui/tesska/TesskaUiRpeMenuWindow.h"
#include "ui/tesska/TesskaUiVAMenuWindow.h"
#include "ui/windows/MoxUiLanguageWindow.h"
#include "ui/windows/MoxUiManCalOptionsWindow.h"
#include "ui/windows/MoxUiMessageWindow.h"
#include "ui/windows/MoxUiTestResultsWindow.h"
#include "ui/windows/TesskaUiPowerDownWindow.h"
#include "ui/windows/TesskaUiQuickTestConfigWindow.h"
#include "ui/windows/TesskaUiSelfTestWindow.h"
#include "ui/windows/TesskaUiSetupMenuWindow.h"

namespace tesskaflow {
// The names of this file alone: its binary compiles it in one unit with others.
namespace mainmenutest {
namespace {

constexpr const char* kConfiguration = "/data0/configuration/mox_configuration.db";

class MainMenuTest : public TesskaFlowTest {
protected:
    void SetUp() override {
        TesskaFlowTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(MoxConfiguration::getInstance().load(), 0);
        openMainMenu();
    }
    void showSetupPage() {
        tap("right");
        ASSERT_NE(current<TesskaUiSetupMenuWindow>(), nullptr);
        ASSERT_EQ(screen->getCurrentIndex(), MMC::SetupPageIndex);
    }
    void expectHome(int page) {
        EXPECT_EQ(menu()->getActiveState(), MMC::MainMenu);
        EXPECT_EQ(screen->getWindowCount(), 2);
        EXPECT_EQ(screen->getCurrentIndex(), page);
        if (page == MMC::HomePageIndex) {
            EXPECT_NE(current<TesskaUiSelfTestWindow>(), nullptr);
        } else {
            EXPECT_NE(current<TesskaUiSetupMenuWindow>(), nullptr);
        }
    }
};

// ---- the home screen -----------------------------------------------------------------------

TEST_F(MainMenuTest, TheHomeScreenHasTheSelfTestAndTheSetupPages) {
    expectHome(MMC::HomePageIndex);
    EXPECT_EQ(menu()->getCurrentState(), MMC::MainMenu);
    EXPECT_EQ(screen->getCurrentWindow()->getController(), menu());
    EXPECT_EQ(screen->getWindow(1)->getController(), menu());
    // Home on the setup page goes to the home page, without building anew.
    showSetupPage();
    MoxUiWindow* home = screen->getWindow(0);
    tap("home");
    runFor(20);
    expectHome(MMC::HomePageIndex);
    EXPECT_EQ(screen->getWindow(0), home);
    // Esc on the home screen is nobody's business.
    tap("esc");
    runFor(20);
    expectHome(MMC::HomePageIndex);
    EXPECT_TRUE(group->take().empty());
}

// ---- the test groups ---------------------------------------------------------------------

struct GroupCase {
    const char* name;
    const char* key;
    int keypadType;  // 0 INT, 1 UK
    int state;
    const char* sent;
};

void PrintTo(const GroupCase& c, std::ostream* os) {
    *os << c.name;
}

const GroupCase kGroupCases[] = {
    {"ClassI", "w", 1, MMC::ClassITestGroup, "TG(1,0)"},
    {"ClassII", "r", 1, MMC::ClassIITestGroup, "TG(2,0)"},
    {"IecLeadUk", "y", 1, MMC::IecTestGroup, "TG(1,1)"},
    // The same key: the other layouts swap the letters y and z, and the window manager with them.
    {"IecLeadInt", "y", 0, MMC::IecTestGroup, "TG(1,1)"},
};

class TestGroupKeys : public MainMenuTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(TestGroupKeys, StartTheirGroupOnTheGroupControllerWhichIsToldWhenTheMenuMovesOn) {
    const GroupCase& c = GetParam();
    useModel("Dorvan", c.keypadType);
    tap(c.key);
    ASSERT_TRUE(runUntilMenuIn(c.state));
    EXPECT_EQ(group->take(), std::vector<std::string>{c.sent});
    // Another menu's key goes there, and the group controller is told.
    tap("c");
    ASSERT_TRUE(runUntilMenuIn(MMC::RisoMenu));
    EXPECT_EQ(group->take(), std::vector<std::string>{"Back"});
    EXPECT_NE(current<TesskaUiRisoMenuWindow>(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Groups, TestGroupKeys, ::testing::ValuesIn(kGroupCases), testsupport::CaseName());

// ---- from menu to menu ----------------------------------------------------------------------

TEST_F(MainMenuTest, EachHotKeyGoesStraightToItsMenuFromAnyOther) {
    useModel("Dorvan");
    MoxIdentification::getInstance().setRcd(1);
    struct Step {
        const char* key;
        int state;
        bool (*shown)(MoxUiWindow*);
    };
    const Step steps[] = {
        {"c", MMC::RisoMenu, [](MoxUiWindow* w) { return dynamic_cast<TesskaUiRisoMenuWindow*>(w) != nullptr; }},
        {"b", MMC::IpeMenu, [](MoxUiWindow* w) { return dynamic_cast<TesskaUiIpeMenuWindow*>(w) != nullptr; }},
        {"m", MMC::VAMenu, [](MoxUiWindow* w) { return dynamic_cast<TesskaUiVAMenuWindow*>(w) != nullptr; }},
        {"period", MMC::FlashMenu, [](MoxUiWindow* w) { return dynamic_cast<TesskaUiFlashMenuWindow*>(w) != nullptr; }},
        {"z", MMC::RpeMenu, [](MoxUiWindow* w) { return dynamic_cast<TesskaUiRpeMenuWindow*>(w) != nullptr; }},
        {"p", MMC::Info, [](MoxUiWindow* w) { return dynamic_cast<MoxUiMessageWindow*>(w) != nullptr; }},
        {"i", MMC::RcdTest, [](MoxUiWindow* w) { return dynamic_cast<MoxUiTestResultsWindow*>(w) != nullptr; }},
        {"w", MMC::ClassITestGroup, nullptr},
        {"c", MMC::RisoMenu, [](MoxUiWindow* w) { return dynamic_cast<TesskaUiRisoMenuWindow*>(w) != nullptr; }},
    };
    bool first = true;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.key);
        tap(s.key);
        ASSERT_TRUE(runUntilMenuIn(s.state)) << menu()->getActiveState();
        runFor(20);
        if (s.shown != nullptr) {
            EXPECT_TRUE(s.shown(currentWindow()));
        }
        std::vector<std::string> sent = group->take();
        if (!first) {
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent.front(), "Back");
        }
        first = false;
    }
    // The RCD test that was waiting for TEST was left on the way.
    EXPECT_EQ(MoxRcdController::getInstance()->getCurrentState(), MoxRcdController::Idle);
    tap("home");
    ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
    expectHome(MMC::HomePageIndex);
    EXPECT_EQ(group->take(), std::vector<std::string>{"Back"});
}

// The controllers told of the menu moving on are idle: none of them answers,
// so the menu stays where the user went (the real test-group controller here).
TEST_F(MainMenuTest, IdleControllersToldOfTheMoveDoNotMakeTheMenuJump) {
    menu()->setTestGroupReceiver(nullptr);
    MoxIdentification::getInstance().setRcd(1);
    for (const char* key : {"c", "b", "i", "m"}) {
        SCOPED_TRACE(key);
        tap(key);
        runFor(1000);
    }
    EXPECT_EQ(menu()->getActiveState(), MMC::VAMenu);
    EXPECT_NE(current<TesskaUiVAMenuWindow>(), nullptr);
    EXPECT_EQ(MoxRcdController::getInstance()->getCurrentState(), MoxRcdController::Idle);
    EXPECT_EQ(MoxRpeController::getInstance()->getCurrentState(), MoxRpeController::Idle);
    tap("esc");
    ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
    runFor(1000);
    expectHome(MMC::HomePageIndex);
}

// ---- the information window ---------------------------------------------------------------

TEST_F(MainMenuTest, TheInformationWindowShowsTheVersion) {
    tap("p");
    ASSERT_TRUE(runUntilMenuIn(MMC::Info));
    runFor(20);
    EXPECT_EQ(tabText(), "Information");
    EXPECT_NE(messageText().find(std::string("Firmware Version: ") + MoxSoftwareVersion::getFirmwareVersion()),
              std::string::npos)
        << messageText();
    tap("enter");
    EXPECT_EQ(menu()->getActiveState(), MMC::Info);
    tap("esc");
    ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
    expectHome(MMC::HomePageIndex);
}

// ---- the setup page -------------------------------------------------------------------------

TEST_F(MainMenuTest, TheLanguageChosenOnTheSetupPageIsStoredAndTheHomeScreenComesBackOnTheSetupPage) {
    showSetupPage();
    tap("enter");  // Language
    ASSERT_NE(current<MoxUiLanguageWindow>(), nullptr);
    EXPECT_EQ(screen->getCurrentWindow()->getController(), menu());
    EXPECT_EQ(menu()->getActiveState(), MMC::MainMenu);
    captureConsole();
    tap("down");
    tap("down");  // Dutch
    tap("enter");
    runFor(100);
    const std::string out = console();
    EXPECT_NE(out.find("TesskaMainMenuController:TesskaMMC_MainMenu_handleEvent: Language changed OK\n"),
              std::string::npos)
        << out;
    expectHome(MMC::SetupPageIndex);
    EXPECT_EQ(storedSetting("LanguageSetting"), "3");
    EXPECT_EQ(PegTextTable::Language(), 2);
    // Home goes to the home page; a menu left later comes back there too.
    tap("home");
    runFor(20);
    expectHome(MMC::HomePageIndex);
    tap("c");
    ASSERT_TRUE(runUntilMenuIn(MMC::RisoMenu));
    tap("esc");
    ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
    expectHome(MMC::HomePageIndex);
}

struct LanguageCase {
    const char* name;
    int language;
    bool settingsBroken;
    const char* stored;
    int inForce;  // the text table's language
    const char* console;
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.name;
}

const LanguageCase kLanguageCases[] = {
    {"Polish", 6, false, "6", 5, ": Language changed OK\n"},
    // No box ticked, or a number outside the six: nothing taken or stored.
    {"NoneTicked", 0, false, "1", 0, nullptr},
    {"OutOfRange", 7, false, "1", 0, nullptr},
    // Not stored: said on the console; the language is in force for this run.
    {"NotSaved", 2, true, "1", 1, ": Language change ERROR: 111\n"},
};

class LanguageChange : public MainMenuTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageChange, RebuildsTheHomeScreenOnTheSetupPage) {
    const LanguageCase& c = GetParam();
    int english = 1;
    ASSERT_EQ(MoxConfiguration::getInstance().setLanguageSetting(english), 0);
    int row = 1;
    ASSERT_EQ(MoxConfiguration::getInstance().save(row), 0);
    if (c.settingsBroken) {
        sqlite(kConfiguration, "UPDATE Schema SET Value = '7.0' WHERE Name = 'Version';");
        MoxDatabaseManager::getInstance().resetSchemaChecks();
    }
    MoxUiWindow* before = screen->getWindow(1);
    captureConsole();
    menu()->gen(new EvMoxUiLanguageSave(c.language));
    runFor(100);
    const std::string out = console();
    expectHome(MMC::SetupPageIndex);
    EXPECT_NE(screen->getWindow(1), before) << "built anew";
    EXPECT_EQ(PegTextTable::Language(), c.inForce);
    if (c.settingsBroken) {
        sqlite(kConfiguration, "UPDATE Schema SET Value = '1.1' WHERE Name = 'Version';");
        MoxDatabaseManager::getInstance().resetSchemaChecks();
    }
    EXPECT_EQ(storedSetting("LanguageSetting"), c.stored);
    if (c.console != nullptr) {
        EXPECT_NE(out.find(std::string("TesskaMainMenuController:TesskaMMC_MainMenu_handleEvent") + c.console),
                  std::string::npos)
            << out;
    } else {
        EXPECT_EQ(out.find("TesskaMMC_MainMenu_handleEvent"), std::string::npos) << out;
        EXPECT_EQ(MoxConfiguration::getInstance().getLanguageSetting(), 1) << "the setting in force is kept";
    }
}

INSTANTIATE_TEST_SUITE_P(Choices, LanguageChange, ::testing::ValuesIn(kLanguageCases), testsupport::CaseName());

TEST_F(MainMenuTest, BackFromASetupOptionReturnsToTheSetupPage) {
    showSetupPage();
    tap("down");
    tap("down");  // Options: the quick-test options
    tap("enter");
    ASSERT_TRUE(runUntilMenuIn(MMC::SetupOption));
    ASSERT_NE(current<TesskaUiQuickTestConfigWindow>(), nullptr);
    tap("esc");
    ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
    runFor(20);
    expectHome(MMC::SetupPageIndex);
    EXPECT_EQ(menu()->getHomePageIndex(), MMC::SetupPageIndex);
    EXPECT_EQ(group->take(), std::vector<std::string>{"Back"});
}

// Switched off and on again (the power key, then Esc on the "Power Off"
// window), the home screen comes back on its home page, wherever the user
// was: the set-up page, an option opened from it, the home page reached by
// the home key after the set-up page.
struct PowerCycleCase {
    const char* name;
    bool inOption;  // switched off with the option's window open
    bool homeKey;   // back to the home page by the home key before
};

void PrintTo(const PowerCycleCase& c, std::ostream* os) {
    *os << c.name;
}

class PowerCycle : public MainMenuTest, public ::testing::WithParamInterface<PowerCycleCase> {};

TEST_P(PowerCycle, BringsTheHomeScreenBackOnItsHomePage) {
    const PowerCycleCase& c = GetParam();
    MoxUiLinks::setStartupComplete(true);
    showSetupPage();
    tap("down");
    tap("down");  // Options: the quick-test options
    tap("enter");
    ASSERT_TRUE(runUntilMenuIn(MMC::SetupOption));
    if (!c.inOption) {
        tap("esc");
        ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
        runFor(20);
        expectHome(MMC::SetupPageIndex);
    }
    if (c.homeKey) {
        tap("home");
        runFor(20);
        expectHome(MMC::HomePageIndex);
    }
    tap("power");
    ASSERT_TRUE(runUntil([this] { return current<TesskaUiPowerDownWindow>() != nullptr; }, 2000));
    tap("esc");
    ASSERT_TRUE(runUntil([this] { return current<TesskaUiPowerDownWindow>() == nullptr; }, 2000));
    ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
    runFor(100);
    expectHome(MMC::HomePageIndex);
    EXPECT_EQ(tabText(), "Home");
}

INSTANTIATE_TEST_SUITE_P(From, PowerCycle,
                         ::testing::Values(PowerCycleCase{"TheSetupPage", false, false},
                                           PowerCycleCase{"ASetupOption", true, false},
                                           PowerCycleCase{"TheHomePageAfterTheSetupPage", false, true}),
                         testsupport::CaseName());

// ---- manual calibration ---------------------------------------------------------------------

TEST_F(MainMenuTest, ManualCalibrationOpensFromTheHomePageAndHoldsTheHotKeysOff) {
    menu()->gen(new EvMoxStartManCal());
    ASSERT_TRUE(runUntilMenuIn(MMC::ManCal));
    runFor(20);
    ASSERT_NE(current<MoxUiManCalOptionsWindow>(), nullptr);
    EXPECT_EQ(screen->getCurrentWindow()->getController(), menu());
    EXPECT_TRUE(menu()->isManualCalibrationActive());
    EXPECT_TRUE(MoxUiLinks::isManualCalibrationActive(2));
    // The letter hot keys do nothing meanwhile.
    tap("c");
    tap("b");
    EXPECT_EQ(menu()->getActiveState(), MMC::ManCal);
    // An option that ended opens the options again.
    MoxUiWindow* options = currentWindow();
    menu()->gen(new EvMoxUiManCalOptions());
    runFor(50);
    EXPECT_EQ(menu()->getActiveState(), MMC::ManCal);
    EXPECT_NE(currentWindow(), options);
    EXPECT_NE(current<MoxUiManCalOptionsWindow>(), nullptr);
    EXPECT_TRUE(menu()->isManualCalibrationActive());
    // The options' Exit.
    menu()->gen(new EvMoxUiMainMenu());
    ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
    runFor(20);
    expectHome(MMC::HomePageIndex);
    EXPECT_FALSE(menu()->isManualCalibrationActive());
    EXPECT_FALSE(MoxUiLinks::isManualCalibrationActive(2));
    tap("c");
    EXPECT_TRUE(runUntilMenuIn(MMC::RisoMenu));
}

struct ManCalCase {
    const char* name;
    bool setupPage;
    int menuState;  // where the request finds the menu: MainMenu or a menu
    bool opens;
};

void PrintTo(const ManCalCase& c, std::ostream* os) {
    *os << c.name;
}

class ManCalRequest : public MainMenuTest, public ::testing::WithParamInterface<ManCalCase> {};

TEST_P(ManCalRequest, IsHonouredOnlyOnTheHomePage) {
    const ManCalCase& c = GetParam();
    if (c.setupPage) showSetupPage();
    if (c.menuState == MMC::RisoMenu) {
        tap("c");
        ASSERT_TRUE(runUntilMenuIn(MMC::RisoMenu));
    }
    MoxUiWindow* before = currentWindow();
    menu()->gen(new EvMoxStartManCal());
    runFor(200);
    if (c.opens) {
        EXPECT_EQ(menu()->getActiveState(), MMC::ManCal);
        EXPECT_NE(current<MoxUiManCalOptionsWindow>(), nullptr);
        // Back (a hot key's Esc) leaves it as Exit does.
        menu()->gen(new EvMoxUiBack());
        ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
        EXPECT_FALSE(menu()->isManualCalibrationActive());
    } else {
        EXPECT_EQ(menu()->getActiveState(), c.menuState);
        EXPECT_EQ(currentWindow(), before);
        EXPECT_FALSE(menu()->isManualCalibrationActive());
    }
}

INSTANTIATE_TEST_SUITE_P(Where, ManCalRequest,
                         ::testing::Values(ManCalCase{"HomePage", false, MMC::MainMenu, true},
                                           ManCalCase{"SetupPage", true, MMC::MainMenu, false},
                                           ManCalCase{"InAMenu", false, MMC::RisoMenu, false}),
                         testsupport::CaseName());

// ---- a mains failure --------------------------------------------------------------------------

struct MainsErrorCase {
    const char* name;
    const char* key;  // the menu the failure finds (null: the home screen)
    int error;
};

void PrintTo(const MainsErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class MainsError : public MainMenuTest, public ::testing::WithParamInterface<MainsErrorCase> {};

TEST_P(MainsError, EndsOnTheStopScreenAndNothingMovesItOn) {
    const MainsErrorCase& c = GetParam();
    if (c.key != nullptr) {
        tap(c.key);
        ASSERT_TRUE(runUntil([] { return menu()->getCurrentState() == MMC::Menus; }, 2000));
        group->take();
    }
    menu()->gen(new EvMoxMainsError(c.error));
    ASSERT_TRUE(runUntilMenuIn(MMC::SystemStop));
    runFor(20);
    EXPECT_EQ(menu()->getMainsErrorNumber(), c.error);
    ASSERT_NE(current<MoxUiMessageWindow>(), nullptr);
    EXPECT_EQ(tabText(), "Error");
    EXPECT_EQ(messageText(), utf8(lookupUiText(getErrorTextId(c.error))));
    EXPECT_EQ(screen->getCurrentWindow()->getController(), nullptr);
    if (c.key != nullptr) {
        EXPECT_EQ(group->take(), std::vector<std::string>{"Back"});
    }
    expectBoardSafe();
    MoxUiWindow* stop = currentWindow();
    for (const char* key : {"c", "home", "esc", "test", "p"}) tap(key);
    menu()->gen(new EvMoxUiMainMenu());
    menu()->gen(new EvMoxStartManCal());
    runFor(200);
    EXPECT_EQ(menu()->getActiveState(), MMC::SystemStop);
    EXPECT_EQ(currentWindow(), stop);
    // The power key still switches the instrument off.
    tap("power");
    EXPECT_TRUE(runUntil([] { return MoxPowerButtonController::getInstance()->getPowerOffs() == 1; }, 2000));
}

INSTANTIATE_TEST_SUITE_P(Where, MainsError,
                         ::testing::Values(MainsErrorCase{"OnTheHomeScreen", nullptr, 82},
                                           MainsErrorCase{"InAMenu", "c", 73}, MainsErrorCase{"AtATestGroup", "w", 82}),
                         testsupport::CaseName());

// The power-down controller finds the mains back reversed: the main menu stops.
TEST_F(MainMenuTest, AReversedSupplyAfterAMainsFailureStopsTheInstrument) {
    MoxIdentification::getInstance().setSchukoFitted(false);
    MoxPowerDownController* pd = MoxPowerDownController::getInstance();
    ASSERT_TRUE(pd->gen(new EvMoxPowerDownStart()));
    ASSERT_TRUE(runUntil([pd] { return pd->isWatchingMains(); }, 2000));
    setMains(false);
    ASSERT_TRUE(runUntil([pd] { return pd->getActiveState() == MoxPowerDownController::OnBattery; }, 2000));
    setAppliance("mains_wiring = reversed\n");
    setMains(true);
    ASSERT_TRUE(runUntilMenuIn(MMC::SystemStop, 10000)) << "power-down state " << pd->getActiveState();
    EXPECT_EQ(menu()->getMainsErrorNumber(), 82);
    runFor(20);
    EXPECT_EQ(messageText(), utf8(lookupUiText(getErrorTextId(82))));
}

}  // namespace
}  // namespace mainmenutest
}  // namespace tesskaflow
