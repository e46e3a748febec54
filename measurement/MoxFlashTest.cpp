/*
 * Runs the flash test as an event-driven state machine. A start event stores the parameters and
 * checks the relays; the run then loops through temperature check, measurement, interim result and
 * breakdown check. The object sends itself EvTestContinue between steps, so an abort or stop event
 * can be handled in between rather than after the whole run. A step that returns an error goes
 * through fail to abortTest, a normal end through finish; both wind the hardware down, answer the
 * client, clear the run's data and return to Idle, in that order.
 */
#include "measurement/MoxFlashTest.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/Calibration.h"
#include "measurement/IOD.h"
#include "measurement/TestHardware.h"

namespace {

// In volts at the flash output, which should be dead before the relays are set.
constexpr double kPreCheckLimit = 10.0;
// The output may stand 10 % above 1500 V before we call the hardware
// faulty. Both classes are tested from the same transformer (the class
// selects the current's calibration and the breakdown level only), so one
// limit holds for both.
constexpr double kOverVoltage = 1650.0;

MoxInstance<MoxFlashTest, false> singleton;

}  // namespace

MoxFlashTest* MoxFlashTest::getInstance() {
    return singleton.get([] {
        auto* t = new MoxFlashTest();
        // Started before the pointer is handed out, so the machine already rests in Idle when the
        // first event arrives.
        t->startBehavior();
        return t;
    });
}

void MoxFlashTest::resetInstance() {
    singleton.reset();
}

MoxFlashTest::MoxFlashTest() : MoxTestBase(nullptr) {}

int MoxFlashTest::initCalConstants() {
    // Read at the first start and after a change; a missing one switches the test off for the run (39).
    const CalibrationSlot slots[] = {
        {Calibration::LIVE_V_AC_1, &voltageGain, "LIVE_V_AC_1"},
        {Calibration::FLASH_I_CLASS_I_1, &classIGain, "FLASH_I_CLASS_I_1"},
        {Calibration::FLASH_I_CLASS_I_1_OFFSET, &classIOffset, "FLASH_I_CLASS_I_1_OFFSET"},
        {Calibration::FLASH_I_CLASS_II_1, &classIIGain, "FLASH_I_CLASS_II_1"},
        {Calibration::FLASH_I_CLASS_II_1_OFFSET, &classIIOffset, "FLASH_I_CLASS_II_1_OFFSET"},
    };
    return loadCalibration(slots, std::size(slots), "MoxFlashTest: Error - Unable to get const ", true);
}

void MoxFlashTest::rootState_entDef() {
    reset();
    enterState(Idle);
}

// Keeps the leaf and its parent state in step. Everything but Idle, Aborted and Cleaning counts as
// Testing, the parent rootState_processEvent requires before it accepts abort, stop and continue
// events during a run.
void MoxFlashTest::enterState(State leaf) {
    rootState_active = leaf;
    rootState_subState = (leaf == Idle || leaf == Aborted || leaf == Cleaning) ? leaf : Testing;
    noteState(leaf);
}

// Takes over the event: it is passed on to the client, or deleted when there is none.
void MoxFlashTest::tell(OMEvent* event) {
    // The test object as the sender: a client can tell its own test's answers from stray ones.
    OMReactive* c = getClient();
    if (c != nullptr)
        c->gen(event, this);
    else
        delete event;
}

int64_t MoxFlashTest::clockSeconds() {
    int64_t seconds = 0;
    if (TestHardware::clockSeconds(&seconds) != 0) {
        std::printf("MoxFlashTest::setupTest: Error - GetClockTime failed\n");
        return 0;
    }
    return seconds;
}

// Folds the two selection errors into err::TestFailed and passes other codes through unchanged;
// breakdownCheck relies on that to see 32.
int MoxFlashTest::readChannel(int channel, double* volts) {
    int r = TestHardware::readChannel(channel, MOX_SELECT_GAIN_0, 30, volts);
    return r == err::GainSelect || r == err::MuxSelect ? err::TestFailed : r;
}

