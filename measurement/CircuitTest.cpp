/*
 * Checks live to neutral and live to earth by driving the circuit with a square wave on one pin,
 * sampling it and comparing the readings with fixed limits. LNTest and LETest rest the front end,
 * let doLNTest or doLETest close relays, start the wave and read, then pass the result through
 * endCheck, which cleans up on success and failure alike. The wave comes from a separate task
 * woken by a clock alarm, which shares the run flag, clock and semaphore with startSquareWave and
 * stopLocked. Start and stop are serialised by squareLock.
 */
#include "measurement/CircuitTest.h"

#include <atomic>
#include <iostream>

#include "core/ErrorNumbers.h"
#include "core/MoxIdentification.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/CleanUp.h"
#include "measurement/IOD.h"
#include "measurement/Mains.h"
#include "measurement/TestHardware.h"
#include "platform/oxf/OMMainThread.h"

namespace {

CircuitTest* instance = nullptr;

// Shared with "squareTask": one square wave for the program.
Semaphore squareDone = 0;
Clock squareClock = 0;
std::atomic<bool> squareRun{false};

// In toggles a second, two to a period: 4000 Hz gives 8000 and is the highest frequency accepted.
constexpr int kMaxToggleRate = 8000;
// 50 samples to a period of a 60 Hz square wave.
constexpr uint32_t kLESampleRate60Hz = 3000;

// Each clock alarm wakes the loop for one toggle, the first one high. The loop ends when squareRun
// is cleared or the receive fails, and both ways release squareDone, which stopLocked waits for
// before it closes the task.
void squareTaskEntry() {
    bool high = false;
    while (squareRun.load()) {
        if (SynchronousReceive(squareClock, nullptr) != Success) break;
        // Looked at again after the wait: a stop asked for while the task slept must not give one
        // more toggle.
        if (!squareRun.load()) break;
        if (!high) {
            // Refused by the hold, it is the hold's to stop the wave.
            int r = TestHardware::setPin(IOD::CIRCUIT_LOAD_TEST);
            if (r != 0 && r != TestHardware::kHeld)
                std::cout << "CircuitTest::Test: Error - could not Set CIRCUIT_LOAD_TEST" << std::endl;
        } else {
            if (TestHardware::resetPin(IOD::CIRCUIT_LOAD_TEST) != 0)
                std::cout << "CircuitTest::Test: Error - could not reset CIRCUIT_LOAD_TEST" << std::endl;
        }
        // Flipped even after a refused or failed write, so the next alarm goes on with the other
        // level.
        high = !high;
    }
    // Halted rather than ended: the task stays for stopSquareWave to close.
    ReleaseSemaphore(squareDone);
    HaltTask(CurrentTask());
}

struct NamedRelay {
    int relay;
    const char* message;
};

}  // namespace

CircuitTest* CircuitTest::getInstance() {
    if (instance == nullptr) {
        instance = new CircuitTest;
        instance->startBehavior();
    }
    return instance;
}

// Deleting the object also stops a running square wave, through the destructor; the task and clock
// would otherwise outlive their owner.
void CircuitTest::resetInstance() {
    delete instance;
    instance = nullptr;
}

CircuitTest::CircuitTest() : MoxTestBase(OMMainThread::instance()) {}

CircuitTest::~CircuitTest() {
    if (squareRunning) stopSquareWave();
}

int CircuitTest::haltSquareWave() {
    return instance != nullptr && instance->squareRunning ? instance->stopSquareWave() : 0;
}

bool CircuitTest::squareWaveRunning() {
    return instance != nullptr && instance->squareRunning;
}

// The values stand in the order of the struct: short voltage, short current, open voltage, open
// current. Any socket other than the 110 V and 120 V ones takes the default set, unknown numbers
// included.
CircuitTest::LNLimits CircuitTest::lnLimits(int socket) {
    switch (socket) {
        case Mains::Socket110V:
            return {0.38, 0.8, 3.0, 0.05};
        case Mains::Socket120V:
            return {0.46, 0.8, 2.8, 0.05};
        default:
            return {0.5, 0.9, 3.0, 0.05};
    }
}

