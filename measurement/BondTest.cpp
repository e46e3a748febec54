/*
 * Runs the earth bond test as a state machine driven by events: null check, relay check,
 * transformer check, then repeated current and voltage readings until the duration is over. Each
 * step does its hardware work and posts the event that leads to the next; BondController sits
 * between the powered steps, checks the power switch's temperature and uses nextStep to choose the
 * way on. A step's error is stored by fail, which posts an abort. Finished and aborted runs both
 * pass through windDown before the client is answered and the object returns to Idle.
 */
#include "measurement/BondTest.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "core/MoxInstance.h"
#include "core/TestParameters.h"
#include "drivers/Relay.h"
#include "measurement/BCbridge.h"
#include "measurement/Calibration.h"
#include "measurement/ContinuityTest.h"
#include "measurement/IOD.h"
#include "measurement/TestHardware.h"

namespace {

constexpr int kBondLoadI = 12;
constexpr int kHiTouchI = 16;
constexpr double kLowMainsVolts = 180.0;
constexpr int kLowReadingLimit = 4;
// Reported when a test saw voltage but never a current: the earth is open.
constexpr double kNoCurrent = 999.99;

// Program-wide, as the transformer and the power switch are: a transformer
// that gave nothing at the end of one test is still counted at the start of
// the next.
bool txPassed = false;
int lowReadings = 0;

// A step's failure while the outputs are held off (on battery) is the hold's
// doing, not the hardware's: its writes were refused and its readings taken
// of a board switched off. Nothing is reported; the run ends with 36.
[[gnu::format(printf, 1, 2)]] void report(const char* format, ...) {
    if (TestHardware::outputsHeld()) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

// The two transformer secondaries and their messages.
struct TxCheck {
    int channel;
    const char* sampleError;
    const char* clipped;
    const char* failed;
};
constexpr TxCheck kTxChecks[] = {
    {17, "BondTest::Bond1: Error taking sample", "BOND_TX1_V Sample is clipped (", "BOND_TX1_V FAILED V= "},
    {18, "BondTest::Bond1: Error - Error taking sample", "BondTest::Bond1: Error - MOX_BOND_TX2_V Sample is clipped (",
     "BondTest::Bond1: Error - BOND_TX2_V FAILED V= "},
};

struct Bond2Relay {
    int relay;
    const char* name;
};
constexpr Bond2Relay kBond2Relays[] = {
    {MOX_RELAY_10A_BOND_CURRENT, "MOX_RELAY_10A_BOND_CURRENT"},
    {MOX_RELAY_25A_BOND_CURRENT, "MOX_RELAY_25A_BOND_CURRENT"},
    {MOX_RELAY_BOND_TX_ENABLE, "MOX_RELAY_BOND_TX_ENABLE"},
    {MOX_RELAY_NEUTRAL_V_ENABLE, "MOX_RELAY_NEUTRAL_V_ENABLE"},
};

}  // namespace

// True once both secondaries have been in range, and kept from run to run until resetInstance. It
// decides whether a later bad voltage is reported as a hot or a faulty transformer.
bool BondTest::transformerPassed() {
    return txPassed;
}

namespace {
MoxInstance<BondTest> singleton;
}  // namespace

BondTest* BondTest::getInstance() {
    return singleton.get([] { return new BondTest; });
}

// The transformer flag and the low-reading count live outside the object, so deleting the instance
// alone would carry them over to the next one.
void BondTest::resetInstance() {
    singleton.reset();
    txPassed = false;
    lowReadings = 0;
}

BondTest::BondTest() : MoxTestBase(nullptr) {
    startBehavior();
}

// The substate shows only Idle, Aborted, Cleaning or Testing; the active state keeps the exact
// step, and event handling goes by that one.
void BondTest::enter(int state) {
    rootState_subState = (state == Idle || state == Aborted || state == Cleaning) ? state : Testing;
    rootState_active = state;
    noteState(state);
}

void BondTest::rootState_entDef() {
    reset();
    enter(Idle);
}

int BondTest::initCalConstants() {
    const CalibrationSlot slots[] = {
        {Calibration::HI_TOUCH_CURRENT_I_AC_1, &bondVoltageGain1, "HI_TOUCH_CURRENT_I_AC_1"},
        {Calibration::HI_TOUCH_CURRENT_I_AC_1_OFFSET, &bondVoltageOffset1, "HI_TOUCH_CURRENT_I_AC_1_OFFSET"},
        {Calibration::HI_TOUCH_CURRENT_I_AC_2, &bondVoltageGain2, "HI_TOUCH_CURRENT_I_AC_2"},
        {Calibration::HI_TOUCH_CURRENT_I_AC_2_OFFSET, &bondVoltageOffset2, "HI_TOUCH_CURRENT_I_AC_2_OFFSET"},
        {Calibration::BOND_I_1, &currentGain, "BOND_I_1"},
        {Calibration::BOND_I_1_OFFSET, &currentOffset, "BOND_I_1_OFFSET"},
    };
    return loadCalibration(slots, std::size(slots), "BondTest::initCalConstants: Error - Unable to get ", true);
}

// Clears what belongs to one run. The skip flags are not touched here, as windDown clears them,
// and lastError is lost, so the client must be answered first.
void BondTest::reset() {
    resistance = 999.99;
    maxResistance = 0.0;
    elapsed = 0;
    extensionLead = false;
    startTime = 0;
    testCurrent = 0;
    duration = 0;
    lastError = 0;
    nextStep = 0;
    nullResult = 0.0;
    relayCheck = true;
    measured = false;
    continuityTest = ContinuityTest::getInstance();
}

// Only stores the error and posts the abort; the clean-up runs when that event is handled. Until
// then the state and the outputs stay as they are, so a step must return at once after a failure.
void BondTest::fail(int error) {
    lastError = error;
    gen(new EvTestAbort(), this);
}

void BondTest::selectCheck() {
    enter(SelectCheck);
    // Any one of the three flags skips the null check. Otherwise the bridge is named as the
    // receiver of the answer, which comes back to this object in state NullCheck.
    if (!skipNullCheck && !extensionLead && !remoteSkipNullCheck) {
        enter(NullCheck);
        continuityTest->send(new EvNullCheck(BCbridge::getInstance()), this);
        return;
    }
    runRelayCheck();
}

void BondTest::runRelayCheck() {
    enter(RelayCheck);
    lastError = 0;
    // A cleared relayCheck skips the check once and is set again at once, so the next pass checks
    // the relays.
    if (relayCheck)
        lastError = TestHardware::relays5And21(true);
    else
        relayCheck = true;
    // The pause branch posts no event itself: the state stays RelayCheck until a continue or an
    // abort arrives. The other branches post one straight away.
    if (lastError == err::FaultyRelay5)
        sendPause(err::FaultyRelay5);
    else if (lastError != 0)
        gen(new EvTestAbort(), this);
    else
        gen(new EvTestContinue(), this);
}

int BondTest::Bond1Step() {
    if (extensionLead ? !getExtensionLeadEnabled() : (!getClassIEnabled() || !getClassIIEnabled()))
        return err::FeatureDisabled;
    double mains = 0.0;
    int r = TestHardware::mainsVolts(&mains);
    if (r != 0) return r;
    if (TestHardware::setPin(IOD::BOND_CT_GAIN) != 0) {
        report("BondTest::Bond1: Error - could not set IO Pin\n");
        return err::TestFailed;
    }
    if (TestHardware::resetPin(IOD::CIRCUIT_LOAD_TEST) != 0) {
        report("BondTest::Bond1: Error - could not reset IO Pin\n");
        return err::TestFailed;
    }
    // The mains select relay is set at 180 V or below, so a 115 V supply sets it and a 230 V
    // supply does not. This comes before the transformer is first powered in Bond1aStep.
    if (mains <= kLowMainsVolts && TestHardware::relaySet(MOX_RELAY_BOND_TX_MAINS_SELECT) != 0) return err::TestFailed;
    nextStep = 1;
    gen(new EvTestBondController(), this);
    return 0;
}

// Runs before the transformer check and before each reading. A nextStep of 1 leads to Bond1a; 3
// (from Bond2Step) and 4 (from Bond3Step) both lead to Bond3.
int BondTest::temperatureCheck() {
    bool high = false;
    if (TestHardware::readPin(IOD::TRIAC_HOT, &high) != 0) return err::TestFailed;
    // The pin is active low: a low level means the switch is hot.
    if (!high) return err::PowerSwitchHot;
    if (nextStep == 1)
        gen(new EvTestBond1a(), this);
    else
        gen(new EvTestBond3(), this);
    return 0;
}

int BondTest::testBondTx() {
    for (const TxCheck& c : kTxChecks) {
        double v = 0.0;
        // Held to the clipped line: the buffer is this burst's until let go.
        TestHardware::FrontEnd frontEnd;
        int r = TestHardware::readChannel(c.channel, 0, 30, &v);
        // Selection errors become a plain test failure without a message; errors of the sampling
        // itself are printed and returned as they are.
        if (r == err::GainSelect || r == err::MuxSelect) return err::TestFailed;
        if (r != 0) {
            report("%s\n", c.sampleError);
            if (r == err::AdcClipped)
                report("%s%f)\n", c.clipped, TestHardware::clippedRms(TestHardware::standardCount()));
            return r;
        }
        if (v < txVoltageLow || v > txVoltageHigh) {
            report("%s%f\n", c.failed, v);
            // A transformer that has passed before is taken to be overheated; one that has never
            // passed is reported as faulty.
            return txPassed ? err::BondTransformerHot : err::BondTransformerFaulty;
        }
    }
    // Reached only when both secondaries are in range; one good reading is not enough.
    txPassed = true;
    return 0;
}

// Powers the transformer just long enough to read its secondaries, before Bond2Step sets the bond
// current relays. The relay is set before the power switch goes on and released after it goes off,
// so its contacts do not switch under load. An early return leaves the outputs as they are; the
// abort that follows takes the safe state.
int BondTest::Bond1aStep() {
    if (TestHardware::relaySet(MOX_RELAY_BOND_TX_ENABLE) != 0) return err::TestFailed;
    // Without the power switch the secondaries read nothing: that is no
    // transformer fault, it is a refused write.
    if (!TestHardware::powerSwitchOn()) {
        report("BondTest::Bond1: Error - could not energise the triac\n");
        return err::TestFailed;
    }
    int r = testBondTx();
    if (r != 0) {
        report("BondTest::Bond1a: Error - testBondTx failed\n");
        return r;
    }
    if (!TestHardware::powerSwitchOff()) return err::TestFailed;
    if (TestHardware::relayReset(MOX_RELAY_BOND_TX_ENABLE) != 0) return err::TestFailed;
    if (TestHardware::resetPin(IOD::EXTENSION_LEAD_TEST) != 0) return err::TestFailed;
    gen(new EvTestBond2(), this);
    return 0;
}

int BondTest::Bond2Step() {
    for (const Bond2Relay& b : kBond2Relays) {
        // A testCurrent of 2 selects 25 A and sets both current relays; any other value sets only
        // the 10 A one. With 2 and no extension lead, the relays set are 10 A, 25 A and
        // transformer enable, in that order.
        if (b.relay == MOX_RELAY_25A_BOND_CURRENT && testCurrent != 2) continue;
        if (b.relay == MOX_RELAY_NEUTRAL_V_ENABLE && !extensionLead) continue;
        if (TestHardware::relaySet(b.relay) != 0) {
            report("BondTest::Bond2: Error SET %s\n", b.name);
            return err::TestFailed;
        }
    }
    // The power switch goes on last, when the whole current path is already set.
    if (!TestHardware::powerSwitchOn()) {
        report("BondTest::Bond2: Error - could not energise the triac\n");
        return err::TestFailed;
    }
    nextStep = 3;
    gen(new EvTestBondController(), this);
    return 0;
}

// Drops from 25 A to 10 A in the middle of a run. The client is warned first, then the power goes
// off, the transformer is disconnected, the 25 A relay is released, and transformer and power come
// back in the reverse order. The 10 A relay is still set from Bond2Step, so it needs no change.
int BondTest::set10AmpBondCurrent() {
    if (OMReactive* c = getClient()) {
        report("BondTest::set10AmpBondCurrent: Sending MOX_ERROR_BOND_SATURATION to: %p\n", static_cast<void*>(c));
        c->send(new EvTestWarning(err::BondSaturated), this);
    }
    if (!TestHardware::powerSwitchOff()) return err::TestFailed;
    TestHardware::sleepMs(100);
    if (TestHardware::relayReset(MOX_RELAY_BOND_TX_ENABLE) != 0) {
        report("BondTest::set10AmpBondCurrent: Error RESET MOX_RELAY_BOND_TX_ENABLE\n");
        return err::TestFailed;
    }
    if (TestHardware::relayReset(MOX_RELAY_25A_BOND_CURRENT) != 0) {
        report("BondTest::set10AmpBondCurrent: Error RESET MOX_RELAY_25A_BOND_CURRENT\n");
        return err::TestFailed;
    }
    if (TestHardware::relaySet(MOX_RELAY_BOND_TX_ENABLE) != 0) {
        report("BondTest::set10AmpBondCurrent: Error SET MOX_RELAY_BOND_TX_ENABLE\n");
        return err::TestFailed;
    }
    if (!TestHardware::powerSwitchOn()) return err::TestFailed;
    // Lets the new current settle, since the caller samples again straight after the return.
    TestHardware::sleepMs(100);
    report("BondTest::set10AmpBondCurrent: Switched to 10Amp, test proceeding\n");
    return 0;
}

// Reads the load current on channel 12, then the voltage on channel 16, each after 30 ms of
// settling, and applies gain and offset to both. The absolute value keeps a negative offset from
// turning a small reading into a negative current or voltage. The results are written only when
// both readings succeed.
int BondTest::measureAndCalculateI(double* amps, double* volts) {
    // A saturated 25 A reading is taken again at 10 A on the same channel.
    TestHardware::FrontEnd frontEnd;
    if (TestHardware::selectGain(0) != 0 || TestHardware::selectChannel(kBondLoadI) != 0) return err::TestFailed;
    TestHardware::sleepMs(30);
    double i = 0.0;
    int r = TestHardware::rms(&i);
    if (r == err::AdcClipped && testCurrent == 2) {
        report("BondTest::measureAndCalculateI: Switching to 10A\n");
        r = set10AmpBondCurrent();
        if (r != 0) return r;
        // Keeps the rest of the run at 10 A: a later clipped reading no longer matches the branch
        // above and ends the test as clipped.
        testCurrent = 1;
        r = TestHardware::rms(&i);
        if (r != 0) return r;
        report("BondTest::measureAndCalculateI: Taken secondary 10A sample: %f\n", i);
    } else if (r == err::AdcClipped) {
        return err::AdcClipped;
    } else if (r != 0) {
        report("BondTest::Bond3: Error taking sample: %d\n", r);
        return r;
    }
    if (TestHardware::selectChannel(kHiTouchI) != 0 || TestHardware::selectGain(1) != 0) return err::TestFailed;
    TestHardware::sleepMs(30);
    double v = 0.0;
    r = TestHardware::rms(&v);
    if (r != 0) {
        report("BondTest::Bond3: Error taking sample: %s\n", getErrorText(r));
        return r;
    }
    *amps = std::fabs(i * currentGain + currentOffset);
    *volts = std::fabs(v * bondVoltageGain2 + bondVoltageOffset2);
    return 0;
}

int BondTest::Bond3Step() {
    double I = 0.0, V = 0.0;
    int r = measureAndCalculateI(&I, &V);
    if (r != 0) return r;
    if (V > voltageCeiling) return err::BondTransformerFaulty;
    // Both must be under their floors. A low voltage with a proper current is simply a good bond,
    // and a voltage without current is an open one.
    const bool low = V < voltageFloor && I < currentFloor;
    if (low) {
        // Four low readings in a row are tolerated and the fifth ends the run. The count outlives
        // the run: three at the end of one test and two at the start of the next also make five.
        if (++lowReadings > kLowReadingLimit) return err::BondTransformerHot;
    } else {
        lowReadings = 0;
    }
    // A reading without voltage and current is no measurement at all.
    if (!low && I != 0.0) {
        // The worst value is the one reported: 1.0 V and then 0.8 V, both at 10 A, give 0.10 and
        // 0.08, and maxResistance stays at 0.10.
        resistance = V / I;
        measured = true;
        if (resistance > maxResistance) maxResistance = resistance;
    }
    int64_t now = 0;
    TestHardware::clockSeconds(&now);
    elapsed = static_cast<unsigned int>(now - startTime);
    // A duration of 0 sets no end, so such a run goes on until an abort or an error. Otherwise
    // whole seconds count: started at 100 with a duration of 5, it ends with the first reading
    // taken at 105 or later.
    if (duration != 0 && elapsed >= duration) {
        if (!measured) {
            // Never a current: a dead source must not pass as a good bond.
            if (low) return err::BondTransformerHot;
            // The last reading was not low, yet no current was ever measured. The run ends as
            // finished with 999.99, not with the 0.0 that maxResistance starts from, which would
            // look like a perfect bond.
            maxResistance = kNoCurrent;
        }
        finish(maxResistance);
        return 0;
    }
    // After a reading that was not accepted, this sends the previous resistance again, or 999.99
    // if there has been none.
    sendInterimResult(resistance, maxResistance, static_cast<int>(elapsed));
    // Goes back through BondController, so the temperature is checked again before the next
    // reading.
    nextStep = 4;
    gen(new EvTestBondController(), this);
    return 0;
}

// The outputs are made safe before the client hears the result, and the outcome of that goes into
// the answer. The object is reset last.
void BondTest::finish(double value) {
    int safe = windDown();
    endFinished(safe, value);
    backToIdle();
}

int BondTest::windDown() {
    enter(Cleaning);
    // Both skip requests hold for one run only; whoever wants the null check skipped must ask
    // again before the next start.
    skipNullCheck = 0;
    remoteSkipNullCheck = false;
    // The power switch first, then the transformer's relays.
    return takeSafeState();
}

void BondTest::backToIdle() {
    reset();
    enter(Idle);
}

void BondTest::abortRun() {
    enter(Aborted);
    // Taken before the clean-up, so the answer carries the error that ended the run.
    const int error = lastError;
    int safe = windDown();
    endAborted(safe, error);
    backToIdle();
}

int BondTest::rootState_processEvent() {
    const int state = rootState_active;
    if (state == Idle) return onIdle();
    if (state == Aborted || state == Cleaning) return eventNotConsumed;

    // Checked ahead of the step handlers, so a run can be aborted in whichever step it is waiting,
    // including a paused relay check.
    if (isCurrentEvent(EvTestAbort::Id)) {
        abortRun();
        return eventConsumed;
    }
    switch (state) {
        case NullCheck:
            return onNullCheck();
        case RelayCheck:
            return onRelayCheck();
        case Bond1:
        case Bond2:
        case Bond3:
            return onBondStepDone(state);
        case BondController:
            return onBondController();
        case Bond1a:
            return onBond1a();
        default:
            return eventNotConsumed;
    }
}

int BondTest::onIdle() {
    if (isCurrentEvent(EvTestStart::Id) || isCurrentEvent(EvTestBondStart::Id)) {
        startRun();
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestAbort::Id)) {
        // An abort posted by fail may arrive after its run has already ended; acting on it would
        // answer the client a second time.
        if (isOwnAbort()) return eventConsumed;  // stale, ours
        initCalConstants();
        setClient(getClient());  // an idle test still answers its last client
        abortRun();
        return eventConsumed;
    }
    return eventNotConsumed;
}

