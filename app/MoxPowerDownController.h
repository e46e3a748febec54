// Watches the mains and runs the instrument on battery after a mains failure.
// Controllers register here (through MoxController::disableSystemFunctions)
// so that a mains failure aborts their work.
//
// The thread blocks on the mains-check interrupt of "PowerDownIODevice" for
// as long as the mains is sound. On a failure it holds every output off
// (CleanUp::holdOutputsOff: nothing can be energised while on battery),
// aborts the running test object itself (its run ends with one
// EvTestAborted(36)), takes the instrument's safe state, tells the
// registered controller, holds key input and fuse monitoring off and polls
// the mains-present pin every 10 ms; after 300 s on battery it switches the
// battery supply off. When the mains comes back the
// supply is checked: the same supply resumes, a changed (or unreadable) one
// restarts the instrument through the watchdog, and an earth or polarity
// fault is reported to the main menu and is final: the battery supply goes
// off and the outputs stay held off, for every program, until the instrument
// is powered up anew. Otherwise the outputs stay held off, for every program
// on the board, until every run aborted at the loss has ended and the board
// is confirmed at rest; an output another program left on is switched off and
// logged at the return.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/MoxController.h"
#include "platform/kernel/Kernel.h"
#include "platform/oxf/OMProtected.h"
#include "platform/oxf/OMThread.h"

class MoxUiScreen;

class MoxPowerDownController : public OMThread, public MoxController {
public:
    enum State {
        Idle = 1,
        MonitorStarted,
        MainsWatch,
        MainsInterrupted,
        MainsLost,
        TestAborted,
        PowerOffAborted,
        PowerOffSent,
        ControllerReleased,
        SafeState,
        BatteryTimerStarted,
        OnBattery,
        MainsReturned,
        SameSupply,
        SupplyChanged,
        PolarityMeasured,
        PowerRestored,
        TestGroupResumed,
        FunctionsRestored,
        MainMenuRestored,
        SwitchedOff,
        Restarting,
        EarthFault,
        PolarityFault,
        // The device wait itself failed: there is nothing left to watch with.
        MonitorFailed,
    };

    // Results of checkMainsVoltage.
    enum SupplyCheck { SupplyDifferent = 1, SupplySame = 2, SupplyUnreadable = 3, NoMains = 4 };

    static constexpr int kBatterySwitchPin = 1;
    static constexpr int kMainsPresentPin = 71;
    static constexpr long kPollMs = 10;
    static constexpr int64_t kBatteryLimitS = 300;
    // How long the mains return waits for a run aborted at the loss to end
    // before the outputs may be energised again.
    static constexpr int kAbortedRunWaitMs = 30000;

    static MoxPowerDownController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxPowerDownController() override;

    // Battery supply on (pin 1 set) or off: 0 or 22. What is asked last is
    // what this controller wants: off from power-up until its watch starts.
    int enableBatterySwitch();
    int disableBatterySwitch();
    // While held (the remote-test mode), the battery supply stays off
    // whatever is asked meanwhile; let go, it goes back to what was asked
    // last. 0 or 22.
    int holdBatterySwitchOff(bool held);
    bool isBatterySwitchWanted() const { return batteryWanted.load(); }

    // The controller a mains failure is reported to (null: none). Read by
    // this controller's thread, written by any.
    void setItsMoxController(MoxController* controller) { itsMoxController = controller; }
    MoxController* getItsMoxController() const { return itsMoxController; }
    // True while this controller holds key input and fuse monitoring off.
    bool getSystemFunctionsDisabled() const { return systemFunctionsDisabled; }

    // Set by this controller while it runs the instrument on battery.
    void setSystemFunctionsDisabled(bool disabled) { systemFunctionsDisabled = disabled; }

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

