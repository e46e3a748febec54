#include "measurement/RCDTest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "core/MoxInstance.h"
#include "drivers/Dac.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/Calibration.h"
#include "measurement/IOD.h"
#include "measurement/TestHardware.h"
#include "platform/kernel/Kernel.h"

namespace {

// The start check and the detection look at the RCD's output (and the IEC
// socket) on the polarity check point; the capture is the current
// transformer. The console texts keep the names the service staff know.
constexpr int kOutputChannel = 11;
constexpr int kCurrentChannel = 15;
constexpr int kMatchesToReport = 4;
constexpr int kDetectGapMs = 50;
constexpr int kWords = 64;
constexpr uint32_t kDacPollFraction = 42949;  // 10 us in units of 2^-32 s
// A capture is at most about two seconds; a read that never ends must not
// hold the main thread for ever.
constexpr int kCollectTries = 5;
// What the end of a step gives when what it leaves cannot be confirmed.
constexpr int kOutputsUnconfirmed = err::HazardousRelay;
// What a start from another client gets while a run is on.
constexpr int kStartRefused = 79;
// The device's supply, and so its test current, runs through the fuse.
constexpr int kFuseBlown = err::FuseOrRelay;
// A capture whose peak stays below this (5 % of the converter's range)
// carried no test current: each step's gain puts its current's peak at
// three times that or more.
constexpr unsigned kMinPeakCounts = 205;
// The supply the step table's cycle counts were made for.
constexpr double kTableHertz = 50.0;

// The relays a step's set-up energises, in that order: the supply of the
// device, which stays on from one step of a sequence to the next.
const struct {
    int relay;
    const char* text;
} kSupplyRelays[] = {
    {MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT, "BondTest::Bond1: Error SET MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT"},
    {MOX_RELAY_LIVE_V_OUT, "BondTest::Bond1: Error SET MOX_RELAY_LIVE_V_OUT"},
    {MOX_RELAY_IEC_EARTH_ENABLE, "BondTest::Bond1: Error SET MOX_RELAY_IEC_EARTH_ENABLE"},
    {MOX_RELAY_NEUTRAL_V_OUT, "BondTest::Bond1: Error SET MOX_RELAY_NEUTRAL_V_OUT"},
    {MOX_RELAY_LIVE_V_ENABLE, "BondTest::Bond1: Error SET MOX_RELAY_LIVE_V_ENABLE"},
    {MOX_RELAY_NEUTRAL_EARTH_COMBINE, "BondTest::Bond1: Error SET MOX_RELAY_NEUTRAL_EARTH_COMBINE"},
};

constexpr unsigned supplyRelayMask() {
    unsigned m = 0;
    for (const auto& r : kSupplyRelays) m |= 1u << r.relay;
    return m;
}

void printSampleError(const char* where, int r) {
    std::printf("Error RCDTest::%s: error taking sample %s\n", where, r == err::AdcClipped ? "Signal is clipped" : "");
}

}  // namespace

double RCDTest::rcdOffset = 0.0;
double RCDTest::rcd15mA = 0.0;
double RCDTest::rcd30mA = 0.0;
double RCDTest::rcd150mA = 0.0;
int RCDTest::onMatches = 0;
int RCDTest::offMatches = 0;

const RCDTest::Step RCDTest::steps[kSteps] = {
    {5, nullptr, 2, 0, 0.1},    {5, nullptr, 2, 0, 0.1},    {101, &rcd15mA, 2, 0, 0.1},
    {101, &rcd15mA, 2, 1, 0.1}, {16, &rcd30mA, 1, 0, 0.1},  {16, &rcd30mA, 1, 1, 0.1},
    {3, &rcd150mA, 0, 0, 0.15}, {3, &rcd150mA, 0, 1, 0.15}, {5, nullptr, 2, 0, 0.1},
};

namespace {
MoxInstance<RCDTest, false> singleton;
}  // namespace

RCDTest* RCDTest::getInstance() {
    return singleton.get([] {
        auto* t = new RCDTest();
        t->startBehavior();
        return t;
    });
}

void RCDTest::resetInstance() {
    singleton.reset();
}

RCDTest::RCDTest() : MoxTestBase(nullptr) {}

void RCDTest::rootState_entDef() {
    enterState(Idle);
}

void RCDTest::enterState(State leaf) {
    rootState_active = leaf;
    rootState_subState = (leaf == Idle || leaf == Aborted || leaf == Cleaning) ? leaf : RcdTest;
    noteState(leaf);
}

