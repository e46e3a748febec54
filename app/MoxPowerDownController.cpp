#include "app/MoxPowerDownController.h"

#include <cstdio>
#include <string>

#include "clock/MoxRtc.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "drivers/Board.h"
#include "flows/tesska/TesskaMainMenuController.h"
#include "flows/velmor/VelmorMainMenuController.h"
#include "flows/velmor/VelmorTestGroupController.h"
#include "measurement/CleanUp.h"
#include "measurement/FUSE.h"
#include "measurement/FuseTest.h"
#include "measurement/IOD.h"
#include "measurement/Mains.h"
#include "measurement/MoxTestBase.h"
#include "platform/kernel/Settings.h"
#include "storage/MoxEventLog.h"

namespace {

constexpr Value kRegDisableInterrupt = 1;
constexpr Value kRegEnableInterrupt = 2;
constexpr int kVoltageRetries = 10;
constexpr int kEarthTries = 3;
constexpr int kRetryGapUs = 50;
constexpr int kOutOfRange = 77;
constexpr int kHardwareFailure = 22;
constexpr Value kWatchPriority = 100;

MoxInstance<MoxPowerDownController> singleton;

}  // namespace

MoxPowerDownController* MoxPowerDownController::getInstance() {
    return singleton.get([] { return new MoxPowerDownController; });
}

void MoxPowerDownController::resetInstance() {
    singleton.reset();
}

MoxPowerDownController::MoxPowerDownController() : OMThread("MoxPowerDownController", 128), MoxController(nullptr) {
    setThread(this, true);
    startBehavior();
    start();
}

MoxPowerDownController::~MoxPowerDownController() {
    endDispatching();
    if (watchActivity != 0) CloseActivity(watchActivity);
}

int MoxPowerDownController::enableBatterySwitch() {
    OMProtected::Guard g(batteryLock);
    batteryWanted = true;
    // Held off by a remote test: switched on when that lets go.
    if (batteryHeldOff.load()) return 0;
    IOD* iod = IOD::getInstance();
    return iod->setPin(IOD::BATTERY_SWITCH) == 0 ? 0 : kHardwareFailure;
}

int MoxPowerDownController::disableBatterySwitch() {
    OMProtected::Guard g(batteryLock);
    batteryWanted = false;
    IOD* iod = IOD::getInstance();
    if (iod->resetPin(IOD::BATTERY_SWITCH) == 0) return 0;
    std::printf("MoxPowerDownController:disableBatterySwitch ResetIOPin failed\n");
    std::fflush(stdout);
    return kHardwareFailure;
}

int MoxPowerDownController::holdBatterySwitchOff(bool held) {
    OMProtected::Guard g(batteryLock);
    batteryHeldOff = held;
    // Let go: back to what was asked last, which is off until the mains
    // watch runs (nothing would switch the instrument off at a mains loss).
    IOD* iod = IOD::getInstance();
    const int r = !held && batteryWanted.load() ? iod->setPin(IOD::BATTERY_SWITCH) : iod->resetPin(IOD::BATTERY_SWITCH);
    return r == 0 ? 0 : kHardwareFailure;
}

bool MoxPowerDownController::isTimeoutWanted(const OMTimeout* timeout) {
    return takeTimeout(currentTimeout, timeout);
}

int64_t MoxPowerDownController::monotonicNs() {
    Time t{};
    GetClockTime(AddressSpaceClock, &t);
    return TimeToNanoseconds(t);
}

// ------------------------------------------------------------------ actions

void MoxPowerDownController::startMonitoring() {
    std::string pw = settings::get("rm_password");
    if (RequestResource(&powerDownDevice, "PowerDownIODevice", pw.c_str()) != Success) powerDownDevice = 0;
    disableMainsChkInterrupt();
    systemFunctionsDisabled = false;
    double volts = 0.0;
    Mains::getInstance()->getInputRMSVoltage(&volts);
    initialMainsVoltage = volts;
    MoxIdentification& id = MoxIdentification::getInstance();
    schukoFitted = id.getSchukoFitted();
    family = id.getFamily();
    mainMenuController = TesskaMainMenuController::getInstance();
    isVelmor = false;
    velmorTestGroupController = nullptr;
    if (family == 3) {
        isVelmor = true;
        mainMenuController = VelmorMainMenuController::getInstance();
        velmorTestGroupController = VelmorTestGroupController::getInstance();
    }
    enableBatterySwitch();
    enableMainsChkInterrupt();
}

