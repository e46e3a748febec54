/*
 * Powers an appliance through the test socket and measures its load, differential leakage or touch
 * current, one kind per run. A run begins with a start event in Idle, loads the calibration,
 * checks the wiring unless the polarity is reversed, and then switches the socket on. From there
 * the object mostly drives itself: a step does its work, sets the state and posts the event that
 * leads to the next step, so an abort can get in between. Finished, failed and aborted runs all
 * pass through cleanUp() before the client gets its answer, and backToIdle() then clears the
 * measured values.
 */
#include "measurement/OperationTest.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/Calibration.h"
#include "measurement/IOD.h"
#include "measurement/TestHardware.h"

// Kept across runs and left alone by reset(), because a reversed run is judged against the
// polarity seen in the run before it.
bool OperationTest::previousPolarity = false;
// Static because EvMultiTestFinished carries only a pointer to it, which must stay valid after
// leakPassEnd() has returned.
OperationTest::MultiResult OperationTest::multiResult[2] = {{0.0, 3}, {0.0, 7}};

namespace {

// Applies to the calibrated voltage. At 90.0 V the check passes; below that the TRIAC_HOT pin
// decides which error is given.
constexpr double kMinTestVoltage = 90.0;
constexpr double kLeakageReference = 1.1;  // currents referred to 110 % of nominal
// Compared with the raw RMS reading, before any calibration gain or offset is applied.
constexpr double kRangeDownVolts = 0.08;

// A step that fails while the outputs are held off (on battery) failed by
// the hold, not by the hardware: nothing is said, the run ends with 36.
void say(const char* method, const char* detail) {
    if (TestHardware::outputsHeld()) return;
    std::printf("OperationTest::%s%s\n", method, detail);
}

MoxInstance<OperationTest, false> singleton;

}  // namespace

OperationTest* OperationTest::getInstance() {
    return singleton.get([] {
        auto* t = new OperationTest();
        t->startBehavior();
        return t;
    });
}

void OperationTest::resetInstance() {
    singleton.reset();
}

OperationTest::OperationTest() : MoxTestBase(nullptr) {}

// Ties a timeout event to the one in pendingTimeout, which is why leaveTesting() clears that
// pointer after cancelling.
bool OperationTest::isTimeoutWanted(const OMTimeout* timeout) {
    return takeTimeout(pendingTimeout, timeout);
}

void OperationTest::rootState_entDef() {
    reset();
    enterState(Idle);
}

// Sets the leaf and its parent together. Idle, Failed, Aborted and Cleaning are their own parent
// and any other leaf belongs to Testing, so a new state outside Testing must be added to this
// list.
void OperationTest::enterState(State leaf) {
    rootState_active = leaf;
    rootState_subState = (leaf == Idle || leaf == Failed || leaf == Aborted || leaf == Cleaning) ? leaf : Testing;
    noteState(leaf);
}

void OperationTest::tell(OMEvent* event) {
    // The test object as the sender: a client can tell its own test's answers from stray ones.
    OMReactive* c = getClient();
    // The event belongs to this method until it is sent, so without a client it has to be deleted
    // here.
    if (c != nullptr)
        c->gen(event, this);
    else
        delete event;
}

// Folds a gain selection error into MuxSelect, so callers see one code for both kinds of front-end
// selection failure.
int OperationTest::readChannel(int gain, int channel, double* volts) {
    int r = TestHardware::readChannel(channel, gain, 30, volts);
    return r == err::GainSelect ? err::MuxSelect : r;
}

// ------------------------------------------------------------------ events

int OperationTest::rootState_processEvent() {
    // Taken once, so the tests below and continueRun() judge the event by the state in which it
    // arrived.
    const int state = rootState_active;
    if (state == Idle) return onIdle();
    // Failed, Aborted and Cleaning need no events: the code that enters them cleans up and returns
    // to Idle within the same call.
    if (rootState_subState != Testing) return eventNotConsumed;

    // EvTestOperationAbort is what this object posts to itself after a failure and ends in Failed;
    // EvTestAbort ends in Aborted.
    if (isCurrentEvent(EvTestOperationAbort::Id) || isCurrentEvent(EvTestAbort::Id)) {
        const bool byClient = isCurrentEvent(EvTestAbort::Id);
        // A settle timeout still running must not fire into the clean-up or a later run.
        leaveTesting();
        abortRun(byClient ? Aborted : Failed, true);
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestCleanUp::Id)) {
        leaveTesting();
        enterState(Cleaning);
        // Asked for without a result: only an unsafe end is reported.
        endWithoutResult(cleanUp());
        backToIdle();
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestTriacHot::Id)) {
        // The range comparisons depend on the order in which the states are declared: a state
        // placed between LeakSetup and LeakLoop, or between TouchSetup and TouchFailed, reacts to
        // a hot triac as well.
        if (state == LoadMeasure || (state >= LeakSetup && state <= LeakLoop) ||
            (state >= TouchSetup && state <= TouchFailed)) {
            leaveTesting();
            enterState(TriacHot);
            // Outputs go off here at once; the abort posted below then runs the full clean-up and
            // reports the error stored by this call.
            stopOnTriacHot();
            enterState(TriacFailed);
            gen(new EvTestOperationAbort());
            return eventConsumed;
        }
        return eventNotConsumed;
    }
    if (isCurrentEvent(OMEvent::TimeoutEventId)) {
        // The first settle leads into a complete pass, starting with the supply check.
        if (state == LeakSettle) {
            leakSupplyCheck();
            return eventConsumed;
        }
        // After a range change only the sample is repeated. The supply check is skipped, so
        // passCount does not rise and the voltage measured earlier in this pass is used again.
        if (state == LeakRangeSettle) {
            leakSampleAndDecide();
            return eventConsumed;
        }
        return eventNotConsumed;
    }
    // EvTestContinue starts a settle only in LeakReady. In LeakRangeUp and LeakRangeDown it falls
    // through to continueRun(), which goes to the end of the pass without a new sample.
    if (isCurrentEvent(diffMeasure::Id) || (state == LeakReady && isCurrentEvent(EvTestContinue::Id))) {
        if (state == LeakReady || state == LeakRangeUp || state == LeakRangeDown) {
            enterState(state == LeakReady ? LeakSettle : LeakRangeSettle);
            // settleTime was set by liveSetup() for the first settle, or by leakRangeChange() for
            // a later one.
            pendingTimeout = scheduleTimeout(settleTime);
            return eventConsumed;
        }
        return eventNotConsumed;
    }
    // Posted by leakSupplyCheck() when triac and test voltage are in order, so sampling starts
    // only after a good supply check.
    if (isCurrentEvent(EvNext::Id) && state == LeakSupplyCheck) {
        enterState(LeakSelect);
        leakSampleAndDecide();
        return eventConsumed;
    }
    // These three events are the outcomes of leakSampleAndDecide(): change to range 0, change back
    // to range 1, or accept the reading.
    if (state == LeakRangeCheck) {
        if (isCurrentEvent(EvDiffGainA::Id) || isCurrentEvent(EvDiffGainB::Id)) {
            leakRangeChange(isCurrentEvent(EvDiffGainA::Id));
            return eventConsumed;
        }
        if (isCurrentEvent(diffCalculate::Id)) {
            enterState(LeakCalculate);
            // Runs before the state can move on, so an error is still reported from a leakage
            // state in which the hot triac event is accepted.
            int error = calculateLeakage();
            if (error == err::PowerSwitchHot)
                gen(new EvTestTriacHot());
            else if (error != 0)
                fail(LeakCalculate, error);
            else
                gen(new EvTestContinue());
            return eventConsumed;
        }
    }
    return continueRun(state);
}

