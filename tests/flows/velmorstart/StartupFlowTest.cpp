// The larger family's start-up when every check passes: from
// EvMoxUiStartupBegin through the checks to the start-up warning, and on
// its OK to the main menu; the first-start questions (language, date) in
// their place before any hardware is touched; the USB drivers started in
// their order; the login decision and the login recovery; the log-out that
// brings the login back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "clock/SystemClock.h"
#include "control/MoxShellTestController.h"
#include "core/MoxLogSink.h"
#include "measurement/CleanUp.h"
#include "measurement/FuseTest.h"
#include "screens/VelmorUiLoginRecovery.h"
#include "screens/VelmorUiLoginWindow.h"
#include "screens/VelmorUiSelfTestWindow.h"
#include "screens/VelmorUiSetDateTimeWindow.h"
#include "sim/target/EventTrace.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxEventLog.h"
#include "tests/control/ControllerRunChecks.h"
#include "tests/flows/velmorstart/VelmorStartFixture.h"
#include "tests/support/CaseName.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/windows/MoxUiLanguageWindow.h"
#include "ui/windows/MoxUiMessageWindow.h"
#include "ui/windows/MoxWindowStartupWarning.h"

namespace velmorstart {
namespace {

TEST_F(VelmorStartTest, AGoodStartEndsOnTheWarningAndItsOkStartsTheMainMenu) {
    testing::internal::CaptureStdout();
    begin(VSC::StartupWarning);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(vsc()->getErrorNumber(), 0);
    EXPECT_TRUE(shows<MoxWindowStartupWarning>());
    EXPECT_EQ(vsc()->getStartupSubState(), VSC::Access);
    EXPECT_EQ(vsc()->getAccessSubState(), VSC::StartupWarning);
    // The remote test server, power-down and fuse monitoring run, start-up is complete.
    EXPECT_TRUE(MoxShellTestController::getInstance()->isStarted());
    EXPECT_TRUE(MoxUiLinks::isStartupComplete());
    EXPECT_TRUE(runUntil([] { return MoxPowerDownController::getInstance()->isWatchingMains(); }, 5000));
    EXPECT_TRUE(FuseTest::getInstance()->isWatching());
    EXPECT_GT(board->fuseEnables(), 0);
    EXPECT_TRUE(VelmorUiSelfTestWindow::hasDbThread());
    // The one user without a PIN is logged in without being asked.
    EXPECT_FALSE(vsc()->getLoginRequired());
    EXPECT_EQ(loggedIn(), 1);
    EXPECT_EQ(out.find("VelmorUiStartup_System"), std::string::npos) << out;
    // The mains as found, in the general log.
    flushLog();
    bool logged = false;
    for (const std::string& row : generalLog())
        if (row.rfind("|Startup|Mains Voltage: 230.", 0) == 0 && row.find(" <--> Mains Frequency: 50.") != row.npos &&
            row.find(" <--> Variant: Ambrel") != row.npos)
            logged = true;
    EXPECT_TRUE(logged);
    // Nothing reached the main menu yet, and a log-in request waits for the warning.
    EXPECT_FALSE(mainMenuStarted());
    send(new EvMoxUiDrawLogin());
    EXPECT_EQ(state(), VSC::StartupWarning);

    // Only Enter confirms the warning; the global keys are dropped there.
    tap("home");
    tap("esc");
    EXPECT_EQ(state(), VSC::StartupWarning);
    EXPECT_FALSE(mainMenuStarted());
    tap("enter");
    ASSERT_TRUE(waitState(VSC::Running));
    EXPECT_TRUE(mainMenuStarted());
    EXPECT_EQ(mainMenuStarts, 1);
}

// Log-out from the running main menu: the login again, then the warning
// again before the main menu starts once more.
TEST_F(VelmorStartTest, ALogOutBringsTheLoginAndTheWarningBackBeforeTheMainMenu) {
    begin(VSC::StartupWarning);
    tap("enter");
    ASSERT_TRUE(waitState(VSC::Running));
    ASSERT_TRUE(mainMenuStarted());
    MoxUserManager& users = MoxUserManager::getInstance();
    ASSERT_EQ(users.logout(), 0);
    send(new EvMoxUiDrawLogin());
    ASSERT_TRUE(waitState(VSC::Login));
    EXPECT_TRUE(shows<VelmorUiLoginWindow>());
    // Asked again while it shows: the login window stays.
    send(new EvMoxUiDrawLogin());
    EXPECT_EQ(state(), VSC::Login);
    EXPECT_TRUE(shows<VelmorUiLoginWindow>());
    ASSERT_EQ(users.login(1, text("")), 0);
    send(new EvMoxUiLoginOk());
    ASSERT_TRUE(waitState(VSC::StartupWarning));
    EXPECT_TRUE(shows<MoxWindowStartupWarning>());
    EXPECT_EQ(mainMenuStarts, 1);
    EXPECT_FALSE(mainMenuStarted() && mainMenuStarts > 1);
    tap("enter");
    ASSERT_TRUE(waitState(VSC::Running));
    mainMenuStarted();
    EXPECT_EQ(mainMenuStarts, 2);
}

// ---- language ---------------------------------------------------------------------

struct LanguageCase {
    const char* name;
    const char* stored;
    bool asked;
    const char* storedAfter;  // after Down and Enter when asked
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.name;
}

class LanguageTest : public VelmorStartTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageTest, AnUnsetLanguageIsAskedForAndStored) {
    const LanguageCase& c = GetParam();
    setSetting("LanguageSetting", c.stored);
    vsc()->gen(new EvMoxUiStartupBegin());
    ASSERT_TRUE(runUntil([&] { return state() == VSC::SelectLanguage || state() == VSC::StartupWarning; }, 60000));
    EXPECT_EQ(state() == VSC::SelectLanguage, c.asked);
    if (c.asked) {
        EXPECT_TRUE(shows<MoxUiLanguageWindow>());
        // Asked before anything else: no hardware check has run.
        EXPECT_FALSE(MoxShellTestController::getInstance()->isStarted());
        tap("down");
        tap("enter");
        ASSERT_TRUE(waitState(VSC::StartupWarning));
    }
    EXPECT_EQ(setting("LanguageSetting"), c.storedAfter);
    EXPECT_EQ(vsc()->getErrorNumber(), 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, LanguageTest,
                         ::testing::Values(LanguageCase{"Never", "0", true, "2"},
                                           LanguageCase{"BeyondTheTables", "7", true, "2"},
                                           LanguageCase{"Dutch", "3", false, "3"}),
                         testsupport::CaseName());

// ---- date ---------------------------------------------------------------------------

// A date never set is asked for after the language and before any hardware check.
TEST_F(VelmorStartTest, ADateNeverSetIsAskedForBeforeAnyHardwareCheck) {
    setSetting("DateTimeSet", "0");
    begin(VSC::CheckDateTime);
    runFor(200);
    EXPECT_EQ(state(), VSC::CheckDateTime);
    EXPECT_TRUE(shows<VelmorUiSetDateTimeWindow>());
    EXPECT_FALSE(MoxShellTestController::getInstance()->isStarted());
    EXPECT_EQ(board->relayStrobes(), strobesAtStart);
    // Asking for a login does nothing before the checks are through.
    send(new EvMoxUiDrawLogin());
    EXPECT_EQ(state(), VSC::CheckDateTime);
    send(new EvMoxDateTimeSet());
    ASSERT_TRUE(waitState(VSC::StartupWarning));
    EXPECT_TRUE(MoxShellTestController::getInstance()->isStarted());
}

// A clock that answers with no date it can use (its battery ran down, or a
// date no calendar has) is set again as a date never set is: the set-date
// window, before any hardware check, and what it saves brings the clock
// back. Start-up used to stop on "Error - System Time" with every key dead.
struct LostDateCase {
    const char* name;
    std::vector<std::string> fault;
};

void PrintTo(const LostDateCase& c, std::ostream* os) {
    *os << c.name;
}

class LostDate : public VelmorStartTest, public ::testing::WithParamInterface<LostDateCase> {};

TEST_P(LostDate, IsAskedForAsADateNeverSet) {
    std::string answer;
    ASSERT_EQ(board->fault(GetParam().fault, &answer), 0) << answer;
    begin(VSC::CheckDateTime);
    runFor(200);
    EXPECT_EQ(state(), VSC::CheckDateTime);
    EXPECT_TRUE(vsc()->getClockDateLost());
    EXPECT_EQ(vsc()->getErrorNumber(), 0);
    EXPECT_TRUE(shows<VelmorUiSetDateTimeWindow>());
    EXPECT_TRUE(onScreen(utf8(lookupUiText(txt::DateAndTimeNotSet)))) << testing::PrintToString(screenTexts());
    EXPECT_FALSE(onScreen(errorText(116)));
    EXPECT_FALSE(MoxShellTestController::getInstance()->isStarted());
    EXPECT_EQ(board->relayStrobes(), strobesAtStart);
    // The date shown is taken (the save key): start-up goes on, the clock holds a date again.
    tap("f5");
    ASSERT_TRUE(waitState(VSC::StartupWarning));
    EXPECT_TRUE(MoxShellTestController::getInstance()->isStarted());
    DateTimeRecord read;
    bool holds = false;
    ASSERT_EQ(MoxRtc::getInstance().getDate(read, holds), 0);
    EXPECT_TRUE(holds);
    EXPECT_EQ(board->describe().find("rtc-date-held"), std::string::npos);
    EXPECT_EQ(setting("DateTimeSet"), "1");
}

INSTANTIATE_TEST_SUITE_P(Clocks, LostDate,
                         ::testing::Values(LostDateCase{"BatteryRanDown", {"rtc-date", "lost"}},
                                           LostDateCase{"ThirtiethOfFebruary", {"rtc-date", "2026-02-30"}}),
                         testsupport::CaseName());

// ---- the USB drivers ------------------------------------------------------------------

// At the end of the checks the barcode reader, the USB key driver and the
// label printer are started, in this order. The last two run on the
// framework's main thread, so the first requests they make on their start
// come in the order of their start events.
TEST_F(VelmorStartTest, TheUsbKeyDriverStartsBeforeTheLabelPrinter) {
    auto trace = std::make_shared<sim::EventTrace>();
    target->server().setEventTrace(trace);
    begin(VSC::StartupWarning);
    runFor(200);
    target->server().setEventTrace(nullptr);
    long key = -1, printer = -1, index = 0;
    for (const sim::TraceEvent& e : trace->events()) {
        if (e.call == "RequestResource" && e.args.find("UsbKeyDevice") != std::string::npos && key < 0) key = index;
        if (e.call == "RequestResource" && e.args.find("UpcpRpcCnx") != std::string::npos && printer < 0)
            printer = index;
        ++index;
    }
    ASSERT_GE(key, 0) << "the USB key driver asked for nothing";
    ASSERT_GE(printer, 0) << "the label printer asked for nothing";
    EXPECT_LT(key, printer);
}

// ---- no mains -----------------------------------------------------------------------------

// The mains check is the critical mains tests alone, which find nothing wrong
// with dead lines; but on battery the board holds every output off, so the
// relay checks cannot switch a relay: start-up stops there (36, the hold's
// refusal, not a faulty relay) with nothing energised.
TEST_F(VelmorStartTest, WithoutMainsStartupStopsAtTheRelayChecksWithNothingEnergised) {
    setMains(false);
    vsc()->gen(new EvMoxUiStartupBegin());
    EXPECT_TRUE(runUntil([] { return vsc()->getActiveState() == VSC::SystemStop; }, 60000)) << vsc()->getActiveState();
    EXPECT_EQ(vsc()->getErrorNumber(), CleanUp::kHeldOff);
    EXPECT_TRUE(CleanUp::outputsHeld());
    EXPECT_TRUE(board->energised().empty()) << board->describe();
}

// ---- calibration -----------------------------------------------------------------------

// A calibration file made afresh (it was gone) is reported for 3 s as error
// 18, and start-up goes on.
TEST_F(VelmorStartTest, ANewCalibrationFileIsReportedAndStartupGoesOn) {
    ASSERT_TRUE(std::filesystem::remove(target->root() + "/config/mox_calibration.db"));
    vsc()->gen(new EvMoxUiStartupBegin());
    const std::string notice = errorText(VSC::kCalibrationCreatedError);
    ASSERT_TRUE(runUntil([&] { return onScreen(notice); }, 60000));
    EXPECT_TRUE(shows<MoxUiMessageWindow>());
    // The notice stands while the calibration step (the way out of the date check) waits.
    runFor(VSC::kCalibrationNoticeMs - 200);
    EXPECT_EQ(state(), VSC::CheckDateTime);
    EXPECT_TRUE(onScreen(notice));
    EXPECT_FALSE(MoxShellTestController::getInstance()->isStarted());
    // Then on to the measurement initialisation, with the constants the new file holds.
    ASSERT_TRUE(runUntil([&] { return state() > VSC::LoadCalibration; }, 5000));
    flushLog();
    bool logged = false;
    for (const std::string& row : systemLog())
        if (row.rfind("18|", 0) == 0) logged = true;
    EXPECT_TRUE(logged) << "error 18 in the system log";
}

// ---- database files that cannot be used --------------------------------------------------

// A user database that is damaged is shown as "Database Open Failure" for
// as long as the calibration notice, the system log names its file, and the
// file is left as it is; nobody could log in without the users, so their
// recovery is offered at once, and OK keeps the damaged file aside and
// starts again with the default user. An asset database that cannot be used
// is kept aside at once and shown until OK (below).
class UnusableDatabaseTest : public VelmorStartTest {
protected:
    // As the program installs it: what the lower layers report reaches the event log.
    void SetUp() override {
        VelmorStartTest::SetUp();
        MoxLogSink::install(&MoxEventLog::getInstance());
    }
    void TearDown() override {
        MoxLogSink::install(nullptr);
        VelmorStartTest::TearDown();
    }
    const std::string garbage = std::string(6000, '\x5a');
    // Overwrites the file and starts as at a power-on; true once the notice shows.
    bool startWithGarbageIn(const char* file, int32_t id) {
        {
            std::ofstream out(target->root() + file, std::ios::binary | std::ios::trunc);
            out << garbage;
        }
        MoxDatabaseManager::getInstance().closeOpenDatabase();
        MoxDatabaseManager::getInstance().resetSchemaCheck(id);
        vsc()->gen(new EvMoxUiStartupBegin());
        return runUntil([&] { return onScreen(errorText(VSC::kDatabaseUnusableError)); }, 60000) &&
               shows<MoxUiMessageWindow>();
    }
    std::string bytes(const std::string& file) {
        std::ifstream in(target->root() + file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool logNames(const char* file) {
        flushLog();
        for (const std::string& row : systemLog())
            if (row.rfind("104|", 0) == 0 && row.find(file) != std::string::npos) return true;
        return false;
    }
};

// An asset database that cannot be used: the notice names the file and
// where it was kept (a truncated copy, random bytes, a folder in its place),
// or that it was found empty, and stays until OK; nothing of it is lost, and
// the instrument goes on with a new asset database it can save in.
struct AssetDamage {
    const char* name;
    enum Kind { Garbage, CutInHalf, Folder, Empty } kind;
};

void PrintTo(const AssetDamage& c, std::ostream* os) {
    *os << c.name;
}

class DamagedAssetDatabase : public UnusableDatabaseTest, public ::testing::WithParamInterface<AssetDamage> {};

TEST_P(DamagedAssetDatabase, IsKeptAsideNamedUntilOkAndMadeAnew) {
    namespace fs = std::filesystem;
    const AssetDamage& c = GetParam();
    constexpr const char* kAsset = "/data0/mox_asset.db";
    const std::string file = target->root() + kAsset;
    // An asset database with rows of the user's own first.
    ASSERT_EQ(
        MoxDatabaseManager::getInstance().execSql(
            text("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 300) INSERT INTO "
                 "Asset (AssetId, Description) SELECT 'A' || i, 'an asset with a description of its own' FROM n;"),
            DatabaseAsset),
        0);
    MoxDatabaseManager::getInstance().closeOpenDatabase();
    std::string before;
    switch (c.kind) {
        case AssetDamage::Garbage:
            std::ofstream(file, std::ios::binary | std::ios::trunc) << garbage;
            break;
        case AssetDamage::CutInHalf:
            fs::resize_file(file, fs::file_size(file) / 2);
            break;
        case AssetDamage::Folder:
            fs::remove(file);
            fs::create_directories(file + "/keep");
            std::ofstream(file + "/keep/note.txt") << "mine";
            break;
        case AssetDamage::Empty:
            fs::resize_file(file, 0);
            break;
    }
    if (c.kind != AssetDamage::Folder) before = bytes(kAsset);
    MoxDatabaseManager::getInstance().resetSchemaCheck(DatabaseAsset);
    vsc()->gen(new EvMoxUiStartupBegin());
    ASSERT_TRUE(waitState(VSC::AssetNotice)) << "stands in " << state();
    ASSERT_TRUE(shows<MoxUiMessageWindow>());
    EXPECT_TRUE(onScreen(errorText(VSC::kDatabaseUnusableError)));
    EXPECT_TRUE(onScreen(kAsset));
    const std::string aside = std::string(kAsset) + ".damaged";
    if (c.kind == AssetDamage::Empty) {
        EXPECT_TRUE(onScreen(std::string(kAsset) + " (0 bytes)"));
        EXPECT_FALSE(fs::exists(target->root() + aside));
    } else {
        EXPECT_TRUE(onScreen(aside));
        if (c.kind == AssetDamage::Folder)
            EXPECT_EQ(bytes(aside + "/keep/note.txt"), "mine");
        else
            EXPECT_EQ(bytes(aside), before) << "kept whole";
    }
    // It waits for the user, whatever time passes.
    runFor(2 * VSC::kNoticeMs);
    EXPECT_EQ(state(), VSC::AssetNotice);
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return state() == VSC::Login || state() == VSC::StartupWarning; }, 60000));
    // A new asset database in the file's place, usable at once.
    EXPECT_EQ(sqlite(kAsset, "SELECT Value FROM Schema WHERE Name = 'Database';"), "asset\n");
    EXPECT_EQ(sqlite(kAsset, "SELECT COUNT(*) FROM Asset;"), "0\n");
    EXPECT_EQ(MoxDatabaseManager::getInstance().fileCondition(DatabaseAsset), 0);
    EXPECT_TRUE(logNames(kAsset));
    if (c.kind != AssetDamage::Empty) {
        EXPECT_TRUE(controltest::contains(
            generalLog(), std::string("|Asset Database Kept Aside|File: ") + kAsset + " <--> Kept As: " + aside));
    }
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedAssetDatabase,
                         ::testing::Values(AssetDamage{"RandomBytes", AssetDamage::Garbage},
                                           AssetDamage{"CutInHalf", AssetDamage::CutInHalf},
                                           AssetDamage{"AFolder", AssetDamage::Folder},
                                           AssetDamage{"Empty", AssetDamage::Empty}),
                         testsupport::CaseName());

TEST_F(UnusableDatabaseTest, ADamagedUserDatabaseIsShownKeptAndTheUsersRecovered) {
    ASSERT_TRUE(startWithGarbageIn(kUserDb, DatabaseUser));
    ASSERT_TRUE(waitState(VSC::ConfirmRecovery));
    EXPECT_TRUE(shows<VelmorUiLoginRecovery>());
    EXPECT_EQ(bytes(kUserDb), garbage);
    send(new EvMoxUiOkKey());
    ASSERT_TRUE(waitState(VSC::StartupWarning));
    EXPECT_EQ(bytes(std::string(kUserDb) + ".damaged"), garbage);
    EXPECT_EQ(userCount(), 1);
    EXPECT_TRUE(logNames(kUserDb));
}

// A folder in the user database's place (no user could be read, and the
// folder could not be deleted): shown, recovered by OK, the folder kept
// aside whole and named on the screen and in the log; the default user
// logs in and start-up goes on.
TEST_F(UnusableDatabaseTest, AUserDatabaseThatIsAFolderIsKeptAsideNamedAndTheUsersRecovered) {
    namespace fs = std::filesystem;
    const std::string file = target->root() + kUserDb;
    fs::remove(file);
    fs::create_directories(file + "/keep");
    std::ofstream(file + "/keep/note.txt") << "mine";
    MoxDatabaseManager::getInstance().closeOpenDatabase();
    MoxDatabaseManager::getInstance().resetSchemaCheck(DatabaseUser);
    MoxUserManager::resetInstance();
    vsc()->gen(new EvMoxUiStartupBegin());
    ASSERT_TRUE(runUntil([&] { return onScreen(errorText(VSC::kDatabaseUnusableError)); }, 60000));
    ASSERT_TRUE(waitState(VSC::ConfirmRecovery));
    EXPECT_TRUE(shows<VelmorUiLoginRecovery>());
    testing::internal::CaptureStdout();
    send(new EvMoxUiOkKey());
    // Where the folder went, on the screen for a while.
    const std::string aside = std::string(kUserDb) + ".damaged";
    const bool named = runUntil([&] { return onScreen(aside); }, 5000);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(named);
    EXPECT_TRUE(onScreen(errorText(VSC::kDatabaseUnusableError)));
    EXPECT_EQ(console.find("FATAL ERROR"), std::string::npos) << console;
    ASSERT_TRUE(waitState(VSC::StartupWarning));
    EXPECT_EQ(bytes(aside + "/keep/note.txt"), "mine");
    EXPECT_EQ(userCount(), 1);
    EXPECT_EQ(loggedIn(), 1);
    EXPECT_TRUE(logNames(kUserDb));
    bool keptLogged = false;
    for (const std::string& row : generalLog())
        keptLogged =
            keptLogged || row == "|User Database Kept Aside|File: " + std::string(kUserDb) + " <--> Kept As: " + aside;
    EXPECT_TRUE(keptLogged);
}

// ---- what a restore cut short left -------------------------------------------------------

// A restore of the factory settings or from the USB key cut short (a power
// cut, a kill) leaves a copy being made beside a file; the next start
// removes each, and keeps the safety copies and the databases as they are.
TEST_F(VelmorStartTest, WhatARestoreCutShortLeftIsRemovedAtStart) {
    namespace fs = std::filesystem;
    const std::string root = target->root();
    const std::vector<std::string> leftovers = {
        "/data0/mox_asset.db.factory", "/data0/configuration/mox_configuration.db.factory",
        "/data1/FactoryBackup/mox_asset.db.partial", "/data1/FactoryBackup/mox_configuration.db.partial",
        "/data0/mox_asset.db.restore"};
    const std::vector<std::string> kept = {"/data1/FactoryBackup/mox_asset.db", "/data0/mox_asset.db.backup"};
    fs::create_directories(root + "/data1/FactoryBackup");
    for (const std::string& f : leftovers) std::ofstream(root + f) << "half a copy";
    for (const std::string& f : kept) std::ofstream(root + f) << "a safety copy";
    const std::string asset = sqlite("/data0/mox_asset.db", "SELECT COUNT(*) FROM Asset;");
    MoxLogSink::install(&MoxEventLog::getInstance());
    begin(VSC::StartupWarning);
    MoxLogSink::install(nullptr);
    for (const std::string& f : leftovers) EXPECT_FALSE(fs::exists(root + f)) << f;
    for (const std::string& f : kept) EXPECT_TRUE(fs::exists(root + f)) << f;
    EXPECT_EQ(sqlite("/data0/mox_asset.db", "SELECT COUNT(*) FROM Asset;"), asset);
    flushLog();
    for (const char* f : {"/data0/mox_asset.db.factory", "/data1/FactoryBackup/mox_asset.db.partial"})
        EXPECT_TRUE(controltest::contains(generalLog(), std::string("|Restore Leftover Removed|File: ") + f)) << f;
}

// ---- login ---------------------------------------------------------------------------

struct LoginCase {
    const char* name;
    bool secondUser;     // a second user without PIN
    bool defaultPin;     // the default user gets a PIN
    bool stillLoggedIn;  // the second user was logged in at the last power-off
    bool loginAsked;
};

void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class LoginTest : public VelmorStartTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginTest, TheLoginIsAskedForOnlyWhenNeeded) {
    const LoginCase& c = GetParam();
    MoxUserManager& users = MoxUserManager::getInstance();
    ASSERT_EQ(users.login(1, text("")), 0);
    int second = 0;
    if (c.secondUser) second = addUser("anna", "");
    if (c.defaultPin) {
        UserRecord me;
        ASSERT_EQ(users.getCurrentUser(me), 0);
        ASSERT_EQ(users.changePin(me, text("4711"), true), 0);
    }
    ASSERT_EQ(users.logout(), 0);
    if (c.stillLoggedIn) {
        ASSERT_EQ(users.login(second, text("")), 0);
    }
    vsc()->gen(new EvMoxUiStartupBegin());
    ASSERT_TRUE(runUntil([&] { return state() == VSC::Login || state() == VSC::StartupWarning; }, 60000));
    EXPECT_EQ(vsc()->getLoginRequired(), c.loginAsked);
    if (!c.loginAsked) {
        EXPECT_EQ(state(), VSC::StartupWarning);
        EXPECT_EQ(loggedIn(), c.stillLoggedIn ? second : 1);
        return;
    }
    EXPECT_EQ(state(), VSC::Login);
    EXPECT_TRUE(shows<VelmorUiLoginWindow>());
    EXPECT_EQ(loggedIn(), 0);
    // The login window logs the user in, then tells the controller.
    ASSERT_EQ(users.login(1, text(c.defaultPin ? "4711" : "")), 0);
    send(new EvMoxUiLoginOk());
    ASSERT_TRUE(waitState(VSC::StartupWarning));
    EXPECT_FALSE(mainMenuStarted());
    tap("enter");
    ASSERT_TRUE(waitState(VSC::Running));
    EXPECT_TRUE(mainMenuStarted());
}