bool RCDTest::isTimeoutWanted(const OMTimeout* timeout) {
    return takeTimeout(pendingTimeout, timeout);
}

void RCDTest::schedule(long ms) {
    cancelPending();
    pendingTimeout = scheduleTimeout(ms);
}

void RCDTest::cancelPending() {
    if (pendingTimeout != nullptr) cancelTimeout(pendingTimeout);
    pendingTimeout = nullptr;
}

const RCDTest::Step& RCDTest::row() const {
    return steps[std::clamp(stepIndex, 0, kSteps - 1)];
}

int RCDTest::burstCycles(double hertz, int cycles) {
    if (!(hertz > 0.0)) return cycles;
    // The small allowance keeps 16 cycles 16 at 50 Hz however the product rounds.
    return std::max(cycles, static_cast<int>(std::ceil(cycles * hertz / kTableHertz - 1e-9)));
}

int RCDTest::captureSamples(double hertz, int cycles) {
    return static_cast<int>((1.0 / hertz) * (cycles + 2.0) * kAdcRate);
}

unsigned RCDTest::wordDivider(double hertz) {
    return static_cast<unsigned>((1.0 / (hertz * kSamplesPerPeriod)) / (1.0 / (kMasterClock / kClockDivider)));
}

// ------------------------------------------------------------------ events

int RCDTest::rootState_processEvent() {
    const int state = rootState_active;
    if (state == Idle) return onIdle();
    // The run goes on with its own client; anyone else is answered at once.
    if (isCurrentEvent(EvTestRCDStart::Id)) {
        OMReactive* other = static_cast<EvTestRCDStart*>(getCurrentEvent())->client;
        if (other != getClient()) {
            refuseStartOf(other);
            return eventConsumed;
        }
    }
    if (rootState_subState != RcdTest) return eventNotConsumed;

    if (isCurrentEvent(EvTestAbort::Id)) {
        leaveRcdTest();
        abortTest();
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestRCDCleanUp::Id)) {
        leaveRcdTest();
        endSequence(nullptr);
        return eventConsumed;
    }

    const bool timeout = getCurrentEvent()->getId() == OMEvent::TimeoutEventId;
    switch (state) {
        case RelayCheck:
            return onRelayCheck();
        case Startup:
            return onStartup();
        case WaitNextStep:
            return onWaitNextStep();
        case Setup:
            return onSetup();
        case StartCurrent:
            return onStartCurrent();
        case Burst:
            return onBurst();
        case SampleWait:
            return onSampleWait(timeout);
        case DacRunning:
            return onDacRunning(timeout);
        case SequenceEnd:
            return onSequenceEnd();
        case DetectWait:
            return onDetectWait(timeout);
        case StepDone:
            return onStepDone();
        default:
            return eventNotConsumed;
    }
}

int RCDTest::onIdle() {
    if (isCurrentEvent(EvTestRCDStart::Id)) {
        auto* e = static_cast<EvTestRCDStart*>(getCurrentEvent());
        start(e->client, e->rcdStep);
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestAbort::Id)) {
        if (isOwnAbort()) return eventConsumed;  // stale, ours
        loadConstantsOrDisable();
        abortTest();
        return eventConsumed;
    }
    return eventNotConsumed;
}

int RCDTest::onRelayCheck() {
    if (!isCurrentEvent(EvTestContinue::Id)) return eventNotConsumed;
    enterState(Startup);
    if (int error = startupTest(); error != 0) {
        std::printf("Startup test failed!\n");
        abortRun(error);
    } else {
        gen(new EvTestRCDSetup());
    }
    return eventConsumed;
}

int RCDTest::onStartup() {
    if (!isCurrentEvent(EvTestRCDSetup::Id)) return eventNotConsumed;
    setupStep();
    return eventConsumed;
}

int RCDTest::onWaitNextStep() {
    if (!isCurrentEvent(EvTestRCDStart::Id)) return eventNotConsumed;
    stepIndex = static_cast<EvTestRCDStart*>(getCurrentEvent())->rcdStep;
    setupStep();
    return eventConsumed;
}