// Accepts two forms of start: one carries its settings in the event itself, the other points to a
// parameter object. Both copy them into members, since the run outlives the event.
int OperationTest::onIdle() {
    if (isCurrentEvent(EvTestOperationStart::Id)) {
        auto* e = static_cast<EvTestOperationStart*>(getCurrentEvent());
        setClient(e->client);
        if (refuseStart()) return eventConsumed;
        operationType = e->operationType;
        supplyVoltage = e->supplyVoltage;
        applianceClass = e->applianceClass;
        duration = e->duration;
        reverseLeakage = e->reverseLeakage;
        start();
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestStart::Id)) {
        auto* e = static_cast<EvTestStart*>(getCurrentEvent());
        TestParameters* p = e->parameters;
        lastError = 0;
        setClient(e->client);
        if (refuseStart()) return eventConsumed;
        // Without parameters the type becomes 0, which setupLiveTest() refuses before the socket
        // is switched on.
        if (p == nullptr) {
            operationType = 0;
        } else {
            reverseLeakage = p->getReverseLeakage();
            // After a run that ended in an answered abort, a start of another kind loses its
            // reversed polarity, so start() goes through the wiring checks again instead of
            // skipping them.
            if (abortedByClient && p->getKind() != TestParameters::Operation) {
                reverseLeakage = false;
                // The caller's object is changed too, so it agrees with what this run does.
                p->setReverseLeakage(false);
            }
            abortedByClient = false;
            supplyVoltage = p->getSupplyVoltage();
            applianceClass = p->getApplianceClass();
            duration = p->getDuration();
            // Only the Operation kind carries an operation type; any other gets 0 and is turned
            // down by setupLiveTest().
            operationType = p->getKind() == TestParameters::Operation ? p->getOperationType() : 0;
        }
        start();
        return eventConsumed;
    }
    // An abort with no run in progress still switches everything off and answers the client.
    if (isCurrentEvent(EvTestAbort::Id)) {
        if (isOwnAbort()) return eventConsumed;  // stale, ours
        operationTest1();
        abortRun(Failed, true);
        return eventConsumed;
    }
    return eventNotConsumed;
}

// Moves a run forward on EvTestContinue, whether it was posted by a step here or sent to end a
// pause.
int OperationTest::continueRun(int state) {
    if (!isCurrentEvent(EvTestContinue::Id)) return eventNotConsumed;

    switch (state) {
        // Continuing after a pause goes on to the next check. The check that caused the pause is
        // not repeated.
        case RelayCheckPaused:
            lnCheck();
            return eventConsumed;
        case LNCheckPaused:
            leCheck();
            return eventConsumed;
        case LoadSetup:
        case LoadNext:
        case LoadMeasure:
            loadStep(state);
            return eventConsumed;
        case LeakSupplyCheck:
        case LeakSelect:
        case LeakSample:
        case LeakRangeCheck:
        case LeakRangeUp:
        case LeakRangeDown:
        case LeakRangeSettle:
        case LeakCalculate:
            leaveTesting();  // a pending range settle ends here
            enterState(LeakLoad);
            // Takes a load reading beside the leakage. When it fails, loadVA keeps its earlier
            // value and the leakage run carries on.
            measureVA_DIFF();
            enterState(LeakLoop);
            leakPassEnd();
            return eventConsumed;
        // Later passes start straight at the supply check, without another settle time.
        case LeakLoop:
            leakSupplyCheck();
            return eventConsumed;
        case TouchNext:
            touchMeasure();
            return eventConsumed;
        default:
            return eventNotConsumed;
    }
}

void OperationTest::leaveTesting() {
    cancelTimeout(pendingTimeout);
    pendingTimeout = nullptr;
}