int MoxFlashTest::rootState_processEvent() {
    const int state = rootState_active;
    if (state == Idle) {
        if (isCurrentEvent(EvTestFlashStart::Id)) {
            auto* e = static_cast<EvTestFlashStart*>(getCurrentEvent());
            start(e->client, e->flashVoltage, e->supplyVoltage, e->duration);
            return eventConsumed;
        }
        if (isCurrentEvent(EvTestStart::Id)) {
            auto* e = static_cast<EvTestStart*>(getCurrentEvent());
            const TestParameters* p = e->parameters;
            // Parameters of another kind leave the voltage at 0, which classLimits later refuses
            // with err::TestFailed.
            int voltage = 0;
            if (p != nullptr && p->getKind() == TestParameters::Flash)
                voltage = static_cast<const FlashTestParameters*>(p)->getFlashVoltage();
            start(e->client, voltage, p != nullptr ? p->getSupplyVoltage() : 0, p != nullptr ? p->getDuration() : 0);
            return eventConsumed;
        }
        if (isCurrentEvent(EvTestAbort::Id)) {
            if (isOwnAbort()) return eventConsumed;  // stale, ours
            // An abort in Idle still takes the hardware to its safe state and sends the client an
            // answer.
            abortTest();
            return eventConsumed;
        }
        return eventNotConsumed;
    }
    if (rootState_subState != Testing) return eventNotConsumed;

    if (isCurrentEvent(EvTestAbort::Id)) {
        abortTest();
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestCleanUp::Id)) {
        finish(false);
        return eventConsumed;
    }
    if (isCurrentEvent(EvExitFlashTest::Id)) {
        finish(true);
        return eventConsumed;
    }
    if (!isCurrentEvent(EvTestContinue::Id)) return eventNotConsumed;

    switch (state) {
        // Reached after a pause the client chose to continue, and directly from start. The order
        // counts: limits and the dead-output check come before setupTest closes relays, and the
        // temperature is checked before measure first switches the power on.
        case Paused: {
            int error = classLimits();
            // fail has already aborted the run and returned the machine to Idle, so nothing may
            // follow it but the return.
            if (error != 0) return fail(error), eventConsumed;
            error = preCheck();
            if (error != 0) return fail(error), eventConsumed;
            error = setupTest();
            if (error != 0) return fail(error), eventConsumed;
            enterState(TempCheck);
            error = checkTemperature();
            if (error != 0) return fail(error), eventConsumed;
            gen(new EvTestContinue());
            return eventConsumed;
        }
        // The state names the step last completed: a continue event in TempCheck therefore carries
        // out the measurement.
        case TempCheck: {
            enterState(Measure);
            int error = measure();
            if (error != 0) return fail(error), eventConsumed;
            elapsed = static_cast<unsigned>(clockSeconds() - startTime);
            // A duration of 0 runs until stopped. With a duration of 5 and a start at second 100,
            // the first measurement completed at second 105 or later ends the test and is part of
            // the reported average.
            if (duration != 0 && elapsed >= duration) {
                enterState(Finishing);
                finish(true);
                return eventConsumed;
            }
            gen(new EvTestContinue());
            return eventConsumed;
        }
        case Measure:
            // The averaged current fills both value fields of the interim event.
            sendInterimResult(result, result, static_cast<int>(elapsed));
            enterState(Running);
            gen(new EvTestContinue());
            return eventConsumed;
        case Running: {
            enterState(BreakdownCheck);
            int error = breakdownCheck();
            if (error != 0) return fail(error), eventConsumed;
            enterState(TempCheck);
            error = checkTemperature();
            if (error != 0) return fail(error), eventConsumed;
            gen(new EvTestContinue());
            return eventConsumed;
        }
        default:
            return eventNotConsumed;
    }
}

