/*
 * Runs the insulation test as an event-driven state machine. A start event leads through the relay
 * and circuit checks, the relay setup and voltage ramp, and a wait for the voltage to settle; then
 * current, voltage and resistance are taken in a loop until the duration is over or an abort
 * arrives. A step normally queues the event that leads to the next one, and a non-zero return
 * makes rootState_processEvent() queue an abort through fail(). The normal end and the abort both
 * bring the voltage down in windDown().
 */
#include "measurement/InsulationTest.h"

#include <cmath>
#include <cstdio>

#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "core/MoxInstance.h"
#include "core/TestParameters.h"
#include "drivers/Relay.h"
#include "measurement/Calibration.h"
#include "measurement/IOD.h"
#include "measurement/TestHardware.h"

namespace {

constexpr int kRangeCount = 3;
// The order matters: measureCurrent() takes the first row that does not clip, so the most
// sensitive range has to come first. The gains and offsets stay 0.0 until loadRanges() fills them
// in.
InsulationTest::Range ranges[kRangeCount] = {
    {7, 3, Calibration::LO_TOUCH_CURRENT_I_DC_22, 0.0, Calibration::LO_TOUCH_CURRENT_I_DC_22_OFFSET,
     0.0},  // LO_TOUCH_I x22
    {7, 0, Calibration::LO_TOUCH_CURRENT_I_DC_1, 0.0, Calibration::LO_TOUCH_CURRENT_I_DC_1_OFFSET,
     0.0},  // LO_TOUCH_I x1
    {16, 0, Calibration::HI_TOUCH_CURRENT_I_DC_1, 0.0, Calibration::HI_TOUCH_CURRENT_I_DC_1_OFFSET,
     0.0},  // HI_TOUCH_I x1
};

constexpr int kDacRange = 256;
constexpr int kDacChannel = 1536;
constexpr int kRampSteps = 20;
constexpr float kRampTime = 200.0f;
constexpr int kLiveV = 1;
// Taken off the computed resistance in calcStore().
constexpr double kSeriesOhms = 2000.0;
// The open-circuit test voltages the two DAC constants are set for.
constexpr double kVolts250 = 275.0;
constexpr double kVolts500 = 550.0;
// A test voltage under this share of the level set is "pulled down".
constexpr double kPulledDownShare = 0.1;
// A live source pulled down drives its limiting current, about 2 mA; this is
// a twentieth of it.
constexpr double kNoCurrentAmps = 1e-4;

}  // namespace

const InsulationTest::Range& InsulationTest::range(int row) {
    return ranges[row];
}

namespace {
MoxInstance<InsulationTest> singleton;
}  // namespace

InsulationTest* InsulationTest::getInstance() {
    return singleton.get([] { return new InsulationTest; });
}

void InsulationTest::resetInstance() {
    singleton.reset();
}

InsulationTest::InsulationTest() : MoxTestBase(nullptr) {
    startBehavior();
}

void InsulationTest::enter(int state) {
    // rootState_active holds the exact state, while rootState_subState folds the working steps,
    // from Init to CalcStore, into Testing.
    rootState_subState = (state == Idle || state == Aborted || state == Cleaning) ? state : Testing;
    rootState_active = state;
    noteState(state);
}

void InsulationTest::rootState_entDef() {
    reset();
    enter(Idle);
}

void InsulationTest::loadRanges() {
    // The table is shared and needs loading only once. On a failure the loaded flag stays unset,
    // so the next start tries again, and the features are switched off so that init() refuses a
    // class I, class II or extension lead run.
    if (getCalibrationLoaded()) return;
    for (Range& r : ranges) {
        if (TestHardware::calibration(r.gainId, &r.gain) != 0 ||
            TestHardware::calibration(r.offsetId, &r.offset) != 0) {
            setClassIEnabled(false);
            setClassIIEnabled(false);
            setExtensionLeadEnabled(false);
            return;
        }
    }
    setCalibrationLoaded(true);
}

void InsulationTest::reset() {
    resetAverage();
    supplyVoltage = 0;
    elapsed = 0;
    resistance = 0.0;
    current = 0.0;
    voltage = 0.0;
    lastError = 0;
    testVoltage = 0;
}

void InsulationTest::fail(int error) {
    // Nothing is switched off here. The abort is queued, and abortRun() later reports the number
    // stored in lastError.
    lastError = error;
    gen(new EvTestAbort(), this);
}

