// What the instrument shows when remote-test mode ends, on both families,
// read from the screen: the window the mode's power-down window covered
// comes back and a key leaves it, whatever the family's start-up or main
// menu was doing (the start-up's warning, the larger family's login and
// login recovery, a start-up stop, the smaller family's home screen on its
// set-up page, a main menu stopped on a mains failure), whichever way the mode ends (another word, screendump,
// mancal, Esc between requests). An Esc pressed while a remote test runs
// (key input off) is dropped, not acted on once the test is over.
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "app/MoxPowerButtonController.h"
#include "app/MoxPowerDownController.h"
#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxUiLinks.h"
#include "drivers/Board.h"
#include "flows/tesska/TesskaMainMenuController.h"
#include "flows/tesska/TesskaStartupController.h"
#include "flows/velmor/VelmorMainMenuController.h"
#include "flows/velmor/VelmorStartupController.h"
#include "measurement/BondTest.h"
#include "measurement/CleanUp.h"
#include "measurement/MoxTestBase.h"
#include "platform/gui/PegLock.h"
#include "screens/VelmorUiLoginRecovery.h"
#include "screens/VelmorUiLoginWindow.h"
#include "screens/VelmorUiSetDateTimeWindow.h"
#include "storage/MoxUserManager.h"
#include "tests/control/shelltest/ShellTestFixture.h"
#include "tests/support/CaseName.h"
#include "ui/screen/MoxUiNotebook.h"
#include "ui/windows/MoxUiLanguageWindow.h"
#include "ui/windows/MoxUiManCalOptionsWindow.h"
#include "ui/windows/MoxUiMessageWindow.h"
#include "ui/windows/MoxWindowStartupWarning.h"
#include "ui/windows/TesskaUiPowerDownWindow.h"
#include "ui/windows/TesskaUiSelfTestWindow.h"

namespace shelltest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace remotemodescreenstest {
namespace {

using controltest::utf8;

constexpr const char* kSafeToRemovePower = "It is now safe to remove power.";

// How remote-test mode ends.
enum class WayOut { Word, ScreenDump, ManCal, Esc };

class RemoteModeScreens : public ShellTestServerTest {
protected:
    void TearDown() override {
        MoxUserManager::resetInstance();
        ShellTestServerTest::TearDown();
        ::unsetenv("MOX_PIN_SALT");
    }

    bool larger() const { return MoxIdentification::getInstance().getFamily() == 3; }
    OMReactive* startup() const {
        return larger() ? static_cast<OMReactive*>(VelmorStartupController::getInstance())
                        : static_cast<OMReactive*>(TesskaStartupController::getInstance());
    }
    int startupState() const { return static_cast<MoxController*>(startup())->getActiveState(); }

    // The family's real start-up, main menu and power button, linked as the
    // composition links them; the start-up starts the remote test server.
    void linkFamily(const char* model) {
        useModel(model);
        MoxShellTestController::resetInstance();
        MoxUiLinks::setStartupComplete(false);
        MoxConfiguration& config = MoxConfiguration::getInstance();
        ASSERT_EQ(config.load(), 0);
        int english = 1, languageRow = 1, dateRow = 2;
        ASSERT_EQ(config.setLanguageSetting(english), 0);
        ASSERT_EQ(config.save(languageRow), 0);
        config.setDateTimeSet(1);
        ASSERT_EQ(config.save(dateRow), 0);
        TesskaStartupController::getInstance()->setItsMoxUiScreen(screen);
        VelmorStartupController::getInstance()->setItsMoxUiScreen(screen);
        TesskaMainMenuController::getInstance()->setItsMoxUiScreen(screen);
        VelmorMainMenuController::getInstance()->setItsMoxUiScreen(screen);
        MoxPowerButtonController::getInstance()->setItsMoxUiScreen(screen);
        MoxControllerRegistry::set(MoxControllerId::TesskaStartup, TesskaStartupController::getInstance());
        MoxControllerRegistry::set(MoxControllerId::VelmorStartup, VelmorStartupController::getInstance());
        MoxControllerRegistry::set(MoxControllerId::TesskaMainMenu, TesskaMainMenuController::getInstance());
        MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, VelmorMainMenuController::getInstance());
        MoxControllerRegistry::set(MoxControllerId::PowerButton, MoxPowerButtonController::getInstance());
        MoxPowerDownController::getInstance()->setItsMoxUiScreen(screen);
        MoxControllerRegistry::set(MoxControllerId::PowerDown, MoxPowerDownController::getInstance());
        // As the dispatcher leaves it: the main menu takes the global keys.
        screen->setController(larger() ? static_cast<OMReactive*>(VelmorMainMenuController::getInstance())
                                       : static_cast<OMReactive*>(TesskaMainMenuController::getInstance()));
    }
    // Starts the family's start-up and runs until it stands in `state` with
    // the server serving.
    void startUntil(int state) {
        server()->setItsMoxUiScreen(screen);
        startup()->gen(new EvMoxUiStartupBegin());
        ASSERT_TRUE(
            runUntil([&] { return startupState() == state && server()->isServing() && serverWaiting(); }, 60000))
            << "start-up in " << startupState();
        runFor(100);
    }

