#include "app/MoxPowerButtonController.h"

#include <cstdio>
#include <string>

#include "app/MoxPowerDownController.h"
#include "control/shelltest/ShellTestEvents.h"
#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "core/MoxUiLinks.h"
#include "flows/tesska/TesskaMainMenuController.h"
#include "flows/velmor/VelmorStartupController.h"
#include "measurement/CleanUp.h"
#include "measurement/FUSE.h"
#include "measurement/FuseTest.h"
#include "measurement/MoxTestBase.h"
#include "storage/MoxUserManager.h"
#include "ui/MoxUiScreen.h"

namespace {
constexpr int kGerman = 2;
}

namespace {
MoxInstance<MoxPowerButtonController> singleton;
}  // namespace

MoxPowerButtonController* MoxPowerButtonController::getInstance() {
    return singleton.get([] { return new MoxPowerButtonController; });
}

void MoxPowerButtonController::resetInstance() {
    singleton.reset();
}

MoxPowerButtonController::MoxPowerButtonController()
    : OMThread("MoxPowerButtonController", 201), MoxController(nullptr) {
    setThread(this, true);
    startBehavior();
    start();
}

MoxPowerButtonController::~MoxPowerButtonController() {
    endDispatching();
}

void MoxPowerButtonController::powerOff() {
    powerDownWindow = nullptr;
    KeypadAccess::enableKeypadInterrupt(false);
    KeypadAccess::enableTestKeyInterrupt(false);
    // Before anything else: the user database may keep this thread a while.
    if (getStartupComplete()) switchEverythingOff();
    bool notice = MoxConfiguration::getInstance().getLanguageSetting() == kGerman;
    MoxUserManager& users = MoxUserManager::getInstance();
    CurrentUserRecord current;
    if (users.readCurrentUserRow(current) != 0 || current.UserIdx == 0) {
        noUserAtPowerOff = true;
    } else {
        UserRecord user;
        if (users.getCurrentUser(user) == 0 && user.PinHash.length() > 0) notice = true;
        int32_t count = 0;
        if (users.countUsers(count) == 0 && count > 1) notice = true;
        noUserAtPowerOff = false;
        users.logout();
    }
    logoutNotice = notice;
    FuseTest::getInstance();  // the fuse device is obtained by the fuse test object
    const bool inStartup = !getStartupComplete();
    if (inStartup) {
        // The start-up goes on with its checks behind the window and shows
        // its own window again at power on; fuse monitoring comes back then
        // only if it was on (before the first power-off: a second one finds
        // it off, the first's doing).
        if (!MoxUiLinks::isPoweredDownInStartup()) fuseOnBeforeStartupPowerOff = FUSE::isEnabled();
        MoxUiLinks::setPoweredDownInStartup(true);
    }
    MoxUiLinks::setPoweredOff(true);
    // "It is now safe to remove power." (with the logout notice when due)
    // once the board reads every output off; Esc on it powers the
    // instrument on again.
    if (MoxUiScreen* screen = itsMoxUiScreen) {
        screen->showTesskaPowerDownWindow(this, notice);
        powerDownWindow = screen->getWindow(0);
    }
    FUSE::disable();
    MoxPowerDownController::getInstance()->disableBatterySwitch();
    KeypadAccess::enableKeypadInterrupt(true);
    KeypadAccess::enableTestKeyInterrupt(true);
    ++powerOffs;
}

void MoxPowerButtonController::switchEverythingOff() {
    // The power key is a switch-off for the whole board: a run of this
    // program ends as a user abort, and whatever any program holds on (the
    // service shell's relays, DAC levels, the power switch) goes off with
    // the rest. A safe state that cannot be confirmed is reported by
    // makeSafe and taken again until it is; the window says so meanwhile.
    // What was on, read before the abort: the run switches its own off as it ends.
    const std::string before = CleanUp::energisedOutputs();
    const int aborted = MoxTestBase::abortRunning(err::UserAborted);
    const int e = CleanUp::getInstance()->makeSafe();
    std::string said = aborted > 0 ? "the running test aborted; " : "";
    if (!before.empty()) said += "switched off " + before + "; ";
    said += e == 0 ? "the safe state is confirmed" : "the safe state is not confirmed";
    std::printf("MoxPowerButtonController: power key: %s\n", said.c_str());
    std::fflush(stdout);
}