INSTANTIATE_TEST_SUITE_P(Users, LoginTest,
                         ::testing::Values(LoginCase{"OneUserWithoutPin", false, false, false, false},
                                           LoginCase{"OneUserWithPin", false, true, false, true},
                                           LoginCase{"SeveralUsers", true, false, false, true},
                                           LoginCase{"CurrentUserKept", true, false, true, false}),
                         testsupport::CaseName());

// ---- login recovery ------------------------------------------------------------------

struct RecoveryCase {
    const char* name;
    bool confirm;  // OK on the recovery window (else Esc)
    int usersAfter;
    int stateAfter;
};

void PrintTo(const RecoveryCase& c, std::ostream* os) {
    *os << c.name;
}

class RecoveryTest : public VelmorStartTest, public ::testing::WithParamInterface<RecoveryCase> {
protected:
    // The recovery jumper holds pin 66 high.
    sim::BoardOptions boardOptions() override {
        sim::BoardOptions o;
        o.productionStrap = true;
        return o;
    }
};

TEST_P(RecoveryTest, PinSixtySixOffersToDeleteTheUsers) {
    const RecoveryCase& c = GetParam();
    addUser("anna", "1234");
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(userCount(), 2);
    begin(VSC::ConfirmRecovery);
    EXPECT_EQ(vsc()->getStartupSubState(), VSC::LoginRecovery);
    EXPECT_EQ(vsc()->getLoginRecoverySubState(), VSC::ConfirmRecovery);
    EXPECT_TRUE(shows<VelmorUiLoginRecovery>());
    // The relays are tested only after the answer.
    const int strobes = board->relayStrobes();
    runFor(200);
    EXPECT_EQ(board->relayStrobes(), strobes);
    send(c.confirm ? static_cast<OMEvent*>(new EvMoxUiOkKey()) : new EvMoxUiBack());
    ASSERT_TRUE(waitState(c.stateAfter));
    EXPECT_GT(board->relayStrobes(), strobes);
    EXPECT_EQ(userCount(), c.usersAfter);
    EXPECT_EQ(vsc()->getLoginRecoverySubState(), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, RecoveryTest,
                         ::testing::Values(
                             // Esc keeps both users: one has a PIN, so the login is asked for.
                             RecoveryCase{"EscKeepsTheUsers", false, 2, VSC::Login},
                             // OK leaves the default user alone, logged in without a PIN.
                             RecoveryCase{"OkDeletesThem", true, 1, VSC::StartupWarning}),
                         testsupport::CaseName());

// ---- the failed-allocation handler ---------------------------------------------------

TEST(VelmorStartBanner, TheAllocationFailureBannerGoesToBothStreams) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    VSC::writeNewHandlerBanner();
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    const char* box[] = {"*       NEW ERROR HANDLER       *", "*                               *",
                         "*    FATAL ERROR NEW FAILED     *", "*                               *"};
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
}  // namespace velmorstart