int InsulationTest::init() {
    if ((applianceClass == 1 && !getClassIEnabled()) || (applianceClass == 2 && !getClassIIEnabled()) ||
        (extensionLead && !getExtensionLeadEnabled()))
        return err::FeatureDisabled;
    // A testVoltage of 1 selects the 275 V drive value; every other value selects the 550 V one.
    // sourceDead() makes the same choice, so the two must change together.
    const int dacId = testVoltage == 1 ? Calibration::INS_TEST_275v_DAC_VAL : Calibration::INS_TEST_550v_DAC_VAL;
    if (TestHardware::calibration(dacId, &dacValue) != 0) return err::CalGet;
    if (TestHardware::calibration(Calibration::LIVE_V_DC_2, &voltageGain) != 0) return err::CalGet;
    if (TestHardware::calibration(Calibration::LIVE_V_DC_2_OFFSET, &voltageOffset) != 0) return err::CalGet;
    return 0;
}

int InsulationTest::relayCheck() {
    int r = TestHardware::relays5And21(true);
    // A pause returns 0 and queues no event, so the run stays in RelayCheck until an
    // EvTestContinue arrives. Returning the error instead would abort the run.
    if (r == err::FaultyRelay5) {
        sendPause(err::FaultyRelay5);
        return 0;
    }
    if (r != 0) return r;
    gen(new EvTestContinue(), this);
    return 0;
}

int InsulationTest::circuitCheck() {
    int r = TestHardware::lnTest(supplyVoltage, true);
    // A short circuit does not stop the run, and an open circuit is accepted for an extension
    // lead. For an appliance an open circuit pauses the run in CircuitCheck until an
    // EvTestContinue arrives.
    if (r == 0 || r == err::ShortCircuit || (r == err::OpenCircuit && extensionLead)) {
        gen(new EvTestContinue(), this);
        return 0;
    }
    if (r == err::OpenCircuit) {
        sendPause(err::OpenCircuit);
        return 0;
    }
    return r;
}

int InsulationTest::setup() {
    // The DAC is set to 0 first so that the relays below close without test voltage. They close in
    // table order, with the enable relay last.
    if (TestHardware::dacWrite(kDacRange, kDacChannel, 0) != 0) return err::TestFailed;
    // A relay that does not close would leave the measurement open and read
    // as a perfect insulation: every one is checked.
    const struct {
        bool wanted;
        int relay;
    } relays[] = {
        {applianceClass == 1 || extensionLead, MOX_RELAY_EARTH_TOUCH_CURRENT_SELECT},
        {true, MOX_RELAY_LIVE_V_OUT},
        {true, MOX_RELAY_LIVE_NEUTRAL_COMBINE},
        {true, MOX_RELAY_INSULATION_V_OUT},
        {applianceClass == 2, MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT},
        {supplyVoltage == 3, MOX_RELAY_110V_OUT},
        {true, MOX_RELAY_INSULATION_TEST_ENABLE},
    };
    for (const auto& r : relays) {
        if (r.wanted && TestHardware::relaySet(r.relay) != 0) return err::RelaySet;
    }
    if (TestHardware::setPin(IOD::EXTENSION_LEAD_TEST) != 0) return err::TestFailed;
    int end = static_cast<int>(dacValue);
    // A level below one step per ramp step would never be reached.
    if (end > 0 && end < kRampSteps) return err::TestFailed;
    // Noted before the ramp starts, so that windDown() also ramps down after a ramp that failed
    // part-way.
    rampedTo = end;
    if (TestHardware::dacRampUp(kDacRange, kDacChannel, kRampTime, kRampSteps, 0, end) != 0) return err::TestFailed;
    gen(new EvTestInsulationStabilise(), this);
    return 0;
}

int InsulationTest::stabilise() {
    TestHardware::FrontEnd frontEnd;  // one channel watched throughout
    if (TestHardware::selectChannel(kLiveV) != 0 || TestHardware::selectGain(0) != 0) return err::TestFailed;
    double previous = 0.0;
    int steady = 0;
    // Settled means five readings in a row, each within 1 % of the one before: after 100.0 the
    // next must lie between 99.0 and 101.0. Since previous starts at 0, a first non-zero reading
    // does not count, so at least six are needed, or 180 ms of sleep. Twenty readings without
    // settling is no error; the measurement starts anyway.
    for (int i = 0; i < 20 && steady < 5; ++i) {
        TestHardware::sleepMs(30);
        double v = previous;
        int r = TestHardware::rms(&v);
        if (r == err::TestFailed) return err::AdcRms;
        if (r != 0) v = previous;
        steady = (v >= 0.99 * previous && v <= 1.01 * previous) ? steady + 1 : 0;
        previous = v;
    }
    // The test duration counts from here, so the ramp and the settling are not part of it.
    if (TestHardware::clockSeconds(&startTime) != 0) return err::ClockGet;
    gen(new EvTestInsulationMeasureInsI(), this);
    return 0;
}

