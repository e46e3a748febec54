/*
 * Runs the lead check as an event-driven state machine. A start event leads from Idle through the
 * relay 5 and 21 check, the relay and pin set-up and a single sample, and each step passes control
 * on by queuing an event that the state just entered is waiting for. A failing step stores its
 * code in lastError and queues an abort instead of cleaning up on the spot. Both endings, result
 * and abort, go through windDown before the client gets its answer, and then return to Idle. The
 * reported flag ties the two together so that one run gives one final event.
 */
#include "measurement/PolarityTest.h"

#include <cstdio>

#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "core/MoxInstance.h"
#include "core/TestParameters.h"
#include "drivers/Relay.h"
#include "measurement/IOD.h"
#include "measurement/TestHardware.h"

namespace {

constexpr int kCircuitV = 4;

// The set-up's relays in switching order; relay 11 only for the 110 V mode.
struct SetupRelay {
    int relay;
    const char* name;
};
constexpr SetupRelay kSetupRelays[] = {
    {MOX_RELAY_LOAD_EXT_LEAD_TEST_ENABLE, "LOAD_EXT_LEAD_TEST_ENABLE"},
    {MOX_RELAY_NEUTRAL_EARTH_COMBINE, "NEUTRAL_EARTH_COMBINE"},
    {MOX_RELAY_NEUTRAL_V_OUT, "NEUTRAL_V_OUT"},
    {MOX_RELAY_LIVE_V_OUT, "LIVE_V_OUT"},
    {MOX_RELAY_110V_OUT, "110V_OUT"},
};

MoxInstance<PolarityTest> singleton;

}  // namespace

PolarityTest* PolarityTest::getInstance() {
    return singleton.get([] { return new PolarityTest; });
}

void PolarityTest::resetInstance() {
    singleton.reset();
}

PolarityTest::PolarityTest() : MoxTestBase(nullptr) {
    setIdleState(Idle);
    startBehavior();
}

void PolarityTest::rootState_entDef() {
    rootState_subState = state_6;
    enter(Idle);
}

// The limits themselves belong to the middle codes, and the outer limits must be tested before
// midLimit. With 50, 2575 and 3121, a count of 49 gives 1, 50 and 2575 give 3, 2576 and 3121 give
// 4, and 3122 gives 2.
int PolarityTest::classify(int s) const {
    if (s < lowLimit) return 1;
    if (s > highLimit) return 2;
    if (s > midLimit) return 4;
    return 3;
}

int PolarityTest::setup() {
    // A start without polarity parameters leaves the mode at 0, so it is refused here, before this
    // method switches anything.
    if (polarityMode != 1 && polarityMode != 2) return err::InvalidArgs;
    int r = TestHardware::relays5And21(true);
    // A relay 5 fault is let through because the start has its own pause for it; stopping here
    // would end a run that was continued with the fault still present.
    if (r != 0 && r != err::FaultyRelay5) {
        std::printf("PolarityTest::setup: Error - testing Relays 5 and 21: %s %d\n", getErrorText(r), r);
        return r;
    }
    if (TestHardware::resetPin(IOD::CIRCUIT_LOAD_TEST) != 0) {
        std::printf("PolarityTest::setup: Error - could not Reset CIRCUIT_LOAD_TEST\n");
        return err::TestFailed;
    }
    // This pin stays low while the relays switch and is set only after each of them has been
    // accepted.
    if (TestHardware::resetPin(IOD::EXTENSION_LEAD_TEST) != 0) {
        std::printf("PolarityTest::setup: Error - could not Reset EXTENSION_LEAD_TEST\n");
        return err::TestFailed;
    }
    for (const SetupRelay& s : kSetupRelays) {
        if (s.relay == MOX_RELAY_110V_OUT && polarityMode != 2) continue;
        if (TestHardware::relaySet(s.relay) != 0) {
            std::printf("PolarityTest::setup: Error - SET RELAY %s\n", s.name);
            return err::TestFailed;
        }
    }
    if (TestHardware::setPin(IOD::EXTENSION_LEAD_TEST) != 0) {
        std::printf("PolarityTest::setup: Error - could not Set EXTENSION_LEAD_TEST\n");
        return err::TestFailed;
    }
    return 0;
}

