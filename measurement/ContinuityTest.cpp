/*
 * Measures a resistance as a state machine that moves itself on by queueing events to itself. A
 * direction goes through a current sample, a timed wait, a voltage sample and a calculation;
 * afterDirection then switches to the other direction or has combineAndDecide merge the figures.
 * That method chooses between another round, the real measurement after a probe pass, and the end
 * of the run. Both finishRun and abortRun go through windDown before they answer the client and
 * return to idle.
 */
#include "measurement/ContinuityTest.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "core/MoxInstance.h"
#include "core/TestParameters.h"
#include "drivers/Relay.h"
#include "measurement/Calibration.h"
#include "measurement/IOD.h"
#include "measurement/TestHardware.h"

namespace {

constexpr int kContyV = 24;
constexpr int kContyI = 25;
// Above this raw voltage the source is at its compliance limit: nothing
// closes the circuit.
constexpr double kOpenRawVolts = 2.0;

MoxInstance<ContinuityTest> singleton;

}  // namespace

ContinuityTest* ContinuityTest::getInstance() {
    return singleton.get([] { return new ContinuityTest; });
}

void ContinuityTest::resetInstance() {
    singleton.reset();
}

ContinuityTest::ContinuityTest() : MoxTestBase(nullptr) {
    startBehavior();
}

void ContinuityTest::rootState_entDef() {
    rootState_subState = idle;
    reset();
    enter(idle);
}

bool ContinuityTest::isTimeoutWanted(const OMTimeout* t) {
    return takeTimeout(timeout, t);
}

void ContinuityTest::cancelPending() {
    if (timeout != nullptr) cancelTimeout(timeout);
    timeout = nullptr;
}

int ContinuityTest::Continuity1() {
    const CalibrationSlot slots[] = {
        {Calibration::CONTINUITYI_FWD, &currentGainFwd, "CONTINUITYI_FWD"},
        {Calibration::CONTINUITYI_FWD_OFFSET, &currentOffsetFwd, "CONTINUITYI_FWD_OFFSET"},
        {Calibration::CONTINUITYI_REV, &currentGainRev, "CONTINUITYI_REV"},
        {Calibration::CONTINUITYI_REV_OFFSET, &currentOffsetRev, "CONTINUITYI_REV_OFFSET"},
        {Calibration::CONTINUITYV_FWD, &voltageGainFwd, "CONTINUITYV_FWD"},
        {Calibration::CONTINUITYV_FWD_OFFSET, &voltageOffsetFwd, "CONTINUITYV_FWD_OFFSET"},
        {Calibration::CONTINUITYV_REV, &voltageGainRev, "CONTINUITYV_REV"},
        {Calibration::CONTINUITYV_REV_OFFSET, &voltageOffsetRev, "CONTINUITY_REV_OFFSET"},
    };
    return loadCalibration(slots, std::size(slots), "ContinuityTest::Continuity1: Error - Unable to get ", true);
}

// Clears the figures of a run and also singleDirection, so a forward-only setting made while idle
// lasts for one run. The probe, relay check and null check flags are left alone here; windDown
// deals with those.
void ContinuityTest::reset() {
    directionResult[0] = directionResult[1] = 0.0;
    result = 0.0;
    elapsed = 0;
    extensionLead = false;
    maxResult = 0.0;
    startTime = 0;
    duration = 0;
    lastError = 0;
    singleDirection = 0;
    direction = 1;
}

// Only queues the abort, so the caller carries on to its return and the run ends when
// rootState_processEvent takes the event. The error waits in lastError until then.
void ContinuityTest::fail(int error) {
    lastError = error;
    gen(new EvTestAbort(), this);
}

void ContinuityTest::decideSafetyCheck() {
    enter(safetyCheckDecision);
    // The probe pass goes without the relay test. passFinished comes back here with probePass
    // cleared, so the relays are tested before the real measurement unless relayCheck is off.
    if (probePass || !relayCheck) {
        enterMeasuring();
        return;
    }
    enter(relaySafetyCheck);
    lastError = TestHardware::relays5And21(true);
    if (lastError == err::FaultyRelay5) {
        sendPause(err::FaultyRelay5);
    } else if (lastError != 0) {
        // The hold's refusal is no relay fault: the run just ends with it.
        if (lastError != TestHardware::kHeld && !TestHardware::outputsHeld())
            std::printf("ContinuityTest::safetyCheckDecision_handleEvent: Relays 5 and 21 test error: %d (%s)\n",
                        lastError, getErrorText(lastError));
        gen(new EvTestAbort(), this);
    } else {
        gen(new EvTestContinue(), this);
    }
}

