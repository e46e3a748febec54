#include "measurement/RelaySelfTest.h"

#include <cmath>

#include "core/ErrorNumbers.h"
#include "core/MoxIdentification.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/ADC.h"
#include "measurement/Calibration.h"
#include "measurement/CleanUp.h"
#include "measurement/IOD.h"
#include "platform/kernel/Kernel.h"

namespace {

RelaySelfTest* instance = nullptr;

// The switching relays the 5/21 check closes its loop with.
constexpr int kLoopRelays[] = {MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_NEUTRAL_COMBINE, MOX_RELAY_NEUTRAL_V_OUT,
                               MOX_RELAY_NEUTRAL_EARTH_COMBINE, MOX_RELAY_LOAD_EXT_LEAD_TEST_ENABLE};

// One start-up step: what to energise and release, and the error when the
// check point then does not conduct.
struct SwitchStep {
    int energise;  // -1: none
    int release[2];
    int error;
};
constexpr SwitchStep kSwitchSteps[] = {
    {-1, {MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT, MOX_RELAY_LIVE_NEUTRAL_COMBINE}, 46},
    {MOX_RELAY_LIVE_NEUTRAL_COMBINE, {MOX_RELAY_LIVE_V_OUT, -1}, 45},
    {MOX_RELAY_LIVE_V_OUT, {MOX_RELAY_NEUTRAL_V_OUT, -1}, 47},
    {MOX_RELAY_NEUTRAL_V_OUT, {MOX_RELAY_NEUTRAL_EARTH_COMBINE, -1}, 48},
    {MOX_RELAY_NEUTRAL_EARTH_COMBINE, {MOX_RELAY_LOAD_EXT_LEAD_TEST_ENABLE, -1}, 50},
};

}  // namespace

RelaySelfTest* RelaySelfTest::getInstance() {
    if (instance == nullptr) instance = new RelaySelfTest;
    return instance;
}

void RelaySelfTest::resetInstance() {
    delete instance;
    instance = nullptr;
}

const int* RelaySelfTest::getResults(int* count) const {
    if (count == nullptr) return nullptr;
    *count = 0;
    return results;
}

int RelaySelfTest::loadCalConstants() {
    const Calibration& cal = Calibration::getInstance();
    const int liveId = Calibration::LIVE_V_AC_1, neutralId = Calibration::NEUTRAL_V_1;
    int r = cal.get(&liveId, &liveGain);
    if (r == 0) r = cal.get(&neutralId, &neutralGain);
    if (r != 0) return err::CalGet;
    status = NotPassed;
    return 0;
}

void RelaySelfTest::detectLeakageHardware() {
    CleanUp::getInstance()->cleanAll();
    FrontEndLock::Guard frontEnd(ADC::frontEnd());
    if (!frontEnd.held()) return;
    IOD* iod = IOD::getInstance();
    ADC* adc = ADC::getInstance();
    iod->resetPin(IOD::CIRCUIT_LOAD_TEST);
    iod->resetPin(IOD::EXTENSION_LEAD_TEST);
    Mux_SelectGain(MOX_SELECT_GAIN_0);
    Mux_Select(MOX_RELAY_CHK);
    double v1 = 0.0, v2 = 0.0, v3 = 0.0;
    adc->getRMS(ADC::standardCount(), ADC::standardRate(), &v1);
    iod->setPin(IOD::CIRCUIT_LOAD_TEST);
    adc->getRMS(ADC::standardCount(), ADC::standardRate(), &v2);
    iod->resetPin(IOD::CIRCUIT_LOAD_TEST);
    adc->getRMS(ADC::standardCount(), ADC::standardRate(), &v3);
    if (v1 < kLeakageHardwareVolts && v2 > kLeakageHardwareVolts && v3 < kLeakageHardwareVolts) {
        MoxIdentification::getInstance().setLeakageHardwareFlag(true);
    }
}

int RelaySelfTest::energise(int relay) {
    return Relay_Set(relay) == 0 ? 0 : err::RelaySet;
}