int RCDTest::onSetup() {
    if (isCurrentEvent(EvTestRCDStartSequence::Id)) {
        enterState(StartCurrent);
        if (stepIndex >= 2 && stepIndex <= 7) {
            // A device that is off, or not there, has nothing to trip: its
            // state is the step's answer, and no current is played.
            if (int error = detectState(); error != 0) {
                abortRun(error);
                return eventConsumed;
            }
            if (rcdState == DeviceOff) {
                reportFoundOff();
                return eventConsumed;
            }
        }
        // The current transformer's channel is ours from here to the
        // end of the capture, the settling second included.
        holdFrontEnd();
        if (TestHardware::selectChannel(kCurrentChannel) != 0) {
            std::printf("BondTest::Bond1: Error - Unable to select MUX LEAK_RCD_I \n");
            abortRun(err::TestFailed);
            return eventConsumed;
        }
        if (TestHardware::selectGain(row().gain) != 0) {
            std::printf("Error - Unable to select GAIN \n");
            abortRun(err::TestFailed);
            return eventConsumed;
        }
        if (TestHardware::relaySet(MOX_RELAY_RCD_TEST_ENABLE) != 0) {
            std::printf("Error RCDTest: Error SET MOX_RELAY_RCD_TEST_ENABLE\n");
            abortRun(err::RelaySet);
            return eventConsumed;
        }
        TestHardware::sleepMs(1000);
        gen(new EvContinue());
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestRCDStartDetectReset::Id)) {
        enterDetectWait();
        return eventConsumed;
    }
    return eventNotConsumed;
}

int RCDTest::onStartCurrent() {
    if (!isCurrentEvent(EvContinue::Id)) return eventNotConsumed;
    enterState(Burst);
    if (testRCD() != 0)
        abortRun(err::TestFailed);
    else
        gen(new EvContinue());
    return eventConsumed;
}

int RCDTest::onBurst() {
    if (!isCurrentEvent(EvContinue::Id)) return eventNotConsumed;
    enterState(SampleWait);
    schedule(1000);
    return eventConsumed;
}

int RCDTest::onSampleWait(bool timeout) {
    if (timeout) {
        int r = collectCapture(100);
        if (r != 0 && r != OperationTimedOut) {
            abortRun(err::AdcSample);
            return eventConsumed;
        }
        if (r == 0) gen(new EvContinue());
        schedule(1000);
        return eventConsumed;
    }
    if (isCurrentEvent(EvContinue::Id)) {
        if (collectCapture(100) != 0) {
            abortRun(err::AdcSample);
            return eventConsumed;
        }
        cancelPending();
        enterState(DacRunning);
        schedule(100);
        return eventConsumed;
    }
    return eventNotConsumed;
}

int RCDTest::onDacRunning(bool timeout) {
    if (timeout) {
        int r = pollBurst();
        if (r == OperationTimedOut) {
            schedule(100);
        } else if (r == 0) {
            gen(new EvTestRCDStopSequence());
        } else {
            std::printf("RCDTest::DacRunning: burst wait error %d\n", r);
            abortRun(err::TestFailed);
        }
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestRCDStopSequence::Id)) {
        pollBurst();
        cancelPending();
        enterState(SequenceEnd);
        if (int error = cleanUpSequence(); error != 0)
            abortRun(error);
        else
            gen(new EvTestRCDCalculateTripTime());
        return eventConsumed;
    }
    return eventNotConsumed;
}

int RCDTest::onSequenceEnd() {
    if (!isCurrentEvent(EvTestRCDCalculateTripTime::Id)) return eventNotConsumed;
    enterState(StepDone);
    stepDone();
    return eventConsumed;
}

int RCDTest::onDetectWait(bool timeout) {
    if (!timeout) return eventNotConsumed;
    enterState(StepDone);
    detectionDone();
    return eventConsumed;
}

int RCDTest::onStepDone() {
    if (isCurrentEvent(EvTestRCDRepeatDetect::Id)) {
        enterDetectWait();
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestRCDIdle::Id)) {
        waitNextStep();
        return eventConsumed;
    }
    return eventNotConsumed;
}

// ------------------------------------------------------------------ steps

void RCDTest::start(OMReactive* c, int step) {
    lastError = 0;
    loadConstantsOrDisable();
    setClient(c);
    if (refuseStart()) return;
    stepIndex = step;
    enterState(RelayCheck);
    relayCheckEntry();
}

