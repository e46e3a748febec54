#include "measurement/MoxFlashTest.h"

#include <cmath>
#include <cstdio>

#include "core/MoxEvents.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/ADC.h"
#include "measurement/Calibration.h"
#include "measurement/CleanUp.h"
#include "measurement/IOD.h"
#include "core/MoxIdentification.h"
#include "measurement/Mains.h"
#include "measurement/RelaySelfTest.h"
#include "platform/kernel/Kernel.h"

namespace {

constexpr int kPinFlashA = 66;  // breakdown detector: high on a breakdown
constexpr int kPinFlashB = 67;  // breakdown detector: low on a breakdown
constexpr int kPinFlashReset = 2;
constexpr double kPreCheckLimit = 10.0;
// The output may stand 10 % above its nominal voltage before we call the
// hardware faulty; the limit follows the selected output.
constexpr double kClassIOverVoltage = 1650.0;
constexpr double kClassIIOverVoltage = 3300.0;

}  // namespace

MoxFlashTest* MoxFlashTest::getInstance() {
    static MoxFlashTest* test = [] {
        auto* t = new MoxFlashTest();
        t->startBehavior();
        return t;
    }();
    return test;
}

MoxFlashTest::MoxFlashTest() : MoxTestBase(nullptr) {
    // Read once; a missing one switches the test off for the run (39).
    const struct {
        int id;
        double* into;
    } constants[] = {{15, &voltageGain}, {32, &classIGain}, {33, &classIOffset}, {34, &classIIGain}, {35, &classIIOffset}};
    for (const auto& c : constants) {
        if (Calibration::getInstance().get(&c.id, c.into) != 0) {
            std::printf("MoxFlashTest: Error - Unable to get const %d\n", c.id);
            setClassIEnabled(false);
            setClassIIEnabled(false);
            setExtensionLeadEnabled(false);
            return;
        }
    }
    setCalibrationLoaded(true);
}

void MoxFlashTest::rootState_entDef() {
    reset();
    enterState(Idle);
}

void MoxFlashTest::enterState(State leaf) {
    rootState_active = leaf;
    rootState_subState = (leaf == Idle || leaf == Aborted || leaf == Cleaning) ? leaf : Testing;
    noteState(leaf);
}

void MoxFlashTest::tell(OMEvent* event) {
    OMReactive* c = getClient();
    if (c != nullptr) c->gen(event);
    else delete event;
}

int MoxFlashTest::clockSeconds() {
    Time t{};
    if (GetClockTime(PrimaryClock, &t) != Success) {
        std::printf("MoxFlashTest::setupTest: Error - GetClockTime failed\n");
        return 0;
    }
    return static_cast<int>(t.Seconds);
}