int RelaySelfTest::release(int relay) {
    return Relay_Reset(relay) == 0 ? 0 : err::RelayReset;
}

int RelaySelfTest::deadReading(int channel, double gain, double* volts) {
    if (Mux_SelectGain(MOX_SELECT_GAIN_0) != 0 || Mux_Select(channel) != 0) return err::TestFailed;
    SleepMilliseconds(30);
    double reading = 0.0;
    int r = ADC::getInstance()->getRMS(ADC::standardCount(), ADC::standardRate(), &reading);
    if (r != 0) return r;
    *volts = gain != 0.0 ? std::fabs(reading * gain) : reading;
    return 0;
}

int RelaySelfTest::sample(int waitMs, int* counts) {
    IOD::getInstance()->setPin(IOD::CIRCUIT_LOAD_TEST);
    SleepMilliseconds(waitMs);
    ADC* adc = ADC::getInstance();
    int r = adc->getSamples(1);
    if (r != 0) return r;
    *counts = adc->getBuffer()[0];
    return 0;
}

int RelaySelfTest::startupTest() {
    // The outputs are this check's alone: what the service shell holds on,
    // or a (remote) test of this program, is waited for, and until the check
    // ends the shell's energising commands and this program's runs are
    // refused.
    int r = CleanUp::claimOutputsWaiting("RelaySelfTest::startupTest");
    if (r != 0) {
        status = Failed;
        return r;
    }
    {
        // Another program that kept the front end past the wait: nothing is
        // moved or read, and no relay is blamed.
        FrontEndLock::Guard frontEnd(ADC::frontEnd());
        r = frontEnd.held() ? startupSequence() : err::AdcTimedSample;
    }
    // The check source is not left driven, whatever the outcome; a check
    // that cannot release its relays afterwards has not passed.
    IOD::getInstance()->resetPin(IOD::CIRCUIT_LOAD_TEST);
    int rest = CleanUp::getInstance()->cleanAll();
    CleanUp::releaseOutputsWaiting();
    if (r == 0) r = rest;
    // Refused by the hold (on battery nothing is energised): what it found
    // says nothing about the relays.
    if (r != 0 && CleanUp::outputsHeld()) r = CleanUp::holdError();
    status = r == 0 ? Passed : Failed;
    return r;
}

int RelaySelfTest::startupSequence() {
    detectLeakageHardware();
    int r = loadCalConstants();
    if (r != 0) return r;
    IOD* iod = IOD::getInstance();
    if (!iod->setOptoSwitch()) return err::TestFailed;

    double v = 0.0;
    if ((r = deadReading(MOX_LIVE_V, liveGain, &v)) != 0) return r;
    if (v > kDeadLimitVolts) return err::HazardousHardware;
    if ((r = deadReading(MOX_NEUTRAL_V, neutralGain, &v)) != 0) return r;
    if (v > kDeadLimitVolts) return err::HazardousHardware;

    // Relay 9 alone: relay 15 must still keep the live output dead.
    if (Mux_SelectGain(MOX_SELECT_GAIN_0) != 0 || Mux_Select(MOX_LIVE_V) != 0) return err::TestFailed;
    SleepMilliseconds(30);
    if ((r = energise(MOX_RELAY_LIVE_V_OUT)) != 0) return r;
    SleepMilliseconds(100);
    if ((r = deadReading(MOX_LIVE_V, liveGain, &v)) != 0) return r;
    if (v > kDeadLimitVolts) return err::FaultyRelay15;

    // Relay 16 alone: relay 12 must keep the earth off the neutral output.
    if (Mux_SelectGain(MOX_SELECT_GAIN_0) != 0 || Mux_Select(MOX_NEUTRAL_V) != 0) return err::TestFailed;
    SleepMilliseconds(30);
    if ((r = release(MOX_RELAY_LIVE_V_OUT)) != 0) return r;
    if ((r = energise(MOX_RELAY_NEUTRAL_V_OUT)) != 0) return r;
    SleepMilliseconds(100);
    if ((r = deadReading(MOX_NEUTRAL_V, neutralGain, &v)) != 0) return r;
    if (v > kDeadLimitVolts) return err::FaultyRelay12;

    if ((r = testRelays5And21(false)) != 0) return r;

    // The loop relays are energised; open each in turn and see the loop break.
    for (const SwitchStep& s : kSwitchSteps) {
        iod->resetPin(IOD::CIRCUIT_LOAD_TEST);
        if (s.energise >= 0 && (r = energise(s.energise)) != 0) return r;
        for (int relay : s.release) {
            if (relay >= 0 && (r = release(relay)) != 0) return r;
        }
        int counts = 0;
        if ((r = sample(100, &counts)) != 0) return r;
        if (counts < kConductingCounts) return s.error;
    }
    return 0;
}

