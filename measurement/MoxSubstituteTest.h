// The substitute leakage test: a low voltage from the bond transformer
// between the joined supply conductors and earth; the current that flows,
// referred to the nominal supply voltage, averaged over the last four
// readings, for a duration or until stopped.
//
//   MoxSubstituteTest::getInstance()->gen(new EvTestSubstituteStart(client, 1, 1, 5, false));
//   // client: EvTestInterimResult ..., then EvTestFinished (A) or EvTestAborted
#pragma once

#include "measurement/MoxTestBase.h"
#include "platform/kernel/Kernel.h"

class MoxSubstituteTest : public MoxTestBase {
public:
    enum State {
        PST_Idle = 1,
        testing,
        PST_Start,
        PST_SafetyCheck,
        LN_test,
        PST_CircuitFault,
        PST_LETest,
        PST_Setup,
        PST_TriacCheck,
        PST_VoltageCheck,
        PST_Measure,
        PST_Calculate,
        PST_TimeCheck,
        PST_Interim,
        PST_Finished,
        PST_Done,
        PST_Abort,
        PST_CleanUp,
    };

    static MoxSubstituteTest* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void rootState_entDef() override;
    int rootState_processEvent() override;

    int getTestStatus() const { return testStatus; }

private:
    MoxSubstituteTest();

    int initCalConstants();
    void start(OMReactive* client, int supply, int applianceClass, int duration, bool reverse);
    void enterState(State leaf);
    void tell(OMEvent* event);
    void step(int state);
    void abortTest(int status);
    void finishTest();
    // The safe state taken: 0, or 43.
    int windDown();
    void reset();
    int setup();
    int triacCheck();
    int voltageCheck();
    int measure();
    int calculate();
    bool timeUp();

    double voltageGain = 0, voltageOffset = 0;
    double activeGain = 0;
    double subsGain1 = 0, subsGain2 = 0;
    double activeOffset = 0;
    double subsOffset1 = 0, subsOffset2 = 0;
    double nominalVoltage = 0;
    bool reverseLeakage = false;
    int applianceClass = 0;
    int supplyVoltage = 0;
    int duration = 0;
    double testVoltage = 0;
    double current = 0;
    double averageLeakage = 0;
    double leakageCurrent = 0;
    double subsRms = 0;
    int testStatus = 1;
    int64_t startTime = 0;
    bool timerStarted = false;
    int elapsed = 0;
    int lowReadingCount = 0;
    bool constantsMissing = false;
};
