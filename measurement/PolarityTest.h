// The wiring check of an IEC or extension lead: drives the lead and sorts
// one raw converter sample of the circuit voltage into a result code
// (1 below lowLimit, 2 above highLimit, 4 above midLimit, else 3).
#pragma once

#include "measurement/MoxTestBase.h"

class PolarityTest : public MoxTestBase {
public:
    enum State { state_6 = 1, Idle, SafetyCheck, Setup, Test, Aborting, Done };

    static PolarityTest* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void rootState_entDef() override;
    int rootState_processEvent() override;

    // The code of a raw count, by the three limits.
    int classify(int counts) const;
    int getResult() const { return result; }
    int getLastError() const { return lastError; }

private:
    PolarityTest();
    void enter(int state) {
        rootState_active = state;
        noteState(state);
    }
    int setup();
    void measure();
    void abortTest(const char* handler);
    // The safe state taken: 0, or 43.
    int windDown();

    int highLimit = 3121;
    int midLimit = 2575;
    int lowLimit = 50;
    int result = 0;
    int lastError = 0;
    int polarityMode = 0;
    // The client has its one final event already.
    bool reported = false;
};