int RCDTest::initCalConstants() {
    if (getCalibrationLoaded()) return 0;
    const CalibrationSlot slots[] = {
        {Calibration::RCD_OFFSET, &rcdOffset, "CAL RCD_OFFSET"},
        {Calibration::RCD_15MA, &rcd15mA, "CAL RCD_15MA"},
        {Calibration::RCD_30MA, &rcd30mA, "CAL RCD_30MA"},
        {Calibration::RCD_150MA, &rcd150mA, "CAL RCD_150MA"},
        {Calibration::LIVE_V_AC_6, &voltageGain, "LIVE_V_AC_6"},
        {Calibration::LIVE_V_AC_6_OFFSET, &voltageOffset, "LIVE_V_AC_6_OFFSET"},
    };
    return loadCalibration(slots, std::size(slots), "Failed to get ", false);
}

void RCDTest::loadConstantsOrDisable() {
    if (initCalConstants() == 0) return;
    lastError = err::CalGet;
    setClassIEnabled(false);
    setClassIIEnabled(false);
    setExtensionLeadEnabled(false);
}

void RCDTest::relayCheckEntry() {
    adcRunning = false;
    burstRunning = false;
    int error = 0;
    if (relayCheck) error = TestHardware::relays5And21(true);
    if (error == err::FaultyRelay5) {
        sendPause(err::FaultyRelay5);
        return;
    }
    if (error != 0) {
        // The hold's refusal is no relay fault: the run just ends with it.
        if (error != TestHardware::kHeld && !TestHardware::outputsHeld())
            std::printf("RCDTest::rcd_test_entDef: Error - testing Relays 5 and 21: %s (%d)\n", getErrorText(error),
                        error);
        abortRun(error);
        return;
    }
    gen(new EvTestContinue());
}

int RCDTest::startupTest() {
    if (!getClassIEnabled() || !getClassIIEnabled() || !getExtensionLeadEnabled()) return err::FeatureDisabled;
    bool high = false;
    if (int r = TestHardware::readPin(IOD::TRIAC_HOT, &high); r != 0) {
        std::printf("Error RCDTest::startupTest: Error - could not read IO Pin TRIAC_HOT\n");
        return r;
    }
    if (!high) return err::PowerSwitchHot;
    if (TestHardware::selectGain(MOX_SELECT_GAIN_0) != 0) return err::MuxSelect;
    if (TestHardware::relaySet(MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT) != 0) {
        std::printf("Error RCDTest::startupTest: Error SET MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT\n");
        return err::RelaySet;
    }
    double volts = 0.0;
    if (int r = TestHardware::readChannel(kOutputChannel, MOX_SELECT_GAIN_0, 30, &volts); r != 0) {
        if (r == err::GainSelect || r == err::MuxSelect) {
            std::printf("Error RCDTest::startupTest: Error - Unable to select MUX LEAK_RCD_I \n");
            return err::MuxSelect;
        }
        printSampleError("startupTest", r);
        return err::AdcRms;
    }
    if (TestHardware::relayReset(MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT) != 0) {
        std::printf("Error RCDTest::startupTest: Error RESET MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT\n");
        return err::RelayReset;
    }
    if (volts > kIecThreshold) {
        std::printf("Error RCDTest::startupTest: Mains present on IEC Socket\n");
        return err::RcdIec;
    }
    return 0;
}

void RCDTest::setupStep() {
    enterState(Setup);
    if (stepIndex < 0) {
        std::printf("RCDTest: no step %d\n", stepIndex);
        abortRun(err::TestFailed);
        return;
    }
    if (int error = setupRCDTest(); error != 0) {
        abortRun(error);
        return;
    }
    if (stepIndex == 0 || stepIndex == 1) {
        // Four matches in a row of this step, not counting an earlier run's.
        (stepIndex == 0 ? onMatches : offMatches) = 0;
        gen(new EvTestRCDStartDetectReset());
    } else {
        gen(new EvTestRCDStartSequence());
    }
}