int MoxPowerDownController::enableMainsChkInterrupt() {
    Error e = WriteIODeviceRegister(powerDownDevice, kRegEnableInterrupt, 0);
    if (e != Success) {
        char line[120];
        std::snprintf(line, sizeof line,
                      "MoxPowerDownController::enableMainsChkInterrupt(): WriteIODeviceRegister Failed with error %d\n",
                      static_cast<int>(e));
        DebugConsoleWrite(line);
    }
    return e;
}

int MoxPowerDownController::disableMainsChkInterrupt() {
    return WriteIODeviceRegister(powerDownDevice, kRegDisableInterrupt, 0);
}

int MoxPowerDownController::waitForMainsFailure() {
    enableMainsChkInterrupt();
    watching = true;
    Error e = waitForMainsCheck();
    watching = false;
    disableMainsChkInterrupt();
    return e;
}

Error MoxPowerDownController::waitForMainsCheck() {
    // Through an activity rather than a plain receive, so that the watch
    // ends when the thread is asked to.
    if (watchActivity == 0) {
        Error e = CreateActivity(CurrentTask(), kWatchPriority, false, 0, &watchActivity);
        if (e != Success) {
            watchActivity = 0;
            return e;
        }
    }
    Error e = AsynchronousReceive(watchActivity, powerDownDevice, nullptr);
    if (e != Success) return e;
    Error status = Success;
    e = OMThread::waitForActivity(watchActivity, &status);
    if (e == Success) return status;
    ResetActivity(watchActivity);  // asked to end: the receive is withdrawn
    return e;
}

void MoxPowerDownController::readMainsPresent() {
    bool high = false;
    // A pin that cannot be read counts as mains present: going over to
    // battery on a read error would stop a sound instrument.
    if (IOD::getInstance()->readPin(IOD::MAINS_PRESENT, high) != 0) high = true;
    mainsPresent = high;
}

void MoxPowerDownController::disableSystemFunctionsForPowerDown() {
    // Held off first: a controller that ends its run now finds it so and
    // leaves the keys off (MoxController::enableSystemFunctions).
    systemFunctionsDisabled = true;
    KeypadAccess::enableKeys(false);
    KeypadAccess::enableKeypadInterrupt(false);
    KeypadAccess::enableTestKeyInterrupt(false);
    FuseTest::getInstance();  // the fuse device is obtained by the fuse test object
    FUSE::disable();
}

bool MoxPowerDownController::enableSystemFunctionsForPowerDown() {
    // The mains is back and accepted: the outputs may be energised again,
    // but not before every run aborted at the loss has ended. A test still
    // busy in the step it was in when the mains went has not looked at its
    // abort yet; with the hold gone it would switch its outputs on again.
    // A mains that goes again meanwhile is a loss like any other: the supply
    // that comes back after it is judged anew, not taken for this one.
    int waited = 0;
    for (; MoxTestBase::running() != nullptr && waited < kAbortedRunWaitMs && !stopRequested(); waited += kPollMs) {
        SleepMilliseconds(kPollMs);
        readMainsPresent();
        if (!mainsPresent) return false;
    }
    // Asked to end meanwhile: everything stays held off, as on battery.
    if (MoxTestBase::running() != nullptr && stopRequested()) return false;
    // The hold goes only from a board at rest, with no aborted run left: at
    // once when that holds now, else as soon as it does ("SafeStateTask").
    if (!CleanUp::liftHoldWhenAtRest() && MoxTestBase::running() == nullptr) {
        std::printf("MoxPowerDownController: the safe state is not confirmed; the outputs stay held off until it is\n");
        std::fflush(stdout);
    }
    KeypadAccess::enableKeypadInterrupt(true);
    KeypadAccess::enableTestKeyInterrupt(true);
    KeypadAccess::enableKeys(true);
    FuseTest::getInstance();
    FUSE::enable();
    systemFunctionsDisabled = false;
    return true;
}

void MoxPowerDownController::safeState() {
    // Nothing may be energised from here until the mains is back: a test
    // still stepping on before it handles its abort is refused at every
    // energising write, so the safe state needs no repeating.
    CleanUp::holdOutputsOff(true);
    MoxTestBase::abortRunning(36);
    // An unconfirmed safe state is reported by makeSafe (console and both
    // logs), refuses every test start and is taken again until it is
    // confirmed ("SafeStateTask").
    safeStateResult = CleanUp::getInstance()->makeSafe();
}

