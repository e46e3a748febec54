/*
 * Runs the substitute leakage measurement as an event-driven state machine in which each step
 * posts EvTestContinue to the object itself to bring on the next. A start event leads through the
 * relay and circuit checks and the relay set-up into a loop of triac check, voltage check,
 * reading, calculation and time check, which repeats until the duration is over or a step fails.
 * The steps hand their values on through members (test voltage, raw reading, active gain and
 * offset, average), so their order matters. A run that got past its start checks ends by taking
 * the safe state, then sending its final event, then entering PST_Idle, which gives the outputs
 * back.
 */
#include "measurement/MoxSubstituteTest.h"

#include <cstdio>
#include <iterator>

#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "core/MoxInstance.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/Calibration.h"
#include "measurement/IOD.h"
#include "measurement/TestHardware.h"

namespace {

// Upper limit only: voltageCheck() lets exactly 46.0 pass and leaves a voltage that is too low to
// calculate().
constexpr double kMaxTestVoltage = 46.0;
constexpr double kLowVoltage = 10.0;
constexpr double kLowCurrent = 0.001;
constexpr int kLowReadingsLimit = 3;

// A step refused by the hold (on battery) is no hardware fault: the run
// just ends with the hold's 36, and nothing is said.
void say(const char* where, const char* detail, int error) {
    if (error == TestHardware::kHeld || TestHardware::outputsHeld()) return;
    std::printf("MoxSubstituteTest::%s%s%d (%s)\n", where, detail, error, getErrorText(error));
}

MoxInstance<MoxSubstituteTest, false> singleton;

}  // namespace

MoxSubstituteTest* MoxSubstituteTest::getInstance() {
    return singleton.get([] {
        auto* t = new MoxSubstituteTest();
        t->startBehavior();
        return t;
    });
}

void MoxSubstituteTest::resetInstance() {
    singleton.reset();
}

// A failed read is not reported here, because start() reads the constants again and refuses the
// run without them.
MoxSubstituteTest::MoxSubstituteTest() : MoxTestBase(nullptr) {
    initCalConstants();
}

// Cheap to call at every start: loadCalibration returns 0 at once unless a constant has changed
// since the last full read. The closing `true` turns the class I, class II and extension lead
// modes off when a constant cannot be read.
int MoxSubstituteTest::initCalConstants() {
    const CalibrationSlot slots[] = {
        {Calibration::LIVE_V_AC_1, &voltageGain, "LIVE_V_AC_1"},
        {Calibration::LIVE_V_AC_1_OFFSET, &voltageOffset, "LIVE_V_AC_1_OFFSET"},
        {Calibration::SUBS_LEAK_I_1, &subsGain1, "SUBS_LEAK_I_1"},
        {Calibration::SUBS_LEAK_I_1_OFFSET, &subsOffset1, "SUBS_LEAK_I_1_OFFSET"},
        {Calibration::SUBS_LEAK_I_2, &subsGain2, "SUBS_LEAK_I_2"},
        {Calibration::SUBS_LEAK_I_2_OFFSET, &subsOffset2, "SUBS_LEAK_I_2_OFFSET"},
    };
    return loadCalibration(slots, std::size(slots), "MoxSubstituteTest::initCalConstants: Error - Unable to get const ",
                           true);
}

void MoxSubstituteTest::rootState_entDef() {
    reset();
    enterState(PST_Idle);
}

// Keeps the leaf and its parent in step: every leaf but idle, abort and clean-up counts as
// `testing`, which is what lets rootState_processEvent() accept an abort in whichever step the run
// stands. noteState comes last, so an observer sees both fields already set; for PST_Idle it also
// ends the run and releases the outputs.
void MoxSubstituteTest::enterState(State leaf) {
    rootState_active = leaf;
    rootState_subState = (leaf == PST_Idle || leaf == PST_Abort || leaf == PST_CleanUp) ? leaf : testing;
    noteState(leaf);
}

void MoxSubstituteTest::tell(OMEvent* event) {
    // The test object as the sender: a client can tell its own test's answers from stray ones.
    OMReactive* c = getClient();
    if (c != nullptr)
        c->gen(event, this);
    else
        delete event;
}

// Clears what a run works out, not its parameters, which start() stores afterwards. A false
// timerStarted makes setup() take a new start time.
void MoxSubstituteTest::reset() {
    testStatus = 1;
    startTime = 0;
    timerStarted = false;
    elapsed = 0;
    nominalVoltage = 0;
    testVoltage = 0;
    current = 0;
    averageLeakage = 0;
    leakageCurrent = 0;
    subsRms = 0;
    lowReadingCount = 0;
    resetAverage();
}