void BondTest::startRun() {
    const bool start = isCurrentEvent(EvTestStart::Id);
    // Loaded first, but a failure is acted on only further down, when the client is known and can
    // receive the abort.
    int r = initCalConstants();
    if (start) {
        auto* ev = static_cast<EvTestStart*>(getCurrentEvent());
        setClient(ev->client);
        const TestParameters* p = ev->parameters;
        duration = p ? static_cast<unsigned int>(p->getDuration()) : 0;
        extensionLead = p ? p->getExtensionLead() : false;
        // The cast is valid only for parameters of the bond kind; for others the current stays 0,
        // which selects 10 A.
        testCurrent = (p && p->getKind() == TestParameters::Bond)
                          ? static_cast<const BondTestParameters*>(p)->getTestCurrent()
                          : 0;
    } else {
        auto* ev = static_cast<EvTestBondStart*>(getCurrentEvent());
        setClient(ev->client);
        duration = static_cast<unsigned int>(ev->duration);
        testCurrent = ev->testCurrent;
        extensionLead = ev->extensionLead;
    }
    if (refuseStart()) return;
    if (r != 0) {
        // The state must leave Idle before the abort is posted, because onIdle swallows the
        // object's own aborts and the client would get no answer.
        enter(SelectCheck);
        fail(r);
        return;
    }
    selectCheck();
}