int InsulationTest::measureCurrent() {
    int r = 0;
    for (int row = 0; row < kRangeCount; ++row) {
        const Range& rg = ranges[row];
        double reading = 0.0;
        r = TestHardware::readChannel(rg.channel, rg.gainCode, 30, &reading);
        // Clipping moves on to the next, less sensitive range, while any other error ends the
        // step. Falling out of the loop therefore means that even the last range clipped, which is
        // reported as a hazardous current.
        if (r == err::AdcClipped) continue;
        if (r != 0) return r;
        current = reading * rg.gain + rg.offset;
        gen(new EvTestInsulationMeasureInsV(), this);
        return 0;
    }
    std::printf("Error: Unable to take sample: %d\n", r);
    std::printf("Error: clipped!\n");
    return err::HazardousCurrent;
}

int InsulationTest::measureVoltage() {
    double reading = 0.0;
    int r = TestHardware::readChannel(kLiveV, 1, 30, &reading);
    if (r != 0 && r != err::AdcClipped) return r;
    voltage = reading * voltageGain + voltageOffset;
    // The check uses the current that measureCurrent() stored just before, so the current has to
    // be read first in each round.
    if (sourceDead()) {
        // On battery the source was switched off under the readings: the hold's doing, not a fault.
        if (!TestHardware::outputsHeld())
            std::printf("InsulationTest::measureVoltage: Error - no test voltage and no current (%g V, %g A)\n",
                        voltage, current);
        return err::HardwareFailure;
    }
    gen(new EvTestInsulationCalcStore(), this);
    return 0;
}

bool InsulationTest::sourceDead() const {
    // A short-circuited appliance pulls the test voltage down as well, but
    // then the source's limiting current flows through it. Neither voltage
    // nor current means the source is not there (an output or enable relay
    // that did not close, no drive): the instrument's fault, which must never
    // pass for the appliance's reading.
    const double set = testVoltage == 1 ? kVolts250 : kVolts500;
    // The voltage limit is 27.5 V for the 275 V setting and 55 V for the 550 V one. With a shorted
    // appliance about 2 mA flows, well above the 0.1 mA limit, so the second condition fails and
    // the source counts as alive.
    return voltage < kPulledDownShare * set && std::fabs(current) < kNoCurrentAmps;
}

void InsulationTest::calcStore() {
    // A zero voltage or current adds nothing to the average and leaves resistance as it was, which
    // also avoids a division by zero. As an example, 500 V and 0.5 mA give 1,000,000 ohms, less
    // 2000 in series: 998,000 ohms.
    if (voltage != 0.0 && current != 0.0) resistance = average().add(std::fabs(voltage / current - kSeriesOhms));
    int64_t now = 0;
    TestHardware::clockSeconds(&now);
    elapsed = static_cast<unsigned int>(now - startTime);
    // A duration of 0 never ends by itself; interim results go out each round until an abort
    // comes. Otherwise the run ends at the first round at or past the duration, so it can last
    // slightly longer than asked.
    if (duration != 0 && elapsed >= duration) {
        const double result = resistance;
        // The outputs are brought down before the client gets the result, and the outcome of that
        // goes along with it. backToIdle() must come last because it clears the run's values.
        int safe = windDown();
        endFinished(safe, result);
        backToIdle();
    } else {
        sendInterimResult(resistance, resistance, static_cast<int>(elapsed));
        gen(new EvTestInsulationMeasureInsI(), this);
    }
}

// Shared by calcStore() and abortRun(). The voltage is taken to 0 before the enable relay is
// reset, and takeSafeState() comes last; its result is what the client is given. Clearing rampedTo
// keeps a later abort from Idle from ramping down again.
int InsulationTest::windDown() {
    enter(Cleaning);
    // The high voltage comes down and its enable relay drops whatever the
    // ramp says: a refused ramp must not leave the output switched on.
    if (rampedTo > 0 && TestHardware::dacRampDown(kDacRange, kDacChannel, kRampTime, kRampSteps, rampedTo, 0) != 0)
        std::printf("InsulationTest: ramp-down refused, DAC set to 0\n");
    TestHardware::dacWrite(kDacRange, kDacChannel, 0);
    rampedTo = 0;
    TestHardware::relayReset(MOX_RELAY_INSULATION_TEST_ENABLE);
    return takeSafeState();
}