int RCDTest::setupRCDTest() {
    if (TestHardware::mainsFrequency(&mainsFrequency) != 0) {
        std::printf("Error - Unable to get the Mains Frequency\n");
        return err::TestFailed;
    }
    // Without the fuse the device has no supply: neither its state nor a
    // trip can be read.
    if (int error = checkFuse(); error != 0) return error;
    const struct {
        bool high;
        int pin;
        const char* text;
    } pins[] = {
        {true, IOD::CIRCUIT_LOAD_TEST, "BondTest::Bond1: Error - could not Set CIRCUIT_LOAD_TEST"},
        {false, IOD::EXTENSION_LEAD_TEST, "BondTest::Bond1: Error - could not Reset EXTENSION_LEAD_TEST"},
        {true, IOD::CT_GAIN, "BondTest::Bond1: Error - could not Set CT_GAIN"},
    };
    for (const auto& p : pins) {
        if ((p.high ? TestHardware::setPin(p.pin) : TestHardware::resetPin(p.pin)) != 0) {
            std::printf("%s\n", p.text);
            return err::TestFailed;
        }
    }
    for (const auto& r : kSupplyRelays) {
        if (TestHardware::relaySet(r.relay) != 0) {
            std::printf("%s\n", r.text);
            return err::TestFailed;
        }
    }
    if (TestHardware::dacWrite(DAC_RANGE_BIT, DAC_CHANNEL_0, 0) != 0 ||
        TestHardware::dacWrite(DAC_RANGE_BIT, DAC_CHANNEL_1, static_cast<int>(rcdOffset)) != 0) {
        std::printf("Error - DAC Val failed!\n");
        return err::TestFailed;
    }
    if (!TestHardware::powerSwitchOn()) {
        std::printf("OperationTest::operationTest1: Error - could not reset IO Pin OPTO_SWITCH\n");
        return err::TestFailed;
    }
    return 0;
}

int RCDTest::detectState() {
    double reading = 0.0;
    int r = TestHardware::readChannel(kOutputChannel, MOX_SELECT_GAIN_2, 30, &reading);
    if (r == err::GainSelect) {
        std::printf("Error RCDTest::detectState: Error - Unable to select GAIN x 6 \n");
        return err::MuxSelect;
    }
    if (r == err::MuxSelect) {
        std::printf("Error RCDTest::detectState: Error - Unable to select MUX LEAK_RCD_I \n");
        return err::MuxSelect;
    }
    if (r != 0) {
        printSampleError("detectState", r);
        return err::AdcRms;
    }
    double volts = reading * voltageGain + voltageOffset;
    const bool on = volts >= kMinVoltage && volts <= kMaxVoltage;
    // A dead output behind a blown fuse says nothing of the device's switch:
    // no reading, and the state stays what the last one found.
    if (!on) {
        if (int error = checkFuse(); error != 0) return error;
    }
    rcdState = on ? DeviceOn : DeviceOff;
    return 0;
}

void RCDTest::enterDetectWait() {
    enterState(DetectWait);
    if (int error = detectState(); error != 0) {
        abortRun(error);
        return;
    }
    schedule(kDetectGapMs);
}

int RCDTest::testRCD() {
    const Step& s = row();
    const int amplitude = s.amplitude != nullptr ? static_cast<int>(*s.amplitude) : 0;
    cycles = burstCycles(mainsFrequency, s.cycles);
    sampleCount = captureSamples(mainsFrequency, cycles);
    divider = wordDivider(mainsFrequency);
    int32_t* words = TestHardware::dacWords();
    if (words == nullptr) {
        std::printf("testRCD:there was an error\n");
        return err::TestFailed;
    }
    build_sine_table(words, kWords, amplitude, 0.0, 1);
    // Nothing in the last 1.3 ms before each zero crossing.
    const auto blank = static_cast<unsigned>(0.0013 / ((1.0 / mainsFrequency) / kSamplesPerPeriod));
    blank_half_cycles(words, kWords, static_cast<int>(blank));
    for (int i = 0; i < kWords; ++i) words[i] |= DAC_RANGE_BIT;
    // Kept for the reading: the buffer is the DAC's, and later writes may use it.
    std::copy(words, words + kWords, playedWords.begin());
    if (TestHardware::startSampling(static_cast<uint32_t>(sampleCount)) != 0) {
        std::printf("testRCD:Error taking RCD samples\n");
        return err::TestFailed;
    }
    adcRunning = true;
    // Mains-synchronised from the chosen edge, each word `divider` ticks.
    if (TestHardware::dacSyncedBurst(kWords, cycles, s.polarity, divider) != 0) {
        std::printf("testRCD:ERROR - there was an error send_DAC\n");
        return err::TestFailed;
    }
    burstRunning = true;
    return 0;
}

int RCDTest::collectCapture(int waitMs) {
    if (!adcRunning) return 0;
    int r = TestHardware::waitSampling(waitMs);
    // Only a time-out means the capture is still running; anything else ends it.
    if (r == OperationTimedOut) return r;
    adcRunning = false;
    releaseFrontEnd();
    if (r != 0) std::printf("RCDTest:collectCapture:%d RCD ADC WAIT ERROR = %d\n", __LINE__, 33);
    return r;
}