// Only records the error and posts the abort; power stays as it is until that event is handled.
// The waiting state must belong to Testing, otherwise the abort would not be consumed.
void OperationTest::fail(State waiting, int error) {
    lastError = error;
    enterState(waiting);
    gen(new EvTestOperationAbort());
}

// The last step of a run. It clears the measured values, so results have to be sent or copied
// before it is called.
void OperationTest::backToIdle() {
    reportLoadWithLeakage = false;
    reset();
    enterState(Idle);
}

// Shared end for failures and aborts: clean up first, then answer, then clear.
void OperationTest::abortRun(State leaf, bool answer) {
    enterState(leaf);
    // Copied before the clean-up, so the client is told what ended the run.
    const int error = lastError;
    int safe = cleanUp();
    if (answer && getClient() != nullptr) {
        // Drops the reversal and leaves a mark that onIdle() reads at the next EvTestStart. This
        // happens for failures as well as for aborts sent by the client.
        reverseLeakage = false;
        abortedByClient = true;
        endAborted(safe, error);
    }
    backToIdle();
}

// Ends a load or touch current run. The outputs are made safe before the value is reported, and
// the result of that goes along with it.
void OperationTest::finishRun(double value) {
    enterState(Cleaning);
    int safe = cleanUp();
    endFinished(safe, value);
    backToIdle();
}

// Clears what one run measured. The settings of the run, such as operationType and reverseLeakage,
// are left as they are.
void OperationTest::reset() {
    resetAverage();
    // A zero time means the timer has not been started; startTestTimer() relies on this.
    startTime = Time{};
    loadVA = 0;
    elapsed = 0;
    pausedSeconds = 0;
    nominalVoltage = 0;
    averageVA = 0;
    leakageCurrent = 0;
    averageLeakage = 0;
    touchCurrent = 0;
    averageTouch = 0;
    testVoltage = 0;
    leakageRms = 0;
    leakageResult = 0;
    lastError = 0;
    passCount = 0;
    // Must match the CT pin chosen by setupLeakageTest(), which starts with selectLowCtGain().
    leakageRange = 1;
}

// ------------------------------------------------------------------ start and safety checks

void OperationTest::start() {
    // Without its constants every current would come out as 0 and pass any
    // limit: the test is refused instead.
    int error = operationTest1();
    if (error != 0) {
        enterState(SetupFailed);
        lastError = error;
        gen(new EvTestOperationAbort());
        return;
    }
    // A reversed run goes straight to the live part and skips the relay, LN and LE checks.
    if (reverseLeakage)
        liveSetup();
    else
        relayCheck();
}

// Fills the gain and offset members through a table of constant, target and name. A new constant
// needs only another row, because the size is taken from the array.
int OperationTest::operationTest1() {
    const CalibrationSlot slots[] = {
        {Calibration::BOND_I_1, &loadGain, "BOND_I_1"},
        {Calibration::BOND_I_1_OFFSET, &loadOffset, "BOND_I_1_OFFSET"},
        {Calibration::BOND_I_CT_GAIN_1, &loadCtGain, "BOND_I_CT_GAIN_1"},
        {Calibration::BOND_I_CT_GAIN_1_OFFSET, &loadCtOffset, "BOND_I_CT_GAIN_1"},
        {Calibration::TEST_VOLTAGE, &testVoltageGain, "TEST_VOLATGE"},
        {Calibration::LEAK_I_LOW_6, &leakLoGain, "LEAK_I_LOW_6"},
        {Calibration::LEAK_I_LOW_6_OFFSET, &leakLoOffset, "LEAK_I_LOW_6_OFFSET"},
        {Calibration::LEAK_I_HIGH_1, &leakHiGain, "LEAK_I_HIGH_1"},
        {Calibration::LEAK_I_HIGH_1_OFFSET, &leakHiOffset, "LEAK_I_HIGH_1_OFFSET"},
        {Calibration::LO_TOUCH_CURRENT_I_AC_1, &touchLoGain, "LO_TOUCH_I_AC_1"},
        {Calibration::LO_TOUCH_CURRENT_I_AC_1_OFFSET, &touchLoOffset, "LO_TOUCH_I_AC_1_OFFSET"},
        {Calibration::HI_TOUCH_CURRENT_I_AC_1, &touchHiGain, "HI_TOUCH_I_AC_1"},
        {Calibration::HI_TOUCH_CURRENT_I_AC_1_OFFSET, &touchHiOffset, "HI_TOUCH_I_AC_1_OFFSET"},
    };
    return loadCalibration(slots, std::size(slots), "OperationTest::operationTest1: Error - Unable to get const ",
                           false);
}

void OperationTest::relayCheck() {
    enterState(RelayCheck);
    // Only a faulty relay 5 pauses the run and leaves the choice to the client; any other error
    // ends it.
    int error = TestHardware::relays5And21(true);
    if (error == 0) {
        lnCheck();
    } else if (error == err::FaultyRelay5) {
        // Kept during the pause, because an abort sent meanwhile reports lastError.
        lastError = err::FaultyRelay5;
        enterState(RelayCheckPaused);
        sendPause(err::FaultyRelay5);
    } else {
        fail(SafetyCheckFailed, error);
    }
}

void OperationTest::lnCheck() {
    enterState(LNCheck);
    int error = TestHardware::lnTest(supplyVoltage, false);
    if (error == 0) {
        // A short or open circuit is put to the client as a pause, while other errors end the run.
        leCheck();
    } else if (error == err::ShortCircuit || error == err::OpenCircuit) {
        lastError = error;
        enterState(LNCheckPaused);
        sendPause(error);
    } else {
        fail(SafetyCheckFailed, error);
    }
}

