#include "flows/tesska/TesskaStartupController.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "control/MoxShellTestController.h"
#include "control/shelltest/ShellTestEvents.h"
#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "core/MoxNewHandler.h"
#include "core/MoxString.h"
#include "core/MoxUiLinks.h"
#include "flows/tesska/TesskaMainMenuController.h"
#include "measurement/Calibration.h"
#include "measurement/CleanUp.h"
#include "measurement/FUSE.h"
#include "measurement/FuseTest.h"
#include "measurement/Mains.h"
#include "measurement/MoxInit.h"
#include "measurement/RelaySelfTest.h"
#include "platform/kernel/Kernel.h"
#include "platform/vfs/Vfs.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/windows/TesskaUiSelfTestWindow.h"

namespace {

constexpr int16_t kTitleError = 123;
constexpr int kCalibrationCreatedError = 18;
constexpr int kLanguageRow = 1;  // LanguageSetting in the configuration table
constexpr int32_t kDefaultUser = 1;

void line(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

void lineWithNumber(const char* text, int number) {
    std::printf("%s%d\n", text, number);
    std::fflush(stdout);
}

int userManagerLogin(int32_t userIdx, const MoxString& pin) {
    return MoxUserManager::getInstance().login(userIdx, pin);
}

std::atomic<TesskaStartupController::LoginFunction> g_login{nullptr};

int login() {
    TesskaStartupController::LoginFunction f = g_login.load();
    return (f != nullptr ? f : &userManagerLogin)(kDefaultUser, MoxString(""));
}

MoxInstance<TesskaStartupController> singleton;

}  // namespace

TesskaStartupController* TesskaStartupController::getInstance() {
    return singleton.get([] { return new TesskaStartupController; });
}

void TesskaStartupController::resetInstance() {
    singleton.reset();
    g_login = nullptr;
}

void TesskaStartupController::setLoginFunction(LoginFunction f) {
    g_login = f;
}

TesskaStartupController::TesskaStartupController() : MoxController(nullptr) {
    startBehavior();
}

TesskaStartupController::~TesskaStartupController() {
    itsMoxUiScreen = nullptr;
}

void TesskaStartupController::writeNewHandlerBanner() {
    MoxNewHandler::writeFamilyBanner();
}

void TesskaStartupController::newHandler() {
    writeNewHandlerBanner();
    std::exit(1);
}

MoxUiScreen* TesskaStartupController::screen() const {
    MoxUiScreen* linked = itsMoxUiScreen;
    return linked != nullptr ? linked : MoxUiScreen::getInstance();
}

// ------------------------------------------------------------------ statechart

void TesskaStartupController::rootState_entDef() {
    clearNullConfig();
    rootState_subState = TesskaUiStartup;
    rootState_active = WaitForBegin;
}

void TesskaStartupController::enter(State state, bool transient) {
    rootState_subState = TesskaUiStartup;
    rootState_active = state;
    clearNullConfig();
    if (transient) pushNullConfig();
}

int TesskaStartupController::rootState_processEvent() {
    OMEvent* ev = getCurrentEvent();
    if (ev == nullptr) return eventNotConsumed;
    const bool completion = ev->getId() == OMEvent::NullEventId;
    switch (rootState_active) {
        case WaitForBegin:
            if (!ev->isTypeOf(EvMoxUiStartupBegin::Id)) return eventNotConsumed;
            loadConfiguration();
            enter(LoadConfiguration);
            return eventConsumed;
        case LoadConfiguration:
            if (ev->isTypeOf(EvMoxUiFileSystemOk::Id)) {
                checkLanguage();
                enter(CheckLanguage);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiFileSystemError::Id)) {
                // The stored language cannot be trusted: ask for one before
                // the stop, which keeps the load's error.
                showLanguageWindow();
                enter(SelectLanguage);
                return eventConsumed;
            }
            return eventNotConsumed;
        case CheckLanguage:
            if (ev->isTypeOf(EvMoxUiLanguageUnset::Id)) {
                showLanguageWindow();
                enter(SelectLanguage);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiLanguageSet::Id)) {
                showSelfTestWindow();
                enter(ShowSelfTest, true);
                return eventConsumed;
            }
            return eventNotConsumed;
        case SelectLanguage:
            if (!ev->isTypeOf(EvMoxUiLanguageSave::Id)) return eventNotConsumed;
            if (errorNumber != 0) {
                showErrorMessage();
                enter(SystemErrorMessages, true);
                return eventConsumed;
            }
            saveLanguage(static_cast<EvMoxUiLanguageSave*>(ev)->language);
            enter(SaveLanguage);
            return eventConsumed;
        case SaveLanguage:
            if (ev->isTypeOf(EvMoxUiSaveLanguageOk::Id)) {
                showSelfTestWindow();
                enter(ShowSelfTest, true);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiSaveLanguageError::Id)) {
                showErrorMessage();
                enter(SystemErrorMessages, true);
                return eventConsumed;
            }
            return eventNotConsumed;
        case ShowSelfTest:
            if (!completion) return eventNotConsumed;
            popNullConfig();
            enter(LoadCalibration);
            loadCalibration();
            return eventConsumed;
        case LoadCalibration:
            if (ev->isTypeOf(EvMoxUiLoadCalibrationOk::Id)) {
                initMeasurement();
                enter(InitMeasurement);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiLoadCalibrationError::Id)) {
                showErrorMessage();
                enter(SystemErrorMessages, true);
                return eventConsumed;
            }
            return eventNotConsumed;
        case InitMeasurement:
            if (ev->isTypeOf(EvMoxUiInitMeasurementOk::Id)) {
                enter(GetMainsSupplyInfo);
                getMainsSupplyInfo();
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiInitMeasurementError::Id)) {
                showErrorMessage();
                enter(SystemErrorMessages, true);
                return eventConsumed;
            }
            return eventNotConsumed;
        case GetMainsSupplyInfo:
            if (ev->isTypeOf(EvMoxUiMainsOk::Id)) {
                relayTest();
                enter(RelayTest);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiMainsErrors::Id)) {
                showErrorMessage();
                enter(SystemErrorMessages, true);
                return eventConsumed;
            }
            return eventNotConsumed;
        case RelayTest:
            if (ev->isTypeOf(EvMoxUiRelaysOk::Id)) {
                enter(UserLogin, true);
                userLogin();
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiRelayErrors::Id)) {
                showErrorMessage();
                enter(SystemErrorMessages, true);
                return eventConsumed;
            }
            return eventNotConsumed;
        case UserLogin:
            if (!completion) return eventNotConsumed;
            popNullConfig();
            showStartupWarning();
            enter(StartupWarning);
            return eventConsumed;
        case StartupWarning:
            if (!ev->isTypeOf(EvMoxUiOkKey::Id)) return eventNotConsumed;
            completeStartup();
            enter(Complete, true);
            return eventConsumed;
        case Complete:
            if (!completion) return eventNotConsumed;
            popNullConfig();
            TesskaMainMenuController::getInstance()->gen(new EvMoxUiMainMenu());
            enter(Done);
            return eventConsumed;
        case SystemErrorMessages:
            if (!completion) return eventNotConsumed;
            popNullConfig();
            systemStop();
            enter(SystemStop);
            return eventConsumed;
        default:
            // SystemStop and Done: nothing more.
            return eventNotConsumed;
    }
}