    // A remote test that enters the mode: its power-down window over whatever was shown.
    void enterRemoteMode() {
        EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "MAINS_V"}), 230.0));
        ASSERT_TRUE(server()->isRemoteTestMode());
        EXPECT_TRUE(powerDownWindowShown());
        EXPECT_TRUE(onScreen(kSafeToRemovePower));
    }
    // A remote test at a system stop: the mode is on, the stop screen stays
    // with its text (nothing says it is safe to remove power).
    void enterRemoteModeAtAStop(const std::string& stopText) {
        EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "MAINS_V"}), 230.0));
        ASSERT_TRUE(server()->isRemoteTestMode());
        EXPECT_FALSE(powerDownWindowShown());
        EXPECT_TRUE(onScreen(stopText)) << testing::PrintToString(screenTexts());
        EXPECT_FALSE(onScreen(kSafeToRemovePower));
    }
    // mancal answers OK once the calibration options are open; where the main
    // menu cannot open them (during the start-up) it says why: `manCalReply`
    // is the reply's start then.
    void leaveRemoteMode(WayOut way, const std::string& manCalReply = "OK\n") {
        switch (way) {
            case WayOut::Word:
                EXPECT_EQ(remote({"hello"}), "OK\n");
                break;
            case WayOut::ScreenDump:
                EXPECT_EQ(remote({"screendump"}), "OK\n");
                break;
            case WayOut::ManCal: {
                const std::string reply = remote({"mancal"});
                EXPECT_EQ(reply.rfind(manCalReply, 0), 0u) << reply;
                break;
            }
            case WayOut::Esc:
                tap("esc");
                break;
        }
        ASSERT_TRUE(runUntil([] { return !server()->isRemoteTestMode(); }, 10000));
        ASSERT_TRUE(runUntil([this] { return !powerDownWindowShown(); }, 5000)) << "still on the power-down window";
        runFor(200);
    }

    // Through the start-up to the home page.
    void toHomeOf(const char* model) {
        linkFamily(model);
        ASSERT_FALSE(HasFatalFailure());
        startUntil(larger() ? int{VelmorStartupController::StartupWarning}
                            : int{TesskaStartupController::StartupWarning});
        tap("enter");
        ASSERT_TRUE(runUntil([this] { return tab() == "Home"; }, 10000)) << tab();
        runFor(200);
        waitHomeTakesKeys();
    }

    // Runs until `done` (at most `maxMs`); meanwhile watches what the screen
    // says against what the board has energised. A screen that says it is
    // safe to remove power while something has been energised for longer
    // than the power-down window takes to look again is counted in
    // `safeOverLive`; `liveSeen` counts the looks that found something on.
    struct Watch {
        int liveSeen = 0;
        int safeOverLive = 0;
        std::string firstSafeOverLive;
    };
    bool watchUntil(const std::function<bool()>& done, int maxMs, Watch& w) {
        constexpr int kLookMs = TesskaUiPowerDownWindow::kCheckTicks * 50 + 100;
        int liveForMs = 0;
        return runUntil(
            [&] {
                const std::vector<std::string> on = energisedNow();
                liveForMs = on.empty() ? 0 : liveForMs + 5;
                if (!on.empty()) ++w.liveSeen;
                if (liveForMs > kLookMs && onScreen(kSafeToRemovePower) && w.safeOverLive++ == 0)
                    w.firstSafeOverLive = testing::PrintToString(on);
                return done();
            },
            maxMs);
    }
    // Waits until the peer program has said `what`.
    void waitForPeer(const std::string& what) {
        ASSERT_TRUE(runUntil([&] { return target->server().programOutput().find(what) != std::string::npos; }, 60000))
            << target->server().programOutput();
    }

    // The power-down window, whatever its lines say and whoever's it is.
    bool powerDownWindowUp() {
        MoxUiScreen::Lock guard(*screen);
        return dynamic_cast<TesskaUiPowerDownWindow*>(screen->getWindow(0)) != nullptr;
    }
    template <typename W>
    W* shown() {
        return dynamic_cast<W*>(currentWindow());
    }
    std::string tab() {
        PegLockGuard lock;
        MoxUiNotebook* book = screen->getNotebook();
        return book == nullptr ? "" : utf8(book->GetTabText(book->GetCurrentPage()));
    }
};

// ---- the start-up's own windows ---------------------------------------------------------------

struct StartupCase {
    const char* name;
    const char* model;
    WayOut way;
};

void PrintTo(const StartupCase& c, std::ostream* os) {
    *os << c.name;
}

class AtTheStartupWarning : public RemoteModeScreens, public ::testing::WithParamInterface<StartupCase> {};

// The warning comes back and Enter on it opens the home page.
TEST_P(AtTheStartupWarning, TheWarningComesBackAndItsOkOpensTheHomePage) {
    const StartupCase& c = GetParam();
    linkFamily(c.model);
    ASSERT_FALSE(HasFatalFailure());
    const int warning =
        larger() ? int{VelmorStartupController::StartupWarning} : int{TesskaStartupController::StartupWarning};
    startUntil(warning);
    ASSERT_NE(shown<MoxWindowStartupWarning>(), nullptr);
    // The smaller family's start-up completes on the warning's OK: until
    // then nothing watches the mains and the battery supply is off, so that
    // unplugged the instrument goes off. The larger's has completed before
    // its login and warning: the mains is watched, the battery supply on.
    const bool watched = larger();
    EXPECT_EQ(board->pin(IOD::BATTERY_SWITCH), watched);
    enterRemoteMode();
    // The main menu is not open yet: no calibration, and the reply says why.
    leaveRemoteMode(c.way, "FAIL - 138 - Not available - the instrument is starting");
    ASSERT_NE(shown<MoxWindowStartupWarning>(), nullptr) << testing::PrintToString(screenTexts());
    EXPECT_EQ(currentWindow()->getController(), startup());
    EXPECT_EQ(startupState(), warning);
    EXPECT_FALSE(onScreen(kSafeToRemovePower));
    // After the mode it is as it was.
    EXPECT_EQ(board->pin(IOD::BATTERY_SWITCH), watched) << "the battery supply not as before the mode";
    // Once only: the mode's end draws it once, the start-up is not moved on.
    tap("enter");
    if (larger()) {
        VelmorMainMenuController* menu = VelmorMainMenuController::getInstance();
        ASSERT_TRUE(runUntil([menu] { return menu->getCurrentState() == VelmorMainMenuController::MainMenu; }, 10000));
        EXPECT_EQ(startupState(), VelmorStartupController::Running);
    } else {
        TesskaMainMenuController* menu = TesskaMainMenuController::getInstance();
        ASSERT_TRUE(runUntil([menu] { return menu->getCurrentState() == TesskaMainMenuController::MainMenu; }, 10000));
        EXPECT_EQ(startupState(), TesskaStartupController::Done);
    }
    runFor(500);
    EXPECT_EQ(tab(), "Home");
    EXPECT_EQ(screen->getCurrentIndex(), 0);
    // The mains watched from here on: the battery supply on, and on again after a mode.
    MoxPowerDownController* powerDown = MoxPowerDownController::getInstance();
    ASSERT_TRUE(runUntil([powerDown] { return powerDown->isWatchingMains(); }, 5000));
    EXPECT_TRUE(board->pin(IOD::BATTERY_SWITCH));
    // From now on the main menu gets the screen back (mancal: its calibration options).
    enterRemoteMode();
    leaveRemoteMode(c.way);
    EXPECT_TRUE(board->pin(IOD::BATTERY_SWITCH)) << "the battery supply not back on after the mode";
    if (c.way == WayOut::ManCal)
        EXPECT_TRUE(runUntil([this] { return shown<MoxUiManCalOptionsWindow>() != nullptr; }, 5000));
    else
        EXPECT_EQ(tab(), "Home");
}