void OperationTest::leCheck() {
    enterState(LECheck);
    int error = TestHardware::leTest(supplyVoltage, 1);
    // The second LE test runs only when the first one passed, and either failure ends the run
    // without a pause.
    if (error == 0) error = TestHardware::leTest(supplyVoltage, 2);
    if (error != 0) {
        fail(SafetyCheckFailed, error);
        return;
    }
    // A pause that was continued has left its error behind; cleared here, it cannot turn up as the
    // reason for a later abort.
    lastError = 0;
    liveSetup();
}

// Switches the socket on, checks the polarity and branches into the requested measurement. Any
// failure goes through fail(), whose abort switches the power off again.
void OperationTest::liveSetup() {
    enterState(LiveSetup);
    int error = setupLiveTest();
    if (error != 0) {
        fail(SetupFailed, error);
        return;
    }
    // Needs the socket live, since it compares the voltages on the two conductors.
    enterState(PolarityCheck);
    error = check_voltage_polarity();
    if (error != 0) {
        fail(SetupFailed, error);
        return;
    }
    switch (operationType) {
        case 1:
            enterState(LoadSetup);
            // Stores its own error in lastError, which is then passed on unchanged.
            if (setupVATest() != 0) {
                std::printf("OperationTest: setupVATest Abort\n");
                fail(LoadSetup, lastError);
            } else {
                gen(new EvTestContinue());
            }
            break;
        case 2:
            enterState(LeakSetup);
            setupLeakageTest();
            enterState(LeakSettleStart);
            // Anything but class II is given the class I settle time, so an
            // odd class never waits for ever.
            settleTime = applianceClass == 2 ? 5000 : 3000;
            enterState(LeakReady);
            // The run now stands still in LeakReady until diffMeasure or EvTestContinue arrives
            // and starts the settle time.
            tell(new EvTestWait());
            break;
        case 3:
            enterState(TouchSetup);
            error = setupTouchITest();
            if (error != 0)
                fail(TouchFailed, error);
            else
                touchMeasure();
            break;
        default:
            fail(SetupFailed, err::TestFailed);
            break;
    }
}

// The pin is active low: high means a cold triac and gives 0, low gives PowerSwitchHot.
int OperationTest::checkTriacHot() {
    bool high = true;
    int error = TestHardware::readPin(IOD::TRIAC_HOT, &high);
    if (error != 0) return error;
    return high ? 0 : err::PowerSwitchHot;
}

// Reads and scales the test voltage. A low value is traced to its cause through the triac pin: a
// low pin means the triac is hot, a high pin points to the live test hardware.
int OperationTest::doCheckTestVoltage(double* volts) {
    double reading = 0;
    int error = TestHardware::readChannel(MOX_TEST_VOLTAGE, MOX_SELECT_GAIN_0, 30, &reading);
    if (error == err::GainSelect) {
        say("doCheckTestVoltage", ": Error - Unable to select MOX_SELECT_GAIN_0");
        return err::MuxSelect;
    }
    if (error == err::MuxSelect) {
        say("doCheckTestVoltage", ": Error - Unable to select MUX TEST_VOLTAGE");
        return err::MuxSelect;
    }
    if (error != 0) {
        say("doCheckTestVoltage", error == err::AdcClipped ? ": Error taking TEST_VOLTAGE - Sample is clipped"
                                                           : ": Error taking TEST_VOLTAGE");
        // For leakage and touch current, a reading that cannot be taken is reported as an
        // unconnected probe.
        return (operationType == 2 || operationType == 3) ? err::ProbeNotConnected : error;
    }
    *volts = reading * testVoltageGain;
    if (*volts >= kMinTestVoltage) return 0;
    bool high = true;
    error = TestHardware::readPin(IOD::TRIAC_HOT, &high);
    if (error != 0) return error;
    // Must come before the hardware is blamed, since a missing voltage is expected while the
    // outputs are held.
    if (TestHardware::outputsHeld()) return TestHardware::kHeld;  // no test voltage on a held board
    if (high) {
        std::printf("doCheckTestVoltage:ERROR! faulty live test hardware\n");
        return err::LiveTestHardware;
    }
    std::printf("MoxOperationTest::doCheckTestVoltageTRIAC_HOT VTest: %f\n", *volts);
    return err::PowerSwitchHot;
}

// Makes up to three attempts, 500 ms apart. A voltage below the minimum is also written to *volts,
// so the value counts only when 0 is returned.
int OperationTest::checkTestVoltage(double* volts) {
    int error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        error = doCheckTestVoltage(volts);
        if (error == 0) return 0;
        // Held off (on battery): no retry brings the test voltage back.
        if (TestHardware::outputsHeld()) return TestHardware::kHeld;
        TestHardware::sleepMs(500);
    }
    std::printf("doCheckTestVoltage giving up!\n");
    return error;
}

// Detects a reversing relay that did not switch, by comparing which conductor is higher now with
// the previous run.
int OperationTest::check_voltage_polarity() {
    double a = 0, b = 0;
    readChannel(MOX_SELECT_GAIN_0, MOX_LIVE_V, &a);
    readChannel(MOX_SELECT_GAIN_0, MOX_NEUTRAL_V, &b);
    const bool old = previousPolarity;
    // Updated on each call, including runs that are not judged, so the next reversed run has
    // something to compare with.
    previousPolarity = a > b;
    int result = 0;
    // Example: the forward run finds live above neutral and stores true. The reversed run should
    // find false; if it finds true again, the relay did not move and PolarityRelayStuck is
    // returned. Load runs and centre-tapped supplies are exempt.
    if (!TestHardware::centreTappedSupply() && reverseLeakage && operationType != 1 && previousPolarity == old)
        result = err::PolarityRelayStuck;
    std::printf("check_voltage_polarity ( ) %s\n", result == 0 ? "passed." : "failed.");
    return result;
}