// ------------------------------------------------------------------ steps

void TesskaStartupController::loadConfiguration() {
    errorNumber = MoxConfiguration::getInstance().load();
    if (errorNumber == 0)
        gen(new EvMoxUiFileSystemOk());
    else
        gen(new EvMoxUiFileSystemError());
}

void TesskaStartupController::checkLanguage() {
    const int language = MoxConfiguration::getInstance().getLanguageSetting();
    if (language >= 1 && language <= 6)
        gen(new EvMoxUiLanguageSet());
    else
        gen(new EvMoxUiLanguageUnset());
}

void TesskaStartupController::showLanguageWindow() {
    if (MoxUiScreen* s = screen()) {
        s->showLanguageWindow(this);
        return;
    }
    // Nobody to ask: go on as if the language in force had been chosen.
    gen(new EvMoxUiLanguageSave(MoxConfiguration::getInstance().getLanguageSetting()));
}

void TesskaStartupController::saveLanguage(int language) {
    MoxConfiguration& config = MoxConfiguration::getInstance();
    config.setLanguageSetting(language);
    int row = kLanguageRow;
    errorNumber = config.save(row);
    if (errorNumber == 0)
        gen(new EvMoxUiSaveLanguageOk());
    else
        gen(new EvMoxUiSaveLanguageError());
}

void TesskaStartupController::showSelfTestWindow() {
    if (MoxUiScreen* s = screen()) s->showTesskaSelfTestWindow(this);
}

void TesskaStartupController::loadCalibration() {
    bool created = false;
    errorNumber = Calibration::getInstance().load(&created);
    if (errorNumber != 0) {
        gen(new EvMoxUiLoadCalibrationError());
        return;
    }
    if (created) {
        // An empty calibration file had to be made: said for a while, then
        // start-up goes on (the checks after it judge what it lacks).
        if (MoxUiScreen* s = screen())
            s->showSystemStopMessage(nullptr, kTitleError, getErrorTextId(kCalibrationCreatedError), nullptr,
                                     kCalibrationCreatedError);
        SleepMilliseconds(kCalibrationCreatedMs);
        showSelfTestWindow();
    }
    gen(new EvMoxUiLoadCalibrationOk());
}

void TesskaStartupController::initMeasurement() {
    errorNumber = MoxInit::getInstance()->initHardware();
    if (errorNumber != 0) {
        gen(new EvMoxUiInitMeasurementError());
        return;
    }
    // The measurement is ready: the remote test server may take requests.
    MoxShellTestController* server = MoxShellTestController::getInstance();
    server->setStarted();
    server->gen(new ShellTestEvents::EvStartShellController());
    gen(new EvMoxUiInitMeasurementOk());
}