int MoxFlashTest::readChannel(int channel, double* volts) {
    if (Mux_SelectGain(MOX_SELECT_GAIN_0) != 0 || Mux_Select(channel) != 0) return 22;
    SleepMilliseconds(30);
    return ADC::getInstance()->getRMS(ADC::standardCount(), ADC::standardRate(), volts);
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
            int voltage = 0;
            if (p != nullptr && p->getKind() == TestParameters::Flash)
                voltage = static_cast<const FlashTestParameters*>(p)->getFlashVoltage();
            start(e->client, voltage, p != nullptr ? p->getSupplyVoltage() : 0, p != nullptr ? p->getDuration() : 0);
            return eventConsumed;
        }
        if (isCurrentEvent(EvTestAbort::Id)) {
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
        case Paused: {
            int error = classLimits();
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
        case TempCheck: {
            enterState(Measure);
            int error = measure();
            if (error != 0) return fail(error), eventConsumed;
            elapsed = static_cast<unsigned>(clockSeconds() - startTime);
            if (duration != 0 && elapsed >= duration) {
                sendFinished(result);
                enterState(Finishing);
                finish(false);
                return eventConsumed;
            }
            gen(new EvTestContinue());
            return eventConsumed;
        }
        case Measure:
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
    flashVoltage = voltage;
    supplyVoltage = supply;
    duration = static_cast<unsigned>(seconds);
    enterState(RelayCheck);
    lastError = RelaySelfTest::getInstance()->testRelays5And21(true);
    if (lastError == 44) {
        enterState(Paused);
        sendPause(44);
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
    if (flashVoltage == 1) {
        if (!getClassIEnabled()) return 39;
        currentGain = classIGain;
        currentOffset = classIOffset;
        breakdownLevel = 10.0;
        overVoltageLimit = kClassIOverVoltage;
    } else if (flashVoltage == 2) {
        if (!getClassIIEnabled()) return 39;
        currentGain = classIIGain;
        currentOffset = classIIOffset;
        breakdownLevel = 100.0;
        overVoltageLimit = kClassIIOverVoltage;
    } else {
        return 22;
    }
    bool level = false;
    int pin = kPinFlashB;
    int error = IOD::getInstance()->readPin(pin, level);
    if (error != 0) return error;
    return IOD::getInstance()->setOptoSwitch() ? 0 : 22;
}

int MoxFlashTest::preCheck() {
    enterState(PreCheck);
    double v = 0.0;
    int error = readChannel(1, &v);
    if (error != 0) return error;
    return v * voltageGain > kPreCheckLimit ? 58 : 0;
}

int MoxFlashTest::setupTest() {
    enterState(Setup);
    if (Relay_Set(MOX_RELAY_LIVE_NEUTRAL_COMBINE) != 0) return 41;
    if (supplyVoltage == 3 && Relay_Set(MOX_RELAY_110V_OUT) != 0) return 41;
    double mains = 0.0;
    int error = Mains::getInstance()->getInputRMSVoltage(&mains);
    if (error != 0) return error;
    if (mains < 180.0 && Relay_Set(MOX_RELAY_FLASH_TX_MAINS_SELECT) != 0) return 41;
    if (Relay_Set(MOX_RELAY_FLASH_TEST_ENABLE) != 0) return 41;
    SleepMilliseconds(100);
    startTime = clockSeconds();
    return 0;
}

int MoxFlashTest::checkTemperature() {
    bool high = true;
    int pin = IOD::TRIAC_HOT;
    int error = IOD::getInstance()->readPin(pin, high);
    if (error != 0) return error;
    overheated = !high;
    return overheated ? 57 : 0;
}

int MoxFlashTest::measure() {
    if (!IOD::getInstance()->resetOptoSwitch()) return 22;
    SleepMilliseconds(100);
    double i = 0.0;
    int error = readChannel(14, &i);
    if (error != 0) return error;
    // Each reading goes into the average at once: a test stopped after one
    // reading reports that reading, not the empty average.
    if (i > 0.0 && currentGain > 0.0) result = average().add(std::fabs(i * currentGain + currentOffset));
    return 0;
}

int MoxFlashTest::breakdownCheck() {
    double v = 0.0;
    int sampled = readChannel(1, &v);
    int error = 0;
    if (sampled == 22) {
        error = 22;
    } else if (sampled != 0 && sampled != 32) {
        error = 1;
    } else {
        const bool clipped = sampled == 32;
        const double volts = v * voltageGain;
        double mains = 0.0;
        error = Mains::getInstance()->getInputRMSVoltage(&mains);
        if (error == 0) {
            const int nominal = MoxIdentification::getInstance().getWorkingSupplyVoltage();
            const bool mainsHigh = (nominal <= 120 && mains > 125.0) || (nominal >= 230 && mains > 245.0);
            if (!mainsHigh && (clipped || volts > overVoltageLimit)) {
                std::printf("ERROR 58 - Faulty Flash test hardware\n");
                error = 58;
            }
        }
        if (error == 0) {
            bool b = true, a = false;
            int pinB = kPinFlashB, pinA = kPinFlashA;
            error = IOD::getInstance()->readPin(pinB, b);
            if (error == 0) error = IOD::getInstance()->readPin(pinA, a);
            if (error == 0 && !b && !clipped && volts < breakdownLevel && a) error = 59;
        }
    }
    // The output goes off at once, before the abort's clean-up.
    if (error != 0) Relay_Reset(MOX_RELAY_FLASH_TEST_ENABLE);
    return error;
}

void MoxFlashTest::fail(int error) {
    lastError = error;
    enterState(Failed);
    abortTest();
}

void MoxFlashTest::abortTest() {
    enterState(Aborted);
    sendAborted(lastError);
    enterState(Cleaning);
    cleanUp();
    reset();
    enterState(Idle);
}

void MoxFlashTest::finish(bool report) {
    if (report) sendFinished(result);
    enterState(Cleaning);
    cleanUp();
    reset();
    enterState(Idle);
}

void MoxFlashTest::cleanUp() {
    IOD* iod = IOD::getInstance();
    iod->setOptoSwitch();
    int pin = kPinFlashReset;
    iod->resetPin(pin);
    SleepMilliseconds(500);
    iod->setPin(pin);
    CleanUp::getInstance()->cleanAll();
}

void MoxFlashTest::reset() {
    resetAverage();
    supplyVoltage = 0;
    flashVoltage = 0;
    elapsed = 0;
    result = 0.0;
    lastError = 0;
    overheated = false;
}