// Switches pins and relays first and closes the power switch last. An error part-way just returns,
// because the abort that follows runs cleanUp().
int OperationTest::setupLiveTest() {
    if (operationType < 1 || operationType > 3) return err::TestFailed;
    // Indexed by supplyVoltage from 1 to 3; entry 0 only fills the gap. The range check below must
    // stay ahead of the lookup.
    static const double nominal[] = {0.0, 230.0, 120.0, 110.0};
    if (supplyVoltage < 1 || supplyVoltage > 3) return err::TestFailed;
    nominalVoltage = nominal[supplyVoltage];
    // Load and touch runs reverse the polarity before the socket is enabled. Leakage runs do it
    // further down, after enabling but still before the power switch closes.
    if (reverseLeakage && operationType != 2) {
        say("setupLiveTest", ": Setting reverse relay");
        if (TestHardware::relaySet(MOX_RELAY_REVERSE_POLARITY) != 0) return err::RelaySet;
    }
    int error = TestHardware::setPin(IOD::EXTENSION_LEAD_TEST);
    if (error != 0) {
        say("setupLiveTest", ": Error - could not set IO Pin EXTENSION_LEAD_TEST");
        return error;
    }
    error = TestHardware::setPin(IOD::CT_GAIN);
    if (error != 0) {
        say("setupLiveTest", ": Error - could not Set IO Pin CT_GAIN");
        return error;
    }
    // A class II leakage run needs two more relays in the path, set before the socket is enabled.
    if (operationType == 2 && applianceClass == 2) {
        if (TestHardware::relaySet(MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT) != 0) {
            say("setupLiveTest", ": Error Set MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT");
            return err::RelaySet;
        }
        if (TestHardware::relaySet(MOX_RELAY_EARTH_TOUCH_CURRENT_SELECT) != 0) {
            say("setupLiveTest", ": Error Set MOX_RELAY_EARTH_TOUCH_CURRENT_SELECT");
            return err::RelaySet;
        }
    }
    // Marked first: a socket switched half-way is released by the clean-up too.
    socketEnabled = true;
    error = TestHardware::enableTestSocket(supplyVoltage);
    if (error != 0) {
        std::printf("OperationTest::setupLiveTest: Error - Failed to enable test socket: %d error: %d (%s)\n",
                    supplyVoltage, error, getErrorText(error));
        return error;
    }
    if (operationType == 3) {
        if (TestHardware::relaySet(MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT) != 0) return err::RelaySet;
        TestHardware::sleepMs(100);
    }
    if (reverseLeakage && operationType == 2) {
        say("setupLiveTest", ": Setting reverse relay");
        if (TestHardware::relaySet(MOX_RELAY_REVERSE_POLARITY) != 0) return err::RelaySet;
    } else {
        TestHardware::sleepMs(100);
    }
    // Last on purpose: the relays above are already in place when the appliance gets its power.
    if (!TestHardware::powerSwitchOn()) {
        say("setupLiveTest", ": Error - could not reset IO Pin OPTO_SWITCH");
        return err::TestFailed;
    }
    return 0;
}

// May be called repeatedly: once a start time is stored, further calls leave it alone.
// leakPassEnd() depends on this, as it calls it on pass after pass.
int OperationTest::startTestTimer() {
    if (startTime.Seconds != 0 || startTime.Fraction != 0) return 0;
    if (TestHardware::clockTime(&startTime) != 0) {
        std::printf("OperationTest::startTestTimer: Error - GetClockTime failed\n");
        return err::TestFailed;
    }
    return 0;
}

// Works out the elapsed time and compares it with the duration. A duration of 0 has no time limit,
// so such a run goes on until it is aborted, cleaned up or fails.
bool OperationTest::isTestTimeUp() {
    Time now{};
    TestHardware::clockTime(&now);
    // Counts whole seconds and ignores the fraction: from 10.9 s to 15.1 s gives 5. Settle times
    // of range changes are taken off.
    elapsed = static_cast<int>(now.Seconds - startTime.Seconds) - pausedSeconds;
    if (duration != 0 && elapsed >= duration) {
        // Capped, so a slow last measurement does not show more time than was asked for.
        elapsed = duration;
        return true;
    }
    return false;
}

// Cuts the power, releases the relays and returns the result of takeSafeState(), which callers
// pass on with their report.
int OperationTest::cleanUp() {
    say("cleanUp", ": Turn off TRIAC");
    // Comes first so that the relays below open without load current. A failure is only printed,
    // as the remaining steps are still needed.
    if (!TestHardware::powerSwitchOff())
        std::printf("OperationTest::cleanUp: Error - could not set IO Pin OPTO_SWITCH\n");
    bool interruptsOff = false;
    bool keypadWasOn = false, testKeyWasOn = false;
    // The ordered relay release is for leakage and touch runs whose socket was enabled; in other
    // cases takeSafeState() alone does the work.
    if (socketEnabled && (operationType == 2 || operationType == 3)) {
        if (!reverseLeakage && MoxIdentification::getInstance().getLeakageHardwareFlag()) {
            // The present states are read before both interrupts are masked, because they decide
            // what is switched back on at the end.
            keypadWasOn = KeypadAccess::keypadInterruptEnabled();
            testKeyWasOn = KeypadAccess::testKeyInterruptEnabled();
            KeypadAccess::enableKeypadInterrupt(false);
            KeypadAccess::enableTestKeyInterrupt(false);
            interruptsOff = true;
            TestHardware::sleepMs(2000);
        }
        TestHardware::relayReset(MOX_RELAY_LIVE_V_ENABLE);
        TestHardware::relayReset(MOX_RELAY_IEC_EARTH_ENABLE);
        TestHardware::relayReset(MOX_RELAY_LIVE_V_OUT);
        TestHardware::relayReset(MOX_RELAY_NEUTRAL_EARTH_COMBINE);
        TestHardware::sleepMs(200);
        say("cleanUp", ": Resetting reverse relay");
        // The polarity goes back only after the other relays have had 200 ms to open.
        TestHardware::relayReset(MOX_RELAY_REVERSE_POLARITY);
    }
    int safe = takeSafeState();
    // With this cleared, a second clean-up does not go through the relay release and its waiting
    // times again.
    socketEnabled = false;
    // Only what was on goes back on, and nothing while on battery: the
    // power-down controller switched key input off and gives it back itself.
    if (interruptsOff && !TestHardware::outputsHeld()) {
        if (keypadWasOn) KeypadAccess::enableKeypadInterrupt(true);
        if (testKeyWasOn) KeypadAccess::enableTestKeyInterrupt(true);
    }
    return safe;
}

