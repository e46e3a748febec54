// The larger family's start-up when a check fails: each failure ends on the
// system-stop screen with its error's text, in both logs, with the board
// safe and every key dead (the keypad and the TEST key off, the power key
// too); nothing after the failed check has run (no remote test server after a failed
// measurement initialisation, no power-down or fuse monitoring after a
// failed relay test, never the main menu).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "control/MoxShellTestController.h"
#include "measurement/FuseTest.h"
#include "storage/MoxFileSystemMounter.h"
#include "tests/flows/velmorstart/VelmorStartFixture.h"
#include "tests/support/CaseName.h"
#include "ui/windows/MoxUiLanguageWindow.h"
#include "ui/windows/MoxUiMessageWindow.h"

namespace velmorstart {
namespace {

class VelmorStopTest;

struct StopCase {
    const char* name;
    std::function<void(VelmorStopTest&)> fail;
    // The error the stop shows, or 0 for any in [low, high].
    int error;
    int low, high;
    bool languageFirst;  // the language is asked for before the stop
    bool serverStarted;  // the remote test server had been started
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class VelmorStopTest : public VelmorStartTest, public ::testing::WithParamInterface<StopCase> {
public:
    // Overwrites a database file of the instrument with bytes that are no database.
    void spoil(const std::string& targetPath) {
        std::ofstream f(target->root() + targetPath, std::ios::binary | std::ios::trunc);
        f << std::string(4096, 'x');
    }
    void fault(const std::vector<std::string>& words) {
        std::string answer;
        ASSERT_EQ(board->fault(words, &answer), 0) << answer;
    }
    void failDevice(const char* name) { ASSERT_EQ(board->failDevice(name, 1, WriteFailed), 0); }
    void mains(const std::string& scenario) { setAppliance(scenario); }
};

TEST_P(VelmorStopTest, AFailedCheckStopsOnItsErrorWithEveryKeyDead) {
    const StopCase& c = GetParam();
    c.fail(*this);
    ASSERT_FALSE(HasFatalFailure());
    testing::internal::CaptureStdout();
    vsc()->gen(new EvMoxUiStartupBegin());
    if (c.languageFirst) {
        ASSERT_TRUE(waitState(VSC::SelectLanguage));
        EXPECT_TRUE(shows<MoxUiLanguageWindow>());
        // German is picked, but the stop speaks the language in force and nothing is stored.
        tap("down");
        tap("enter");
    }
    ASSERT_TRUE(runUntil([&] { return state() == VSC::SystemStop || state() == VSC::StartupWarning; }, 60000));
    runFor(100);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(state(), VSC::SystemStop) << out;
    const int error = vsc()->getErrorNumber();
    if (c.error != 0)
        EXPECT_EQ(error, c.error) << out;
    else
        EXPECT_TRUE(error >= c.low && error <= c.high) << error << "\n" << out;
    EXPECT_NE(out.find("VelmorUiStartup_SystemErrorMessages\n"), std::string::npos) << out;
    EXPECT_NE(out.find("VelmorUiStartup_SystemStop\n"), std::string::npos) << out;

    // The stop screen with the error's text.
    EXPECT_TRUE(shows<MoxUiMessageWindow>());
    EXPECT_TRUE(onScreen(errorText(error))) << errorText(error);
    flushLog();
    bool logged = false;
    for (const std::string& row : systemLog())
        if (row.rfind(std::to_string(error) + "|", 0) == 0) logged = true;
    EXPECT_TRUE(logged) << "the stop in the system log";

    // Nothing after the failed check ran.
    EXPECT_EQ(MoxShellTestController::getInstance()->isStarted(), c.serverStarted);
    EXPECT_FALSE(MoxUiLinks::isStartupComplete());
    EXPECT_EQ(MoxPowerDownController::getInstance()->getActiveState(), MoxPowerDownController::Idle);
    EXPECT_FALSE(FuseTest::getInstance()->isWatching());
    EXPECT_EQ(board->fuseEnables(), fuseEnablesAtStart);
    EXPECT_FALSE(mainMenuStarted());
    EXPECT_TRUE(energisedNow().empty()) << board->describe();
    if (c.languageFirst) {
        EXPECT_NE(MoxConfiguration::getInstance().getLanguageSetting(), 2) << "not applied";
    }

    // The keypad and the TEST key are off: no key does anything there, the power key neither.
    EXPECT_FALSE(KeypadAccess::testKeyInterruptEnabled());
    EXPECT_FALSE(KeypadAccess::keypadInterruptEnabled());
    MoxUiWindow* stop = currentWindow();
    MoxPowerButtonController* power = MoxPowerButtonController::getInstance();
    for (const char* key : {"enter", "esc", "home", "f1", "test", "power"}) tap(key);
    runFor(500);
    EXPECT_EQ(state(), VSC::SystemStop);
    EXPECT_FALSE(mainMenuStarted());
    EXPECT_EQ(currentWindow(), stop) << "the stop screen stays";
    EXPECT_EQ(power->getPowerOffs(), 0);
    // The stop screen switched the battery off: taking the mains away ends it.
    EXPECT_FALSE(board->pin(MoxPowerDownController::kBatterySwitchPin));
}

const StopCase kStops[] = {
    // The settings cannot be read: the language first, then the load error.
    {"SettingsLoadFails", [](VelmorStopTest& t) { t.spoil(kConfigDb); }, 0, 102, 112, true, false},
    // A clock that does not answer (one that answers without a date it can
    // use is asked for one: StartupFlowTest).
    {"RtcReadFails", [](VelmorStopTest& t) { t.failDevice("Spi1Dev1"); }, 72, 0, 0, false, false},
    // A clock call that failed earlier in the run leaves the clock unusable.
    {"RtcFailedBefore",
     [](VelmorStopTest& t) {
         t.failDevice("Spi1Dev1");
         DateTimeRecord r;
         MoxRtc::getInstance().getDate(r);
     },
     116, 0, 0, false, false},
    {"CalibrationLoadFails", [](VelmorStopTest& t) { t.spoil("/config/mox_calibration.db"); }, 0, 102, 112, false,
     false},
    {"MeasurementInitialisationFails",
     [](VelmorStopTest& t) {
         for (const char* port : {"PortAIODevice", "PortBIODevice", "PortCIODevice"}) t.failDevice(port);
     },
     72, 0, 0, false, false},
    {"PolarityReversed", [](VelmorStopTest& t) { t.mains("mains_wiring = reversed\n"); }, 82, 0, 0, false, true},
    {"RelayStuck",
     [](VelmorStopTest& t) {
         t.fault({"relay", "9", "open"});
     },
     0, 40, 56, false, true},
};

INSTANTIATE_TEST_SUITE_P(Checks, VelmorStopTest, ::testing::ValuesIn(kStops), testsupport::CaseName());

// A settings file that cannot serve (nothing in it, random bytes, a folder
// in its place): without its passwords the file system cannot be mounted,
// and the stop screen names the file and what is wrong with it under the
// error, not only the failed mount that followed.
struct SettingsFileCase {
    const char* name;
    enum Kind { Empty, RandomBytes, Folder } kind;
    const char* said;
};

void PrintTo(const SettingsFileCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsFileStop : public VelmorStartTest, public ::testing::WithParamInterface<SettingsFileCase> {
protected:
    void TearDown() override {
        ::setenv("MOX_FS_ROOT_PASSWORD", "fs-secret-for-tests", 1);
        MoxFileSystemMounter::getInstance().reset();
        VelmorStartTest::TearDown();
    }
};

TEST_P(SettingsFileStop, TheStopScreenNamesTheSettingsFile) {
    namespace fs = std::filesystem;
    const SettingsFileCase& c = GetParam();
    const std::string conf = target->root() + "/instrument.conf";
    fs::remove(conf);
    switch (c.kind) {
        case SettingsFileCase::Empty:
            std::ofstream(conf).flush();
            break;
        case SettingsFileCase::RandomBytes:
            std::ofstream(conf, std::ios::binary) << std::string("\x8e\x01\xff\x13=\x7f\x00q", 8);
            break;
        case SettingsFileCase::Folder:
            fs::create_directory(conf);
            break;
    }
    // The file system's password was the settings file's; logged in afresh, as at a power-up.
    ::unsetenv("MOX_FS_ROOT_PASSWORD");
    MoxFileSystemMounter::getInstance().reset();
    vsc()->gen(new EvMoxUiStartupBegin());
    ASSERT_TRUE(waitState(VSC::SelectLanguage));
    tap("enter");
    ASSERT_TRUE(waitState(VSC::SystemStop));
    EXPECT_TRUE(shows<MoxUiMessageWindow>());
    EXPECT_TRUE(onScreen(errorText(vsc()->getErrorNumber())));
    EXPECT_TRUE(onScreen(conf + ": " + c.said)) << conf + ": " + c.said;
}

INSTANTIATE_TEST_SUITE_P(Damages, SettingsFileStop,
                         ::testing::Values(SettingsFileCase{"Empty", SettingsFileCase::Empty, "empty (0 bytes)"},
                                           SettingsFileCase{"RandomBytes", SettingsFileCase::RandomBytes, "damaged: "},
                                           SettingsFileCase{"Folder", SettingsFileCase::Folder,
                                                            "cannot be read (not a file)"}),
                         testsupport::CaseName());

}  // namespace
}  // namespace velmorstart
