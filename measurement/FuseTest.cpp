#include "measurement/FuseTest.h"

#include <iostream>
#include <string>

#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "core/MoxInstance.h"
#include "drivers/Buzzer.h"
#include "measurement/FUSE.h"
#include "measurement/IOD.h"
#include "platform/kernel/Settings.h"

namespace {

constexpr Value kPortStatus = 19;
constexpr int kPortStatusWords = 11, kLevelWord = 4;
constexpr int kRecheckMs = 20;
constexpr Value kNotifyPriority = 100;
constexpr uint32_t kQuarterSecond = 0x40000000u;  // 0.25 s in 2^-32 s

// Built before the object's thread runs; kernel objects, as they are held
// across the buzzer's waits.
Semaphore toneLock = 0;
Clock fuseClock = 0;
IODevice portA = 0;
std::atomic<FuseTest*> instance{nullptr};

bool lessThanQuarterSecond(const Time& later, const Time& earlier) {
    int64_t seconds = later.Seconds - earlier.Seconds;
    uint32_t fraction = later.Fraction - earlier.Fraction;
    if (later.Fraction < earlier.Fraction) --seconds;  // borrow
    return seconds < 0 || (seconds == 0 && fraction < kQuarterSecond);
}

MoxInstance<FuseTest> singleton;

}  // namespace

FuseTest* FuseTest::getInstance() {
    return singleton.get([] { return new FuseTest; });
}

void FuseTest::resetInstance() {
    singleton.reset();
}

FuseTest::FuseTest() : OMThread("FuseTestThread", 50), OMReactive(nullptr) {
    if (CreateBinarySemaphore(&toneLock) != Success) toneLock = 0;
    setThread(this, true);
    startBehavior();
    start();
    instance = this;
    if (FUSE::getDevice() == 0) {
        IODevice dev = 0;
        std::string password = settings::get("rm_password");
        if (RequestResource(&dev, "FuseIODevice", password.c_str()) != Success) return;
        FUSE::setDevice(dev);
        // The interrupt stays off until somebody enables it.
        if (FUSE::disable() != 0) return;
        if (CreateVirtualClock(AddressSpaceClock, CLOCK_READTIME, &fuseClock) != Success) return;
        monitoringEnabled = true;
    }
}

FuseTest::~FuseTest() {
    endDispatching();
    instance = nullptr;
    IODevice dev = FUSE::getDevice();
    FUSE::setDevice(0);
    if (dev != 0) CloseIODevice(dev);
    if (fuseClock != 0) CloseClock(fuseClock);
    if (portA != 0) CloseIODevice(portA);
    fuseClock = portA = 0;
}

void FuseTest::rootState_entDef() {
    rootState_subState = Idle;
    rootState_active = Idle;
}

int FuseTest::rootState_processEvent() {
    if (rootState_active == Idle && isCurrentEvent(EvTestFuseStart::Id)) {
        rootState_subState = Monitoring;
        rootState_active = Monitoring;
        monitor();
        return eventConsumed;
    }
    // In monitoring nothing more is taken: a second start changes nothing.
    return eventNotConsumed;
}

void FuseTest::lockTone() {
    if (toneLock != 0) WaitForSemaphore(toneLock);
}

void FuseTest::unlockTone() {
    if (toneLock != 0) ReleaseSemaphore(toneLock);
}

void FuseTest::silence() {
    if (FuseTest* t = instance.load()) t->sounding = false;
    Buzzer_Stop();
}

void FuseTest::recheck() {
    FuseTest* t = instance.load();
    if (t == nullptr || !t->watching) return;
    lockTone();
    bool high = false;
    if (FUSE::isEnabled() && !t->sounding && readFusePin(&high) == 0 && high) t->sound();
    unlockTone();
}

void FuseTest::sound() {
    // Refused while another tone (a key click) is on: the next notification tries again.
    if (Buzzer_Beep(beepFrequency, 0) == 0) sounding = true;
}

int FuseTest::readFusePin(bool* high) {
    if (portA == 0) {
        IODevice dev = 0;
        std::string password = settings::get("rm_password");
        if (RequestResource(&dev, "PortAIODevice", password.c_str()) != Success) return err::IoFailure;
        portA = dev;
    }
    Value words[kPortStatusWords] = {};
    if (ReadIODeviceStatus(portA, kPortStatus, words, sizeof words) != Success) return err::IoFailure;
    *high = (words[kLevelWord] & (1u << IOD::FUSE_SENSE)) != 0;
    return 0;
}

int FuseTest::waitForNotification(Activity notified) {
    Error e = AsynchronousReceive(notified, FUSE::getDevice(), nullptr);
    if (e != Success) return e;
    Error status = Success;
    e = OMThread::waitForActivity(notified, &status);
    if (e == Success) return status;
    ResetActivity(notified);  // asked to end: the receive is withdrawn
    return e;
}

void FuseTest::monitor() {
    error = 0;
    sounding = false;
    if (GetClockTime(fuseClock, &lastStopTime) != Success) error = err::ClockGet;
    if (!monitoringEnabled) return;
    // The device is waited for through an activity rather than a plain
    // receive, so that the watch ends when the thread is asked to.
    Activity notified = 0;
    if (CreateActivity(CurrentTask(), kNotifyPriority, false, 0, &notified) != Success) error = err::Unknown;
    watching = true;
    for (;;) {
        if (error != 0) {
            std::cout << "FUSE:: Fuse test encountered an Error " << error << std::endl;
            break;
        }
        if (waitForNotification(notified) != Success) {
            if (stopRequested()) {
                // The program (or a test case) is done with the monitor: its tone goes with it.
                lockTone();
                if (sounding) {
                    sounding = false;
                    Buzzer_Stop();
                }
                unlockTone();
                break;
            }
            error = err::Unknown;
        }
        bool high = false;
        if (readFusePin(&high) != 0) {
            error = err::IoFailure;
            continue;
        }
        lockTone();
        if (high && !sounding) {
            Time now{};
            if (GetClockTime(fuseClock, &now) != Success) error = err::ClockGet;
            bool still = true;
            if (error == 0 && lessThanQuarterSecond(now, lastStopTime)) {
                // A line that bounces just after a tone stopped must stay high a while.
                SleepMilliseconds(kRecheckMs);
                if (readFusePin(&still) != 0) error = err::IoFailure;
            }
            // A disable that ran meanwhile has the last word.
            if (still && FUSE::isEnabled()) sound();
        } else if (!high && sounding) {
            sounding = false;
            Buzzer_Stop();
            if (GetClockTime(fuseClock, &lastStopTime) != Success) error = err::ClockGet;
        }
        unlockTone();
    }
    watching = false;
    if (notified != 0) CloseActivity(notified);
}
