// Earth bond at 10 A or 25 A from the bond transformer, for a duration or
// until stopped, reporting the highest resistance seen. A low-current null
// check by the continuity test normally comes first (its answer arrives
// through BCbridge); the relay check, the transformer's secondary check and
// a power-switch temperature check before every step guard the high
// current, and a saturated 25 A reading falls back to 10 A.
#pragma once

#include "measurement/MoxTestBase.h"

class ContinuityTest;

class BondTest : public MoxTestBase {
public:
    enum State {
        Idle = 1,
        Testing,
        SelectCheck,
        NullCheck,
        NullCheckFailed,
        NullResult,
        OpenProbe,
        Finishing,
        RelayCheck,
        Bond1,
        BondController,
        Bond1a,
        Bond2,
        Bond3,
        Aborted,
        Cleaning
    };

    static BondTest* getInstance();
    // Forgets the instance, and that the transformer passed: the next
    // getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void rootState_entDef() override;
    int rootState_processEvent() override;

    void setRelayCheck(bool on) { relayCheck = on; }
    void setSkipNullCheck(int on) { skipNullCheck = on; }
    void setRemoteSkipNullCheck(bool on) { remoteSkipNullCheck = on; }
    // The same two settings under the names the controllers use: the null
    // controller's flag and the remote test interface's, each for one test.
    void setSafetyCheck(int on) { setSkipNullCheck(on); }
    void setRemoteSafetyCheck(unsigned char on) { setRemoteSkipNullCheck(on != 0); }
    // What the next run will do, so a controller that changes it for one run
    // can put it back.
    bool getRelayCheck() const { return relayCheck; }
    int getSafetyCheck() const { return skipNullCheck; }

    double getResistance() const { return resistance; }
    double getMaxResistance() const { return maxResistance; }
    int getTestCurrent() const { return testCurrent; }
    int getLastError() const { return lastError; }

    // Program-wide: the transformer has passed its check once.
    static bool transformerPassed();

private:
    BondTest();

    // One handler per state, each called with the current event:
    // eventConsumed, or eventNotConsumed when the state does not take it. A
    // step that fails (an error other than 0) fails the run.
    int onIdle();
    // A start asked for (the current event): the run set up from it, unless
    // refused.
    void startRun();
    int onNullCheck();
    int onRelayCheck();
    // Bond1, Bond2 and Bond3: the step's end, then the temperature check
    // before the next.
    int onBondStepDone(int state);
    int onBondController();
    int onBond1a();

    void enter(int state);
    int initCalConstants();
    void reset();
    void fail(int error);

    void selectCheck();
    void runRelayCheck();
    int Bond1Step();
    int temperatureCheck();
    int Bond1aStep();
    int testBondTx();
    int Bond2Step();
    int Bond3Step();
    int measureAndCalculateI(double* amps, double* volts);
    int set10AmpBondCurrent();
    void finish(double value);
    // The safe state taken: 0, or 43.
    int windDown();
    void backToIdle();
    void abortRun();

    double currentGain = 0.0;
    double currentOffset = 0.0;
    double txVoltageHigh = 2.465;
    double txVoltageLow = 1.9;
    double bondVoltageGain1 = 0.0;
    double bondVoltageOffset1 = 0.0;
    double bondVoltageGain2 = 0.0;
    double bondVoltageOffset2 = 0.0;
    double currentFloor = 1.0;
    double resistance = 999.99;
    double maxResistance = 0.0;
    double voltageCeiling = 10.4;
    double voltageFloor = 1.0;
    int nextStep = 0;
    bool relayCheck = true;
    unsigned int elapsed = 0;
    bool extensionLead = false;
    int skipNullCheck = 0;
    double nullResult = 0.0;
    bool remoteSkipNullCheck = false;
    int64_t startTime = 0;
    int testCurrent = 0;
    unsigned int duration = 0;
    int lastError = 0;
    ContinuityTest* continuityTest = nullptr;
    // A resistance was computed from a real current in this test.
    bool measured = false;
};