int RelaySelfTest::testRelays5And21(bool releaseRelays) {
    int r = 0;
    {
        // The check point's channel must stay selected between its samples.
        FrontEndLock::Guard frontEnd(ADC::frontEnd());
        r = frontEnd.held() ? checks5And21() : err::AdcTimedSample;
    }
    IOD::getInstance()->resetPin(IOD::CIRCUIT_LOAD_TEST);
    if (releaseRelays) {
        for (int relay : kLoopRelays) {
            if (release(relay) != 0) r = err::RelayReset;
        }
        // A check that stopped half-way may have left a safety relay closed.
        if (r != 0) {
            release(MOX_RELAY_EARTH_TOUCH_CURRENT_SELECT);
            release(MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT);
        }
    }
    // A check the hold came into had its writes refused and read a board
    // switched off under it: what it found says nothing about the relays.
    if (r != 0 && CleanUp::outputsHeld()) r = CleanUp::holdError();
    return r;
}

int RelaySelfTest::checks5And21() {
    IOD* iod = IOD::getInstance();
    if (CleanUp::getInstance()->cleanAll() != 0) return err::TestFailed;
    iod->resetPin(IOD::EXTENSION_LEAD_TEST);
    if (Mux_SelectGain(MOX_SELECT_GAIN_0) != 0 || Mux_Select(MOX_CIRCUIT_V) != 0) return err::TestFailed;

    int counts = 0;
    int r = sample(30, &counts);
    if (r != 0) return r;
    if (counts < kConductingCounts) return err::RelayCheckUnavailable;

    iod->resetPin(IOD::CIRCUIT_LOAD_TEST);
    for (int relay : kLoopRelays) {
        if ((r = energise(relay)) != 0) return r;
    }
    if ((r = sample(100, &counts)) != 0) return r;
    if (counts > kOpenCounts) return err::FuseOrRelay;

    iod->resetPin(IOD::CIRCUIT_LOAD_TEST);
    if ((r = energise(MOX_RELAY_EARTH_TOUCH_CURRENT_SELECT)) != 0) return r;
    SleepMilliseconds(100);
    if ((r = sample(100, &counts)) != 0) return r;
    if (counts < kConductingCounts) {
        release(MOX_RELAY_EARTH_TOUCH_CURRENT_SELECT);
        return err::FaultyRelay5;
    }

    iod->resetPin(IOD::CIRCUIT_LOAD_TEST);
    if ((r = release(MOX_RELAY_EARTH_TOUCH_CURRENT_SELECT)) != 0) return r;
    SleepMilliseconds(100);
    if ((r = energise(MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT)) != 0) return r;
    SleepMilliseconds(100);
    if ((r = sample(100, &counts)) != 0) return r;
    if (counts < kConductingCounts) {
        release(MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT);
        return err::FaultyRelay21;
    }

    iod->resetPin(IOD::CIRCUIT_LOAD_TEST);
    if ((r = release(MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT)) != 0) return r;
    SleepMilliseconds(100);
    if ((r = sample(100, &counts)) != 0) return r;
    if (counts > kOpenCounts) return err::FaultyRelay21;
    return 0;
}