int MoxSubstituteTest::rootState_processEvent() {
    const int state = rootState_active;
    if (state == PST_Idle) {
        if (isCurrentEvent(EvTestSubstituteStart::Id)) {
            auto* e = static_cast<EvTestSubstituteStart*>(getCurrentEvent());
            start(e->client, e->supplyVoltage, e->applianceClass, e->duration, e->reverseLeakage);
            return eventConsumed;
        }
        if (isCurrentEvent(EvTestStart::Id)) {
            auto* e = static_cast<EvTestStart*>(getCurrentEvent());
            const TestParameters* p = e->parameters;
            if (p == nullptr)
                start(e->client, 0, 0, 0, false);
            else
                start(e->client, p->getSupplyVoltage(), p->getApplianceClass(), p->getDuration(),
                      p->getReverseLeakage());
            return eventConsumed;
        }
        if (isCurrentEvent(EvTestAbort::Id)) {
            // An abort from another sender still takes the safe state in idle. The client hears of
            // it only if its last run closed without a final event, as after a clean-up.
            if (isOwnAbort()) return eventConsumed;  // stale, ours
            initCalConstants();
            std::printf("MoxSubstituteTest::PST_Idle_handleEvent: PST_Abort entry\n");
            abortTest(testStatus);
            return eventConsumed;
        }
        return eventNotConsumed;
    }
    if (rootState_subState != testing) return eventNotConsumed;
    if (isCurrentEvent(EvTestAbort::Id)) {
        std::printf("MoxSubstituteTest::testing_handleEvent: PST_Abort entry\n");
        // The client gets the status of the last step, so 0 if that step had passed, unless the
        // safe state fails or an outside abort or the hold supplies another error.
        abortTest(testStatus);
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestCleanUp::Id)) {
        enterState(PST_CleanUp);
        // Asked for without a result: only an unsafe end is reported.
        endWithoutResult(windDown());
        enterState(PST_Idle);
        return eventConsumed;
    }
    // An open or short circuit does not end the run. It waits in PST_CircuitFault after the pause
    // is sent, and the next EvTestContinue takes it on to the L-E test.
    if (state == LN_test && (isCurrentEvent(EvTestShortCircuit::Id) || isCurrentEvent(EvTestOpenCircuit::Id))) {
        enterState(PST_CircuitFault);
        sendPause(testStatus);
        return eventConsumed;
    }
    if (!isCurrentEvent(EvTestContinue::Id)) return eventNotConsumed;
    step(state);
    return eventConsumed;
}

// The order matters: the result of the constants is kept until setClient has opened the run, as an
// abort could not reach the new client before that. When refuseStart() says true, the client has
// been told and the run closed, with the state still PST_Idle.
void MoxSubstituteTest::start(OMReactive* client, int supply, int cls, int seconds, bool reverse) {
    int constants = initCalConstants();
    reset();
    setClient(client);
    if (refuseStart()) return;
    supplyVoltage = supply;
    applianceClass = cls;
    duration = seconds;
    reverseLeakage = reverse;
    static const double nominal[] = {0.0, 230.0, 120.0, 110.0};
    // Supply 1 gives 230, 2 gives 120 and 3 gives 110. Any other number gives 0, with which
    // calculate() works out no leakage.
    nominalVoltage = (supply >= 1 && supply <= 3) ? nominal[supply] : 0.0;
    enterState(PST_Start);
    // Missing constants would give a leakage of 0, which passes any limit:
    // the test is refused instead.
    if (constants != 0) {
        abortTest(constants);
        return;
    }
    // A reverse leakage run goes straight to the set-up, without the relay, L-N and L-E checks.
    if (reverseLeakage) {
        enterState(PST_Setup);
        testStatus = setup();
        if (testStatus != 0)
            abortTest(testStatus);
        else
            gen(new EvTestContinue());
        return;
    }
    enterState(PST_SafetyCheck);
    testStatus = TestHardware::relays5And21(true);
    // No continue event is posted here: the run stays in PST_SafetyCheck until an EvTestContinue
    // arrives from elsewhere, and then goes on to the L-N test.
    if (testStatus == err::FaultyRelay5) {
        sendPause(err::FaultyRelay5);
    } else if (testStatus != 0) {
        say("safetyCheck_entDef", ": Relays 5 and 21 test error: ", testStatus);
        abortTest(testStatus);
    } else {
        gen(new EvTestContinue());
    }
}