void MoxFlashTest::start(OMReactive* client, int voltage, int supply, int seconds) {
    setClient(client);
    if (refuseStart()) return;
    initCalConstants();
    flashVoltage = voltage;
    supplyVoltage = supply;
    duration = static_cast<unsigned>(seconds);
    enterState(RelayCheck);
    // A faulty relay 5 only pauses the test and leaves the decision to the client; other relay
    // errors end it.
    lastError = TestHardware::relays5And21(true);
    if (lastError == err::FaultyRelay5) {
        enterState(Paused);
        sendPause(err::FaultyRelay5);
        return;
    }
    if (lastError != 0) {
        fail(lastError);
        return;
    }
    // Same path as a continued pause.
    enterState(Paused);
    gen(new EvTestContinue());
}

int MoxFlashTest::classLimits() {
    enterState(Limits);
    // Despite its name, flashVoltage holds a class code here: 1 for class I, 2 for class II.
    if (flashVoltage == 1) {
        if (!getClassIEnabled()) return err::FeatureDisabled;
        currentGain = classIGain;
        currentOffset = classIOffset;
        breakdownLevel = 10.0;
        overVoltageLimit = kOverVoltage;
    } else if (flashVoltage == 2) {
        if (!getClassIIEnabled()) return err::FeatureDisabled;
        currentGain = classIIGain;
        currentOffset = classIIOffset;
        breakdownLevel = 100.0;
        overVoltageLimit = kOverVoltage;
    } else {
        return err::TestFailed;
    }
    bool level = false;
    // Only whether the detector pin can be read matters here; its level is not used until
    // breakdownCheck.
    int error = TestHardware::readPin(IOD::FLASH_BREAKDOWN_B, &level);
    if (error != 0) return error;
    // The power switch must be confirmed off before the relays are set up.
    return TestHardware::powerSwitchOff() ? 0 : err::TestFailed;
}

int MoxFlashTest::preCheck() {
    enterState(PreCheck);
    double v = 0.0;
    int error = readChannel(1, &v);
    if (error != 0) return error;
    return v * voltageGain > kPreCheckLimit ? err::FlashHardware : 0;
}

// Joins the conductors, adapts to the supply and connects the output last, so the path is complete
// before the test output is enabled.
int MoxFlashTest::setupTest() {
    enterState(Setup);
    if (TestHardware::relaySet(MOX_RELAY_LIVE_NEUTRAL_COMBINE) != 0) return err::RelaySet;
    // Code 3 is the 110 V socket, as in Mains::Socket110V.
    if (supplyVoltage == 3 && TestHardware::relaySet(MOX_RELAY_110V_OUT) != 0) return err::RelaySet;
    double mains = 0.0;
    int error = TestHardware::mainsVolts(&mains);
    if (error != 0) return error;
    // Decided by the measured mains, not the supply code: 115 V sets the relay, 230 V leaves it
    // alone.
    if (mains < 180.0 && TestHardware::relaySet(MOX_RELAY_FLASH_TX_MAINS_SELECT) != 0) return err::RelaySet;
    if (TestHardware::relaySet(MOX_RELAY_FLASH_TEST_ENABLE) != 0) return err::RelaySet;
    TestHardware::sleepMs(100);
    // Time counts from here, so checks and relay settling do not use up the duration.
    startTime = clockSeconds();
    return 0;
}

int MoxFlashTest::checkTemperature() {
    // The pin is active low: a low level means the power switch is too hot.
    bool high = true;
    int error = TestHardware::readPin(IOD::TRIAC_HOT, &high);
    if (error != 0) return error;
    overheated = !high;
    return overheated ? err::PowerSwitchHot : 0;
}

