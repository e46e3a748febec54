// The smaller family's start-up from EvMoxUiStartupBegin through its checks,
// the start-up warning and the hand-over to the main menu; each check made
// to fail takes its own path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>

#include "app/MoxHooks.h"
#include "app/MoxPowerButtonController.h"
#include "app/MoxPowerDownController.h"
#include "control/MoxShellTestController.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxRowStore.h"
#include "core/MoxUiLinks.h"
#include "measurement/Calibration.h"
#include "measurement/FUSE.h"
#include "measurement/FuseTest.h"
#include "measurement/IOD.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegTextTable.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxFileSystemMounter.h"
#include "storage/MoxUserManager.h"
#include "tests/flows/tesskaflow/TesskaFlowFixture.h"
#include "ui/widgets/MoxUiPrompt.h"
#include "ui/windows/MoxUiLanguageWindow.h"
#include "ui/windows/MoxUiMessageWindow.h"
#include "ui/windows/MoxWindowStartupWarning.h"
#include "ui/windows/TesskaUiSelfTestWindow.h"

namespace tesskaflow {
// The names of this file alone: its binary compiles it in one unit with others.
namespace startuptest {
namespace {

constexpr const char* kUsers = "/data0/configuration/user.db";
constexpr const char* kConfiguration = "/data0/configuration/mox_configuration.db";

class StartupTest : public TesskaFlowTest {
protected:
    void SetUp() override {
        TesskaFlowTest::SetUp();
        if (HasFatalFailure()) return;
        beforeStartup();
        // Chosen at an earlier start: start-up goes straight to its checks.
        storeLanguage(1);
    }
    void storeLanguage(int language) {
        MoxConfiguration& config = MoxConfiguration::getInstance();
        ASSERT_EQ(config.load(), 0);
        sqlite(kConfiguration,
               "UPDATE Configuration SET Value = '" + std::to_string(language) + "' WHERE Name = 'LanguageSetting';");
        ASSERT_EQ(storedSetting("LanguageSetting"), std::to_string(language));
        // Read afresh by the start-up, as after a restart. (Made here at once:
        // the settings object's first use is not guarded against two tasks.)
        MoxConfiguration::resetInstance();
        MoxConfiguration::getInstance();
    }
    // As a restart finds it: nothing of the users held from before.
    static void forgetUsers() { MoxUserManager::resetInstance(); }
    std::string users() { return sqlite(kUsers, "SELECT UserIdx, Name FROM User ORDER BY UserIdx;"); }
    void addUser(const char* name) {
        sqlite(kUsers, std::string("INSERT INTO User (Name, PinHash, Type, Permissions, Settings) VALUES ('") + name +
                           "', '', 1, 3, 0);");
    }
    // A text of the self-test window's row (the prompt's text and colour).
    struct Row {
        std::string text;
        int colour = -1;
    };
    Row selfTestRow(int row) {
        PegLockGuard lock;
        Row r;
        auto* w = dynamic_cast<TesskaUiSelfTestWindow*>(screen->getWindow(0));
        if (w == nullptr || w->getValue(row) == nullptr) return r;
        r.text = utf8(w->getValue(row)->GetText());
        r.colour = w->getValue(row)->GetColor(PCI_NTEXT);
        return r;
    }
    // The stop screen shows the error's text.
    void expectStopScreen(int error) {
        EXPECT_EQ(startup()->getActiveState(), TSC::SystemStop);
        EXPECT_EQ(startup()->getErrorNumber(), error);
        ASSERT_NE(current<MoxUiMessageWindow>(), nullptr) << "the system-stop screen";
        EXPECT_EQ(messageText(), utf8(lookupUiText(getErrorTextId(error))));
        EXPECT_EQ(screen->getCurrentWindow()->getController(), nullptr);
        // Stopped: no main menu, no power-down or fuse monitoring, the TEST key off.
        EXPECT_EQ(menu()->getActiveState(), MMC::WaitForMainMenu);
        EXPECT_EQ(MoxPowerDownController::getInstance()->getActiveState(), MoxPowerDownController::Idle);
        EXPECT_FALSE(MoxUiLinks::isStartupComplete());
        EXPECT_FALSE(KeypadAccess::testKeyInterruptEnabled());
        EXPECT_FALSE(KeypadAccess::keypadInterruptEnabled());
    }
};

// ---- the whole start-up ------------------------------------------------------------

TEST_F(StartupTest, GoesThroughItsChecksToTheWarningAndOnOkToTheMainMenu) {
    FuseTest* fuse = FuseTest::getInstance();
    ASSERT_FALSE(fuse->isWatching());
    captureConsole();
    ASSERT_EQ(beginStartup(), TSC::StartupWarning);
    const std::string out = console();
    EXPECT_NE(out.find("TesskaUiStartup_GetMainsSupplyInfo\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("TesskaUiStartup_SystemStop"), std::string::npos) << out;
    ASSERT_NE(current<MoxWindowStartupWarning>(), nullptr);
    EXPECT_EQ(screen->getCurrentWindow()->getController(), startup());
    EXPECT_EQ(startup()->getErrorNumber(), 0);
    // The remote test interface is live once the measurement is ready.
    EXPECT_TRUE(MoxShellTestController::getInstance()->isStarted());
    // The default user is logged in.
    EXPECT_EQ(startup()->getLoginAttempts(), 1);
    EXPECT_FALSE(startup()->getUserDatabaseReset());
    CurrentUserRecord loggedIn;
    ASSERT_EQ(MoxUserManager::getInstance().readCurrentUserRow(loggedIn), 0);
    EXPECT_EQ(loggedIn.UserIdx, 1);
    flushLog();
    const std::vector<std::string> general = generalLog();
    ASSERT_EQ(general.size(), 2u);
    EXPECT_EQ(general[0].rfind("|Startup|Mains Voltage: 230.", 0), 0u) << general[0];
    EXPECT_NE(general[0].find(" <--> Mains Frequency: 50.00 <--> Variant: Dorvan"), std::string::npos) << general[0];
    EXPECT_EQ(general[1], "|User Logged Into MOX|Username: default");

    // Until the warning is confirmed nothing is released, and no key opens the main menu.
    EXPECT_FALSE(MoxUiLinks::isStartupComplete());
    EXPECT_EQ(MoxPowerDownController::getInstance()->getActiveState(), MoxPowerDownController::Idle);
    EXPECT_FALSE(fuse->isWatching());
    for (const char* key : {"home", "esc", "c", "i"}) tap(key);
    EXPECT_EQ(menu()->getActiveState(), MMC::WaitForMainMenu);
    EXPECT_EQ(startup()->getActiveState(), TSC::StartupWarning);
    // An event out of its place changes nothing.
    startup()->gen(new EvMoxUiStartupBegin());
    runFor(50);
    EXPECT_EQ(startup()->getActiveState(), TSC::StartupWarning);

    tap("enter");
    ASSERT_TRUE(runUntilStartupIn(TSC::Done));
    EXPECT_EQ(startup()->getCurrentState(), TSC::TesskaUiStartup);
    EXPECT_TRUE(MoxUiLinks::isStartupComplete());
    EXPECT_TRUE(runUntil([] { return MoxPowerDownController::getInstance()->isWatchingMains(); }, 2000));
    EXPECT_TRUE(runUntil([fuse] { return fuse->isWatching(); }, 2000));
    EXPECT_TRUE(FUSE::isEnabled());
    EXPECT_EQ(std::get_new_handler(), &TSC::newHandler);
    // The home screen: the self-test page and the setup page.
    ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
    runFor(50);
    EXPECT_NE(current<TesskaUiSelfTestWindow>(), nullptr);
    EXPECT_EQ(screen->getWindowCount(), 2);
    EXPECT_EQ(screen->getCurrentIndex(), MMC::HomePageIndex);
    EXPECT_EQ(screen->getCurrentWindow()->getController(), menu());
    // From here the keys reach the main menu.
    tap("c");
    EXPECT_TRUE(runUntilMenuIn(MMC::RisoMenu));
}

// ---- the supply in the self-test window ----------------------------------------------

struct SupplyCase {
    const char* name;
    const char* scenario;
    bool schuko;
    const char* volts;  // null: not checked (the reading depends on the frequency)
    bool voltsRed;
    const char* hertz;
    bool hertzRed;
    const char* polarity;
};

void PrintTo(const SupplyCase& c, std::ostream* os) {
    *os << c.name;
}

const SupplyCase kSupplyCases[] = {
    {"Sound", "", false, "230.0 VAC", false, "50.0 Hz", false, "Normal"},
    // No supply on the mains pins is only shown: the critical tests look at the wiring.
    {"NoMainsVoltage", "mains_voltage = 0\n", false, "0.0 VAC", true, "50.0 Hz", false, "Normal"},
    {"LowVoltage", "mains_voltage = 200\n", false, "200.0 VAC", true, "50.0 Hz", false, "Normal"},
    {"HighFrequency", "mains_frequency = 52\n", false, nullptr, false, "52.0 Hz", true, "Normal"},
    // With Schuko sockets a reversed supply is no fault.
    {"ReversedWithSchuko", "mains_wiring = reversed\n", true, "230.0 VAC", false, "50.0 Hz", false, "Reversed"},
};

class SupplyShown : public StartupTest, public ::testing::WithParamInterface<SupplyCase> {};

TEST_P(SupplyShown, EachReadingIsShownAndAFaultyOneInRedWithoutStoppingStartup) {
    const SupplyCase& c = GetParam();
    if (*c.scenario != 0) setAppliance(c.scenario);
    MoxIdentification::getInstance().setSchukoFitted(c.schuko);
    startup()->gen(new EvMoxUiStartupBegin());
    // Caught while the relay self-test runs, before the warning replaces it.
    ASSERT_TRUE(runUntil([this] { return !selfTestRow(TesskaUiSelfTestWindow::FrequencyRow).text.empty(); }, 20000))
        << "start-up state " << startup()->getActiveState();
    const Row volts = selfTestRow(TesskaUiSelfTestWindow::VoltageRow);
    const Row hertz = selfTestRow(TesskaUiSelfTestWindow::FrequencyRow);
    const Row polarity = selfTestRow(TesskaUiSelfTestWindow::PolarityRow);
    if (c.volts != nullptr) {
        EXPECT_EQ(volts.text, c.volts);
    }
    EXPECT_EQ(volts.colour, c.voltsRed ? LIGHTRED : BLACK);
    EXPECT_EQ(hertz.text, c.hertz);
    EXPECT_EQ(hertz.colour, c.hertzRed ? LIGHTRED : BLACK);
    EXPECT_EQ(polarity.text, c.polarity);
    ASSERT_TRUE(runUntilStartupIn(TSC::StartupWarning));
}

INSTANTIATE_TEST_SUITE_P(Supplies, SupplyShown, ::testing::ValuesIn(kSupplyCases), testsupport::CaseName());

// ---- a check that fails -------------------------------------------------------------------

struct StopCase {
    const char* name;
    std::function<void(StartupTest&)> fault;
    bool languageFirst;  // the language window comes before the stop
    int error;
    bool serverStarted;
    bool boardSafe;  // a relay stuck closed stays closed
    const char* console;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class FailingCheck : public StartupTest, public ::testing::WithParamInterface<StopCase> {
public:
    using StartupTest::board;
    using StartupTest::forgetUsers;
    using StartupTest::setAppliance;
    using StartupTest::sqlite;
    using StartupTest::target;
};

const StopCase kStopCases[] = {
    {"SettingsLoad",
     [](StartupTest& t) {
         static_cast<FailingCheck&>(t).sqlite(kConfiguration,
                                              "UPDATE Schema SET Value = '7.0' WHERE Name = 'Version';");
         MoxDatabaseManager::getInstance().resetSchemaChecks();
     },
     true, 111, false, true, nullptr},
    {"MeasurementInitialisation",
     [](StartupTest& t) { ASSERT_EQ(static_cast<FailingCheck&>(t).board->failDevice("PortAIODevice", 1, 1), 0); },
     false, 72, false, true, "Error - Unable to init io pins: 72"},
    // The pins, relays and multiplexer set up, but the first safe state
    // fails (the converter's emergency stop is refused): start-up stops
    // there, and the stop's own safe state is taken.
    {"FirstSafeState",
     [](StartupTest& t) { ASSERT_EQ(static_cast<FailingCheck&>(t).board->failDevice("SSC1IODevice", 2, 1), 0); }, false,
     22, false, true, "Error - Unable to bring the hardware to its safe state"},
    {"ReversedPolarity",
     [](StartupTest& t) { static_cast<FailingCheck&>(t).setAppliance("mains_wiring = reversed\n"); }, false, 82, true,
     true, nullptr},
    {"EarthFault",
     [](StartupTest& t) { static_cast<FailingCheck&>(t).setAppliance("mains_wiring = neutral_earth_fault\n"); }, false,
     73, true, true, nullptr},
    {"StuckRelay",
     [](StartupTest& t) {
         std::string answer;
         ASSERT_EQ(static_cast<FailingCheck&>(t).board->fault({"relay", "10", "closed"}, &answer), 0) << answer;
     },
     false, 46, true, false, nullptr},
};

TEST_P(FailingCheck, EndsOnTheStopScreenWithItsError) {
    const StopCase& c = GetParam();
    c.fault(*this);
    if (HasFatalFailure()) return;
    captureConsole();
    int state = beginStartup();
    if (c.languageFirst) {
        // The stored language cannot be trusted: asked first, then the stop.
        ASSERT_EQ(state, TSC::SelectLanguage);
        ASSERT_NE(current<MoxUiLanguageWindow>(), nullptr);
        EXPECT_EQ(startup()->getErrorNumber(), c.error);
        tap("down");
        tap("enter");
        ASSERT_TRUE(runUntilStartupIn(TSC::SystemStop));
        state = TSC::SystemStop;
    }
    const std::string out = console();
    ASSERT_EQ(state, TSC::SystemStop) << out;
    expectStopScreen(c.error);
    EXPECT_NE(out.find("TesskaUiStartup_SystemErrorMessages\nTesskaUiStartup_SystemStop\n"), std::string::npos) << out;
    if (c.console != nullptr) {
        EXPECT_NE(out.find(c.console), std::string::npos) << out;
    }
    EXPECT_EQ(MoxShellTestController::getInstance()->isStarted(), c.serverStarted);
    if (c.boardSafe) expectBoardSafe();
    // The stop is in the system log with its error.
    flushLog();
    EXPECT_TRUE(controltest::contains(systemLog(), controltest::logRow(c.error, "", ""))) << c.error;
    if (c.languageFirst) {
        // The language chosen after a failed load is not stored.
        EXPECT_EQ(storedSetting("LanguageSetting"), "1");
    }
    // Nothing moves it on.
    startup()->gen(new EvMoxUiOkKey());
    tap("enter");
    tap("home");
    EXPECT_EQ(startup()->getActiveState(), TSC::SystemStop);
    EXPECT_EQ(menu()->getActiveState(), MMC::WaitForMainMenu);
}

INSTANTIATE_TEST_SUITE_P(Checks, FailingCheck, ::testing::ValuesIn(kStopCases), testsupport::CaseName());

// An empty settings file: without its passwords the file system cannot be
// mounted, and the stop screen names the file under the error.
TEST_F(StartupTest, AnEmptySettingsFileIsNamedOnTheStopScreen) {
    const std::string conf = target->root() + "/instrument.conf";
    std::ofstream(conf, std::ios::trunc).flush();
    ::unsetenv("MOX_FS_ROOT_PASSWORD");
    MoxFileSystemMounter::getInstance().reset();
    int state = beginStartup();
    if (state == TSC::SelectLanguage) {
        tap("enter");
        ASSERT_TRUE(runUntilStartupIn(TSC::SystemStop));
        state = TSC::SystemStop;
    }
    ::setenv("MOX_FS_ROOT_PASSWORD", "fs-secret-for-tests", 1);
    ASSERT_EQ(state, TSC::SystemStop);
    ASSERT_NE(current<MoxUiMessageWindow>(), nullptr);
    const std::string shown = messageText();
    EXPECT_NE(shown.find(utf8(lookupUiText(getErrorTextId(startup()->getErrorNumber())))), std::string::npos) << shown;
    EXPECT_NE(shown.find(conf + ": empty (0 bytes)"), std::string::npos) << shown;
    MoxFileSystemMounter::getInstance().reset();
}

// At the stop screen the keypad and the TEST key are off: no key does
// anything, the power key neither. The stop screen switched the battery off.
TEST_F(StartupTest, AtTheStopScreenEveryKeyIsDead) {
    setAppliance("mains_wiring = reversed\n");
    ASSERT_EQ(beginStartup(), TSC::SystemStop);
    MoxUiWindow* stop = currentWindow();
    for (const char* key : {"test", "esc", "home", "enter", "c", "i", "f1", "power"}) tap(key);
    runFor(500);
    EXPECT_EQ(currentWindow(), stop) << "the stop screen stays";
    EXPECT_EQ(startup()->getActiveState(), TSC::SystemStop);
    EXPECT_EQ(menu()->getActiveState(), MMC::WaitForMainMenu);
    EXPECT_EQ(MoxPowerButtonController::getInstance()->getPowerOffs(), 0);
    EXPECT_FALSE(board->pin(IOD::BATTERY_SWITCH));
}

// Reads every row through the program's store, but the calibration's fail
// with an error number that has no text.
class NoTextStore : public MoxRowStore {
public:
    static MoxRowStore* reads;
    static constexpr int32_t kError = 150;
    int32_t selectRows(int32_t id, int tableIdx, DatabaseQuery* query, void** columns, bool mountFlag,
                       SelectStatus* status, const char* columnList) override {
        if (id == DatabaseCalibration) return kError;
        return reads->selectRows(id, tableIdx, query, columns, mountFlag, status, columnList);
    }
    int32_t writeRows(int32_t id, int tableIdx, DatabaseQuery* query, void** columns) override {
        return reads->writeRows(id, tableIdx, query, columns);
    }
};
MoxRowStore* NoTextStore::reads = nullptr;
NoTextStore noText;

// An error number of 133 or more has no text: the stop screen shows its title
// and nothing else.
TEST_F(StartupTest, AStopOnAnErrorWithoutATextShowsNoText) {
    NoTextStore::reads = &MoxRowStore::get();
    MoxRowStore::install([]() -> MoxRowStore& { return noText; });
    const int state = beginStartup();
    MoxHooks::install();
    ASSERT_EQ(state, TSC::SystemStop);
    EXPECT_EQ(startup()->getErrorNumber(), NoTextStore::kError);
    ASSERT_NE(current<MoxUiMessageWindow>(), nullptr) << "the system-stop screen";
    EXPECT_EQ(tabText(), "Error");
    EXPECT_EQ(messageText(), "");
    for (const std::string& text : screenTexts()) EXPECT_EQ(text.find("150"), std::string::npos) << text;
}

// ---- the language ------------------------------------------------------------------------

struct LanguageCase {
    const char* name;
    int stored;
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.name;
}

class NoLanguageYet : public StartupTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(NoLanguageYet, TheLanguageWindowAsksAndTheChoiceIsStoredBeforeStartupGoesOn) {
    storeLanguage(GetParam().stored);
    ASSERT_EQ(beginStartup(), TSC::SelectLanguage);
    ASSERT_NE(current<MoxUiLanguageWindow>(), nullptr);
    EXPECT_EQ(screen->getCurrentWindow()->getController(), startup());
    // The window drops the global keys: nothing else happens meanwhile.
    tap("home");
    tap("c");
    EXPECT_EQ(startup()->getActiveState(), TSC::SelectLanguage);
    EXPECT_FALSE(MoxShellTestController::getInstance()->isStarted()) << "nothing checked before the language";
    tap("down");  // German
    tap("enter");
    ASSERT_TRUE(runUntilStartupIn(TSC::StartupWarning));
    EXPECT_EQ(storedSetting("LanguageSetting"), "2");
    EXPECT_EQ(MoxConfiguration::getInstance().getLanguageSetting(), 2);
    EXPECT_EQ(PegTextTable::Language(), 1) << "the texts in German from here on";
    EXPECT_EQ(tabText(), utf8(lookupUiText(MoxWindowStartupWarning::kTabText)));
}

INSTANTIATE_TEST_SUITE_P(Stored, NoLanguageYet,
                         ::testing::Values(LanguageCase{"NeverSet", 0}, LanguageCase{"OutOfRange", 7},
                                           LanguageCase{"FarOutOfRange", 99}),
                         testsupport::CaseName());

// The choice that cannot be stored stops the instrument.
TEST_F(StartupTest, ALanguageThatCannotBeStoredStops) {
    storeLanguage(0);
    ASSERT_EQ(beginStartup(), TSC::SelectLanguage);
    // The settings file goes bad while the user chooses.
    sqlite(kConfiguration, "UPDATE Schema SET Value = '7.0' WHERE Name = 'Version';");
    MoxDatabaseManager::getInstance().resetSchemaChecks();
    tap("enter");
    ASSERT_TRUE(runUntilStartupIn(TSC::SystemStop));
    expectStopScreen(111);
    EXPECT_FALSE(MoxShellTestController::getInstance()->isStarted());
}

// A language stored from before needs no question.
TEST_F(StartupTest, AStoredLanguageGoesStraightToTheSelfTest) {
    storeLanguage(6);
    ASSERT_EQ(beginStartup(), TSC::StartupWarning);
    EXPECT_EQ(MoxConfiguration::getInstance().getLanguageSetting(), 6);
    EXPECT_EQ(storedSetting("LanguageSetting"), "6");
}

// ---- the calibration file made anew ------------------------------------------------------

// A lost calibration file is made anew with 52 zeros, which measure
// nothing: the factory's copy comes back in its place, said under error 18
// for three seconds (the copy's name and where it went), and start-up goes
// on with the factory's constants. Without the copy, see LostStoreStartup.
TEST_F(StartupTest, ANewCalibrationFileTakesTheFactoryCopyBackForThreeSecondsAndStartupGoesOn) {
    ASSERT_EQ(std::remove((target->root() + "/config/mox_calibration.db").c_str()), 0);
    startup()->gen(new EvMoxUiStartupBegin());
    const std::string error18 = "ERROR 18 - Unable to open calibration file.";
    const std::string said = error18 + "\n\n/data1/FactoryBackup/mox_calibration.db\n=>\n/config/mox_calibration.db";
    ASSERT_TRUE(runUntil([&] { return messageText() == said; }, 5000)) << startup()->getActiveState();
    EXPECT_EQ(tabText(), "Error");
    runFor(2800);
    EXPECT_EQ(messageText(), said) << "still shown";
    ASSERT_TRUE(runUntil([this] { return current<TesskaUiSelfTestWindow>() != nullptr; }, 1000));
    EXPECT_EQ(screen->getCurrentWindow()->getController(), startup());
    EXPECT_TRUE(runUntilStartupIn(TSC::StartupWarning)) << startup()->getActiveState();
    EXPECT_TRUE(Calibration::getInstance().isCalibrated());
}

// Without a factory copy to take back, nothing is measured on the zeros of
// the file made anew: start-up stops on error 18 before the measurement and
// the remote test server start.
using LostStoreStartup = StartupTest;

TEST_F(LostStoreStartup, ALostCalibrationWithoutAFactoryCopyStopsOnErrorEighteen) {
    ASSERT_EQ(std::remove((target->root() + "/data1/FactoryBackup/mox_calibration.db").c_str()), 0);
    ASSERT_EQ(std::remove((target->root() + "/config/mox_calibration.db").c_str()), 0);
    startup()->gen(new EvMoxUiStartupBegin());
    ASSERT_TRUE(runUntilStartupIn(TSC::SystemStop)) << startup()->getActiveState();
    EXPECT_EQ(startup()->getErrorNumber(), 18);
    EXPECT_EQ(messageText(), "ERROR 18 - Unable to open calibration file.");
    EXPECT_FALSE(MoxShellTestController::getInstance()->isStarted());
    EXPECT_FALSE(Calibration::getInstance().isCalibrated());
}

// ---- the log-in of the default user -------------------------------------------------------

// Fails the first time only, then logs in as the user manager does.
int g_loginCalls = 0;
int failOnce(int32_t userIdx, const MoxString& pin) {
    if (g_loginCalls++ == 0) return 108;
    return MoxUserManager::getInstance().login(userIdx, pin);
}

// A failed log-in makes the user database anew and logs in again: the users
// go, the default one is logged in.
TEST_F(StartupTest, ALogInFailureMakesTheUserDatabaseAnewAndLogsInAgain) {
    addUser("second");
    g_loginCalls = 0;
    TSC::setLoginFunction(&failOnce);
    captureConsole();
    ASSERT_EQ(beginStartup(), TSC::StartupWarning);
    const std::string out = console();
    EXPECT_EQ(out.find("FATAL ERROR"), std::string::npos) << out;
    EXPECT_EQ(startup()->getLoginAttempts(), 2);
    EXPECT_TRUE(startup()->getUserDatabaseReset());
    EXPECT_EQ(users(), "1|default\n") << "made anew";
    CurrentUserRecord loggedIn;
    ASSERT_EQ(MoxUserManager::getInstance().readCurrentUserRow(loggedIn), 0);
    EXPECT_EQ(loggedIn.UserIdx, 1);
}

TEST_F(StartupTest, ALogInThatKeepsFailingMakesTheUserDatabaseAnewAndGoesOn) {
    addUser("second");
    sqlite(kUsers, "UPDATE User SET PinHash = 'not the empty one' WHERE UserIdx = 1;");
    forgetUsers();
    captureConsole();
    ASSERT_EQ(beginStartup(), TSC::StartupWarning);
    const std::string out = console();
    EXPECT_EQ(out.find("FATAL ERROR"), std::string::npos) << out;
    EXPECT_EQ(startup()->getLoginAttempts(), 2);
    EXPECT_TRUE(startup()->getUserDatabaseReset());
    EXPECT_EQ(users(), "1|default\n") << "made anew";
    CurrentUserRecord loggedIn;
    ASSERT_EQ(MoxUserManager::getInstance().readCurrentUserRow(loggedIn), 0);
    EXPECT_EQ(loggedIn.UserIdx, 1);
}

// The user database can neither be opened nor put aside to be made anew (a
// folder in its place, every name to keep it under taken): nobody is logged
// in, the console says why, and start-up goes on all the same.
TEST_F(StartupTest, ALogInThatCannotBeMadeEvenAfterTheResetGoesOn) {
    const std::string file = target->root() + kUsers;
    ASSERT_EQ(std::remove(file.c_str()), 0);
    ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
    std::ofstream(file + "/in-the-way") << "x";
    for (int n = 1; n < 100; ++n) {
        const std::string aside = file + ".damaged" + (n == 1 ? std::string() : "." + std::to_string(n));
        ASSERT_EQ(mkdir(aside.c_str(), 0755), 0) << aside;
    }
    forgetUsers();
    captureConsole();
    ASSERT_EQ(beginStartup(), TSC::StartupWarning);
    const std::string out = console();
    // In this order, with the recovery's own lines between them.
    size_t at = 0;
    for (const char* line :
         {"error with file:/data0/configuration/user.db\n", "FATAL ERROR DELETING USER DATABASE. ERROR NO: 6\n",
          "/data0/configuration/user.db is a folder, not a database file",
          "FATAL ERROR NOT ABLE TO LOGIN AFTER RECREATING DATABASE. ERROR NO: 104\n"}) {
        at = out.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " in\n" << out;
    }
    EXPECT_EQ(out.find("TesskaUiStartup_SystemStop"), std::string::npos) << out;
    EXPECT_EQ(startup()->getLoginAttempts(), 2);
    ASSERT_NE(current<MoxWindowStartupWarning>(), nullptr);
    tap("enter");
    EXPECT_TRUE(runUntilMenuIn(MMC::MainMenu)) << menu()->getActiveState();
}

// A user database the engine cannot read is shown as "Database Open Failure"
// for a while; it is kept aside, not deleted, and the default user logs in.
TEST_F(StartupTest, AnUnreadableUserDatabaseIsShownKeptAsideAndMadeAnew) {
    const std::string file = target->root() + kUsers;
    const std::string garbage(5000, '\x11');
    std::ofstream(file, std::ios::binary | std::ios::trunc) << garbage;
    forgetUsers();
    MoxDatabaseManager::getInstance().closeOpenDatabase();
    MoxDatabaseManager::getInstance().resetSchemaCheck(DatabaseUser);
    startup()->gen(new EvMoxUiStartupBegin());
    const std::string notice = "Error - Database Open Failure";
    ASSERT_TRUE(runUntil([&] { return messageText().rfind(notice, 0) == 0; }, 60000)) << messageText();
    EXPECT_TRUE(runUntilStartupIn(TSC::StartupWarning)) << startup()->getActiveState();
    std::ifstream kept(file + ".damaged", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), garbage);
    EXPECT_EQ(users(), "1|default\n") << "made anew";
}

// ---- the failed-allocation handler ----------------------------------------------------------

TEST(TesskaStartupBanner, TheAllocationFailureBannerGoesToBothStreams) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    TSC::writeNewHandlerBanner();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const char* box[] = {"*       NEW ERROR HANDLER       *", "*                               *",
                         "*    FATAL ERROR NEW FAILED     *", "*                               *"};
    // Each box line is followed by an empty one on the error stream.
    std::string spaced = "Operator new failed: no storage is available.\n" + std::string(33, '*') + "\n\n";
    std::string plain = std::string(32, '*') + "\n";
    for (const char* l : box) {
        spaced += std::string(l) + "\n\n";
        plain += std::string(l) + "\n";
    }
    spaced += std::string(32, '*') + "\n\n";
    plain += std::string(32, '*') + "\n";
    // (The kernel's debug console shares the standard error stream here.)
    EXPECT_EQ(err.substr(0, spaced.size()), spaced);
    EXPECT_EQ(out, plain);
}

}  // namespace
}  // namespace startuptest
}  // namespace tesskaflow