// `state` is the step being left: each case enters the following state and does that state's work.
// Only one step runs per event, so an abort waiting in the queue gets its turn between steps.
void MoxSubstituteTest::step(int state) {
    int socket = supplyVoltage;
    switch (state) {
        case PST_SafetyCheck:
            enterState(LN_test);
            testStatus = TestHardware::lnTest(socket, true);
            // Both faults are posted as events, and rootState_processEvent() turns them into the
            // pause; any other error ends the run.
            if (testStatus == err::OpenCircuit)
                gen(new EvTestOpenCircuit());
            else if (testStatus == err::ShortCircuit)
                gen(new EvTestShortCircuit());
            else if (testStatus != 0) {
                say("PST_SafetyCheck_handleEvent", ": Circuit test error: ", testStatus);
                abortTest(testStatus);
            } else
                gen(new EvTestContinue());
            return;
        case LN_test:
        case PST_CircuitFault: {
            const char* where = state == PST_CircuitFault ? "PST_CircuitFault_handleEvent" : "LN_test_handleEvent";
            enterState(PST_LETest);
            testStatus = TestHardware::leTest(socket, 1);
            if (testStatus == 0) testStatus = TestHardware::leTest(socket, 2);
            if (testStatus != 0) {
                say(where, ": Circuit test error: ", testStatus);
                abortTest(testStatus);
            } else {
                gen(new EvTestContinue());
            }
            return;
        }
        case PST_LETest:
            enterState(PST_Setup);
            testStatus = setup();
            break;
        case PST_Setup:
            enterState(PST_TriacCheck);
            testStatus = triacCheck();
            break;
        case PST_TriacCheck:
            enterState(PST_VoltageCheck);
            testStatus = voltageCheck();
            break;
        case PST_VoltageCheck:
            enterState(PST_Measure);
            testStatus = measure();
            break;
        case PST_Measure:
            enterState(PST_Calculate);
            testStatus = calculate();
            break;
        case PST_Calculate:
            enterState(PST_TimeCheck);
            // The time is checked after a reading, so even the shortest duration yields one. If
            // time is left, the loop resumes at the triac check and the relays stay as setup() put
            // them.
            if (timeUp()) {
                finishTest();
                return;
            }
            enterState(PST_Interim);
            sendInterimResult(averageLeakage, averageLeakage, elapsed);
            enterState(PST_TriacCheck);
            testStatus = triacCheck();
            break;
        default:
            return;
    }
    if (testStatus != 0)
        abortTest(testStatus);
    else
        gen(new EvTestContinue());
}

// The power switch comes on after the relays, so a relay that fails to set ends the step before
// the transformer is powered.
int MoxSubstituteTest::setup() {
    if (reverseLeakage) {
        std::printf("OperationTest::setup: Setting reverse relay\n");
        if (TestHardware::relaySet(MOX_RELAY_REVERSE_POLARITY) != 0) return err::RelaySet;
    }
    if (TestHardware::relaySet(MOX_RELAY_SUBS_LEAKAGE_TEST_ENABLE) != 0 ||
        TestHardware::relaySet(MOX_RELAY_LIVE_V_OUT) != 0 ||
        TestHardware::relaySet(MOX_RELAY_LIVE_NEUTRAL_COMBINE) != 0)
        return err::RelaySet;
    if (applianceClass == 2 && (TestHardware::relaySet(MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT) != 0 ||
                                TestHardware::relaySet(MOX_RELAY_EARTH_TOUCH_CURRENT_SELECT) != 0))
        return err::RelaySet;
    double mains = 0;
    int error = TestHardware::mainsVolts(&mains);
    if (error != 0) return error;
    // The mains is measured to choose this relay: a reading of 120 sets it, one of 230 does not.
    if (mains < 180.0 && TestHardware::relaySet(MOX_RELAY_BOND_TX_MAINS_SELECT) != 0) return err::RelaySet;
    if (supplyVoltage == 3 && TestHardware::relaySet(MOX_RELAY_110V_OUT) != 0) return err::RelaySet;
    if (TestHardware::relaySet(MOX_RELAY_BOND_TX_ENABLE) != 0) return err::RelaySet;
    // A power switch that did not come on is not judged here: the transformer
    // then gives nothing, and the readings find the test hardware faulty.
    TestHardware::powerSwitchOn();
    // The duration counts from here, not from the start event, so the checks and any pause before
    // it take nothing from the measuring time.
    if (!timerStarted) {
        timerStarted = TestHardware::clockSeconds(&startTime) == 0;
    }
    return 0;
}

int MoxSubstituteTest::triacCheck() {
    bool high = true;
    int error = TestHardware::readPin(IOD::TRIAC_HOT, &high);
    if (error != 0) return error;
    // A low pin means hot. The loop passes here before every reading, so overheating during a long
    // run ends it.
    return high ? 0 : err::PowerSwitchHot;
}

