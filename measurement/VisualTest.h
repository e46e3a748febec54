// The visual-inspection step of a test sequence: asks its client to pause
// for the inspection and hands the verdict back as its result.
#pragma once

#include "measurement/MoxTestBase.h"

class VisualTest : public MoxTestBase {
public:
    enum State { Idle = 1, Testing, WaitInspection, Reporting, Stopped };

    static VisualTest* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    void rootState_entDef() override;
    int rootState_processEvent() override;

    unsigned char getResult() const { return result; }

private:
    VisualTest();
    void enter(int state);

    unsigned char result = 0;
};