int RCDTest::pollBurst() {
    if (!burstRunning) return 0;
    int r = TestHardware::dacBurstWait(0, kDacPollFraction);
    if (r != OperationTimedOut) burstRunning = false;
    return r;
}

int RCDTest::cleanUpSequence() {
    if (TestHardware::relayReset(MOX_RELAY_RCD_TEST_ENABLE) != 0) {
        std::printf("RCDTest::cleanUpSequence: Error RESET MOX_RELAY_RCD_TEST_ENABLE\n");
        return err::RelayReset;
    }
    TestHardware::sleepMs(100);
    // Later single DAC writes need not wait for a zero crossing.
    TestHardware::dacZeroCrossSync(false);
    if (TestHardware::dacWrite(DAC_RANGE_BIT, DAC_CHANNEL_0, 0) != 0) {
        std::printf("Error - dacVal failed!\n");
        return err::TestFailed;
    }
    return 0;
}

RCDTest::Reading RCDTest::readCapture(const uint16_t* samples, uint32_t count, double endFactor,
                                      const PlayedBurst& burst) {
    Reading out;
    // The peak level: each sample takes the first of ten slots that holds less.
    unsigned slots[10] = {};
    const uint32_t used = std::min<uint32_t>(10, count);
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t k = 0; k < used; ++k) {
            if (slots[k] < samples[i]) {
                slots[k] = samples[i];
                break;
            }
        }
    }
    unsigned sum = 0;
    for (uint32_t k = 0; k < used; ++k) sum += slots[k];
    const unsigned peak = used > 0 ? sum / used : 0;

    // Where in each half period the played table carries current above the
    // end level: words [liveFirst, liveLast]; none around the zero crossing.
    const int half = burst.wordCount / 2;
    int top = 0;
    for (int w = 0; w < burst.wordCount; ++w) top = std::max(top, static_cast<int>(burst.words[w] & 0xFF));
    int liveFirst = -1, liveLast = -1;
    for (int w = 0; w < half; ++w) {
        if ((burst.words[w] & 0xFF) > top * endFactor) {
            if (liveFirst < 0) liveFirst = w;
            liveLast = w;
        }
    }
    if (liveFirst < 0 || !(burst.wordSeconds > 0.0)) return out;
    const double rate = kAdcRate;
    const double halfPeriod = half * burst.wordSeconds;
    const double liveFrom = liveFirst * burst.wordSeconds;
    const double liveTo = (liveLast + 1) * burst.wordSeconds;
    const double burstEnd = 2.0 * burst.cycles * halfPeriod;
    if (peak < kMinPeakCounts) return out;

    const auto low = static_cast<unsigned>(peak * endFactor);
    uint32_t first = 0;
    while (first < count && samples[first] <= low) ++first;
    if (first >= count) return out;
    // The end: the last current before more than `quiet` samples without
    // any (the gaps around the zero crossings are shorter).
    const uint32_t quiet = std::min<uint32_t>(static_cast<uint32_t>(kQuietTime / (1.0 / kAdcRate)), count);
    uint32_t end = 0, run = 0;
    bool ended = false;
    for (uint32_t i = first; i < count; ++i) {
        if (samples[i] > low) {
            run = 0;
            continue;
        }
        if (++run > quiet) {
            end = i - run;
            ended = true;
            break;
        }
    }
    out.start = first;
    out.end = end;
    if (!ended) {
        out.kind = Reading::RanToEnd;
        out.seconds = burstEnd;
        return out;
    }
    // The burst's start in samples: the first current sample is the first
    // at or after the table's first live word.
    const double origin = first - 0.5 - liveFrom * rate;
    const double lastSeen = (end - origin) / rate;
    const double k = std::floor(lastSeen / halfPeriod);
    const double phase = lastSeen - k * halfPeriod;
    out.kind = Reading::Tripped;
    if (phase + 2.0 / rate < liveTo) {
        // The table still had current to give: the device stopped it here.
        out.seconds = lastSeen + 0.5 / rate;
        return out;
    }
    // The current ended with its half period; the device opened somewhere
    // in the gap before the next, or the burst ended.
    const double gapFrom = k * halfPeriod + liveTo;
    const double gapTo = (k + 1.0) * halfPeriod + liveFrom;
    if (gapTo >= burstEnd) {
        out.kind = Reading::RanToEnd;
        out.seconds = (gapFrom + burstEnd) / 2.0;
        return out;
    }
    out.seconds = (gapFrom + gapTo) / 2.0;
    return out;
}