void ContinuityTest::enterMeasuring() {
    enter(measureStart);
    direction = 1;
    int r = 0;
    // The chain stops at the first step that fails, so no later relay is switched. The clock is
    // read last and not for a probe pass, so the probe time does not count towards the duration.
    if (extensionLead ? !getExtensionLeadEnabled() : (!getClassIIEnabled() || !getClassIEnabled()))
        r = err::FeatureDisabled;
    else if (TestHardware::resetPin(IOD::EXTENSION_LEAD_TEST) != 0)
        r = err::TestFail2;
    else if (extensionLead && TestHardware::relaySet(MOX_RELAY_NEUTRAL_V_ENABLE) != 0)
        r = err::TestFail3;
    else if (TestHardware::relaySet(MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT) != 0)
        r = err::TestFail4;
    else if (TestHardware::relaySet(MOX_RELAY_CONTINUITY_TEST_ENABLE) != 0)
        r = err::TestFail6;
    else if (!probePass && TestHardware::clockSeconds(&startTime) != 0)
        r = err::ClockGet;
    if (r != 0) {
        fail(r);
        return;
    }
    // With no probe pass pending, afterDirection sees direction 1 and moves straight on to
    // direction 0, so nothing is sampled in direction 1. Later rounds come through onNextSingle
    // and stay in direction 0.
    if (singleDirection == 1) {
        enter(directionDone);
        afterDirection();
        return;
    }
    selectForward();
}

void ContinuityTest::selectForward() {
    TestHardware::relaySet(MOX_RELAY_CONT_FWD_REV_CURRENT_SELECT);
    direction = 1;
    enter(forwardSelected);
    enterSampleCurrent();
}

void ContinuityTest::enterSampleCurrent() {
    enter(sampleCurrent);
    int r = sampleTheCurrent();
    if (r != 0)
        fail(r);
    else
        gen(new EvContinue(), this);
}

int ContinuityTest::sampleTheCurrent() {
    int r = TestHardware::readChannel(kContyI, 0, 100, &rawCurrent);
    if (r == err::GainSelect || r == err::MuxSelect) return err::TestFail7;
    if (r == err::AdcClipped) return err::TestFail8;
    if (r != 0) return err::TestFail9;
    return 0;
}

int ContinuityTest::sampleTheVoltage() {
    int r = TestHardware::readChannel(kContyV, 0, 100, &rawVoltage);
    return r == err::GainSelect || r == err::MuxSelect ? err::TestFail7 : r;
}

int ContinuityTest::calculateDirection() {
    const bool fwd = direction == 1 && singleDirection == 0;
    current = rawCurrent * (fwd ? currentGainFwd : currentGainRev) + (fwd ? currentOffsetFwd : currentOffsetRev);
    voltage = rawVoltage * (fwd ? voltageGainFwd : voltageGainRev) + (fwd ? voltageOffsetFwd : voltageOffsetRev);
    double& d = directionResult[direction];
    d = 0.0;
    // Both readings must be under their limits for a hardware failure. An open circuit has little
    // current but a high voltage, and a very low resistance has little voltage but a full current:
    // 0.004 V at 0.2 A passes and gives 0.02 ohm.
    if (voltage < minVoltage && current < minCurrent) {
        // On battery the source was switched off under the readings.
        if (!TestHardware::outputsHeld()) std::printf("FATAL ERROR: MOX_ERROR_CONTINUITY_HARDWARE\n");
        return err::HardwareFailure;
    }
    if (current == 0.0) {
        // No current through a source at its compliance voltage is an open
        // circuit: leave 0 so the combination reports it as open.
        if (rawVoltage <= kOpenRawVolts) d = 20.0;
    } else if (voltage != 0.0) {
        d = voltage / current;
    }
    return 0;
}