INSTANTIATE_TEST_SUITE_P(Ways, AtTheStartupWarning,
                         ::testing::Values(StartupCase{"SmallerAnotherWord", "Dorvan", WayOut::Word},
                                           StartupCase{"SmallerScreendump", "Dorvan", WayOut::ScreenDump},
                                           StartupCase{"SmallerMancal", "Dorvan", WayOut::ManCal},
                                           StartupCase{"SmallerEsc", "Dorvan", WayOut::Esc},
                                           StartupCase{"LargerAnotherWord", "Ambrel", WayOut::Word},
                                           StartupCase{"LargerScreendump", "Ambrel", WayOut::ScreenDump},
                                           StartupCase{"LargerMancal", "Ambrel", WayOut::ManCal},
                                           StartupCase{"LargerEsc", "Ambrel", WayOut::Esc}),
                         testsupport::CaseName());

// The larger family's login: it comes back and logs the user in.
TEST_F(RemoteModeScreens, TheLoginComesBackAndLogsTheUserIn) {
    // PINs are kept as salted digests; the salt is the instrument's setting.
    ::setenv("MOX_PIN_SALT", "remote-mode-salt", 1);
    linkFamily("Ambrel");
    ASSERT_FALSE(HasFatalFailure());
    MoxUserManager& users = MoxUserManager::getInstance();
    UserRecord me;
    ASSERT_EQ(users.getCurrentUser(me), 0);
    ASSERT_EQ(users.changePin(me, MoxString("4711"), true), 0);
    ASSERT_EQ(users.logout(), 0);
    startUntil(VelmorStartupController::Login);
    ASSERT_NE(shown<VelmorUiLoginWindow>(), nullptr);
    enterRemoteMode();
    leaveRemoteMode(WayOut::Word);
    ASSERT_NE(shown<VelmorUiLoginWindow>(), nullptr) << testing::PrintToString(screenTexts());
    EXPECT_EQ(currentWindow()->getController(), startup());
    // The PIN typed there logs the user in: on to the warning.
    for (const char* key : {"4", "7", "1", "1", "f5"}) tap(key);
    ASSERT_TRUE(runUntil([this] { return startupState() == VelmorStartupController::StartupWarning; }, 10000))
        << testing::PrintToString(screenTexts());
    EXPECT_NE(shown<MoxWindowStartupWarning>(), nullptr);
}

class AtTheLoginRecovery : public RemoteModeScreens {
protected:
    // The recovery jumper holds pin 66 high.
    sim::BoardOptions boardOptions() override {
        sim::BoardOptions o;
        o.productionStrap = true;
        return o;
    }
};

// The login recovery comes back, the battery supply still off; Esc on it
// keeps the users and start-up goes on.
TEST_F(AtTheLoginRecovery, TheRecoveryComesBackAndEscGoesOn) {
    linkFamily("Ambrel");
    ASSERT_FALSE(HasFatalFailure());
    startUntil(VelmorStartupController::ConfirmRecovery);
    ASSERT_NE(shown<VelmorUiLoginRecovery>(), nullptr);
    // Before the relay checks nothing watches the mains: the battery supply
    // is off, before the mode and after it.
    EXPECT_FALSE(board->pin(IOD::BATTERY_SWITCH));
    enterRemoteMode();
    leaveRemoteMode(WayOut::Word);
    ASSERT_NE(shown<VelmorUiLoginRecovery>(), nullptr) << testing::PrintToString(screenTexts());
    EXPECT_EQ(startupState(), VelmorStartupController::ConfirmRecovery);
    EXPECT_FALSE(board->pin(IOD::BATTERY_SWITCH)) << "the battery supply switched on during start-up";
    tap("esc");
    ASSERT_TRUE(runUntil([this] { return startupState() == VelmorStartupController::StartupWarning; }, 30000))
        << startupState();
    EXPECT_NE(shown<MoxWindowStartupWarning>(), nullptr);
}

