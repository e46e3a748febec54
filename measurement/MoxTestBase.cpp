#include "measurement/MoxTestBase.h"

#include "core/MoxEvents.h"

MoxTestBase::MoxTestBase(OMThread* thread) : OMReactive(thread) {}

MoxTestBase::~MoxTestBase() { client = nullptr; }

void MoxTestBase::setClient(OMReactive* c) {
    client = c;
    runEnded = false;
}

bool MoxTestBase::startBehavior() { return OMReactive::startBehavior(); }

void MoxTestBase::rootState_entDef() {
    rootState_subState = 1;
    rootState_active = 1;
}

int MoxTestBase::rootState_processEvent() { return eventNotConsumed; }

bool MoxTestBase::sendToClient(OMEvent* event, bool final) {
    if (client == nullptr || runEnded) {
        delete event;
        return false;
    }
    if (final) runEnded = true;
    return client->send(event, this);
}

bool MoxTestBase::sendInterimResult(double value, double secondValue, int elapsed) {
    return sendToClient(new EvTestInterimResult(value, secondValue, elapsed), false);
}

bool MoxTestBase::sendPause(int error) { return sendToClient(new EvTestPause(error), false); }

bool MoxTestBase::sendFinished(double result) { return sendToClient(new EvTestFinished(result), true); }

bool MoxTestBase::sendAborted(int error) { return sendToClient(new EvTestAborted(error), true); }
