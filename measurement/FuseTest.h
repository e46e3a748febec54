// Watches the fuse detector for the life of the program on its own thread.
//
// So far: the object, its thread and the fuse device it obtains at
// construction (with the fuse interrupt left disabled); the monitor that
// sounds the buzzer comes with the IO pin and buzzer drivers.
#pragma once

#include <atomic>

#include "platform/oxf/OMReactive.h"
#include "platform/oxf/OMThread.h"

class FuseTest : public OMThread, public OMReactive {
public:
    enum State { Monitoring = 1, Idle = 2 };

    static FuseTest* getInstance();
    ~FuseTest() override;

    // Set when the detector was obtained at construction.
    bool getMonitoringEnabled() const { return monitoringEnabled; }

    void rootState_entDef() override;
    int rootState_processEvent() override;

private:
    FuseTest();

    int beepFrequency = 2000;
    std::atomic<bool> monitoringEnabled{false};
};