// The power key while start-up still runs: the power-down window says it is
// safe to remove power, the battery supply stays off (nothing watches the
// mains yet), and Esc brings the start-up's window back: the larger
// family's login recovery, the smaller's start-up warning, each still
// answering its keys. (The power key did nothing visible there, and start-up
// went on as if it had not been pressed.)
TEST_F(AtTheLoginRecovery, ThePowerKeyShowsThePowerDownWindowAndEscBringsTheRecoveryBack) {
    linkFamily("Ambrel");
    ASSERT_FALSE(HasFatalFailure());
    startUntil(VelmorStartupController::ConfirmRecovery);
    ASSERT_NE(shown<VelmorUiLoginRecovery>(), nullptr);
    ASSERT_FALSE(MoxUiLinks::isStartupComplete());
    tap("power");
    ASSERT_TRUE(runUntil([&] { return powerDownWindowUp() && onScreen(kSafeToRemovePower); }, 5000))
        << testing::PrintToString(screenTexts());
    runFor(1000);
    EXPECT_TRUE(powerDownWindowUp()) << "the start-up drew over the power-down window";
    EXPECT_FALSE(board->pin(IOD::BATTERY_SWITCH));
    tap("esc");
    ASSERT_TRUE(runUntil([this] { return shown<VelmorUiLoginRecovery>() != nullptr; }, 5000))
        << testing::PrintToString(screenTexts());
    EXPECT_EQ(startupState(), VelmorStartupController::ConfirmRecovery);
    EXPECT_FALSE(board->pin(IOD::BATTERY_SWITCH)) << "the battery supply switched on before the mains is watched";
    tap("esc");
    ASSERT_TRUE(runUntil([this] { return startupState() == VelmorStartupController::StartupWarning; }, 30000))
        << startupState();
    EXPECT_NE(shown<MoxWindowStartupWarning>(), nullptr);
}

// The smaller family's self tests under way: the power key shows the
// power-down window, the checks go on behind it and the start-up warning
// they end on is not drawn over it; Esc brings the warning, and its OK the
// home page. (The warning and the language window drop the power key.)
TEST_F(RemoteModeScreens, ThePowerKeyDuringTheSmallerFamilysSelfTestsKeepsItsWindowUntilEsc) {
    linkFamily("Dorvan");
    ASSERT_FALSE(HasFatalFailure());
    server()->setItsMoxUiScreen(screen);
    startup()->gen(new EvMoxUiStartupBegin());
    std::string seen;
    ASSERT_TRUE(runUntil(
        [&] {
            seen += std::to_string(startupState()) + (shown<TesskaUiSelfTestWindow>() != nullptr ? "s " : " ");
            return startupState() >= TesskaStartupController::LoadCalibration &&
                   startupState() <= TesskaStartupController::RelayTest && shown<TesskaUiSelfTestWindow>() != nullptr;
        },
        60000))
        << seen;
    ASSERT_FALSE(MoxUiLinks::isStartupComplete());
    tap("power");
    ASSERT_TRUE(runUntil([&] { return powerDownWindowUp(); }, 5000)) << testing::PrintToString(screenTexts());
    ASSERT_TRUE(runUntil([&] { return startupState() == TesskaStartupController::StartupWarning; }, 60000))
        << startupState();
    runFor(1000);
    EXPECT_TRUE(powerDownWindowUp()) << "the start-up drew its warning over the power-down window";
    EXPECT_TRUE(onScreen(kSafeToRemovePower)) << testing::PrintToString(screenTexts());
    EXPECT_FALSE(board->pin(IOD::BATTERY_SWITCH));
    tap("esc");
    ASSERT_TRUE(runUntil([this] { return shown<MoxWindowStartupWarning>() != nullptr; }, 5000))
        << testing::PrintToString(screenTexts());
    EXPECT_FALSE(board->pin(IOD::BATTERY_SWITCH)) << "the battery supply switched on before the mains is watched";
    tap("enter");
    ASSERT_TRUE(runUntil([this] { return tab() == "Home"; }, 10000)) << tab();
    MoxPowerDownController* powerDown = MoxPowerDownController::getInstance();
    ASSERT_TRUE(runUntil([powerDown] { return powerDown->isWatchingMains(); }, 5000));
    EXPECT_TRUE(board->pin(IOD::BATTERY_SWITCH));
}

// The power key before the start-up's first window is up (the language or
// the date to set, the smaller family's self tests): that window is not drawn
// over the power-down window, and Esc brings it, answering its keys, with
// the battery supply still off. (It was drawn over the power-down window,
// and the larger family's windows after it were not: the language window
// stayed on with every key dead.)
struct FirstWindowCase {
    const char* name;
    const char* model;
    bool languageUnset;
    bool dateUnset;
};

void PrintTo(const FirstWindowCase& c, std::ostream* os) {
    *os << c.name;
}

class PowerKeyBeforeTheFirstWindow : public RemoteModeScreens, public ::testing::WithParamInterface<FirstWindowCase> {};

TEST_P(PowerKeyBeforeTheFirstWindow, ItWaitsForEscAndAnswersItsKeys) {
    const FirstWindowCase& c = GetParam();
    linkFamily(c.model);
    ASSERT_FALSE(HasFatalFailure());
    MoxConfiguration& config = MoxConfiguration::getInstance();
    if (c.languageUnset) {
        int none = 0, languageRow = 1;
        config.setLanguageSetting(none);
        ASSERT_EQ(config.save(languageRow), 0);
    }
    if (c.dateUnset) {
        int dateRow = 2;
        config.setDateTimeSet(0);
        ASSERT_EQ(config.save(dateRow), 0);
    }
    tap("power");
    ASSERT_TRUE(runUntil([&] { return powerDownWindowUp(); }, 5000)) << testing::PrintToString(screenTexts());
    server()->setItsMoxUiScreen(screen);
    startup()->gen(new EvMoxUiStartupBegin());
    auto waiting = [&] {
        const int state = startupState();
        if (c.languageUnset)
            return state == (larger() ? int{VelmorStartupController::SelectLanguage}
                                      : int{TesskaStartupController::SelectLanguage});
        if (c.dateUnset) return state == int{VelmorStartupController::CheckDateTime};
        return state == int{TesskaStartupController::StartupWarning};
    };
    ASSERT_TRUE(runUntil(waiting, 60000)) << startupState();
    runFor(1000);
    EXPECT_TRUE(powerDownWindowUp()) << "the start-up drew over the power-down window: "
                                     << testing::PrintToString(screenTexts());
    tap("esc");
    if (c.languageUnset) {
        ASSERT_TRUE(runUntil([this] { return shown<MoxUiLanguageWindow>() != nullptr; }, 5000))
            << testing::PrintToString(screenTexts());
        tap("enter");
    } else if (c.dateUnset) {
        ASSERT_TRUE(runUntil([this] { return shown<VelmorUiSetDateTimeWindow>() != nullptr; }, 5000))
            << testing::PrintToString(screenTexts());
        EXPECT_FALSE(board->pin(IOD::BATTERY_SWITCH)) << "the battery supply switched on before the mains is watched";
        return;
    }
    ASSERT_TRUE(runUntil([this] { return shown<MoxWindowStartupWarning>() != nullptr; }, 60000))
        << startupState() << " " << testing::PrintToString(screenTexts());
    EXPECT_FALSE(board->pin(IOD::BATTERY_SWITCH)) << "the battery supply switched on before the mains is watched";
    tap("enter");
    ASSERT_TRUE(runUntil([this] { return tab() == "Home"; }, 10000)) << tab();
}