// Builds the semaphore, clock and task, lets the task run up to its wait on the clock, and arms
// the alarm last. A failure on the way gives back what was made, so a later start begins from
// nothing.
int CircuitTest::startSquareWave(int hertz) {
    OMProtected::Guard g(squareLock);
    if (CleanUp::outputsHeld()) return TestHardware::kHeld;
    if (squareRunning) {
        std::cout << "CircuitTest::startSquareWave: Error - Circuit test task already started" << std::endl;
        return err::TestFailed;
    }
    // Two toggles make one period, so 50 Hz needs 100 toggles a second. Zero and negative
    // frequencies fall to the check below, which also keeps the division for the interval from
    // dividing by zero.
    long rate = 2L * hertz;
    if (rate <= 0) {
        std::cout << "CircuitTest::startSquareWave: Error - Minimum frequency = 1 Hz" << std::endl;
        return err::TestFailed;
    }
    if (rate > kMaxToggleRate) {
        std::cout << "CircuitTest::startSquareWave: Error - Maximum frequency = 8000 Hz" << std::endl;
        return err::TestFailed;
    }
    // What was made so far goes back when a later step fails.
    auto undo = [this](const char* message, Error e) {
        // A handle of 0 means not made. That is why each failed create sets its handle to 0 before
        // calling this: the clean-up closes just the objects that exist. The task goes first, as
        // it uses the other two.
        std::cout << "CircuitTest::startSquareWave: Error - " << message << e << std::endl;
        squareRun = false;
        if (task != 0) CloseProtectedTask(task);
        task = 0;
        if (squareClock != 0) CloseClock(squareClock);
        squareClock = 0;
        if (squareDone != 0) CloseSemaphore(squareDone);
        squareDone = 0;
        return err::TestFailed;
    };
    // Set before the task can run, since the task leaves its loop at once when it finds the flag
    // false.
    squareRun = true;
    Error e = CreateSemaphore(0, &squareDone);
    if (e != Success) {
        squareDone = 0;
        return undo("CreateSemaphore", e);
    }
    e = CreateVirtualClock(AddressSpaceClock, CLOCK_READTIME | CLOCK_ALARM, &squareClock);
    if (e != Success) {
        squareClock = 0;
        return undo("CreateVirtualClock", e);
    }
    e = CreateProtectedTask("squareTask", squareTaskEntry, 128, 4096, &task);
    if (e != Success) {
        task = 0;
        return undo("CreateProtectedTask", e);
    }
    e = RunTask(task);
    if (e != Success) return undo("RunTask:", e);
    // Half a period of the requested frequency between toggles.
    Time interval = TimeFromNanoseconds(1000000000LL / rate);
    Time now{};
    e = GetClockTime(squareClock, &now);
    if (e == Success) {
        // The first alarm is a point in time on this clock, one interval from now; the repeat
        // after it is a length of time.
        Time first = TimeFromNanoseconds(TimeToNanoseconds(now) + TimeToNanoseconds(interval));
        e = SetClockAlarm(squareClock, true, &first, &interval);
    }
    if (e != Success) {
        // The task waits on the clock: end it before closing the objects.
        squareRun = false;
        CloseProtectedTask(task);
        // Cleared here so that undo does not close the same task a second time.
        task = 0;
        return undo("SetClockAlarm: ", e);
    }
    // Set only once the alarm is armed, so a start that failed never looks like a wave that can be
    // stopped.
    squareRunning = true;
    return 0;
}

int CircuitTest::stopSquareWave() {
    OMProtected::Guard g(squareLock);
    return stopLocked();
}

// The caller holds squareLock. Gives 22 when no wave runs, so a second stop is an error and not a
// silent success; haltSquareWave looks at the flag first for that reason.
int CircuitTest::stopLocked() {
    if (!squareRunning) return err::TestFailed;
    squareRun = false;
    auto fail = [](const char* what, Error e) {
        std::cout << "CircuitTest::"
                  << "stopSquareWave"
                  << ": Error - " << what << e << std::endl;
        return err::TestFailed;
    };
    // The alarm must still be running here: the task sees the cleared flag only when the next
    // alarm wakes it, at most about half a period later. Disarming the clock first could leave
    // both sides waiting.
    Error e = WaitForSemaphore(squareDone);
    if (e != Success) return fail("WaitForSemaphore: ", e);
    SetClockAlarm(squareClock, false, nullptr, nullptr);
    e = CloseClock(squareClock);
    if (e != Success) return fail("CloseClock: ", e);
    squareClock = 0;
    // Closed after the task has released squareDone, so it is not cut off in the middle of a pin
    // write.
    e = CloseProtectedTask(task);
    if (e != Success) return fail("CloseProtectedTask: ", e);
    task = 0;
    e = CloseSemaphore(squareDone);
    if (e != Success) return fail("CloseSemaphore: ", e);
    squareDone = 0;
    squareRunning = false;
    return 0;
}