int BondTest::onNullCheck() {
    if (isCurrentEvent(EvTestFinished::Id)) {
        nullResult = static_cast<EvTestFinished*>(getCurrentEvent())->result;
        enter(NullResult);
        // An open result from the null check is final: the test finishes with that value and no
        // bond current is ever switched on.
        if (nullResult >= ContinuityTest::kOpen) {
            enter(OpenProbe);
            enter(Finishing);
            finish(nullResult);
        } else {
            runRelayCheck();
        }
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestAborted::Id)) {
        enter(NullCheckFailed);
        fail(static_cast<EvTestAborted*>(getCurrentEvent())->error);
        return eventConsumed;
    }
    return eventNotConsumed;
}

int BondTest::onRelayCheck() {
    if (!isCurrentEvent(EvTestContinue::Id)) return eventNotConsumed;
    enter(Bond1);
    if (int r = Bond1Step(); r != 0) fail(r);
    return eventConsumed;
}

int BondTest::onBondStepDone(int state) {
    if (!isCurrentEvent(EvTestBondController::Id)) return eventNotConsumed;
    // The clock starts when Bond2 is done and the current is on, so the null, relay and
    // transformer checks do not count towards the duration.
    if (state == Bond2 && TestHardware::clockSeconds(&startTime) != 0)
        std::printf("BondTest::Bond1a: Error - GetClockTime failed\n");
    enter(BondController);
    if (int r = temperatureCheck(); r != 0) fail(r);
    return eventConsumed;
}

// Accepts just the two events that temperatureCheck posts, so no reading or transformer check
// starts without a temperature check before it.
int BondTest::onBondController() {
    int r = 0;
    if (isCurrentEvent(EvTestBond1a::Id)) {
        enter(Bond1a);
        r = Bond1aStep();
    } else if (isCurrentEvent(EvTestBond3::Id)) {
        enter(Bond3);
        r = Bond3Step();
    } else {
        return eventNotConsumed;
    }
    if (r != 0) fail(r);
    return eventConsumed;
}

// Bond1aStep posts this event only after it has switched the power off, so Bond2Step sets its
// relays without load.
int BondTest::onBond1a() {
    if (!isCurrentEvent(EvTestBond2::Id)) return eventNotConsumed;
    enter(Bond2);
    if (int r = Bond2Step(); r != 0) fail(r);
    return eventConsumed;
}