int MoxSubstituteTest::voltageCheck() {
    double reading = 0;
    int error = TestHardware::readChannel(MOX_LIVE_V, MOX_SELECT_GAIN_0, 30, &reading);
    // Gain and channel selection errors reach the client as TestFailed; other read errors keep
    // their own number.
    if (error == err::GainSelect || error == err::MuxSelect) return err::TestFailed;
    if (error != 0) return error;
    testVoltage = reading * voltageGain + voltageOffset;
    if (testVoltage > kMaxTestVoltage) {
        std::printf("Error 67 - Faulty Subs. Leakage Test Voltage\n");
        return err::SubsLeakageVoltage;
    }
    return 0;
}

// Tries MOX_SELECT_GAIN_1 first and falls back to MOX_SELECT_GAIN_0 only when the converter clips.
// The gain and offset are stored with the reading, since calculate() must use the pair that
// belongs to the setting used.
int MoxSubstituteTest::measure() {
    subsRms = 0;
    activeGain = 0;
    activeOffset = 0;
    // A clipped reading is taken again at the lower gain on the same channel.
    TestHardware::FrontEnd frontEnd;
    if (TestHardware::selectGain(MOX_SELECT_GAIN_1) != 0 || TestHardware::selectChannel(MOX_HI_SUBS_I) != 0)
        return err::TestFailed;
    TestHardware::sleepMs(30);
    int error = TestHardware::rms(&subsRms);
    if (error == 0) {
        // The numbering is crossed: the constants ending in 2 belong to MOX_SELECT_GAIN_1, those
        // ending in 1 to MOX_SELECT_GAIN_0.
        activeGain = subsGain2;
        activeOffset = subsOffset2;
        return 0;
    }
    if (error != err::AdcClipped) return error;
    if (TestHardware::selectGain(MOX_SELECT_GAIN_0) != 0) return err::TestFailed;
    TestHardware::sleepMs(30);
    // If this second reading fails for any reason, 5.0 stands in for it and the run goes on.
    if (TestHardware::rms(&subsRms) != 0) subsRms = 5.0;
    activeGain = subsGain1;
    activeOffset = subsOffset1;
    return 0;
}

int MoxSubstituteTest::calculate() {
    current = subsRms * activeGain + activeOffset;
    // Voltage and current must both be low to count. The third such reading in a row ends the run;
    // a reading with either value high enough starts the count again.
    if (testVoltage < kLowVoltage && current < kLowCurrent) {
        ++lowReadingCount;
        TestHardware::sleepMs(500);
        if (lowReadingCount >= kLowReadingsLimit) {
            lowReadingCount = 0;
            std::printf("Error 68 - Faulty Subs. Leakage Test Hardware\n");
            return err::SubsLeakageHardware;
        }
    } else {
        lowReadingCount = 0;
    }
    // Each value enters the average at once: a test that ends after its
    // first reading reports that reading.
    leakageCurrent = 0;
    // Scales the current to the nominal supply: 0.002 measured at 40 V with a nominal 230 V gives
    // 0.002 * 230 / 40 = 0.0115. The test for a voltage above 0 also guards the division; a
    // reading that fails these conditions leaves the average as it was.
    if (current > 0 && nominalVoltage > 0 && testVoltage > 0) {
        leakageCurrent = current * nominalVoltage / testVoltage;
        averageLeakage = average().add(leakageCurrent);
    }
    return 0;
}

// Also updates `elapsed`, which the interim result reports. With duration 5 and a start at 100, a
// clock of 104 goes on and 105 ends the run; duration 0 never ends it by time.
bool MoxSubstituteTest::timeUp() {
    int64_t now = 0;
    TestHardware::clockSeconds(&now);
    elapsed = static_cast<int>(now - startTime);
    return duration != 0 && elapsed >= duration;
}

void MoxSubstituteTest::finishTest() {
    enterState(PST_Finished);
    const double value = averageLeakage;
    enterState(PST_Done);
    enterState(PST_CleanUp);
    int safe = windDown();
    // Must come before PST_Idle: entering idle drops the claim on the outputs, and the check for
    // outputs switched off by another program works only while the run holds it.
    endFinished(safe, value);
    enterState(PST_Idle);
}

// Common end for failed steps and requested aborts. The client receives `status` unless the safe
// state is unconfirmed or an outside abort or the hold overrides it.
void MoxSubstituteTest::abortTest(int status) {
    testStatus = status;
    enterState(PST_Abort);
    if (getClient() != nullptr) std::printf("testStatus = %d\n", testStatus);
    enterState(PST_CleanUp);
    int safe = windDown();
    endAborted(safe, testStatus);
    enterState(PST_Idle);
}

int MoxSubstituteTest::windDown() {
    return takeSafeState();
}