void OperationTest::stopOnTriacHot() {
    // Everything off at once; the abort that follows confirms it again.
    takeSafeState();
    TestHardware::sleepMs(100);
    lastError = err::PowerSwitchHot;
}

// ------------------------------------------------------------------ load

int OperationTest::setupVATest() {
    // The pin tells load from touch current: reset here, set in setupTouchITest().
    int error = TestHardware::resetPin(IOD::CIRCUIT_LOAD_TEST);
    if (error != 0) {
        std::printf("OperationTest::setupVATest: Error - could not reset IO Pin CIRCUIT_LOAD_TEST\n");
        lastError = error;
        return error;
    }
    // The duration of a load run counts from here, before the first reading.
    error = startTestTimer();
    if (error != 0) {
        std::printf("OperationTest::setupVATest: Error - could not start test timer\n");
        lastError = error;
    }
    return error;
}

// Expects BOND_CT_GAIN to be reset by the caller. If the first reading clips, it sets the pin,
// waits 600 ms and tries once more; a second clip is returned as an error.
int OperationTest::readLoadCurrent(const char* method, double* volts, double* amps) {
    // A clipped reading is taken again on the same channel with the CT's other range.
    TestHardware::FrontEnd frontEnd;
    if (TestHardware::selectChannel(MOX_BOND_LOAD_I) != 0) {
        say(method, ": Error - Unable to select MUX MOX_BOND_LOAD_I ");
        return err::MuxSelect;
    }
    if (TestHardware::selectGain(MOX_SELECT_GAIN_0) != 0) {
        say(method, ": Error - Unable to select MOX_SELECT_GAIN_0");
        return err::MuxSelect;
    }
    TestHardware::sleepMs(30);
    double reading = 0;
    bool highRange = false;
    int error = TestHardware::rms(&reading);
    if (error == err::AdcClipped) {
        error = TestHardware::setPin(IOD::BOND_CT_GAIN);
        if (error != 0) {
            say(method, ": Error - could not Set IO Pin BOND_CT_GAIN");
            return error;
        }
        // Remembers which range gave the reading, since each has its own gain and offset in the
        // conversion below.
        highRange = true;
        TestHardware::sleepMs(600);
        error = TestHardware::rms(&reading);
    }
    if (error != 0) {
        say(method, error == err::AdcClipped ? ": Error taking MOX_BOND_LOAD_I - Sample is clipped"
                                             : ": Error taking MOX_BOND_LOAD_I");
        return error;
    }
    *amps = highRange ? std::fabs(reading * loadGain + loadOffset) : std::fabs(reading * loadCtGain + loadCtOffset);
    (void)volts;
    return 0;
}

int OperationTest::do_measureVA() {
    // A clipped reading leaves this pin set, so each measurement has to put it back before
    // starting.
    int error = TestHardware::resetPin(IOD::BOND_CT_GAIN);
    if (error != 0) {
        say("do_measureVA", ": Error - could not reset IO Pin BOND_CT_GAIN");
        return error;
    }
    error = checkTriacHot();
    if (error != 0) return error;
    double v = 0;
    error = checkTestVoltage(&v);
    if (error != 0) return error;
    double amps = 0;
    error = readLoadCurrent("do_measureVA", &v, &amps);
    if (error != 0) return error;
    // Checked again after the reading, so a triac that became hot during the measurement does not
    // add a value to the average.
    error = checkTriacHot();
    if (error != 0) return error;
    // Each reading enters the average at once; the first interim result is
    // the first reading, not an empty average.
    loadVA = 0;
    if (nominalVoltage > 0 && v > 0) {
        // Refers the load to nominal voltage, taking current as proportional to voltage. Example:
        // 5 A at 220 V on a 230 V supply gives 230 * 230 / 220 * 5, about 1202 VA, where the plain
        // product is 1100 VA.
        loadVA = nominalVoltage * nominalVoltage / v * amps;
        averageVA = average().add(loadVA);
    }
    return 0;
}

// Makes up to four attempts and returns the error of the last. With a test voltage that stays bad,
// each attempt waits 3 * 500 ms inside checkTestVoltage() and 500 ms here, so giving up takes
// about 8 s.
int OperationTest::measureVA() {
    int error = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        error = do_measureVA();
        if (error == 0) return 0;
        if (TestHardware::outputsHeld()) return TestHardware::kHeld;
        TestHardware::sleepMs(500);
    }
    std::printf("do_measureVA giving up!\n");
    return error;
}

// Alternates between two halves: from LoadSetup or LoadNext it measures, from LoadMeasure it
// reports. The event posted in between gives an abort its chance.
void OperationTest::loadStep(int state) {
    if (state == LoadSetup || state == LoadNext) {
        enterState(LoadMeasure);
        int error = measureVA();
        if (error == err::PowerSwitchHot) {
            gen(new EvTestTriacHot());
        } else if (error != 0) {
            std::printf("OperationTest: measure_VA Abort\n");
            fail(LoadMeasure, error);
        } else {
            gen(new EvTestContinue());
        }
        return;
    }
    enterState(LoadNext);
    // Time is looked at only after a good measurement, so even a very short run has at least one
    // reading.
    if (isTestTimeUp()) {
        finishRun(averageVA);
        return;
    }
    sendInterimResult(averageVA, averageVA, elapsed);
    gen(new EvTestContinue());
}