bool MoxPowerDownController::boardAtRest() {
    // Whatever is still on was left by another program (this one's were
    // switched off at the loss and refused since): off, and said in both logs.
    const std::string leftOn = CleanUp::energisedOutputs();
    safeStateResult = CleanUp::getInstance()->makeSafe();
    if (!leftOn.empty()) {
        std::printf("MoxPowerDownController: outputs left on at the mains return switched off: %s\n", leftOn.c_str());
        std::fflush(stdout);
        MoxEventLog::getInstance().write(MoxEventLog::BothLogs, true, safeStateResult,
                                         MoxString("Outputs Left On At Mains Return"), MoxString(leftOn.c_str()));
    }
    return safeStateResult == 0;
}

void MoxPowerDownController::mainsPresentPoll() {
    mainsPresent = false;
    bool high = false;
    if (IOD::getInstance()->readPin(IOD::MAINS_PRESENT, high) == 0) mainsPresent = high;
    if (mainsPresent) gen(new EvMoxPowerOn());
    currentTimeout = scheduleTimeout(kPollMs);
}

bool MoxPowerDownController::isPowerOffTimeoutExpired() const {
    return monotonicNs() - batteryStartNs >= kBatteryLimitS * 1000000000LL;
}

int MoxPowerDownController::checkMainsVoltage() {
    bool high = false;
    if (IOD::getInstance()->readPin(IOD::MAINS_PRESENT, high) != 0 || !high) return NoMains;
    Mains* mains = Mains::getInstance();
    double volts = 0.0;
    bool measured = false;
    for (int attempt = 0; attempt <= kVoltageRetries && !measured; ++attempt) {
        if (attempt > 0) SleepMicroseconds(kRetryGapUs);
        int rc = mains->getInputRMSVoltage(&volts);
        if (rc == kOutOfRange) std::printf("ERROR: mains out of range, supplyVoltage=%f\n", volts);
        measured = rc == 0 || rc == kOutOfRange;
    }
    if (!measured) {
        std::printf("POWERUP: FAIL - getMainsVoltage Can't read mains voltage so I am giving up!\n");
        std::fflush(stdout);
        return SupplyUnreadable;
    }
    if (volts >= 0.9 * initialMainsVoltage && volts <= 1.1 * initialMainsVoltage) {
        std::fflush(stdout);
        return SupplySame;
    }
    std::printf(
        "The mains supply has changed\n----------------------------\ninitialMainsVoltage=%f\nsupplyVoltage=%f\n",
        initialMainsVoltage, volts);
    std::fflush(stdout);
    return SupplyDifferent;
}

bool MoxPowerDownController::testMainsEarthConnection() {
    Mains* mains = Mains::getInstance();
    for (int attempt = 0; attempt < kEarthTries; ++attempt) {
        if (attempt > 0) SleepMicroseconds(kRetryGapUs);
        if (mains->checkSupplyWiring() == 0) return true;
    }
    return false;
}

void MoxPowerDownController::logBatteryStart() {
    double volts = 0.0, hertz = 0.0;
    Mains* mains = Mains::getInstance();
    mains->getInputRMSVoltage(&volts);
    mains->getMainsFrequency(&hertz);
    char text[128];
    std::snprintf(text, sizeof text, "Mains Voltage: %.2f <--> Mains Frequency: %.2f", volts, hertz);
    MoxEventLog::getInstance().write(MoxEventLog::GeneralLog, true, 0, MoxString("Startup From Battery"),
                                     MoxString(text));
}

void MoxPowerDownController::sendToMainMenu(OMEvent* event) {
    OMReactive* to = mainMenuOverride.load();
    if (to == nullptr) to = mainMenuController;
    if (to != nullptr)
        to->gen(event);
    else
        delete event;
}

void MoxPowerDownController::sendToTestGroup(OMEvent* event) {
    OMReactive* to = testGroupOverride.load();
    if (to == nullptr) to = velmorTestGroupController;
    if (to != nullptr)
        to->gen(event);
    else
        delete event;
}

// ------------------------------------------------------------------ statechart

void MoxPowerDownController::rootState_entDef() {
    clearNullConfig();
    rootState_subState = Idle;
    rootState_active = Idle;
}

// Every state but Idle, OnBattery and the final ones moves on at once;
// OnBattery keeps its guarded switch-off armed for as long as it is in it.
void MoxPowerDownController::enter(State next) {
    rootState_subState = next;
    rootState_active = next;
    clearNullConfig();
    switch (next) {
        case Idle:
        case SwitchedOff:
        case Restarting:
        case EarthFault:
        case PolarityFault:
        case MonitorFailed:
            break;
        default:
            pushNullConfig();
    }
}