void ContinuityTest::afterDirection() {
    enter(directionDone);
    if (direction == 1 && !probePass) {
        TestHardware::relayReset(MOX_RELAY_CONT_FWD_REV_CURRENT_SELECT);
        direction = 0;
        enter(reverseSelected);
        enterSampleCurrent();
        return;
    }
    combineAndDecide();
}

void ContinuityTest::combineAndDecide() {
    enter(combine);
    double r = singleDirection ? directionResult[0]
               : probePass     ? directionResult[1]
                               : (directionResult[0] + directionResult[1]) / 2.0;
    // A figure of 0 can mean an open circuit or a resistance too low to show. The raw voltage of
    // the last sample tells them apart: 2.5 reads as kOpen, 0.1 as the floor of 0.01.
    if (r <= 0.0) {
        if (rawVoltage > kOpenRawVolts) {
            result = maxResult = kOpen;
        } else {
            result = 0.01;
            maxResult = std::max(maxResult, 0.01);
        }
    } else {
        // Anything beyond the open value reads as open.
        result = std::min(r, kOpen);
        maxResult = std::max(maxResult, result);
    }

    // The probe figure is the answer to a null check. Otherwise it only steers the run: an open
    // circuit makes the rest single-direction, and maxResult is cleared so that the probe does not
    // count as the highest reading.
    if (probePass) {
        probePass = false;
        if (answerNullCheck) {
            enter(passDone);
            finishRun(maxResult);
            return;
        }
        if (maxResult >= kOpen)
            singleDirection = 1;
        else
            result = 0.0;
        maxResult = 0.0;
        passFinished(false);
        return;
    }
    int64_t now = 0;
    TestHardware::clockSeconds(&now);
    elapsed = static_cast<unsigned int>(now - startTime);
    // A duration of 0 runs until an abort. With a duration of 5 and a start at 100, a round ending
    // at 104 sends an interim result and goes on, and one ending at 105 finishes with the highest
    // value.
    if (duration != 0 && elapsed >= duration) {
        enter(finished);
        finishRun(maxResult);
        return;
    }
    sendInterimResult(result, maxResult, static_cast<int>(elapsed));
    enter(interim);
    // Enter the next state before queueing its event, so whatever its entry
    // sends (an abort from outside) is queued ahead of it.
    enter(singleDirection == 1 ? nextSingle : nextBoth);
    // The next round starts from the queue and not by a direct call, so an abort already waiting
    // is handled first and the call stack does not grow with the rounds.
    gen(new purgeEventQueue(), this);
}

void ContinuityTest::passFinished(bool isDone) {
    enter(passDone);
    done = isDone;
    decideSafetyCheck();
}

// The outputs are wound down before the client is told, because the answer carries the outcome of
// that. backToIdle comes last, as its reset clears the run's results.
void ContinuityTest::finishRun(double value) {
    done = true;
    int safe = windDown();
    endFinished(safe, value);
    backToIdle();
}

int ContinuityTest::windDown() {
    cancelPending();
    enter(cleaning);
    // The relay check is back on for the next run whatever the outcome, but the probe and null
    // check flags are cleared only once the safe state is reached.
    relayCheck = true;
    int safe = takeSafeState();
    if (safe == 0) {
        probePass = false;
        answerNullCheck = false;
        skipProbePass = false;
    }
    done = false;
    return safe;
}

void ContinuityTest::backToIdle() {
    reset();
    enter(idle);
}

void ContinuityTest::abortRun() {
    enter(aborted);
    const int error = lastError;
    int safe = windDown();
    endAborted(safe, error);
    backToIdle();
}

int ContinuityTest::rootState_processEvent() {
    const int state = rootState_active;
    if (state == idle) return onIdle();
    if (state == aborted || state == cleaning) return eventNotConsumed;

    // Tested before the states' own handlers, so a run can be aborted in whichever state it waits.
    // States without a case below, such as safetyCheckDecision after a calibration failure, take
    // no other event.
    if (isCurrentEvent(EvTestAbort::Id)) {
        abortRun();
        return eventConsumed;
    }
    switch (state) {
        case relaySafetyCheck:
            return onRelaySafetyCheck();
        case sampleCurrent:
            return onSampleCurrent();
        case waitVoltage:
            return onWaitVoltage();
        case sampleVoltage:
            return onSampleVoltage();
        case calculate:
            return onCalculate();
        case nextSingle:
            return onNextSingle();
        case nextBoth:
            return onNextBoth();
        default:
            return eventNotConsumed;
    }
}

