// The operation test: the appliance runs from the live test socket while we
// measure its load in VA (type 1), its differential leakage current from the
// leakage transformer (type 2) or its touch current (type 3), the currents
// referred to 110 % of the nominal supply voltage. Relay, L-N and L-E checks
// come first unless this is the reversed run; the power switch's temperature
// and the socket voltage are checked around every reading.
//
//   OperationTest::getInstance()->gen(new EvTestOperationStart(client, 2, 1, 1, 10, false));
//   // client: EvTestWait -> answer diffMeasure; EvTestInterimResult ...;
//   // EvTestFinished (VA or A) or EvTestAborted (error)
#pragma once

#include "measurement/MoxTestBase.h"
#include "platform/kernel/Kernel.h"

class OperationTest : public MoxTestBase {
public:
    enum State {
        Idle = 1,
        Testing,
        // SafetyCheck
        RelayCheck,
        RelayCheckPaused,
        LNCheck,
        LNCheckPaused,
        LECheck,
        SafetyCheckFailed,
        LiveSetup,
        PolarityCheck,
        SetupFailed,
        TriacHot,
        TriacFailed,
        // Load
        LoadSetup,
        LoadMeasure,
        LoadNext,
        // Leakage
        LeakSetup,
        LeakSettleStart,
        LeakReady,
        LeakSettle,
        LeakSupplyCheck,
        LeakSelect,
        LeakSample,
        LeakRangeCheck,
        LeakRangeUp,
        LeakRangeDown,
        LeakRangeSettle,
        LeakCalculate,
        LeakLoad,
        LeakLoop,
        // TouchCurrent
        TouchSetup,
        TouchMeasure,
        TouchInterim,
        TouchNext,
        TouchFinished,
        TouchDone,
        TouchFailed,
        Failed,
        Aborted,
        Cleaning,
    };

    // One record of the combined load and leakage result.
    struct MultiResult {
        double value;
        int kind;  // 3 load VA, 7 differential leakage
    };

    static OperationTest* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void setInterimResults(bool on) { reportLoadWithLeakage = on; }
    static bool getPreviousPolarity() { return previousPolarity; }

    void rootState_entDef() override;
    int rootState_processEvent() override;
    bool isTimeoutWanted(const OMTimeout* timeout) override;

    int getLastError() const { return lastError; }
    int getLeakageRange() const { return leakageRange; }

private:
    OperationTest();

    // Idle's handler, called with the current event: eventConsumed, or
    // eventNotConsumed when it does not take it.
    int onIdle();
    // EvTestContinue (any other event is not taken): the next step from the
    // state the run waits in.
    int continueRun(int state);
    void start();
    void enterState(State leaf);
    void tell(OMEvent* event);
    void fail(State waiting, int error);
    void leaveTesting();
    void backToIdle();
    // The end of a run: the clean-up and safe state, then the one final event
    // (for an abort only when `answer` and there is a client).
    void abortRun(State leaf, bool answer);
    void finishRun(double value);
    void reset();
    int readChannel(int gain, int channel, double* volts);

    // Safety sequence, socket and the checks around every reading.
    int operationTest1();
    void relayCheck();
    void lnCheck();
    void leCheck();
    void liveSetup();
    int checkTriacHot();
    int doCheckTestVoltage(double* volts);
    int checkTestVoltage(double* volts);
    int check_voltage_polarity();
    int setupLiveTest();
    int startTestTimer();
    bool isTestTimeUp();
    // The socket released in its order and the safe state taken: 0, or 43.
    int cleanUp();
    void stopOnTriacHot();

    // Load.
    int setupVATest();
    int do_measureVA();
    int measureVA();
    int readLoadCurrent(const char* method, double* volts, double* amps);
    void loadStep(int event);

    // Differential leakage.
    void setupLeakageTest();
    void selectLowCtGain();
    void selectHighCtGain();
    void leakSupplyCheck();
    void leakSampleAndDecide();
    void leakRangeChange(bool up);
    int calculateLeakage();
    int measureVA_DIFF();
    void leakPassEnd();

    // Touch current.
    int setupTouchITest();
    int measureTouchI();
    void touchMeasure();

    double loadGain = 0, loadOffset = 0;
    double loadCtGain = 0, loadCtOffset = 0;
    double touchHiGain = 0, touchHiOffset = 0;
    double leakHiGain = 0, leakHiOffset = 0;
    double leakLoGain = 0, leakLoOffset = 0;
    double touchLoGain = 0, touchLoOffset = 0;
    double testVoltageGain = 0;
    int operationType = 0;
    int applianceClass = 0;
    int supplyVoltage = 0;
    int duration = 0;
    bool reportLoadWithLeakage = false;
    bool reverseLeakage = false;
    int lastError = 0;
    Time startTime{};
    double loadVA = 0;
    int elapsed = 0;
    int pausedSeconds = 0;
    double nominalVoltage = 0;
    double averageVA = 0;
    double leakageCurrent = 0;
    double averageLeakage = 0;
    double touchCurrent = 0;
    double averageTouch = 0;
    int leakageRange = 1;
    double testVoltage = 0;
    double leakageRms = 0;
    int leakageResult = 0;
    int passCount = 0;
    int settleTime = 3000;
    bool socketEnabled = false;
    bool abortedByClient = false;
    OMTimeout* pendingTimeout = nullptr;

    static bool previousPolarity;
    static MultiResult multiResult[2];
};