void PolarityTest::measure() {
    int counts = 0;
    {
        // The channel is selected, settled and sampled in one hold.
        TestHardware::FrontEnd frontEnd;
        if (TestHardware::selectChannel(kCircuitV) != 0) {
            std::printf("PolarityTest::setup: Error - Unable to select MUX MOX_CIRCUIT_V \n");
            lastError = err::MuxSelect;
            // The abort is only queued, so it is handled in state Test after this method has
            // returned and the front end's block has been left.
            gen(new EvTestPolarityAbort(), this);
            return;
        }
        TestHardware::sleepMs(30);
        if (TestHardware::samples(1) != 0) {
            std::printf("PolarityTest::setup: Error - taking samples \n");
            std::printf("PolarityTest: Test Abort\n");
            lastError = err::AdcRms;
            gen(new EvTestPolarityAbort(), this);
            return;
        }
        counts = TestHardware::sampleBuffer()[0];
    }
    result = classify(counts);
    int safe = windDown();
    reported = true;
    // The outcome of the safe state goes along with the result, so windDown has to run first.
    endWith(safe, new EvTestPolarityFinished(result));
    enter(Idle);
}

// Common ending for a failed step and for an abort from outside; lastError must be set before a
// failed step gets here.
void PolarityTest::abortTest(const char* handler) {
    std::printf("PolarityTest::%s: Abort entry\n", handler);
    enter(Aborting);
    int safe = windDown();
    // A client that already has the result gets no second answer.
    if (!reported) {
        reported = true;
        endAborted(safe, lastError);
    }
    enter(Idle);
}

int PolarityTest::windDown() {
    enter(Done);
    std::printf("Test result = %d\n", result);
    return takeSafeState();
}

int PolarityTest::rootState_processEvent() {
    const int state = rootState_active;
    // Tested ahead of the switch so that an abort is taken in whatever state the run is in.
    if (isCurrentEvent(EvTestAbort::Id)) {
        // Our own queued aborts are stale once we are back in Idle, and an
        // abort that is already being handled needs no second answer.
        if (state == Aborting || (state == Idle && isOwnAbort())) return eventConsumed;
        if (state == Idle) {
            reported = false;  // an idle test still answers its last client
            setClient(getClient());
        }
        abortTest("state_6_handleEvent");
        return eventConsumed;
    }
    switch (state) {
        case Idle:
            if (isCurrentEvent(EvTestStart::Id)) {
                auto* ev = static_cast<EvTestStart*>(getCurrentEvent());
                setClient(ev->client);
                reported = false;
                if (refuseStart()) return eventConsumed;
                polarityMode = 0;
                // The kind is compared before the cast, since other tests' parameters can arrive
                // in the same start event.
                if (ev->parameters != nullptr && ev->parameters->getKind() == TestParameters::Polarity)
                    polarityMode = static_cast<PolarityTestParameters*>(ev->parameters)->getPolarityMode();
                // The state changes before the check because the events queued below are only
                // taken in SafetyCheck.
                enter(SafetyCheck);
                std::printf("SafetyCheck entry\n");
                lastError = TestHardware::relays5And21(true);
                if (lastError == err::FaultyRelay5) {
                    // Nothing is queued here: the run waits in SafetyCheck until an EvTestContinue
                    // arrives, the same event the fault-free path sends itself.
                    sendPause(err::FaultyRelay5);
                } else if (lastError != 0) {
                    // The hold's refusal is no relay fault: the run just ends with it.
                    if (lastError != TestHardware::kHeld && !TestHardware::outputsHeld())
                        std::printf("PolarityTest::Idle_handleEvent: Relays 5 and 21 test error: %d (%s)\n", lastError,
                                    getErrorText(lastError));
                    gen(new EvTestPolarityAbort(), this);
                } else {
                    gen(new EvTestContinue(), this);
                }
                return eventConsumed;
            }
            break;
        case SafetyCheck:
            if (isCurrentEvent(EvTestContinue::Id)) {
                enter(Setup);
                int r = setup();
                if (r != 0) {
                    std::printf("PolarityTest: Setup Abort\n");
                    lastError = r;
                    gen(new EvTestPolarityAbort(), this);
                } else {
                    gen(new EvTestPolarityTest(), this);
                }
                return eventConsumed;
            }
            if (isCurrentEvent(EvTestPolarityAbort::Id)) {
                abortTest("SafetyCheck_handleEvent");
                return eventConsumed;
            }
            break;
        case Setup:
            if (isCurrentEvent(EvTestPolarityTest::Id)) {
                enter(Test);
                measure();
                return eventConsumed;
            }
            if (isCurrentEvent(EvTestPolarityAbort::Id)) {
                abortTest("Setup_handleEvent");
                return eventConsumed;
            }
            break;
        case Test:
            if (isCurrentEvent(EvTestPolarityAbort::Id)) {
                abortTest("Test_handleEvent");
                return eventConsumed;
            }
            break;
        default:
            break;
    }
    // Events that do not fit the state end up here, such as a second start during a run, which
    // leaves the client and mode unchanged.
    return eventNotConsumed;
}