int ContinuityTest::onIdle() {
    if (isCurrentEvent(EvTestStart::Id) || isCurrentEvent(EvTestContinuityStart::Id) ||
        isCurrentEvent(EvNullCheck::Id)) {
        startRun();
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestAbort::Id)) {
        if (isOwnAbort()) return eventConsumed;  // stale, ours
        Continuity1();
        setClient(getClient());  // an idle test still answers its last client
        abortRun();
        return eventConsumed;
    }
    return eventNotConsumed;
}

void ContinuityTest::startRun() {
    const bool start = isCurrentEvent(EvTestStart::Id);
    const bool contStart = isCurrentEvent(EvTestContinuityStart::Id);
    int r = Continuity1();
    lastError = 0;
    if (start) {
        auto* ev = static_cast<EvTestStart*>(getCurrentEvent());
        setClient(ev->client);
        duration = ev->parameters ? static_cast<unsigned int>(ev->parameters->getDuration()) : 0;
        extensionLead = ev->parameters ? ev->parameters->getExtensionLead() : false;
        // Single-direction and extension lead runs have no probe pass. skipProbePass counts for
        // this start event but not for EvTestContinuityStart.
        probePass = !(singleDirection || extensionLead || skipProbePass);
    } else if (contStart) {
        auto* ev = static_cast<EvTestContinuityStart*>(getCurrentEvent());
        setClient(ev->client);
        duration = static_cast<unsigned int>(ev->duration);
        extensionLead = ev->extensionLead;
        probePass = !(singleDirection || extensionLead);
    } else {
        setClient(static_cast<EvNullCheck*>(getCurrentEvent())->client);
        answerNullCheck = true;
        probePass = true;
        extensionLead = false;
        relayCheck = false;
        duration = 0;
    }
    if (refuseStart()) return;
    rootState_subState = testing;
    // A calibration failure is acted on only now, with the client set and the state about to leave
    // idle, so that the queued abort ends this run and answers its client.
    if (r != 0) {
        enter(safetyCheckDecision);
        fail(r);
        return;
    }
    decideSafetyCheck();
}

int ContinuityTest::onRelaySafetyCheck() {
    if (!isCurrentEvent(EvTestContinue::Id)) return eventNotConsumed;
    enterMeasuring();
    return eventConsumed;
}

int ContinuityTest::onSampleCurrent() {
    if (!isCurrentEvent(EvContinue::Id)) return eventNotConsumed;
    enter(waitVoltage);
    timeout = scheduleTimeout(10);
    // Without a timeout nothing would move the run out of waitVoltage, so a failed request aborts
    // it.
    if (timeout == nullptr) fail(err::TestFailed);
    return eventConsumed;
}

int ContinuityTest::onWaitVoltage() {
    if (!isCurrentEvent(OMEvent::TimeoutEventId)) return eventNotConsumed;
    int r = sampleTheVoltage();
    if (r != 0) {
        fail(r);
        return eventConsumed;
    }
    enter(sampleVoltage);
    gen(new EvContinue(), this);
    return eventConsumed;
}

int ContinuityTest::onSampleVoltage() {
    if (!isCurrentEvent(EvContinue::Id)) return eventNotConsumed;
    int r = calculateDirection();
    if (r != 0) {
        fail(r);
        return eventConsumed;
    }
    enter(calculate);
    gen(new EvTestContinuity3(), this);
    return eventConsumed;
}

int ContinuityTest::onCalculate() {
    if (!isCurrentEvent(EvTestContinuity3::Id)) return eventNotConsumed;
    afterDirection();
    return eventConsumed;
}

int ContinuityTest::onNextSingle() {
    if (!isCurrentEvent(purgeEventQueue::Id)) return eventNotConsumed;
    // The relay already stands for direction 0 from the first round, so only the samples are
    // repeated.
    enterSampleCurrent();
    return eventConsumed;
}

int ContinuityTest::onNextBoth() {
    if (!isCurrentEvent(purgeEventQueue::Id)) return eventNotConsumed;
    // The last round ended in direction 0, so the relay has to be set for direction 1 again.
    selectForward();
    return eventConsumed;
}
