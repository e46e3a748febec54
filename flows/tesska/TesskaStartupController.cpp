/*
 * Takes the instrument from power-on to the main menu as a chain of states. Most steps post their
 * outcome as an event to this controller, and the handler of the active state picks it up in a
 * later dispatch, starts the next step and enters the next state. Transient states have no outcome
 * to wait for and move on with the framework's null event. A failed check leaves the chain through
 * stopWithError, which shows the error and lets SystemErrorMessages carry on to SystemStop.
 * errorNumber is the shared record of the last step's result.
 */
#include "flows/tesska/TesskaStartupController.h"

#include <atomic>
#include <cstdio>

#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxInstance.h"
#include "core/MoxString.h"
#include "flows/tesska/TesskaMainMenuController.h"
#include "measurement/CleanUp.h"
#include "measurement/Mains.h"
#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/windows/TesskaUiSelfTestWindow.h"

namespace {

constexpr int32_t kDefaultUser = 1;

// Flushed at once, so the line is not left in the output buffer if the program ends soon after.
void lineWithNumber(const char* text, int number) {
    std::printf("%s%d\n", text, number);
    std::fflush(stdout);
}

// Gives the user manager's member function the plain function shape of LoginFunction, so that
// login can choose between it and a replacement.
int userManagerLogin(int32_t userIdx, const MoxString& pin) {
    return MoxUserManager::getInstance().login(userIdx, pin);
}

std::atomic<TesskaStartupController::LoginFunction> g_login{nullptr};

int login() {
    // Read once into a local, so that the null check and the call use the same pointer even if
    // setLoginFunction changes it in between.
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

TesskaStartupController::TesskaStartupController()
    : FamilyStartupController("TesskaUiStartup", true, {CheckLanguage, SelectLanguage}) {
    // Started here and not in a base constructor: only now does a virtual call reach this class's
    // rootState_entDef.
    startBehavior();
}

TesskaStartupController::~TesskaStartupController() = default;

// ------------------------------------------------------------------ statechart

void TesskaStartupController::rootState_entDef() {
    enter(WaitForBegin);
}

// TesskaUiStartup is passed as the parent every time, so only the leaf changes from state to
// state. With transient set, the state is left again on the null event, without an outside event.
void TesskaStartupController::enter(State state, bool transient) {
    enterLeaf(TesskaUiStartup, state, transient);
}

// The error text is put up first; the safe state and the switching off of the keys follow in
// systemStop, when the null event of SystemErrorMessages arrives.
void TesskaStartupController::stopWithError() {
    showSystemError();
    enter(SystemErrorMessages, true);
}

int TesskaStartupController::rootState_processEvent() {
    OMEvent* ev = getCurrentEvent();
    if (ev == nullptr) return eventNotConsumed;
    // Asked before the switch, so the end of remote-test mode is handled in every state, including
    // Done and SystemStop, which take no other event.
    if (remoteTestModeEnded()) return eventConsumed;
    // A transient state reacts to the null event alone; anything else that arrives there is
    // returned as not consumed.
    const bool completion = ev->getId() == OMEvent::NullEventId;
    switch (rootState_active) {
        case WaitForBegin:
            return waitForBeginEvent();
        case LoadConfiguration:
            return loadConfigurationEvent();
        case CheckLanguage:
            return checkLanguageEvent();
        case SelectLanguage:
            return selectLanguageEvent();
        case SaveLanguage:
            return saveLanguageEvent();
        case ShowSelfTest:
            if (!completion) return eventNotConsumed;
            return onShowSelfTest();
        case LoadCalibration:
            return loadCalibrationEvent();
        case InitMeasurement:
            return initMeasurementEvent();
        case GetMainsSupplyInfo:
            return getMainsSupplyInfoEvent();
        case RelayTest:
            return relayTestEvent();
        case UserLogin:
            if (!completion) return eventNotConsumed;
            return onUserLogin();
        case StartupWarning:
            return startupWarningEvent();
        case Complete:
            if (!completion) return eventNotConsumed;
            return onComplete();
        case SystemErrorMessages:
            if (!completion) return eventNotConsumed;
            return onSystemErrorMessages();
        default:
            // SystemStop and Done: nothing more.
            return eventNotConsumed;
    }
}

// ------------------------------------------------------------------ the states

int TesskaStartupController::waitForBeginEvent() {
    if (!getCurrentEvent()->isTypeOf(EvMoxUiStartupBegin::Id)) return eventNotConsumed;
    // The step may run before the state changes because its answer is an event: by the time that
    // is dispatched, LoadConfiguration is active.
    loadConfiguration();
    enter(LoadConfiguration);
    return eventConsumed;
}

int TesskaStartupController::checkLanguageEvent() {
    return answer(
        EvMoxUiLanguageSet::Id,
        [this] {
            showSelfTestWindow();
            enter(ShowSelfTest, true);
        },
        EvMoxUiLanguageUnset::Id,
        [this] {
            // Without a screen this call already posts the language choice. That still works,
            // since the event is only dispatched after SelectLanguage has been entered.
            showLanguageWindow();
            enter(SelectLanguage);
        });
}

int TesskaStartupController::selectLanguageEvent() {
    OMEvent* ev = getCurrentEvent();
    if (!ev->isTypeOf(EvMoxUiLanguageSave::Id)) return eventNotConsumed;
    // An error still recorded when the choice arrives ends the start-up here, before the language
    // is saved.
    if (errorNumber != 0) {
        stopWithError();
        return eventConsumed;
    }
    saveLanguage(static_cast<EvMoxUiLanguageSave*>(ev)->language);
    enter(SaveLanguage);
    return eventConsumed;
}

int TesskaStartupController::saveLanguageEvent() {
    return answer(
        EvMoxUiSaveLanguageOk::Id,
        [this] {
            showSelfTestWindow();
            enter(ShowSelfTest, true);
        },
        EvMoxUiSaveLanguageError::Id);
}

int TesskaStartupController::onShowSelfTest() {
    // Each transient state's handler does this once before going on, to match the transient entry;
    // otherwise the framework would go on expecting null events for a state already left.
    popNullConfig();
    enter(LoadCalibration);
    loadCalibration();
    return eventConsumed;
}

int TesskaStartupController::loadCalibrationEvent() {
    return answer(
        EvMoxUiLoadCalibrationOk::Id,
        [this] {
            initMeasurement();
            enter(InitMeasurement);
        },
        EvMoxUiLoadCalibrationError::Id);
}

int TesskaStartupController::initMeasurementEvent() {
    return answer(
        EvMoxUiInitMeasurementOk::Id,
        [this] {
            enter(GetMainsSupplyInfo);
            getMainsSupplyInfo();
        },
        EvMoxUiInitMeasurementError::Id);
}

int TesskaStartupController::getMainsSupplyInfoEvent() {
    return answer(
        EvMoxUiMainsOk::Id,
        [this] {
            relayTest();
            enter(RelayTest);
        },
        EvMoxUiMainsErrors::Id);
}

int TesskaStartupController::relayTestEvent() {
    return answer(
        EvMoxUiRelaysOk::Id,
        [this] {
            // The log-in runs to its end inside this call and its result is not used here: the
            // null event of UserLogin leads to the warning either way.
            enter(UserLogin, true);
            userLogin();
        },
        EvMoxUiRelayErrors::Id);
}

int TesskaStartupController::onUserLogin() {
    popNullConfig();
    showStartupWarning();
    enter(StartupWarning);
    return eventConsumed;
}

int TesskaStartupController::startupWarningEvent() {
    // Only the OK key leaves the warning, so completeStartup, and with it the monitoring, waits
    // for the user's confirmation.
    if (!getCurrentEvent()->isTypeOf(EvMoxUiOkKey::Id)) return eventNotConsumed;
    completeStartup();
    enter(Complete, true);
    return eventConsumed;
}

int TesskaStartupController::onComplete() {
    popNullConfig();
    // The screen is handed over before the event is posted, so the main menu has it when it
    // handles EvMoxUiMainMenu.
    handScreenToMainMenu();
    TesskaMainMenuController::getInstance()->gen(new EvMoxUiMainMenu());
    enter(Done);
    return eventConsumed;
}

int TesskaStartupController::onSystemErrorMessages() {
    popNullConfig();
    systemStop();
    enter(SystemStop);
    return eventConsumed;
}

// ------------------------------------------------------------------ steps

void TesskaStartupController::showLanguageWindow() {
    // With a screen that cannot take the window now, nothing is posted and SelectLanguage goes on
    // waiting until showStateWindow draws it. Only a missing screen is answered in the user's
    // place.
    if (screen() != nullptr) {
        // Not over a power-down window: shown at power on then.
        if (MoxUiScreen* s = windowScreen()) s->showLanguageWindow(this);
        return;
    }
    // Nobody to ask: go on as if the language in force had been chosen.
    gen(new EvMoxUiLanguageSave(MoxConfiguration::getInstance().getLanguageSetting()));
}

void TesskaStartupController::showSelfTestWindow() {
    if (MoxUiScreen* s = windowScreen()) s->showTesskaSelfTestWindow(this);
}

void TesskaStartupController::getMainsSupplyInfo() {
    logMainsSupply();
    stopLine("GetMainsSupplyInfo");
    Mains* mains = Mains::getInstance();
    // Only this result can stop the start-up here. The readings further down may fail and
    // EvMoxUiMainsOk is still posted.
    errorNumber = mains->criticalMainsTests();
    if (errorNumber != 0) {
        gen(new EvMoxUiMainsErrors());
        return;
    }
    // What is wrong with the supply beyond the critical tests is only shown (in red).
    int polarity = 0;
    errorNumber = mains->getMainsPolarity(&polarity);
    // Preset, so the window gets a defined number even if the reading fails without writing one;
    // voltsError goes along with it.
    double volts = 0.0;
    const int voltsError = mains->getInputRMSVoltage(&volts);
    errorNumber = voltsError;
    double hertz = 0.0;
    const int hertzError = mains->getMainsFrequency(&hertz);
    errorNumber = hertzError;
    if (MoxUiScreen* s = screen()) {
        // Looked up under the screen's lock: a window shown meanwhile (the
        // remote test server's) has replaced it, and then nothing is drawn.
        MoxUiScreen::Lock guard(*s);
        MoxUiWindow* w = s->getWindow(0);
        auto* window = dynamic_cast<TesskaUiSelfTestWindow*>(w);
        // The cast gives null for no window as well as for one of another kind. The controller is
        // compared too, so that a self-test window belonging to someone else is not written to.
        if (window != nullptr && window->getController() == this) {
            window->showSupplyPolarity(polarity);
            window->showSupplyVoltage(volts, voltsError);
            window->showSupplyFrequency(hertz, hertzError);
        }
    }
    gen(new EvMoxUiMainsOk());
}

// One attempt if the log-in succeeds, otherwise exactly two with a database reset between them.
// For example, a first result of 5 followed by 0 returns 0 with loginAttempts 2 and
// userDatabaseReset true.
int TesskaStartupController::userLogin() {
    loginAttempts = 0;
    userDatabaseReset = false;
    int result = login();
    ++loginAttempts;
    if (result == 0) return 0;
    if (result == kDatabaseUnusableError) {
        // The file and the cause are in the console and the event log; the
        // reset keeps the file aside.
        showNotice(kDatabaseUnusableError);
    }
    const int reset = MoxUserManager::getInstance().resetUserDatabase();
    // Set whether or not the reset succeeded, so it tells that a reset was tried; the second
    // log-in follows in both cases.
    userDatabaseReset = true;
    if (reset != 0) lineWithNumber("FATAL ERROR DELETING USER DATABASE. ERROR NO: ", reset);
    result = login();
    ++loginAttempts;
    if (result != 0) lineWithNumber("FATAL ERROR NOT ABLE TO LOGIN AFTER RECREATING DATABASE. ERROR NO: ", result);
    return result;
}

void TesskaStartupController::showStateWindow(MoxUiScreen& s) {
    switch (rootState_active) {
        case SelectLanguage:
            s.showLanguageWindow(this);
            break;
        case ShowSelfTest:
        case LoadCalibration:
        case InitMeasurement:
        case GetMainsSupplyInfo:
        case RelayTest:
        case UserLogin: {
            // The self tests, with what they have found so far.
            s.showTesskaSelfTestWindow(this);
            MoxUiScreen::Lock guard(s);
            // Looked up again under the lock, because another window may have taken the place of
            // the one just shown.
            if (auto* window = dynamic_cast<TesskaUiSelfTestWindow*>(s.getWindow(0))) window->refreshAll();
            break;
        }
        case StartupWarning:
            s.showStartupWarningWindow(this);
            break;
        case Complete:
        case Done:
            // The main menu has the instrument.
            TesskaMainMenuController::getInstance()->gen(new EvMoxUiBack());
            break;
        case SystemErrorMessages:
        case SystemStop:
            showStopAgain();
            break;
        // The other states, such as WaitForBegin or SaveLanguage, have no window of their own to
        // bring back.
        default:
            break;
    }
}

void TesskaStartupController::systemStop() {
    stopLine("SystemStop");
    // Reported only while the last safe state was confirmed: one that
    // already failed was reported then.
    takeSafeState(CleanUp::safeStateConfirmed());
    // Keys and files come after the board's safe state, so a slow file sync does not hold that up.
    stopKeys();
    syncFiles();
}