// The front end is brought to rest before the arguments are looked at, so even a call with a null
// socket cleans up first. With skipSocketCheck the socket is not checked for a live supply, but it
// still chooses the 110 V relay and the limits.
int CircuitTest::LNTest(const int* socket, bool skipSocketCheck) {
    if (TestHardware::cleanAll() != 0) {
        std::cout << "CircuitTest::LNTest"
                  << ": Error - CleanUp::cleanAll() failed" << std::endl;
        return err::TestFailed;
    }
    if (socket == nullptr) return err::TestFailed;
    if (!skipSocketCheck && !TestHardware::liveTestSocketAvailable(*socket)) {
        // On battery no socket has a live supply: the hold's doing, said by its 36.
        if (TestHardware::outputsHeld()) return TestHardware::kHeld;
        std::cout << "CircuitTest::LNTest"
                  << ": Error - Invalid test socket requested: " << *socket << std::endl;
        return err::TestFailed;
    }
    checkStartedSquare = false;
    int r = doLNTest(socket);
    return endCheck(r);
}

// Follows the same order as LNTest, but does not ask whether the socket has a live supply.
int CircuitTest::LETest(const int* socket, const int* mode) {
    if (TestHardware::cleanAll() != 0) {
        std::cout << "CircuitTest::LETest"
                  << ": Error - CleanUp::cleanAll() failed" << std::endl;
        return err::TestFailed;
    }
    if (socket == nullptr || mode == nullptr) return err::TestFailed;
    checkStartedSquare = false;
    int r = doLETest(socket, mode);
    return endCheck(r);
}

// The hold comes before the check's own result, and that before a failure to rest: 65 with a
// failed cleanAll stays 65, while 0 with a failed cleanAll returns the cleanAll error.
int CircuitTest::endCheck(int result) {
    // The check's source and relays go whatever it found; a rest that
    // cannot be had is the answer when the check itself passed. A square
    // wave the check did not start is not the check's to stop.
    if (checkStartedSquare) {
        // After a normal run the check has already stopped its wave; this catches the early
        // returns that did not.
        if (squareRunning) stopSquareWave();
        TestHardware::resetPin(IOD::CIRCUIT_LOAD_TEST);
    }
    checkStartedSquare = false;
    int rest = TestHardware::cleanAll();
    if (rest != 0) std::cout << "CircuitTest: Error - CleanUp::cleanAll() failed" << std::endl;
    // A check the hold came into had its writes refused and its circuit
    // switched off under its readings: whatever it read, its answer is the hold.
    if (CleanUp::outputsHeld()) return TestHardware::kHeld;
    return result != 0 ? result : rest;
}

// Stops the wave itself on failure, so that callers can return the error straight away. The
// clipped level is printed only when clipping was the cause.
int CircuitTest::sampleCircuit(const char* where, const char* name, uint32_t count, uint32_t rate, double* volts) {
    int r = TestHardware::rmsOf(count, rate, volts);
    if (r != 0) {
        std::cout << where << ": Error - Error taking sample" << std::endl;
        if (r == err::AdcClipped) std::cout << where << name << TestHardware::clippedRms(count) << ")" << std::endl;
        stopSquareWave();
    }
    return r;
}