// The mains watch of the states that wait for the next failure; a wait that
// fails (the device is gone) would otherwise spin through the watch.
void MoxPowerDownController::watchOrFail() {
    int e = waitForMainsFailure();
    if (e != Success) {
        if (stopRequested()) {
            clearNullConfig();  // the thread ends: nothing more is watched
            return;
        }
        std::printf("MoxPowerDownController: mains-check wait failed with error %d\n", e);
        std::fflush(stdout);
        enter(MonitorFailed);
        return;
    }
    enter(MainsWatch);
}

// The null transitions, one step per state.
int MoxPowerDownController::handleNull() {
    switch (rootState_active) {
        case MonitorStarted:
            watchOrFail();
            return eventConsumed;
        case MainsWatch:
            return onMainsWatch();
        case MainsInterrupted:
            return onMainsInterrupted();
        case MainsLost:
            return onMainsLost();
        case TestAborted:
            return onTestAborted();
        case PowerOffAborted:
            return onPowerOffAborted();
        case PowerOffSent:
            return onPowerOffSent();
        case ControllerReleased:
            return onControllerReleased();
        case SafeState:
            return onSafeState();
        case BatteryTimerStarted:
            return onBatteryTimerStarted();
        case OnBattery:
            return onBatteryLimit();
        case MainsReturned:
            return onMainsReturned();
        case SupplyChanged:
            return onSupplyChanged();
        case SameSupply:
            return onSameSupply();
        case PolarityMeasured:
            return onPolarityMeasured();
        case PowerRestored:
            return onPowerRestored();
        case FunctionsRestored:
            return onFunctionsRestored();
        case TestGroupResumed:
        case MainMenuRestored:
            watchOrFail();
            return eventConsumed;
        default:
            return eventNotConsumed;
    }
}

// ---- the mains loss

int MoxPowerDownController::onMainsWatch() {
    readMainsPresent();
    enter(MainsInterrupted);
    return eventConsumed;
}

int MoxPowerDownController::onMainsInterrupted() {
    if (mainsPresent) {
        watchOrFail();  // a glitch: straight back to watching
    } else {
        // Safety first: the outputs off and the test stopped before anything else.
        safeState();
        disableSystemFunctionsForPowerDown();
        enter(MainsLost);
    }
    return eventConsumed;
}

int MoxPowerDownController::onMainsLost() {
    if (itsMoxController.load() != nullptr) {
        itsMoxController.load()->gen(new EvTestAborted(36));
        enter(TestAborted);
    } else {
        enter(SafeState);  // taken at the loss already
    }
    return eventConsumed;
}

int MoxPowerDownController::onTestAborted() {
    if (MoxController* c = itsMoxController.load()) c->gen(new EvAbortPowerOffTGC());
    enter(PowerOffAborted);
    return eventConsumed;
}

int MoxPowerDownController::onPowerOffAborted() {
    if (MoxController* c = itsMoxController.load()) c->gen(new EvMoxPowerOff());
    enter(PowerOffSent);
    return eventConsumed;
}

int MoxPowerDownController::onPowerOffSent() {
    itsMoxController = nullptr;
    enter(ControllerReleased);
    return eventConsumed;
}

int MoxPowerDownController::onControllerReleased() {
    enter(SafeState);  // taken at the loss already
    return eventConsumed;
}

int MoxPowerDownController::onSafeState() {
    batteryStartNs = monotonicNs();
    enter(BatteryTimerStarted);
    return eventConsumed;
}

int MoxPowerDownController::onBatteryTimerStarted() {
    mainsPresentPoll();
    enter(OnBattery);
    return eventConsumed;
}

// OnBattery's guarded switch-off, tried after every event while in it.
int MoxPowerDownController::onBatteryLimit() {
    if (isPowerOffTimeoutExpired() && systemFunctionsDisabled) {
        cancelTimeout(currentTimeout);
        currentTimeout = nullptr;
        DebugConsoleWrite("BYE BYE! SHUTDOWN ACTIVATED..\n");
        std::printf("BYE BYE! SHUTDOWN ACTIVATED..\n");
        std::fflush(stdout);
        disableBatterySwitch();
        enter(SwitchedOff);
        return eventConsumed;
    }
    return eventNotConsumed;  // tried again after the next event
}

// ---- the mains return