int MoxFlashTest::measure() {
    if (!TestHardware::powerSwitchOn()) return err::TestFailed;
    TestHardware::sleepMs(100);
    // A reading of zero or less, or a zero gain, leaves the previous result standing. The absolute
    // value covers an offset that outweighs a small current: gain 0.001, offset -0.003 and i = 2.0
    // give 0.001.
    double i = 0.0;
    int error = readChannel(14, &i);
    if (error != 0) return error;
    // Each reading goes into the average at once: a test stopped after one
    // reading reports that reading, not the empty average.
    if (i > 0.0 && currentGain > 0.0) result = average().add(std::fabs(i * currentGain + currentOffset));
    return 0;
}

// Looks for faulty hardware first and for a breakdown only if none is found. A non-zero result
// also disconnects the output here.
int MoxFlashTest::breakdownCheck() {
    double v = 0.0;
    int sampled = readChannel(1, &v);
    int error = 0;
    if (sampled == 22) {
        error = err::TestFailed;
    } else if (sampled != 0 && sampled != 32) {
        error = err::Unknown;
    } else {
        const bool clipped = sampled == 32;
        const double volts = v * voltageGain;
        double mains = 0.0;
        error = TestHardware::mainsVolts(&mains);
        if (error == 0) {
            const int nominal = MoxIdentification::getInstance().getWorkingSupplyVoltage();
            // A high mains raises the output too, so it excuses an excess: at nominal 230 V with
            // 250 V measured, 1700 V is no hardware fault, but at 240 V it is.
            const bool mainsHigh = (nominal <= 120 && mains > 125.0) || (nominal >= 230 && mains > 245.0);
            if (!mainsHigh && (clipped || volts > overVoltageLimit)) {
                std::printf("ERROR 58 - Faulty Flash test hardware\n");
                error = err::FlashHardware;
            }
        }
        if (error == 0) {
            // The starting levels are those of no breakdown. One is reported only if B is low, A
            // is high and an unclipped output has dropped below the class's level, 10 V or 100 V.
            bool b = true, a = false;
            error = TestHardware::readPin(IOD::FLASH_BREAKDOWN_B, &b);
            if (error == 0) error = TestHardware::readPin(IOD::FLASH_BREAKDOWN_A, &a);
            if (error == 0 && !b && !clipped && volts < breakdownLevel && a) error = err::DielectricBreakdown;
        }
    }
    // The output goes off at once, before the abort's clean-up.
    if (error != 0) TestHardware::relayReset(MOX_RELAY_FLASH_TEST_ENABLE);
    return error;
}

void MoxFlashTest::fail(int error) {
    // Must be set before abortTest, which reports this value to the client.
    lastError = error;
    enterState(Failed);
    abortTest();
}

void MoxFlashTest::abortTest() {
    enterState(Aborted);
    const int error = lastError;
    enterState(Cleaning);
    int safe = windDown();
    endAborted(safe, error);
    // Comes after the answer, because it clears the error and result.
    reset();
    enterState(Idle);
}

void MoxFlashTest::finish(bool report) {
    const double value = result;
    enterState(Cleaning);
    int safe = windDown();
    // A clean-up asked for without a result still reports an unsafe end.
    if (report)
        endFinished(safe, value);
    else
        endWithoutResult(safe);
    reset();
    enterState(Idle);
}

int MoxFlashTest::windDown() {
    // The output goes off first; otherwise the detector could trip again during its 500 ms low
    // reset pulse.
    int safe = takeSafeState();
    // The breakdown detector is reset for the next test once the output is off.
    TestHardware::resetPin(IOD::FLASH_RESET);
    TestHardware::sleepMs(500);
    TestHardware::setPin(IOD::FLASH_RESET);
    return safe;
}

// Also clears the result, so getResult returns 0 once a run is over and the client has to take the
// value from the event. Duration, start time and class limits are left, as the next run sets them
// before using them.
void MoxFlashTest::reset() {
    resetAverage();
    supplyVoltage = 0;
    flashVoltage = 0;
    elapsed = 0;
    result = 0.0;
    lastError = 0;
    overheated = false;
}