RCDTest::Reading RCDTest::readStepCapture() {
    const PlayedBurst burst{playedWords.data(), kWords, divider / (kMasterClock / kClockDivider), cycles};
    const Reading r = readCapture(TestHardware::sampleBuffer(), static_cast<uint32_t>(std::max(sampleCount, 0)),
                                  row().endFactor, burst);
    static const char* const kinds[] = {"no current", "tripped", "current to the burst's end"};
    std::printf("RCDTest::calculateTripTime: time: %f, start: %u, end: %u\n", r.seconds, r.start, r.end);
    std::printf("RCDTest: step %d's capture: %s\n", stepIndex, kinds[r.kind]);
    return r;
}

int RCDTest::checkFuse() {
    bool blown = false;
    if (int r = TestHardware::readPin(IOD::FUSE_SENSE, &blown); r != 0) {
        std::printf("Error RCDTest: Error - could not read IO Pin FUSE_SENSE\n");
        return r;
    }
    if (!blown) return 0;
    std::printf("Error RCDTest: the fuse of the test supply is blown\n");
    return kFuseBlown;
}

int RCDTest::judgeCapture(int* status, double* seconds) {
    *status = 0;
    *seconds = 0.0;
    // A fuse that blew under the current stopped it, not the device.
    if (int error = checkFuse(); error != 0) return error;
    const Reading r = readStepCapture();
    // The capture alone cannot tell what stopped the current, or why none
    // flowed: the device's state can.
    if (int error = detectState(); error != 0) return error;
    if (r.kind == Reading::Tripped) {
        if (rcdState == DeviceOn) {
            // Its current stopped and it is still on: something else broke
            // the current's path, and there is no trip to time.
            std::printf("Error RCDTest: step %d: the test current stopped but the device stayed on\n", stepIndex);
            return err::TestFailed;
        }
        *seconds = r.seconds;
        return 0;
    }
    if (r.kind == Reading::RanToEnd) {
        if (rcdState == DeviceOn) {
            // It carried the whole burst and is still on: it did not trip.
            *status = DeviceOn;
            return 0;
        }
        *seconds = r.seconds;
        return 0;
    }
    if (rcdState == DeviceOff) {
        // Off, and not a sample of its current seen: it went off before the
        // current could trip it (on its own, or by hand), which is no trip
        // time but the state it was found in.
        std::printf("RCDTest: step %d: the device went off before its current\n", stepIndex);
        *status = DeviceOff;
        return 0;
    }
    std::printf("Error RCDTest: step %d: no test current flowed through the device\n", stepIndex);
    return err::TestFailed;
}

void RCDTest::reportFoundOff() {
    std::printf("RCDTest: step %d: the device is off, no current is played\n", stepIndex);
    if (stepIndex == 2 || stepIndex == 3) {
        enterState(StepDone);
        holdStatus(DeviceOff, 0.0);
        return;
    }
    const double none = 0.0;
    endSequence(&none, DeviceOff);
}

void RCDTest::sendStatus(int status, double time) {
    OMReactive* c = getClient();
    if (c != nullptr && !isRunEnded()) c->gen(new EvTestRCDStatus(stepIndex, status, time));
}

void RCDTest::stepDone() {
    double t = 0.0;
    int status = 0;
    if (stepIndex >= 2 && stepIndex <= 7 && getClient() != nullptr) {
        if (int error = judgeCapture(&status, &t); error != 0) {
            abortRun(error);
            return;
        }
    }
    if (stepIndex == 2 || stepIndex == 3) {
        holdStatus(status, t);
        return;
    }
    // The last step of a sequence: its status once the instrument is safe.
    endSequence(&t, status);
}

void RCDTest::endSequence(const double* tripSeconds, int status) {
    enterState(Cleaning);
    int capture = 0;
    int safe = windDown(&capture);
    // Unsafe, or aborted from outside: that is the answer, not the status.
    const int outside = outsideAbortError();
    const int error = safe != 0 ? safe : outside != 0 ? outside : capture;
    if (error != 0)
        sendAborted(error);
    else if (tripSeconds != nullptr)
        sendStatus(status, *tripSeconds);
    enterState(Idle);
}