void MoxPowerButtonController::powerOn() {
    if (!CleanUp::safeStateConfirmed()) {
        // The power-down window says the error and that the outputs may be
        // live; the home screen would say nothing of it. Esc acts again once
        // the safe state is confirmed (the window then says so).
        std::printf("MoxPowerButtonController: the safe state is not confirmed; the instrument stays off\n");
        std::fflush(stdout);
        ++refusedPowerOns;
        return;
    }
    FuseTest::getInstance();
    MoxUiLinks::setPoweredOff(false);
    if (MoxUiLinks::isPoweredDownInStartup() && !getStartupComplete()) {
        powerOnInStartup();
        return;
    }
    MoxUiLinks::setPoweredDownInStartup(false);
    FUSE::enable();
    MoxPowerDownController::getInstance()->enableBatterySwitch();
    switch (MoxIdentification::getInstance().getFamily()) {
        case 2: {
            OMReactive* to = mainMenuOverride.load();
            if (to == nullptr) to = TesskaMainMenuController::getInstance();
            to->gen(new EvMoxUiBack());
            break;
        }
        case 3: {
            // Power off logged the user out, so the way back is through the
            // login whoever was logged in: going to the home windows would leave
            // the instrument in use with nobody logged in and no PIN asked.
            OMReactive* to = loginOverride.load();
            if (to == nullptr) to = VelmorStartupController::getInstance();
            to->gen(new EvMoxUiDrawLogin());
            break;
        }
        default:
            break;
    }
    ++powerOns;
}

void MoxPowerButtonController::powerOnInStartup() {
    MoxUiLinks::setPoweredDownInStartup(false);
    if (fuseOnBeforeStartupPowerOff) FUSE::enable();
    // The battery supply stays as the start-up has it: off until the
    // power-down controller watches the mains, since until then nothing
    // would switch the instrument off when it is unplugged. The home
    // windows and the login are not the start-up's to skip: it shows the
    // window of the state it has reached.
    OMReactive* to = startupOverride.load();
    if (to == nullptr)
        to = MoxControllerRegistry::get(MoxIdentification::getInstance().getFamily() == 3
                                            ? MoxControllerId::VelmorStartup
                                            : MoxControllerId::TesskaStartup);
    if (to != nullptr) to->gen(new ShellTestEvents::EvRemoteTestModeEnded());
    ++powerOns;
}

void MoxPowerButtonController::rootState_entDef() {
    rootState_subState = Idle;
    rootState_active = Idle;
    clearNullConfig();
    pushNullConfig();
}

int MoxPowerButtonController::rootState_processEvent() {
    OMEvent* ev = getCurrentEvent();
    if (ev == nullptr) return eventNotConsumed;
    if (ev->getId() == OMEvent::NullEventId) {
        if (rootState_active == Ready) return eventNotConsumed;
        popNullConfig();
        rootState_subState = Ready;
        rootState_active = Ready;
        return eventConsumed;
    }
    if (rootState_active != Ready) return eventNotConsumed;
    if (ev->isTypeOf(EvMoxPowerButtonOff::Id)) {
        powerOff();
        rootState_subState = PoweredDown;
        rootState_active = PoweredDown;
        pushNullConfig();
        return eventConsumed;
    }
    if (ev->isTypeOf(EvMoxPowerButtonOn::Id)) {
        powerOn();
        rootState_subState = PoweredUp;
        rootState_active = PoweredUp;
        pushNullConfig();
        return eventConsumed;
    }
    return eventNotConsumed;
}
