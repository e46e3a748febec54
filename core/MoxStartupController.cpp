/*
 * Runs the start-up dispatcher on its own thread. The first getInstance() builds it, enters Idle
 * and starts the thread; EvMoxUiStartupBegin then moves it to Started and is reported on the
 * console and in the trace. As Started consumes nothing, the report appears once at most.
 */
#include "core/MoxStartupController.h"

#include <cstdio>

#include "core/MoxEvents.h"
#include "core/MoxStartupTrace.h"

MoxStartupController* MoxStartupController::getInstance() {
    static MoxStartupController controller;
    return &controller;
}

MoxStartupController::MoxStartupController() : OMThread("MoxStartupController", 127), MoxController(nullptr) {
    // The initial state is entered before the thread starts taking events.
    setThread(this, true);
    startBehavior();
    start();
}

MoxStartupController::~MoxStartupController() { endDispatching(); }

void MoxStartupController::rootState_entDef() {
    rootState_subState = Idle;
    rootState_active = Idle;
}

int MoxStartupController::rootState_processEvent() {
    switch (rootState_active) {
    case Idle:
        if (isCurrentEvent(EvMoxUiStartupBegin::Id)) {
            rootState_subState = Started;
            rootState_active = Started;
            std::printf("MoxStartupController: start-up begins\n");
            // Shows the line at once, even when the output is buffered.
            std::fflush(stdout);
            MoxStartupTrace::note("EvMoxUiStartupBegin received by MoxStartupController");
            return eventConsumed;
        }
        return eventNotConsumed;
    default:
        // A second start-up request, and everything after the hand-over, is not ours.
        return eventNotConsumed;
    }
}
