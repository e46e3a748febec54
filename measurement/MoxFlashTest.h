// The flash (dielectric strength) test: the flash transformer's output
// between the joined supply conductors and earth, the flash current averaged
// over the last four readings, for a duration or until stopped, watching the
// power switch's temperature, the output voltage and the breakdown detector.
//
//   MoxFlashTest::getInstance()->gen(new EvTestFlashStart(client, 1, 1, 5, false));
//   // client: EvTestInterimResult (current, current, seconds) ..., then
//   // EvTestFinished (current in A) or EvTestAborted (error)
#pragma once

#include "measurement/MoxTestBase.h"

class MoxFlashTest : public MoxTestBase {
public:
    enum State {
        Idle = 1,
        Testing,
        RelayCheck,
        Paused,
        Limits,
        PreCheck,
        Setup,
        TempCheck,
        Measure,
        Interim,
        Running,
        BreakdownCheck,
        Failed,
        Finishing,
        Aborted,
        Cleaning,
    };

    static MoxFlashTest* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void rootState_entDef() override;
    int rootState_processEvent() override;

    double getResult() const { return result; }
    int getLastError() const { return lastError; }

private:
    MoxFlashTest();

    void start(OMReactive* client, int flashVoltage, int supplyVoltage, int duration);
    // Reads the constants once per program run; a missing one switches every
    // class off (39). 0 or 23.
    int initCalConstants();
    void enterState(State leaf);
    // Steps; each returns 0 or an error number.
    int classLimits();
    int preCheck();
    int setupTest();
    int checkTemperature();
    int measure();
    int breakdownCheck();
    // The safe state taken and the breakdown detector reset: 0, or 43.
    int windDown();
    void reset();

    void fail(int error);
    void abortTest();
    void finish(bool report);
    void tell(OMEvent* event);
    int readChannel(int channel, double* volts);
    int64_t clockSeconds();

    int supplyVoltage = 0;
    double classIIGain = 0.0, classIIOffset = 0.0;
    double classIGain = 0.0, classIOffset = 0.0;
    double currentGain = 0.0, currentOffset = 0.0;
    double voltageGain = 0.0;
    unsigned elapsed = 0;
    double breakdownLevel = 0.0;
    double overVoltageLimit = 0.0;
    double result = 0.0;
    int flashVoltage = 0;
    int64_t startTime = 0;
    unsigned duration = 0;
    int lastError = 0;
    bool overheated = false;
};