void InsulationTest::backToIdle() {
    reset();
    enter(Idle);
}

void InsulationTest::abortRun() {
    enter(Aborted);
    // This is 0 when the abort came from outside and no step had failed.
    const int error = lastError;
    int safe = windDown();
    endAborted(safe, error);
    backToIdle();
}

int InsulationTest::rootState_processEvent() {
    const int state = rootState_active;
    if (state == Idle) {
        if (isCurrentEvent(EvTestStart::Id) || isCurrentEvent(EvTestInsulationStart::Id)) {
            if (isCurrentEvent(EvTestStart::Id)) {
                auto* ev = static_cast<EvTestStart*>(getCurrentEvent());
                setClient(ev->client);
                const TestParameters* p = ev->parameters;
                applianceClass = p ? p->getApplianceClass() : 0;
                supplyVoltage = p ? p->getSupplyVoltage() : 0;
                duration = p ? static_cast<unsigned int>(p->getDuration()) : 0;
                extensionLead = p ? p->getExtensionLead() : false;
                // The kind is checked before the cast because only insulation parameters have a
                // test voltage; a static_cast to the wrong type would be undefined behaviour.
                testVoltage = (p && p->getKind() == TestParameters::Insulation)
                                  ? static_cast<const InsulationTestParameters*>(p)->getTestVoltage()
                                  : 0;
            } else {
                auto* ev = static_cast<EvTestInsulationStart*>(getCurrentEvent());
                setClient(ev->client);
                supplyVoltage = ev->supplyVoltage;
                testVoltage = ev->testVoltage;
                applianceClass = ev->applianceClass;
                duration = static_cast<unsigned int>(ev->duration);
                extensionLead = ev->extensionLead;
            }
            lastError = 0;
            // A refused start leaves the state at Idle, as Init is entered only further down.
            if (refuseStart()) return eventConsumed;
            loadRanges();
            enter(Init);
            int r = init();
            if (r != 0)
                fail(r);
            else
                gen(new EvTestContinue(), this);
            return eventConsumed;
        }
        if (isCurrentEvent(EvTestAbort::Id)) {
            // Our own abort left over from the last run is stale.
            if (isOwnAbort()) return eventConsumed;
            loadRanges();
            setClient(getClient());  // an idle test still answers its last client
            abortRun();
            return eventConsumed;
        }
        return eventNotConsumed;
    }
    // Both states are entered and left within a single abortRun() or calcStore() call, so an event
    // that finds one of them current has come in during the wind-down and is not taken.
    if (state == Aborted || state == Cleaning) return eventNotConsumed;

    // A sub-state of Testing.
    if (isCurrentEvent(EvTestAbort::Id)) {
        abortRun();
        return eventConsumed;
    }
    int r = 0;
    // Each state accepts only the event that its own step queues. The next state is entered before
    // its step runs, so an event queued by the step is judged against the new state.
    switch (state) {
        case Init:
            if (!isCurrentEvent(EvTestContinue::Id)) return eventNotConsumed;
            enter(RelayCheck);
            r = relayCheck();
            break;
        case RelayCheck:
            if (!isCurrentEvent(EvTestContinue::Id)) return eventNotConsumed;
            enter(CircuitCheck);
            r = circuitCheck();
            break;
        case CircuitCheck:
            if (!isCurrentEvent(EvTestContinue::Id)) return eventNotConsumed;
            enter(Setup);
            r = setup();
            break;
        case Setup:
            if (!isCurrentEvent(EvTestInsulationStabilise::Id)) return eventNotConsumed;
            enter(Stabilise);
            r = stabilise();
            break;
        case Stabilise:
        // CalcStore shares this case because it closes the measuring loop: each further round
        // starts again with the current, without settling again.
        case CalcStore:
            if (!isCurrentEvent(EvTestInsulationMeasureInsI::Id)) return eventNotConsumed;
            enter(MeasureInsI);
            r = measureCurrent();
            break;
        case MeasureInsI:
            if (!isCurrentEvent(EvTestInsulationMeasureInsV::Id)) return eventNotConsumed;
            enter(MeasureInsV);
            r = measureVoltage();
            break;
        case MeasureInsV:
            if (!isCurrentEvent(EvTestInsulationCalcStore::Id)) return eventNotConsumed;
            enter(CalcStore);
            calcStore();
            break;
        default:
            return eventNotConsumed;
    }
    // Reached with the new state already entered; the queued abort is then handled by the
    // EvTestAbort branch above, which winds the run down.
    if (r != 0) fail(r);
    return eventConsumed;
}
