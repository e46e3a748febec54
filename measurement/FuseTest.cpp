#include "measurement/FuseTest.h"

#include <string>

#include "core/MoxEvents.h"
#include "measurement/FUSE.h"
#include "platform/kernel/Settings.h"

FuseTest* FuseTest::getInstance() {
    static FuseTest test;
    return &test;
}

FuseTest::FuseTest() : OMThread("FuseTestThread", 50), OMReactive(nullptr) {
    setThread(this, true);
    startBehavior();
    start();
    if (FUSE::getDevice() == 0) {
        IODevice dev = 0;
        std::string password = settings::get("rm_password");
        if (RequestResource(&dev, "FuseIODevice", password.c_str()) == Success) {
            FUSE::setDevice(dev);
            // The interrupt stays off until somebody enables it.
            if (FUSE::disable() == 0) monitoringEnabled = true;
        }
    }
}

FuseTest::~FuseTest() {
    endDispatching();
    IODevice dev = FUSE::getDevice();
    FUSE::setDevice(0);
    if (dev != 0) CloseIODevice(dev);
}

void FuseTest::rootState_entDef() {
    rootState_subState = Idle;
    rootState_active = Idle;
}

int FuseTest::rootState_processEvent() {
    if (rootState_active == Idle && isCurrentEvent(EvTestFuseStart::Id)) {
        rootState_subState = Monitoring;
        rootState_active = Monitoring;
        return eventConsumed;
    }
    // In monitoring nothing more is taken: a second start changes nothing.
    return eventNotConsumed;
}
