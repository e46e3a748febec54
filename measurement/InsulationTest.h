// Insulation resistance between the joined supply conductors and earth at
// 250 V or 500 V: relay and circuit pre-checks, the high-voltage set-up and
// ramp, stabilisation, an auto-ranged current and the voltage, and
// R = |V / I - 2000| over a 4-sample average; once for a duration or until
// the client stops it.
#pragma once

#include "measurement/MoxTestBase.h"

class InsulationTest : public MoxTestBase {
public:
    enum State {
        Idle = 1,
        Testing,
        Init,
        RelayCheck,
        CircuitCheck,
        Setup,
        Stabilise,
        MeasureInsI,
        MeasureInsV,
        CalcStore,
        Aborted,
        Cleaning
    };

    static InsulationTest* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void rootState_entDef() override;
    int rootState_processEvent() override;

    double getResistance() const { return resistance; }
    int getLastError() const { return lastError; }

    // One current range: multiplexer channel, gain code, the ids of its gain
    // and offset constants and their values once read.
    struct Range {
        int channel;
        int gainCode;
        int gainId;
        double gain;
        int offsetId;
        double offset;
    };
    static const Range& range(int row);

private:
    InsulationTest();
    void enter(int state);
    void loadRanges();
    void reset();
    void fail(int error);

    int init();
    int relayCheck();
    int circuitCheck();
    int setup();
    int stabilise();
    int measureCurrent();
    int measureVoltage();
    // The test voltage read back far below the level set with no current
    // flowing: no source.
    bool sourceDead() const;
    void calcStore();
    // The output down and the safe state taken: 0, or 43.
    int windDown();
    void backToIdle();
    // The end of an aborted run: safe state, then the one final event.
    void abortRun();

    int applianceClass = 0;
    int supplyVoltage = 0;
    double dacValue = 0.0;
    double voltageGain = 0.0;
    double voltageOffset = 0.0;
    unsigned int elapsed = 0;
    bool extensionLead = false;
    double resistance = 0.0;
    double current = 0.0;
    double voltage = 0.0;
    int64_t startTime = 0;
    unsigned int duration = 0;
    int testVoltage = 0;
    int lastError = 0;
    // The DAC level the ramp-up went for; the clean-up ramps down from it.
    int rampedTo = 0;
};