INSTANTIATE_TEST_SUITE_P(Windows, PowerKeyBeforeTheFirstWindow,
                         ::testing::Values(FirstWindowCase{"SmallerLanguage", "Dorvan", true, false},
                                           FirstWindowCase{"SmallerSelfTests", "Dorvan", false, false},
                                           FirstWindowCase{"LargerLanguage", "Ambrel", true, false},
                                           FirstWindowCase{"LargerDate", "Ambrel", false, true}),
                         testsupport::CaseName());

// A start-up that stopped (the supply's polarity reversed, after the server
// started): its stop screen stays with the error's text through the mode and
// after it, every key still dead.
class AtAStartupStop : public RemoteModeScreens, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(AtAStartupStop, TheStopScreenStays) {
    const StartupCase& c = GetParam();
    linkFamily(c.model);
    ASSERT_FALSE(HasFatalFailure());
    setAppliance("mains_wiring = reversed\n");
    startUntil(larger() ? int{VelmorStartupController::SystemStop} : int{TesskaStartupController::SystemStop});
    const std::string stopText = utf8(lookupUiText(getErrorTextId(82)));
    ASSERT_TRUE(onScreen(stopText)) << testing::PrintToString(screenTexts());
    enterRemoteModeAtAStop(stopText);
    // A test refused at the stop leaves it as it is too.
    EXPECT_EQ(remote({"test", "-SELECT", "BOND", "-CURRENT", "25"}).rfind("FAIL - 82", 0), 0u);
    EXPECT_TRUE(onScreen(stopText)) << testing::PrintToString(screenTexts());
    leaveRemoteMode(c.way);
    EXPECT_NE(shown<MoxUiMessageWindow>(), nullptr);
    EXPECT_TRUE(onScreen(stopText)) << testing::PrintToString(screenTexts());
    EXPECT_FALSE(KeypadAccess::keypadInterruptEnabled());
    EXPECT_FALSE(board->pin(IOD::BATTERY_SWITCH)) << "the battery supply stays off at the stop";
    EXPECT_TRUE(energisedNow().empty());
}

INSTANTIATE_TEST_SUITE_P(Families, AtAStartupStop,
                         ::testing::Values(StartupCase{"Smaller", "Dorvan", WayOut::Word},
                                           StartupCase{"Larger", "Ambrel", WayOut::Word}),
                         testsupport::CaseName());

// ---- the home screen ------------------------------------------------------------------------

struct FamilyCase {
    const char* name;
    const char* model;
};

void PrintTo(const FamilyCase& c, std::ostream* os) {
    *os << c.name;
}

class OnTheHomeScreen : public RemoteModeScreens, public ::testing::WithParamInterface<FamilyCase> {
protected:
    void toHome() { toHomeOf(GetParam().model); }
};

// The set-up page was last in use: after the mode the home screen comes back
// on its home page (the smaller family came back on the set-up page).
TEST_P(OnTheHomeScreen, TheHomePageComesBackAfterTheSetupPage) {
    toHome();
    ASSERT_FALSE(HasFatalFailure());
    if (!larger()) {
        // A set-up option opened and left: the home pages are built on the set-up page then.
        tap("right");
        runFor(200);
        tap("down");
        tap("down");
        tap("enter");
        runFor(500);
        ASSERT_EQ(TesskaMainMenuController::getInstance()->getActiveState(), TesskaMainMenuController::SetupOption);
        tap("esc");
        ASSERT_TRUE(runUntil([this] { return tab() == "Setup"; }, 5000)) << tab();
        // Home, then the set-up page again.
        tap("home");
        ASSERT_TRUE(runUntil([this] { return tab() == "Home"; }, 5000)) << tab();
    }
    tap("right");
    ASSERT_TRUE(runUntil([this] { return screen->getCurrentIndex() == 1; }, 5000));
    enterRemoteMode();
    leaveRemoteMode(WayOut::Word);
    EXPECT_EQ(tab(), "Home");
    EXPECT_EQ(screen->getCurrentIndex(), 0);
}

// An Esc pressed while a remote test runs is dropped: the mode stays after
// the test, and the next Esc, between requests, ends it.
TEST_P(OnTheHomeScreen, AnEscDuringARemoteTestIsDropped) {
    toHome();
    ASSERT_FALSE(HasFatalFailure());
    useAppliance("kettle");
    const std::string peer = startPeer({"test", "-SELECT", "BOND", "-CURRENT", "25", "-TIME", "8"});
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == BondTest::getInstance(); }, 10000));
    runFor(3000);
    EXPECT_FALSE(KeypadAccess::keysEnabled()) << "key input is off while the test runs";
    tap("esc");
    ASSERT_TRUE(runUntil([this, &peer] { return peerStatus(peer) >= 0; }, 60000));
    EXPECT_TRUE(nearValue(collect(peer).reply, 0.07, 0.02));
    runFor(2000);
    EXPECT_TRUE(server()->isRemoteTestMode()) << "the Esc of the test ended the mode afterwards";
    EXPECT_TRUE(powerDownWindowShown());
    EXPECT_TRUE(onScreen(kSafeToRemovePower));
    // Between requests Esc is the user's: the home page comes back.
    leaveRemoteMode(WayOut::Esc);
    EXPECT_EQ(tab(), "Home");
}