// Closes the relays, drives the circuit at 50 Hz whatever the mains frequency, and reads voltage
// and then current under the same wave. An early return leaves the relays as they are, for
// endCheck to release.
int CircuitTest::doLNTest(const int* socket) {
    const char* where = "CircuitTest::doLNTest";
    int r = TestHardware::resetPin(IOD::CIRCUIT_LOAD_TEST);
    if (r != 0) {
        std::cout << where << ":Error - could not reset CIRCUIT_LOAD_TEST" << std::endl;
        return r;
    }
    r = TestHardware::resetPin(IOD::EXTENSION_LEAD_TEST);
    if (r != 0) {
        std::cout << where << ":Error - could not reset EXTENSION_LEAD_TEST" << std::endl;
        return r;
    }
    const NamedRelay relays[] = {
        {MOX_RELAY_LIVE_V_OUT, ":Error - SET MOX_RELAY_LIVE_V_OUT"},
        {MOX_RELAY_NEUTRAL_V_OUT, ": Error - SET MOX_RELAY_NEUTRAL_V_OUT"},
        {MOX_RELAY_NEUTRAL_EARTH_COMBINE, ": Error - SET MOX_RELAY_NEUTRAL_EARTH_COMBINE"},
        {MOX_RELAY_LOAD_EXT_LEAD_TEST_ENABLE, ": Error - SET MOX_RELAY_LOAD_EXT_LEAD_TEST_ENABLE"},
        {MOX_RELAY_110V_OUT, ": Error - SET MOX_RELAY_110V_OUT"},
    };
    for (const NamedRelay& nr : relays) {
        if (nr.relay == MOX_RELAY_110V_OUT && *socket != Mains::Socket110V) continue;
        if (int refused = TestHardware::relaySet(nr.relay); refused != 0) {
            // A refusal by the hold goes back as it is, without a message; other relay errors
            // become RelaySet.
            if (refused == TestHardware::kHeld) return refused;
            std::cout << where << nr.message << std::endl;
            return err::RelaySet;
        }
    }
    TestHardware::sleepMs(100);
    r = startSquareWave(50);
    if (r != 0) {
        if (r != TestHardware::kHeld) std::cout << where << ": Error - Failed to start switched signal" << std::endl;
        return r;
    }
    // From here on endCheck has a wave to answer for. Set only after a successful start, so a wave
    // that was already running, which makes the start fail, is left alone.
    checkStartedSquare = true;
    double v = 0.0, i = 0.0;
    {
        TestHardware::FrontEnd frontEnd;  // both readings in one hold
        if (TestHardware::selectGain(MOX_SELECT_GAIN_0) != 0) {
            std::cout << where << ": Error - Unable to select MOX_SELECT_GAIN_0" << std::endl;
            stopSquareWave();
            return err::GainSelect;
        }
        if (TestHardware::selectChannel(MOX_CIRCUIT_V) != 0) {
            std::cout << where << ": Unable to select CIRCUIT_V" << std::endl;
            stopSquareWave();
            return err::MuxSelect;
        }
        TestHardware::sleepMs(400);
        // 200 samples at 2500 a second last 80 ms, four whole periods of the 50 Hz wave, so high
        // and low halves weigh the same in the RMS value.
        if ((r = sampleCircuit(where, ": Error - CIRCUIT_V Sample is clipped (", 200, 2500, &v)) != 0) return r;
        if (TestHardware::selectChannel(MOX_CIRCUIT_I) != 0) {
            std::cout << where << ": Error - Unable to select CIRCUIT_I" << std::endl;
            stopSquareWave();
            return err::MuxSelect;
        }
        TestHardware::sleepMs(30);
        if ((r = sampleCircuit(where, ": CIRCUIT_I Sample is clipped (", 200, 2500, &i)) != 0) return r;
    }
    r = stopSquareWave();
    if (r != 0) {
        // The safe state taken at a mains loss stopped it already.
        if (CleanUp::outputsHeld()) return TestHardware::kHeld;
        std::cout << where << ": Failed to stop switched signal" << std::endl;
        return r;
    }
    // The task may have ended on a high half and does not lower the pin itself.
    r = TestHardware::resetPin(IOD::CIRCUIT_LOAD_TEST);
    if (r != 0) {
        std::cout << where << ": Error - could not reset CIRCUIT_LOAD_TEST" << std::endl;
        return r;
    }
    LNLimits limits = lnLimits(*socket);
    // Both conditions must hold, and the comparisons are strict. With the default limits, 0.4 V
    // with 1.0 on the current channel is a short and 3.1 V with 0.02 is open, while 0.4 V with 0.2
    // passes as neither.
    if (v < limits.shortVoltage && i > limits.shortCurrent) return err::ShortCircuit;
    if (v > limits.openVoltage && i < limits.openCurrent) return err::OpenCircuit;
    return 0;
}