int MoxPowerDownController::onMainsReturned() {
    switch (mainsCheckResult) {
        case SupplySame:
            enter(SameSupply);
            break;
        case SupplyDifferent:
        case SupplyUnreadable: {
            // A supply that cannot be measured cannot be taken for the one
            // the instrument was set up on: restart and let the start-up
            // checks judge it, rather than sit with keys off on the mains.
            MoxConfiguration& config = MoxConfiguration::getInstance();
            config.setExtLeadNull(0.0);
            int row = 30;
            config.save(row);
            enter(SupplyChanged);
            break;
        }
        default:  // no mains after all
            mainsPresentPoll();
            enter(OnBattery);
    }
    return eventConsumed;
}

int MoxPowerDownController::onSupplyChanged() {
    std::printf("POWERUP: VELMOR reboot. Power supply is different.\n");
    std::fflush(stdout);
    MoxRtc::getInstance().enableWatchdog(0);
    enter(Restarting);
    return eventConsumed;
}

int MoxPowerDownController::onSameSupply() {
    if (testMainsEarthConnection()) {
        int p = 0;
        Mains::getInstance()->getMainsPolarity(&p);
        polarity = p;
        enter(PolarityMeasured);
    } else {
        std::printf("POWERUP: error - Mains earth fault\n");
        std::fflush(stdout);
        holdForSupplyFault(73);
        disableBatterySwitch();
        sendToMainMenu(new EvMoxMainsError(73));
        enter(EarthFault);
    }
    return eventConsumed;
}

int MoxPowerDownController::onPolarityMeasured() {
    if (polarity == 2 && !schukoFitted) {
        std::printf("POWERUP: error - getMainsPolarity, the polarity is reversed and we are not Schuko\n");
        std::fflush(stdout);
        holdForSupplyFault(82);
        disableBatterySwitch();
        sendToMainMenu(new EvMoxMainsError(82));
        enter(PolarityFault);
    } else {
        logBatteryStart();
        enter(PowerRestored);
    }
    return eventConsumed;
}

int MoxPowerDownController::onPowerRestored() {
    if (isVelmor) sendToTestGroup(new EvAbortPowerOffTGC());
    if (!enableSystemFunctionsForPowerDown()) {
        if (!mainsPresent && !stopRequested()) {
            enter(MainsInterrupted);  // gone again while the return waited
            return eventConsumed;
        }
        clearNullConfig();  // the thread ends: left held off
        return eventConsumed;
    }
    enter(isVelmor ? TestGroupResumed : FunctionsRestored);
    return eventConsumed;
}

int MoxPowerDownController::onFunctionsRestored() {
    sendToMainMenu(new EvMoxUiMainMenu());
    enter(MainMenuRestored);
    return eventConsumed;
}

// EarthFault and PolarityFault are final: nothing may be tested on that
// supply, by any program, until the instrument is powered up anew. Keys and
// fuse monitoring stay off as the loss left them; the main menu shows the fault.
void MoxPowerDownController::holdForSupplyFault(int error) {
    if (Board_HoldForSupplyFault(error) != 0) {
        std::printf("MoxPowerDownController: Error - the board's hold for the supply fault could not be set\n");
        std::fflush(stdout);
    }
}

int MoxPowerDownController::onBatteryEvent() {
    OMEvent* ev = getCurrentEvent();
    if (ev->getId() == OMEvent::TimeoutEventId) {
        // Only the pending poll gets here (isTimeoutWanted forgot it). A
        // safe state refused at the loss is taken again by "SafeStateTask".
        mainsPresentPoll();
        enter(OnBattery);
        return eventConsumed;
    }
    if (ev->isTypeOf(EvMoxPowerOn::Id)) {
        cancelTimeout(currentTimeout);
        currentTimeout = nullptr;
        // The board to rest first, before the supply is judged.
        boardAtRest();
        mainsCheckResult = checkMainsVoltage();
        enter(MainsReturned);
        return eventConsumed;
    }
    return eventNotConsumed;
}

int MoxPowerDownController::rootState_processEvent() {
    OMEvent* ev = getCurrentEvent();
    if (ev == nullptr) return eventNotConsumed;
    if (ev->getId() == OMEvent::NullEventId) return handleNull();
    switch (rootState_active) {
        case Idle:
            if (ev->isTypeOf(EvMoxPowerDownStart::Id)) {
                startMonitoring();
                enter(MonitorStarted);
                return eventConsumed;
            }
            return eventNotConsumed;
        case OnBattery:
            return onBatteryEvent();
        default:
            return eventNotConsumed;
    }
}