// The main menu stopped on a mains failure: the stop screen stays through
// the mode and after it, not the home page nor the power-down window.
TEST_P(OnTheHomeScreen, AStopOfTheMainMenuStays) {
    toHome();
    ASSERT_FALSE(HasFatalFailure());
    OMReactive* menu = larger() ? static_cast<OMReactive*>(VelmorMainMenuController::getInstance())
                                : static_cast<OMReactive*>(TesskaMainMenuController::getInstance());
    menu->gen(new EvMoxMainsError(82));
    const std::string stopText = utf8(lookupUiText(getErrorTextId(82)));
    ASSERT_TRUE(runUntil([&] { return onScreen(stopText); }, 5000)) << testing::PrintToString(screenTexts());
    enterRemoteModeAtAStop(stopText);
    leaveRemoteMode(WayOut::Word);
    EXPECT_NE(shown<MoxUiMessageWindow>(), nullptr);
    EXPECT_TRUE(onScreen(stopText)) << testing::PrintToString(screenTexts());
    EXPECT_FALSE(board->pin(IOD::BATTERY_SWITCH)) << "the battery supply stays off at the stop";
    EXPECT_TRUE(energisedNow().empty());
}

// Outputs that may be live are never reported safe. The safe state cannot
// be confirmed (port A refuses every write, so neither the power switch nor
// the relays can be switched off): the power-down window says the error and
// that the outputs may still be live; every start is refused; the mode's end
// leaves that window up (not the home page) until the safe state is
// confirmed, and then the home page comes back.
TEST_P(OnTheHomeScreen, AnUnconfirmedSafeStateIsSaidAndKeepsTheHomePageAwayUntilConfirmed) {
    toHome();
    ASSERT_FALSE(HasFatalFailure());
    enterRemoteMode();
    ASSERT_EQ(board->failDevice("PortAIODevice", 100000000, 1), 0);
    struct Mend {
        sim::Board& b;
        ~Mend() { b.failDevice("PortAIODevice", 0, 1); }
    } mend{*board};
    EXPECT_NE(CleanUp::getInstance()->makeSafe(), 0);
    const std::string error = utf8(lookupUiText(getErrorTextId(43)));
    ASSERT_TRUE(runUntil([&] { return onScreen(error); }, 2000)) << testing::PrintToString(screenTexts());
    EXPECT_TRUE(onScreen("The outputs may still be live."));
    EXPECT_FALSE(onScreen(kSafeToRemovePower));
    useAppliance("kettle");
    EXPECT_EQ(remote({"test", "-SELECT", "BOND", "-CURRENT", "25"}).rfind("FAIL - 43", 0), 0u);
    // The mode ends: the window stays and says so.
    EXPECT_EQ(remote({"hello"}), "OK\n");
    ASSERT_TRUE(runUntil([] { return !server()->isRemoteTestMode(); }, 10000));
    runFor(2000);
    EXPECT_TRUE(powerDownWindowUp());
    EXPECT_TRUE(onScreen(error)) << testing::PrintToString(screenTexts());
    EXPECT_NE(tab(), "Home");
    tap("esc");
    runFor(500);
    EXPECT_TRUE(powerDownWindowUp()) << "Esc left the warning for the home page";
    // The port answers again: the keeper confirms the safe state and the home page comes back.
    board->failDevice("PortAIODevice", 0, 1);
    ASSERT_TRUE(runUntil([this] { return !powerDownWindowUp(); }, 5000)) << testing::PrintToString(screenTexts());
    ASSERT_TRUE(runUntil([this] { return tab() == "Home"; }, 5000)) << tab();
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
}

// The power key while the safe state cannot be confirmed: its window says
// the error and that the outputs may be live, and Esc does not switch the
// instrument on until the safe state is confirmed.
TEST_P(OnTheHomeScreen, ThePowerKeyOverAnUnconfirmedSafeStateSaysItAndStaysOff) {
    toHome();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(board->failDevice("PortAIODevice", 100000000, 1), 0);
    struct Mend {
        sim::Board& b;
        ~Mend() { b.failDevice("PortAIODevice", 0, 1); }
    } mend{*board};
    EXPECT_NE(CleanUp::getInstance()->makeSafe(), 0);
    tap("power");
    const std::string error = utf8(lookupUiText(getErrorTextId(43)));
    ASSERT_TRUE(runUntil([&] { return powerDownWindowUp() && onScreen(error); }, 5000))
        << testing::PrintToString(screenTexts());
    EXPECT_TRUE(onScreen("The outputs may still be live."));
    EXPECT_FALSE(onScreen(kSafeToRemovePower));
    tap("esc");
    runFor(500);
    EXPECT_TRUE(powerDownWindowUp()) << "switched on over outputs that may be live";
    EXPECT_EQ(MoxPowerButtonController::getInstance()->getPowerOns(), 0);
    board->failDevice("PortAIODevice", 0, 1);
    ASSERT_TRUE(runUntil([&] { return onScreen(kSafeToRemovePower); }, 5000)) << testing::PrintToString(screenTexts());
    tap("esc");
    ASSERT_TRUE(runUntil([this] { return !powerDownWindowUp(); }, 5000));
    EXPECT_EQ(MoxPowerButtonController::getInstance()->getPowerOns(), 1);
}