// Judges by the voltage alone: a low reading while the source is driven means a short to earth.
// The wave runs at the working supply frequency, and mode 2 closes two more relays than mode 1.
int CircuitTest::doLETest(const int* socket, const int* mode) {
    const char* where = "CircuitTest::doLETest";
    int frequency = MoxIdentification::getInstance().getWorkingSupplyFrequency();
    TestHardware::resetPin(IOD::CIRCUIT_LOAD_TEST);
    TestHardware::resetPin(IOD::EXTENSION_LEAD_TEST);
    // A relay that did not close leaves the source open and would read as a
    // healthy appliance: every energisation is checked.
    const NamedRelay relays[] = {
        {MOX_RELAY_LOAD_EXT_LEAD_TEST_ENABLE, ": Error - SET MOX_RELAY_LOAD_EXT_LEAD_TEST_ENABLE"},
        {MOX_RELAY_LIVE_V_OUT, ": Error - SET MOX_RELAY_LIVE_V_OUT"},
        {MOX_RELAY_LIVE_NEUTRAL_COMBINE, ": Error - SET MOX_RELAY_LIVE_NEUTRAL_COMBINE"},
        {MOX_RELAY_110V_OUT, ": Error - SET MOX_RELAY_110V_OUT"},
        {MOX_RELAY_EARTH_TOUCH_CURRENT_SELECT, ": Error - SET MOX_RELAY_EARTH_TOUCH_CURRENT_SELECT"},
        {MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT, ": Error - SET MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT"},
    };
    for (const NamedRelay& nr : relays) {
        if (nr.relay == MOX_RELAY_110V_OUT && *socket != Mains::Socket110V) continue;
        bool mode2Only =
            nr.relay == MOX_RELAY_EARTH_TOUCH_CURRENT_SELECT || nr.relay == MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT;
        // Skipped relays are not opened here; they stay as the cleanAll at the start of LETest
        // left them.
        if (mode2Only && *mode != LEMode2) continue;
        if (int refused = TestHardware::relaySet(nr.relay); refused != 0) {
            // Refused by the hold (a mains loss): its doing, not the relay's.
            if (refused == TestHardware::kHeld) return refused;
            std::cout << where << nr.message << std::endl;
            return err::RelaySet;
        }
    }
    TestHardware::sleepMs(100);
    int r = startSquareWave(frequency);
    if (r != 0) {
        if (r != TestHardware::kHeld) std::cout << where << ": Error - Failed to start switched signal" << std::endl;
        return r;
    }
    checkStartedSquare = true;
    double v = 0.0;
    {
        TestHardware::FrontEnd frontEnd;
        if (TestHardware::selectGain(MOX_SELECT_GAIN_0) != 0) {
            std::cout << where << ": Error - Unable to select MOX_SELECT_GAIN_0" << std::endl;
            stopSquareWave();
            return err::GainSelect;
        }
        if (TestHardware::selectChannel(MOX_CIRCUIT_V) != 0) {
            std::cout << where << ": Unable to select CIRCUIT_V" << std::endl;
            stopSquareWave();
            return err::MuxSelect;
        }
        TestHardware::sleepMs(400);
        // Four whole periods of the square wave, 25 samples to each half, so
        // that the high share, and with it the short limit, is the same at 50
        // and at 60 Hz (a few samples in one period catch it high 2 or 3 times
        // in 5 and move the limit to about 240 or 95 ohm).
        uint32_t count = 4 * TestHardware::standardCount();
        // The rate follows the frequency so that the same count still spans four periods: at 60
        // Hz, 200 samples at 3000 a second take about 66.7 ms.
        uint32_t rate = frequency == 60 ? kLESampleRate60Hz : TestHardware::standardRate();
        if ((r = sampleCircuit(where, ": Error - CIRCUIT_V Sample is clipped (", count, rate, &v)) != 0) return r;
    }
    r = stopSquareWave();
    if (r != 0) {
        // The safe state taken at a mains loss stopped it already.
        if (CleanUp::outputsHeld()) return TestHardware::kHeld;
        std::cout << where << ": Failed to stop switched signal" << std::endl;
        return r;
    }
    TestHardware::resetPin(IOD::CIRCUIT_LOAD_TEST);
    // Strictly below the limit: 2.4 V is reported as a short, exactly 2.5 V passes.
    return v < leShortLimit ? err::LiveEarthShort : 0;
}