void RCDTest::detectionDone() {
    // This reading's error does not stop the wait; it is what an abort reports.
    lastError = detectState();
    const int wanted = stepIndex == 0 ? DeviceOn : DeviceOff;
    int& matches = stepIndex == 0 ? onMatches : offMatches;
    matches = rcdState == wanted ? matches + 1 : 0;
    if (matches >= kMatchesToReport) {
        matches = 0;
        holdStatus(wanted, 0.0);
        return;
    }
    gen(new EvTestRCDRepeatDetect());
}

void RCDTest::holdStatus(int status, double time) {
    heldStatus = status;
    heldTime = time;
    gen(new EvTestRCDIdle());
}

void RCDTest::waitNextStep() {
    enterState(WaitNextStep);
    // The step is reported only once what it leaves is confirmed: with its
    // current path in doubt the run ends here, not at the next step.
    if (confirmStepOutputs() != 0) {
        abortRun(kOutputsUnconfirmed);
        return;
    }
    sendStatus(heldStatus, heldTime);
}

int RCDTest::confirmStepOutputs() {
    // Written again rather than trusted: the latches cannot be read, and
    // only a write shows a port that has stopped taking them.
    std::string findings;
    auto note = [&](const char* what) {
        if (!findings.empty()) findings += ", ";
        findings += what;
    };
    if (TestHardware::relayReset(MOX_RELAY_RCD_TEST_ENABLE) != 0) note("test current relay release refused");
    if (TestHardware::dacZeroCrossSync(false) != 0) note("zero-cross sync off refused");
    if (TestHardware::dacWrite(DAC_RANGE_BIT, DAC_CHANNEL_0, 0) != 0) note("test current level refused");
    // Read back: no relay but the supply's energised or in doubt, the
    // synchronisation off, nothing left on the test current's channel.
    if ((Relay_Energised() & ~supplyRelayMask()) != 0) note("relays not confirmed released");
    uint32_t sync = 1;
    if (get_zc_sync(&sync) != 0 || sync != 0) note("zero-cross sync not confirmed off");
    if (dac_level(DAC_CHANNEL_0) != 0) note("test current level not confirmed zero");
    if (findings.empty()) return 0;
    std::printf("RCDTest: step %d's outputs not confirmed: %s\n", stepIndex, findings.c_str());
    return kOutputsUnconfirmed;
}

void RCDTest::refuseStartOf(OMReactive* other) {
    std::printf("RCDTest: start refused, another client's run is on (state %d)\n", static_cast<int>(rootState_active));
    if (other != nullptr) other->send(new EvTestAborted(kStartRefused), this);
}

// ------------------------------------------------------------------ ending

void RCDTest::leaveRcdTest() {
    cancelPending();
    // Results of these last looks only decide what the clean-up still collects.
    if (rootState_active == SampleWait)
        collectCapture(100);
    else if (rootState_active == DacRunning)
        pollBurst();
}

void RCDTest::abortRun(int error) {
    lastError = error;
    leaveRcdTest();
    abortTest();
}

void RCDTest::abortTest() {
    enterState(Aborted);
    const int error = lastError;
    enterState(Cleaning);
    int capture = 0;
    int safe = windDown(&capture);
    endAborted(safe, error);
    enterState(Idle);
}

void RCDTest::holdFrontEnd() {
    if (frontEndHeld) return;
    TestHardware::lockFrontEnd();
    frontEndHeld = true;
}

void RCDTest::releaseFrontEnd() {
    if (!frontEndHeld) return;
    frontEndHeld = false;
    TestHardware::unlockFrontEnd();
}

int RCDTest::windDown(int* captureError) {
    // The power switch, the burst and the test current off at once.
    int safe = takeSafeState();
    // The stopped burst's end is collected so the next transfer does not
    // take it for its own.
    if (burstRunning) {
        TestHardware::dacBurstWait(1, 0);
        burstRunning = false;
    }
    if (adcRunning) {
        int r = OperationTimedOut;
        for (int i = 0; i < kCollectTries && r == OperationTimedOut; ++i) r = TestHardware::waitSampling(2000);
        adcRunning = false;
        if (r != 0) {
            lastError = err::AdcSample;
            *captureError = err::AdcSample;
            std::printf("RCDTest:cleanUp:%d RCD ADC WAIT ERROR = %d\n", __LINE__, lastError);
        }
    }
    releaseFrontEnd();
    return safe;
}