// ---- what the power-down window says follows the board ------------------------------------------

// The shell switches an output on under the power-down window and off again:
// while it is on, the window says that the outputs may be live (no error:
// nothing failed), and "safe to remove power" comes back once the board
// reads every output off again.
TEST_P(OnTheHomeScreen, ThePowerDownWindowFollowsWhatTheShellSwitchesOnUnderIt) {
    toHome();
    ASSERT_FALSE(HasFatalFailure());
    tap("power");
    ASSERT_TRUE(runUntil([&] { return powerDownWindowUp() && onScreen(kSafeToRemovePower); }, 5000))
        << testing::PrintToString(screenTexts());
    ASSERT_GT(target->spawn("shell", "drivers_peer", {"board", "relayfor", "13", "3000"}), 0);
    waitForPeer("peer holds relay 13 = 0");
    Watch w;
    ASSERT_TRUE(watchUntil([&] { return onScreen("The outputs may still be live."); }, 1000, w))
        << testing::PrintToString(screenTexts());
    EXPECT_TRUE(onScreen("Do not touch the test sockets."));
    EXPECT_FALSE(onScreen(kSafeToRemovePower));
    EXPECT_FALSE(onScreen(utf8(lookupUiText(getErrorTextId(43))))) << "no fault: the shell switched it on";
    EXPECT_TRUE(watchUntil([&] { return energisedNow().empty() && onScreen(kSafeToRemovePower); }, 10000, w))
        << testing::PrintToString(screenTexts());
    EXPECT_EQ(w.safeOverLive, 0) << w.firstSafeOverLive;
    EXPECT_GT(w.liveSeen, 0);
}

// A remote load test puts the mains on the socket under the mode's window:
// the window says the outputs may be live while it does, never that it is
// safe to remove power, and says it is safe again once the test is over.
TEST_P(OnTheHomeScreen, ARemoteLoadTestsLiveSocketIsNeverSaidSafe) {
    toHome();
    ASSERT_FALSE(HasFatalFailure());
    useAppliance("kettle");
    enterRemoteMode();
    const std::string peer = startPeer({"test", "-SELECT", "VA", "-SKT", "230", "-CLASS", "1"});
    Watch w;
    bool warned = false;
    ASSERT_TRUE(watchUntil(
        [&] {
            warned = warned || onScreen("The outputs may still be live.");
            return peerStatus(peer) >= 0;
        },
        120000, w));
    EXPECT_TRUE(nearValue(collect(peer).reply, 2300.0));
    EXPECT_GT(w.liveSeen, 0) << "the load test energised nothing";
    EXPECT_EQ(w.safeOverLive, 0) << w.firstSafeOverLive;
    EXPECT_TRUE(warned);
    EXPECT_TRUE(runUntil([&] { return onScreen(kSafeToRemovePower); }, 2000));
    EXPECT_TRUE(energisedNow().empty());
}

// An RCD step that leaves the device closed keeps the supply on the socket
// while the sequence waits for its next step: the mode's window says the
// outputs may be live for as long as it does, and safe once the sequence ends.
TEST_P(OnTheHomeScreen, ARemoteRcdSequenceHoldingTheSupplyOnIsNeverSaidSafe) {
    toHome();
    ASSERT_FALSE(HasFatalFailure());
    useAppliance("rcd-30ma");
    enterRemoteMode();
    EXPECT_EQ(remote({"test", "-SELECT", "RCD", "-OPT", "CLOSE"}), "CLOSED\n");
    ASSERT_FALSE(energisedNow().empty()) << "the sequence no longer keeps its supply on";
    Watch w;
    EXPECT_TRUE(watchUntil([&] { return onScreen("The outputs may still be live."); }, 1000, w));
    // Still waiting for its next step well after the reply.
    EXPECT_FALSE(watchUntil([&] { return energisedNow().empty(); }, 20000, w));
    EXPECT_EQ(w.safeOverLive, 0) << w.firstSafeOverLive;
    EXPECT_TRUE(onScreen("The outputs may still be live."));
    // Another word ends the sequence and the mode.
    EXPECT_EQ(remote({"hello"}), "OK\n");
    EXPECT_TRUE(watchUntil([&] { return energisedNow().empty(); }, 10000, w));
    EXPECT_EQ(w.safeOverLive, 0) << w.firstSafeOverLive;
}

// What the service shell holds on when the power key is pressed.
struct HeldOnCase {
    const char* name;
    const char* model;
    const char* outputs;  // drivers_peer's "board on" items
};

void PrintTo(const HeldOnCase& c, std::ostream* os) {
    *os << c.name;
}

class PowerKeyOverTheShellsOutputs : public RemoteModeScreens, public ::testing::WithParamInterface<HeldOnCase> {};

// The power key is a switch-off of the whole board: whatever the service
// shell holds on goes off, and the window says it is safe to remove power
// only once the board reads every output off. (It said so at once over the
// shell's live output, and Esc went back to Home with the output still on.)
TEST_P(PowerKeyOverTheShellsOutputs, GoOffAndOnlyThenIsItSaidSafe) {
    const HeldOnCase& c = GetParam();
    toHomeOf(c.model);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(target->spawn("shell", "drivers_peer", {"board", "on", c.outputs, "stay"}), 0);
    waitForPeer("peer stays up");
    ASSERT_NE(target->server().programOutput().find("peer board on = 0"), std::string::npos)
        << target->server().programOutput();
    ASSERT_FALSE(energisedNow().empty());
    ASSERT_EQ(Board_Owner(), BOARD_SHELL);
    testing::internal::CaptureStdout();
    tap("power");
    Watch w;
    const bool safe = watchUntil([&] { return powerDownWindowUp() && onScreen(kSafeToRemovePower); }, 5000, w);
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(safe) << testing::PrintToString(screenTexts());
    EXPECT_EQ(w.safeOverLive, 0) << w.firstSafeOverLive;
    EXPECT_TRUE(energisedNow().empty()) << board->describe();
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
    // The shell's ownership has lapsed with what it held on: a run may take the outputs.
    EXPECT_EQ(CleanUp::claimOutputs("test"), 0);
    CleanUp::releaseOutputs();
    EXPECT_NE(console.find("MoxPowerButtonController: power key: switched off "), std::string::npos) << console;
    // Back on: still nothing energised.
    tap("esc");
    ASSERT_TRUE(runUntil([this] { return !powerDownWindowUp(); }, 5000));
    runFor(500);
    EXPECT_TRUE(energisedNow().empty()) << board->describe();
}

