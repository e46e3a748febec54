// Hands the answer of a null check (EvTestFinished or EvTestAborted from
// the continuity test) on to the bond test.
#pragma once

#include "core/MoxController.h"

class BCbridge : public MoxController {
public:
    enum State { Start = 1, Waiting, Forwarding };

    static BCbridge* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();

    bool startBehavior() override;
    void rootState_entDef() override;
    int rootState_processEvent() override;

    double getValue() const { return value; }
    int getError() const { return error; }

private:
    BCbridge();

    OMReactive* target = nullptr;
    double value = 0.0;
    int error = 0;
};