    // Receivers of the main-menu and test-group events in place of the
    // family's controllers (a recorder in tests; null: the family's).
    void setReceivers(OMReactive* mainMenu, OMReactive* testGroup) {
        mainMenuOverride = mainMenu;
        testGroupOverride = testGroup;
    }

    double getInitialMainsVoltage() const { return initialMainsVoltage; }
    int getMainsCheckResult() const { return mainsCheckResult; }
    int getPolarity() const { return polarity; }
    bool getMainsPresent() const { return mainsPresent; }
    // True while the thread is blocked waiting for the next mains failure.
    bool isWatchingMains() const { return watching; }
    // What the safe state at the last mains loss gave: 0, or 43.
    int getSafeStateResult() const { return safeStateResult; }

    // Only the pending poll timeout is wanted; a stale one is dropped.
    bool isTimeoutWanted(const OMTimeout* timeout) override;

    void rootState_entDef() override;
    int rootState_processEvent() override;

protected:
    MoxPowerDownController();

private:
    void enter(State next);
    int handleNull();
    int onBatteryEvent();
    // The null steps, one per state (the mains loss, then its return).
    int onMainsWatch();
    int onMainsInterrupted();
    int onMainsLost();
    int onTestAborted();
    int onPowerOffAborted();
    int onPowerOffSent();
    int onControllerReleased();
    int onSafeState();
    int onBatteryTimerStarted();
    int onBatteryLimit();
    int onMainsReturned();
    int onSupplyChanged();
    int onSameSupply();
    int onPolarityMeasured();
    int onPowerRestored();
    int onFunctionsRestored();
    void holdForSupplyFault(int error);

    void startMonitoring();
    int enableMainsChkInterrupt();
    int disableMainsChkInterrupt();
    int waitForMainsFailure();
    // The next mains-check interrupt: 0, an error, or TargetStopped when the
    // thread is asked to end first.
    Error waitForMainsCheck();
    void watchOrFail();
    void readMainsPresent();
    void disableSystemFunctionsForPowerDown();
    // False when the thread was asked to end while an aborted run had not
    // ended yet: the outputs, keys and fuse monitoring are then left held off.
    bool enableSystemFunctionsForPowerDown();
    void safeState();
    // The safe state taken at the mains return, with what any program left
    // on logged: true when it is confirmed.
    bool boardAtRest();
    void mainsPresentPoll();
    bool isPowerOffTimeoutExpired() const;
    int checkMainsVoltage();
    bool testMainsEarthConnection();
    void logBatteryStart();
    void sendToMainMenu(OMEvent* event);
    void sendToTestGroup(OMEvent* event);
    static int64_t monotonicNs();

    double initialMainsVoltage = 0.0;
    OMReactive* mainMenuController = nullptr;
    OMReactive* velmorTestGroupController = nullptr;
    std::atomic<OMReactive*> mainMenuOverride{nullptr};
    std::atomic<OMReactive*> testGroupOverride{nullptr};
    bool isVelmor = false;
    std::atomic<bool> mainsPresent{true};
    std::atomic<bool> watching{false};
    std::atomic<int> polarity{0};
    std::atomic<MoxController*> itsMoxController{nullptr};
    std::atomic<bool> systemFunctionsDisabled{false};
    IODevice powerDownDevice = 0;
    Activity watchActivity = 0;  // the watch's receive on powerDownDevice
    // Monotonic: setting the instrument's clock must not move the 300 s.
    int64_t batteryStartNs = 0;
    bool schukoFitted = false;
    int family = 0;
    std::atomic<int> mainsCheckResult{0};
    std::atomic<int> safeStateResult{0};
    OMTimeout* currentTimeout = nullptr;
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
    // The battery switch: what was asked last, and whether it is held off;
    // both and the pin's write under one lock, so that a hold let go at the
    // moment the watch asks for the supply leaves the pin as asked.
    OMProtected batteryLock;
    std::atomic<bool> batteryWanted{false};
    std::atomic<bool> batteryHeldOff{false};
};