void TesskaStartupController::getMainsSupplyInfo() {
    Mains* mains = Mains::getInstance();
    double volts = 0.0;
    double hertz = 0.0;
    mains->getInputRMSVoltage(&volts);
    mains->getMainsFrequency(&hertz);
    MoxString text = MoxString("Mains Voltage: ") + MoxString(volts, "%.2f") +
                     " <--> Mains Frequency: " + MoxString(hertz, "%.2f") +
                     " <--> Variant: " + MoxString(MoxIdentification::getInstance().getModelVariant());
    MoxEventLog::getInstance().write(MoxEventLog::GeneralLog, true, 0, MoxString("Startup"), text);
    line("TesskaUiStartup_GetMainsSupplyInfo");
    errorNumber = mains->criticalMainsTests();
    if (errorNumber != 0) {
        gen(new EvMoxUiMainsErrors());
        return;
    }
    // What is wrong with the supply beyond the critical tests is only shown (in red).
    int polarity = 0;
    errorNumber = mains->getMainsPolarity(&polarity);
    volts = 0.0;
    const int voltsError = mains->getInputRMSVoltage(&volts);
    errorNumber = voltsError;
    hertz = 0.0;
    const int hertzError = mains->getMainsFrequency(&hertz);
    errorNumber = hertzError;
    if (MoxUiScreen* s = screen()) {
        // Looked up under the screen's lock: a window shown meanwhile (the
        // remote test server's) has replaced it, and then nothing is drawn.
        MoxUiScreen::Lock guard(*s);
        MoxUiWindow* w = s->getWindow(0);
        auto* window = dynamic_cast<TesskaUiSelfTestWindow*>(w);
        if (window != nullptr && window->getController() == this) {
            window->showSupplyPolarity(polarity);
            window->showSupplyVoltage(volts, voltsError);
            window->showSupplyFrequency(hertz, hertzError);
        }
    }
    gen(new EvMoxUiMainsOk());
}

void TesskaStartupController::relayTest() {
    errorNumber = RelaySelfTest::getInstance()->startupTest();
    if (errorNumber == 0)
        gen(new EvMoxUiRelaysOk());
    else
        gen(new EvMoxUiRelayErrors());
}

int TesskaStartupController::userLogin() {
    loginAttempts = 0;
    userDatabaseReset = false;
    int result = login();
    ++loginAttempts;
    if (result == 0) return 0;
    if (result == kDatabaseUnusableError) {
        // The file and the cause are in the console and the event log; the
        // reset keeps the file aside.
        if (MoxUiScreen* s = screen())
            s->showSystemStopMessage(nullptr, kTitleError, getErrorTextId(kDatabaseUnusableError), nullptr,
                                     kDatabaseUnusableError);
        SleepMilliseconds(kCalibrationCreatedMs);
    }
    const int reset = MoxUserManager::getInstance().resetUserDatabase();
    userDatabaseReset = true;
    if (reset != 0) lineWithNumber("FATAL ERROR DELETING USER DATABASE. ERROR NO: ", reset);
    result = login();
    ++loginAttempts;
    if (result != 0) lineWithNumber("FATAL ERROR NOT ABLE TO LOGIN AFTER RECREATING DATABASE. ERROR NO: ", result);
    return result;
}

void TesskaStartupController::showStartupWarning() {
    if (MoxUiScreen* s = screen()) s->showStartupWarningWindow(this);
}

void TesskaStartupController::completeStartup() {
    // Only now may the global keys reach the main menu.
    MoxUiLinks::setStartupComplete(true);
    MoxControllerRegistry::send(MoxControllerId::PowerDown, new EvMoxPowerDownStart());
    FuseTest::getInstance()->gen(new EvTestFuseStart());
    FUSE::enable();
    std::set_new_handler(&TesskaStartupController::newHandler);
}

void TesskaStartupController::showErrorMessage() {
    line("TesskaUiStartup_SystemErrorMessages");
    MoxUiScreen* s = screen();
    if (s == nullptr) return;
    const int error = errorNumber;
    // A number without a text of its own (133 and above) shows no text.
    s->showSystemStopMessage(nullptr, kTitleError, getErrorTextId(error), nullptr, error);
}

void TesskaStartupController::systemStop() {
    line("TesskaUiStartup_SystemStop");
    // Nothing may stay energised on an instrument that stops here (a relay
    // found stuck, a check given up half way); a safe state that cannot be
    // confirmed is reported by makeSafe itself.
    if (CleanUp::getInstance()->makeSafe(CleanUp::safeStateConfirmed()) != 0)
        line("TesskaUiStartup_SystemStop: safe state not confirmed");
    // No key does anything here: the keypad matrix and the TEST key go off.
    KeypadAccess::enableKeypadInterrupt(false);
    KeypadAccess::enableTestKeyInterrupt(false);
    vfs::sync();
}