INSTANTIATE_TEST_SUITE_P(Outputs, PowerKeyOverTheShellsOutputs,
                         ::testing::Values(HeldOnCase{"SmallerRelay13", "Dorvan", "r13"},
                                           HeldOnCase{"SmallerRelay9", "Dorvan", "r9"},
                                           HeldOnCase{"SmallerPowerSwitch", "Dorvan", "ps"},
                                           HeldOnCase{"SmallerDac1", "Dorvan", "d1=100"},
                                           HeldOnCase{"LargerLiveSocket", "Ambrel", "ps,r9,r12,r15,r16"},
                                           HeldOnCase{"LargerDac1", "Ambrel", "d1=100"}),
                         testsupport::CaseName());

// A power-off while a run of this program holds the outputs on (a remote RCD
// sequence waiting for its next step with the supply on its socket): the
// run ends as a user abort (36), the supply goes off, and only then is it
// said safe. (The mode's own window drops the power key; the controller is
// told directly, as the window manager's other windows tell it.)
TEST_P(OnTheHomeScreen, APowerOffEndsARunHoldingTheSupplyOn) {
    toHome();
    ASSERT_FALSE(HasFatalFailure());
    useAppliance("rcd-30ma");
    enterRemoteMode();
    EXPECT_EQ(remote({"test", "-SELECT", "RCD", "-OPT", "CLOSE"}), "CLOSED\n");
    ASSERT_NE(MoxTestBase::running(), nullptr) << "the sequence does not wait for its next step";
    ASSERT_FALSE(energisedNow().empty());
    runFor(500);
    testing::internal::CaptureStdout();
    MoxPowerButtonController::getInstance()->gen(new EvMoxPowerButtonOff());
    Watch w;
    const bool safe = watchUntil(
        [&] { return MoxTestBase::running() == nullptr && energisedNow().empty() && onScreen(kSafeToRemovePower); },
        5000, w);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("power key: the running test aborted; switched off "), std::string::npos) << console;
    EXPECT_TRUE(safe) << testing::PrintToString(screenTexts()) << board->describe() << " running "
                      << (MoxTestBase::running() != nullptr);
    EXPECT_EQ(w.safeOverLive, 0) << w.firstSafeOverLive;
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
}

INSTANTIATE_TEST_SUITE_P(Families, OnTheHomeScreen,
                         ::testing::Values(FamilyCase{"Smaller", "Dorvan"}, FamilyCase{"Larger", "Ambrel"}),
                         testsupport::CaseName());

// A remote test while the power key has the instrument off (the smaller
// family at its start-up warning, the larger on its home page): the mode's
// window takes the screen for the test, and at the mode's end the power
// key's window is back, not the start-up's or the home screen with fuse
// monitoring and the battery supply left off; Esc on it powers on. (At the
// start-up the mode's window stayed with every key dead; after it the
// instrument came back on by itself.)
class PowerKeyThenARemoteTest : public RemoteModeScreens, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(PowerKeyThenARemoteTest, ThePowerKeysWindowComesBackAtTheModesEnd) {
    const FamilyCase& c = GetParam();
    if (std::string(c.model) == "Dorvan") {
        linkFamily(c.model);
        ASSERT_FALSE(HasFatalFailure());
        startUntil(TesskaStartupController::StartupWarning);
        // The warning drops the power key: the controller is told as a
        // window that takes it tells it.
        MoxPowerButtonController::getInstance()->gen(new EvMoxPowerButtonOff());
    } else {
        toHomeOf(c.model);
        ASSERT_FALSE(HasFatalFailure());
        tap("power");
    }
    ASSERT_TRUE(runUntil([&] { return powerDownWindowUp() && onScreen(kSafeToRemovePower); }, 5000))
        << testing::PrintToString(screenTexts());
    enterRemoteMode();
    EXPECT_EQ(remote({"hello"}), "OK\n");
    ASSERT_TRUE(runUntil([] { return !server()->isRemoteTestMode(); }, 10000));
    runFor(500);
    EXPECT_TRUE(powerDownWindowUp()) << testing::PrintToString(screenTexts());
    EXPECT_TRUE(onScreen(kSafeToRemovePower)) << testing::PrintToString(screenTexts());
    EXPECT_FALSE(board->pin(IOD::BATTERY_SWITCH));
    EXPECT_EQ(MoxPowerButtonController::getInstance()->getPowerOns(), 0);
    tap("esc");
    EXPECT_TRUE(runUntil([this] { return !powerDownWindowUp(); }, 5000))
        << "keys dead: " << testing::PrintToString(screenTexts());
    EXPECT_EQ(MoxPowerButtonController::getInstance()->getPowerOns(), 1);
    if (!larger()) {
        EXPECT_NE(shown<MoxWindowStartupWarning>(), nullptr) << testing::PrintToString(screenTexts());
    }
}

INSTANTIATE_TEST_SUITE_P(Families, PowerKeyThenARemoteTest,
                         ::testing::Values(FamilyCase{"Smaller", "Dorvan"}, FamilyCase{"Larger", "Ambrel"}),
                         testsupport::CaseName());

}  // namespace
}  // namespace remotemodescreenstest
}  // namespace shelltest
