// The first controller of the start-up chain: takes the program's EvStart and
// passes it on to the UI controller.
#pragma once

#include "core/MoxController.h"
#include "platform/oxf/OMThread.h"

class MoxSystemController : public OMThread, public MoxController {
public:
    enum State { Idle = 1, StartForwarded = 2, SystemRunning = 3, SystemStopped = 4 };

    static MoxSystemController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxSystemController() override;

    void rootState_entDef() override;
    int rootState_processEvent() override;

private:
    MoxSystemController();
};
