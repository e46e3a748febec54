#include "measurement/MoxTestBase.h"

#include <cstdio>

#include "measurement/TestHardware.h"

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

int MoxTestBase::loadCalibration(const CalibrationSlot* slots, size_t count, const char* failureText,
                                 bool disableModes) {
    if (getCalibrationLoaded()) return 0;
    for (size_t i = 0; i < count; ++i) {
        if (TestHardware::calibration(slots[i].id, slots[i].into) != 0) {
            std::printf("%s%s\n", failureText, slots[i].name);
            if (disableModes) {
                setClassIEnabled(false);
                setClassIIEnabled(false);
                setExtensionLeadEnabled(false);
            }
            return 23;
        }
    }
    setCalibrationLoaded(true);
    return 0;
}
