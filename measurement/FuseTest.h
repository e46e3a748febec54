// Watches the fuse detector for the life of the program on its own thread
// "FuseTestThread": while the detector line (pin 16) is high the buzzer
// sounds a continuous tone, which stops when the line goes low. The watch is
// started once by EvTestFuseStart and then holds the thread until the thread
// is asked to end; the detector's interrupt is switched with FUSE::enable /
// FUSE::disable.
#pragma once

#include <atomic>

#include "platform/kernel/Kernel.h"
#include "platform/oxf/OMReactive.h"
#include "platform/oxf/OMThread.h"

class FuseTest : public OMThread, public OMReactive {
public:
    enum State { Monitoring = 1, Idle = 2 };

    static FuseTest* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~FuseTest() override;

    // Set when the detector and its clock were obtained at construction.
    bool getMonitoringEnabled() const { return monitoringEnabled; }
    // The error number that ended the monitor (0 while it runs or before).
    int getError() const { return error; }
    bool isSounding() const { return sounding; }
    // The monitor has started and not ended.
    bool isWatching() const { return watching; }
    int getBeepFrequency() const { return beepFrequency; }

    void rootState_entDef() override;
    int rootState_processEvent() override;

    // For FUSE: the lock that keeps the switches and the monitor's tone
    // apart, stopping the tone, and a look at the line after an enable.
    static void lockTone();
    static void unlockTone();
    static void silence();
    static void recheck();

private:
    FuseTest();
    void monitor();
    // 0 once the detector notifies, else the error; TargetStopped when the
    // thread is asked to end first.
    int waitForNotification(Activity notified);
    // 0 and the level of the detector line, or 72.
    static int readFusePin(bool* high);
    // Starts the tone unless one is on already; the caller holds the lock.
    void sound();

    int beepFrequency = 2000;
    std::atomic<bool> sounding{false};
    std::atomic<bool> monitoringEnabled{false};
    std::atomic<int> error{0};
    std::atomic<bool> watching{false};
    Time lastStopTime{};
};