// ------------------------------------------------------------------ differential leakage

void OperationTest::setupLeakageTest() {
    TestHardware::resetPin(IOD::CIRCUIT_LOAD_TEST);
    // Undoes the setting made by setupLiveTest(), which sets this pin for all three kinds of run.
    TestHardware::resetPin(IOD::EXTENSION_LEAD_TEST);
    selectLowCtGain();
}

// The CT's range pin; the converter gain that goes with it is selected with
// each reading (leakSampleAndDecide).
void OperationTest::selectLowCtGain() {
    TestHardware::resetPin(IOD::CT_GAIN);
}

void OperationTest::selectHighCtGain() {
    TestHardware::setPin(IOD::CT_GAIN);
}

// Opens a leakage pass. It hands over by event: EvNext starts the sampling, a hot triac or another
// error leads to the abort.
void OperationTest::leakSupplyCheck() {
    enterState(LeakSupplyCheck);
    int error = checkTriacHot();
    // Kept in a member because calculateLeakage() needs it later in the same pass.
    if (error == 0) error = checkTestVoltage(&testVoltage);
    ++passCount;
    if (error == err::PowerSwitchHot)
        gen(new EvTestTriacHot());
    else if (error != 0)
        fail(LeakSupplyCheck, error);
    else
        gen(new EvNext());
}

// Takes one sample in the present range and then posts a single event for what follows, or fails.
void OperationTest::leakSampleAndDecide() {
    {
        // Gain, channel and sample in one hold, also after a range change's settle.
        TestHardware::FrontEnd frontEnd;
        // The converter gain belongs to the CT range: GAIN_2 with the high CT gain of range 0,
        // GAIN_0 with the low one of range 1.
        if (TestHardware::selectGain(leakageRange == 0 ? MOX_SELECT_GAIN_2 : MOX_SELECT_GAIN_0) != 0) {
            fail(LeakSelect, err::MuxSelect);
            return;
        }
        TestHardware::sleepMs(30);
        if (TestHardware::selectChannel(MOX_LEAK_RCD_I) != 0) {
            fail(LeakSelect, err::MuxSelect);
            return;
        }
        TestHardware::sleepMs(30);
        enterState(LeakSample);
        leakageRms = 0;
        leakageResult = TestHardware::rms(&leakageRms);
    }
    // The front end is already released here, as its hold ended with the block above.
    enterState(LeakRangeCheck);
    // Clipping in range 1 asks for range 0; clipping in range 0 has no further range and fails. In
    // range 0 a reading of 0.05 is within the 0.08 limit and goes back to range 1, while 0.20 is
    // kept and calculated.
    if (leakageResult == err::AdcClipped && leakageRange == 1)
        gen(new EvDiffGainA());
    else if (leakageRange == 0 && leakageResult != err::AdcClipped && leakageRms <= kRangeDownVolts)
        gen(new EvDiffGainB());
    else if (leakageRange == 0 && leakageResult == err::AdcClipped)
        fail(LeakRangeCheck, err::AdcClipped);
    else
        gen(new diffCalculate());
}

// Switches the CT pin and leakageRange together, since the next sample and its calibration both go
// by leakageRange.
void OperationTest::leakRangeChange(bool up) {
    if (up) {
        enterState(LeakRangeUp);
        leakageRange = 0;
        selectHighCtGain();
    } else {
        enterState(LeakRangeDown);
        leakageRange = 1;
        selectLowCtGain();
    }
    if (applianceClass == 2) {
        // The seconds match the settle time set below, so waiting for the range change is not
        // counted as test time.
        pausedSeconds += 5;
        settleTime = 5000;
    } else {
        pausedSeconds += 3;
        settleTime = 3000;
    }
    // The new range is sampled only after diffMeasure has arrived and the settle time has passed.
    tell(new EvTestWait());
}

int OperationTest::calculateLeakage() {
    int error = checkTriacHot();
    if (error != 0) return error;
    const double gain = leakageRange == 1 ? leakHiGain : leakLoGain;
    const double offset = leakageRange == 1 ? leakHiOffset : leakLoOffset;
    // A gain that is not positive gives 0 instead of a current made up of the offset alone.
    const double amps = gain > 0 ? std::fabs(leakageRms * gain + offset) : 0.0;
    leakageCurrent = 0;
    if (nominalVoltage > 0 && testVoltage > 0) {
        // Refers the current to 110 % of nominal voltage. Example: at 220 V on a 230 V supply the
        // factor is 1.1 * 230 / 220 = 1.15, so a reading of 1.00 becomes 1.15.
        leakageCurrent = kLeakageReference * nominalVoltage / testVoltage * amps;
        averageLeakage = average().add(leakageCurrent);
    }
    return 0;
}

// Measures the load during a leakage run. The value goes only into loadVA, because the running
// average holds leakage currents here.
int OperationTest::measureVA_DIFF() {
    if (TestHardware::resetPin(IOD::BOND_CT_GAIN) != 0) {
        say("measureVA_DIFF", ": Error - could not reset IO Pin BOND_CT_GAIN");
        return err::TestFailed;
    }
    double v = 0;
    int error = checkTestVoltage(&v);
    if (error != 0) return error;
    double amps = 0;
    error = readLoadCurrent("measureVA_DIFF", &v, &amps);
    if (error != 0) return error;
    if (nominalVoltage > 0 && v > 0) loadVA = nominalVoltage * nominalVoltage / v * amps;
    return 0;
}

