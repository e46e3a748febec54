/*
 * Receives a null check's finished or aborted event, stores its value or error, and sends a new
 * event of the same kind to the bond test, with itself as the sender. It holds no queue of its
 * own: each answer is forwarded within the handling of its event.
 */
#include "measurement/BCbridge.h"

#include "core/MoxEvents.h"
#include "core/MoxInstance.h"
#include "measurement/BondTest.h"

namespace {
MoxInstance<BCbridge> singleton;
}  // namespace

BCbridge* BCbridge::getInstance() {
    return singleton.get([] { return new BCbridge; });
}

void BCbridge::resetInstance() {
    singleton.reset();
}

BCbridge::BCbridge() : MoxController(nullptr) {
    startBehavior();
}

bool BCbridge::startBehavior() {
    // Set before the base class starts the state machine, so the target is known when the first
    // event arrives.
    target = BondTest::getInstance();
    return MoxController::startBehavior();
}

void BCbridge::rootState_entDef() {
    rootState_subState = Waiting;
    rootState_active = Waiting;
}

int BCbridge::rootState_processEvent() {
    if (rootState_active != Waiting) return eventNotConsumed;
    if (isCurrentEvent(EvTestFinished::Id)) {
        value = static_cast<EvTestFinished*>(getCurrentEvent())->result;
        rootState_active = Forwarding;
        if (target != nullptr) target->send(new EvTestFinished(value), this);
        rootState_active = Waiting;
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestAborted::Id)) {
        error = static_cast<EvTestAborted*>(getCurrentEvent())->error;
        rootState_active = Forwarding;
        if (target != nullptr) target->send(new EvTestAborted(error), this);
        rootState_active = Waiting;
        return eventConsumed;
    }
    return eventNotConsumed;
}