void OperationTest::leakPassEnd() {
    // The first four passes are neither timed nor reported, though their readings are in the
    // average. The timer starts at the end of the fifth.
    if (passCount > 4) startTestTimer();
    if (passCount > 4 && isTestTimeUp()) {
        // Copied first, because backToIdle() clears the average.
        const double leakage = averageLeakage;
        enterState(Cleaning);
        int safe = cleanUp();
        // The results once the instrument is safe; an unsafe end reports only that.
        if (safe == 0 && outsideAbortError() == 0 && reportLoadWithLeakage && getClient() != nullptr) {
            multiResult[0] = {loadVA, 3};
            multiResult[1] = {leakage, 7};
            tell(new EvMultiTestFinished(static_cast<const void*>(multiResult), 2.0, true));
        }
        endFinished(safe, leakage);
        backToIdle();
        return;
    }
    if (getClient() != nullptr && passCount > 4) {
        if (elapsed <= 0) elapsed = 1;
        const double value = reportLoadWithLeakage ? loadVA : averageLeakage;
        sendInterimResult(value, value, elapsed);
    }
    // Starts the next pass through LeakLoop.
    gen(new EvTestContinue());
}

// ------------------------------------------------------------------ touch current

int OperationTest::setupTouchITest() {
    int error = TestHardware::setPin(IOD::CIRCUIT_LOAD_TEST);
    if (error != 0) {
        say("setupTouchITest", ": Error - could not set IO Pin CIRCUIT_LOAD_TEST");
        return error;
    }
    error = TestHardware::resetPin(IOD::EXTENSION_LEAD_TEST);
    if (error != 0) {
        say("setupTouchITest", ": Error - could not reset IO Pin EXTENSION_LEAD_TEST");
        return error;
    }
    // Counts from the setup, so the first touch reading is already within the duration.
    error = startTestTimer();
    if (error != 0) std::printf("OperationTest::setupTouchITest: Error - could not start test timer\n");
    return error;
}

// Makes a single attempt, unlike measureVA(); only the test voltage check inside it repeats. The
// triac is checked before and after the reading.
int OperationTest::measureTouchI() {
    int error = checkTriacHot();
    if (error != 0) return error;
    double v = 0;
    error = checkTestVoltage(&v);
    if (error != 0) return error;
    double reading = 0;
    bool high = false;
    {
        // The low channel and, when it clips, the high one at the same gain.
        TestHardware::FrontEnd frontEnd;
        if (TestHardware::selectGain(MOX_SELECT_GAIN_0) != 0) {
            say("measureTouchI", ": Error - Unable to select MOX_SELECT_GAIN_0");
            return err::GainSelect;
        }
        if (TestHardware::selectChannel(MOX_LO_TOUCH_I) != 0) {
            say("measureTouchI", ": Error - Unable to select MUX MOX_LO_TOUCH_CURRENT_I");
            return err::MuxSelect;
        }
        TestHardware::sleepMs(30);
        error = TestHardware::rms(&reading);
        if (error == err::AdcClipped) {
            std::printf("Sample is clipped, trying consts.HI_TOUCH_CURRENT_I\n");
            if (TestHardware::selectChannel(MOX_HI_TOUCH_I) != 0) {
                say("measureTouchI", ": Error - Unable to select MUX MOX_HI_TOUCH_CURRENT_I");
                return err::MuxSelect;
            }
            // Selects the calibration pair of the high channel further down.
            high = true;
            TestHardware::sleepMs(30);
            error = TestHardware::rms(&reading);
            // A clipped burst gives no value: its line shows the reading of
            // the samples taken, still in the buffer under the lock.
            if (error == err::AdcClipped) reading = TestHardware::clippedRms(TestHardware::standardCount());
        }
    }
    if (error != 0) {
        // Clipping on the high channel too means a current beyond both ranges, which is reported
        // as a short circuit.
        if (error == err::AdcClipped) {
            std::printf(
                "OperationTest::measureTouchI: Error taking MOX_LO/HI_TOUCH_CURRENT_I - Sample is clipped (%f)\n",
                reading);
            return err::ShortCircuit;
        }
        say("measureTouchI", ": Error taking MOX_LO/HI_TOUCH_CURRENT_I");
        return error;
    }
    error = checkTriacHot();
    if (error != 0) return error;
    const double gain = high ? touchHiGain : touchLoGain;
    const double offset = high ? touchHiOffset : touchLoOffset;
    const double amps = gain > 0 ? std::fabs(reading * gain + offset) : 0.0;
    touchCurrent = 0;
    if (nominalVoltage > 0 && v > 0) {
        // Same reference to 110 % of nominal voltage as in calculateLeakage(), with the voltage
        // measured just before this reading.
        touchCurrent = kLeakageReference * nominalVoltage / v * amps;
        averageTouch = average().add(touchCurrent);
    }
    return 0;
}

// One complete round: measure, check the time, then finish or report. It comes round again through
// EvTestContinue in TouchNext, which leaves room for an abort.
void OperationTest::touchMeasure() {
    enterState(TouchMeasure);
    int error = measureTouchI();
    if (error == err::PowerSwitchHot) {
        gen(new EvTestTriacHot());
        return;
    }
    // A failed last reading is a failure even when the time is up: finishing
    // would report the earlier average for an appliance that just failed.
    if (error != 0) {
        fail(TouchFailed, error);
        return;
    }
    // Checked after the reading, so the average holds at least one measurement when the run
    // finishes.
    if (isTestTimeUp()) {
        enterState(TouchFinished);
        enterState(TouchDone);
        finishRun(averageTouch);
        return;
    }
    enterState(TouchInterim);
    sendInterimResult(averageTouch, averageTouch, elapsed);
    enterState(TouchNext);
    gen(new EvTestContinue());
}
