// The step objects of calibration options 8 to 14 on the simulated board, as
// the calibration controller drives them: prepareStep after each step,
// measureStep with the value the technician reads off his reference meter
// (Board::meter, rounded to the entry field's three decimals), with the
// board's calibration disturbed on the channels the option reads. The
// constants must bring the disturbed readings back to the reference; a
// reading of nothing or two equal readings give 22 and no constant; cleanUp
// and the safe state leave nothing energised.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/mancal/ManCalDiffLeakageTestCurrent.h"
#include "control/mancal/ManCalFlashTest.h"
#include "control/mancal/ManCalRcdTest.h"
#include "control/mancal/ManCalSubLeakageTestCurrent.h"
#include "control/mancal/ManCalTouchTestCurrent.h"
#include "control/mancal/ManCalVaTestCurrent.h"
#include "control/mancal/ManCalVaTestCurrent10.h"
#include "core/MoxEvents.h"
#include "drivers/Dac.h"
#include "drivers/Mux.h"
#include "measurement/Calibration.h"
#include "measurement/CleanUp.h"
#include "measurement/DAC.h"
#include "measurement/IOD.h"
#include "platform/oxf/OXF.h"
#include "sim/board/BoardScales.h"
#include "tests/measurement/MeasurementFixture.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace steps8to14test {
namespace {

using namespace sim::scales;

// What a step object sends its controller.
class StepClient : public OMReactive {
public:
    StepClient() : OMReactive(nullptr) { startBehavior(); }

    int rootState_processEvent() override {
        OMEvent* e = getCurrentEvent();
        if (e->getId() < 0) return eventNotConsumed;
        std::lock_guard<std::mutex> g(lock_);
        if (e->isTypeOf(EvTestContinue::Id))
            ++continues_;
        else if (e->isTypeOf(EvMoxManCalFinished::Id))
            finished_.push_back(static_cast<EvMoxManCalFinished*>(e)->results);
        else
            ++others_;
        return eventConsumed;
    }
    int continues() const {
        std::lock_guard<std::mutex> g(lock_);
        return continues_;
    }
    int others() const {
        std::lock_guard<std::mutex> g(lock_);
        return others_;
    }
    std::vector<MoxManCalResults> finished() const {
        std::lock_guard<std::mutex> g(lock_);
        return finished_;
    }

private:
    mutable std::mutex lock_;
    int continues_ = 0;
    int others_ = 0;
    std::vector<MoxManCalResults> finished_;
};

// One step of an option as the controller shows it.
struct Step {
    enum Kind { Ok, Value } kind;
    // Ok: the load the instruction asks for, connected before OK (null: none).
    // Value: the reference meter's quantity, the entry's unit in SI and the
    // range the calibration window accepts there.
    const char* what;
    double unit = 1.0;
    double minimum = 0.0, maximum = 0.0;
};

// A measuring phase: the step that ends it, its two points, and what the
// converter sees per ampere on the range it calibrates (sensor x amplifier).
struct Phase {
    int finishStep;
    int firstPoint, secondPoint;
    int channel;
    double voltsPerAmp;
};

struct Disturbance {
    int channel;
    double gain, offset;
};

struct OptionCase {
    const char* name;
    std::function<std::unique_ptr<MoxManualCalibration>()> make;
    int supplyVolts;
    std::vector<Step> steps;
    std::vector<Phase> phases;
    std::vector<Disturbance> disturbances;
    // The constant ids each phase writes, in result order.
    std::vector<std::vector<int>> constantIds;
};

void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

template <typename T>
std::function<std::unique_ptr<MoxManualCalibration>()> maker() {
    return [] { return std::make_unique<T>(); };
}

constexpr double mA = 1e-3, uA = 1e-6;

Step ok(const char* load = nullptr) {
    return {Step::Ok, load};
}
Step value(const char* quantity, double unit, double minimum, double maximum) {
    return {Step::Value, quantity, unit, minimum, maximum};
}

const std::vector<OptionCase>& optionCases() {
    static const std::vector<OptionCase> cases = {
        {"DiffLeakage",
         maker<ManCalDiffLeakageTestCurrent>(),
         230,
         {ok("cal-15kohm"), value("le-a-ac", mA, 14, 16.2), ok("cal-240kohm"), value("le-a-ac", mA, 0.8, 1.1),
          ok("cal-1.2Mohm"), value("le-a-ac", mA, 0.17, 0.21)},
         {{3, 1, 3, MOX_LEAK_RCD_I, kLeakageHighRangeVPerA * kGain[2]},
          {5, 3, 5, MOX_LEAK_RCD_I, kLeakageLowRangeVPerA * kGain[0]}},
         {{MOX_LEAK_RCD_I, 1.08, 0.012}},
         {{Calibration::LEAK_I_LOW_6, Calibration::LEAK_I_LOW_6_OFFSET},
          {Calibration::LEAK_I_HIGH_1, Calibration::LEAK_I_HIGH_1_OFFSET}}},
        {"DiffLeakageOn120V",
         maker<ManCalDiffLeakageTestCurrent>(),
         120,
         {ok("cal-15kohm"), value("le-a-ac", mA, 7.2, 8.5), ok("cal-240kohm"), value("le-a-ac", mA, 0.46, 0.53),
          ok("cal-1.2Mohm"), value("le-a-ac", mA, 0.08, 0.13)},
         {{3, 1, 3, MOX_LEAK_RCD_I, kLeakageHighRangeVPerA * kGain[2]},
          {5, 3, 5, MOX_LEAK_RCD_I, kLeakageLowRangeVPerA * kGain[0]}},
         {{MOX_LEAK_RCD_I, 0.96, -0.004}},
         {{Calibration::LEAK_I_LOW_6, Calibration::LEAK_I_LOW_6_OFFSET},
          {Calibration::LEAK_I_HIGH_1, Calibration::LEAK_I_HIGH_1_OFFSET}}},
        {"SubLeakage",
         maker<ManCalSubLeakageTestCurrent>(),
         230,
         {ok("cal-10kohm"), value("le-a-ac", mA, 1.74, 2.1), ok("cal-15kohm"), value("le-a-ac", mA, 1.2, 1.7),
          ok("cal-1.2Mohm"), value("le-a-ac", uA, 24, 36)},
         {{3, 1, 3, MOX_HI_SUBS_I, kSubstituteVPerA * kGain[0]}, {5, 3, 5, MOX_HI_SUBS_I, kSubstituteVPerA * kGain[1]}},
         {{MOX_HI_SUBS_I, 0.93, 0.004}},
         {{Calibration::SUBS_LEAK_I_1, Calibration::SUBS_LEAK_I_1_OFFSET},
          {Calibration::SUBS_LEAK_I_2, Calibration::SUBS_LEAK_I_2_OFFSET}}},
        {"SubLeakageOn120V",
         maker<ManCalSubLeakageTestCurrent>(),
         120,
         {ok("cal-10kohm"), value("le-a-ac", mA, 1.74, 2.1), ok("cal-15kohm"), value("le-a-ac", mA, 1.2, 1.7),
          ok("cal-1.2Mohm"), value("le-a-ac", uA, 24, 36)},
         {{3, 1, 3, MOX_HI_SUBS_I, kSubstituteVPerA * kGain[0]}, {5, 3, 5, MOX_HI_SUBS_I, kSubstituteVPerA * kGain[1]}},
         {{MOX_HI_SUBS_I, 1.05, -0.003}},
         {{Calibration::SUBS_LEAK_I_1, Calibration::SUBS_LEAK_I_1_OFFSET},
          {Calibration::SUBS_LEAK_I_2, Calibration::SUBS_LEAK_I_2_OFFSET}}},
        {"Touch",
         maker<ManCalTouchTestCurrent>(),
         230,
         {ok("cal-22kohm"), value("le-a-ac", mA, 8.8, 11), ok("cal-240kohm"), value("le-a-ac", mA, 0.89, 1),
          ok("cal-1.2Mohm"), value("le-a-ac", mA, 0.18, 0.21)},
         {{3, 1, 3, MOX_HI_TOUCH_I, kHiTouchVPerA * kGain[0]}, {5, 3, 5, MOX_LO_TOUCH_I, kLoTouchVPerA * kGain[0]}},
         {{MOX_HI_TOUCH_I, 1.1, 0.01}, {MOX_LO_TOUCH_I, 0.95, -0.008}},
         {{Calibration::HI_TOUCH_CURRENT_I_AC_1, Calibration::HI_TOUCH_CURRENT_I_AC_1_OFFSET},
          {Calibration::LO_TOUCH_CURRENT_I_AC_1, Calibration::LO_TOUCH_CURRENT_I_AC_1_OFFSET}}},
        {"LoadCurrent",
         maker<ManCalVaTestCurrent>(),
         230,
         {ok("cal-700w"), value("ln-a-ac", 1.0, 2.5, 3.5), ok("cal-55w"), value("ln-a-ac", 1.0, 0.15, 0.35)},
         {{3, 1, 3, MOX_BOND_LOAD_I, kLoadCurrentVPerA * kGain[0]}},
         {{MOX_BOND_LOAD_I, 1.06, 0.02}},
         {{Calibration::BOND_I_CT_GAIN_1, Calibration::BOND_I_CT_GAIN_1_OFFSET}}},
        {"LoadCurrentOn120V",
         maker<ManCalVaTestCurrent>(),
         120,
         {ok("cal-190w"), value("ln-a-ac", 1.0, 1.2, 1.9), ok("cal-15w"), value("ln-a-ac", 1.0, 0.05, 0.25)},
         {{3, 1, 3, MOX_BOND_LOAD_I, kLoadCurrentVPerA * kGain[0]}},
         {{MOX_BOND_LOAD_I, 0.94, 0.01}},
         {{Calibration::BOND_I_CT_GAIN_1, Calibration::BOND_I_CT_GAIN_1_OFFSET}}},
        {"LoadCurrentBothRanges",
         maker<ManCalVaTestCurrent10>(),
         230,
         {ok("cal-3000w"), value("ln-a-ac", 1.0, 11, 14.5), ok("cal-700w"), value("ln-a-ac", 1.0, 2.5, 3.5),
          ok("cal-55w"), value("ln-a-ac", 1.0, 0.15, 0.35)},
         {{3, 1, 3, MOX_BOND_LOAD_I, kBondCurrentVPerA * kGain[0]},
          {5, 3, 5, MOX_BOND_LOAD_I, kLoadCurrentVPerA * kGain[0]}},
         {{MOX_BOND_LOAD_I, 1.07, 0.006}},
         {{Calibration::BOND_I_1, Calibration::BOND_I_1_OFFSET},
          {Calibration::BOND_I_CT_GAIN_1, Calibration::BOND_I_CT_GAIN_1_OFFSET}}},
        {"Flash",
         maker<ManCalFlashTest>(),
         230,
         {ok("cal-200kohm"), value("le-a-ac", mA, 1.9, 2.5), ok("cal-200Mohm"), value("le-a-ac", uA, 0, 20)},
         {{3, 1, 3, MOX_FLASH_I, kFlashCurrentVPerA * kGain[0]}},
         {{MOX_FLASH_I, 1.09, 0.015}},
         {{Calibration::FLASH_I_CLASS_I_1, Calibration::FLASH_I_CLASS_I_1_OFFSET, Calibration::FLASH_I_CLASS_II_1,
           Calibration::FLASH_I_CLASS_II_1_OFFSET}}},
        {"FlashOn120V",
         maker<ManCalFlashTest>(),
         120,
         {ok("cal-200kohm"), value("le-a-ac", mA, 1.9, 2.5), ok("cal-200Mohm"), value("le-a-ac", uA, 0, 20)},
         {{3, 1, 3, MOX_FLASH_I, kFlashCurrentVPerA * kGain[0]}},
         {{MOX_FLASH_I, 0.92, -0.004}},
         {{Calibration::FLASH_I_CLASS_I_1, Calibration::FLASH_I_CLASS_I_1_OFFSET, Calibration::FLASH_I_CLASS_II_1,
           Calibration::FLASH_I_CLASS_II_1_OFFSET}}},
    };
    return cases;
}

// The technician types what his meter shows, to the entry's three decimals.
double typed(double si, double unit) {
    return std::round(si / unit * 1000.0) / 1000.0;
}

class StepsTest : public meastest::MeasurementTest {
protected:
    void SetUp() override {
        MeasurementTest::SetUp();
        if (HasFatalFailure()) return;
        // Before the hardware opens: the converter's rate follows the mains frequency.
        if (supplyVolts == 120) useSupply(120, 60, 120, 60);
        ASSERT_TRUE(OXF::init());
        OXF::start(true);
        initHardware();
        client = std::make_unique<StepClient>();
    }
    void TearDown() override {
        OXF::end();
        client.reset();
        step.reset();
        MeasurementTest::TearDown();
    }

    void use(MoxManualCalibration* s) {
        s->setClient(client.get());
        s->clearValues();
    }
    // A preset replaces the whole scenario: the supply is given again.
    void load(const char* preset) {
        ASSERT_EQ(board->loadPreset(preset), 0) << preset;
        if (supplyVolts == 120) {
            ASSERT_EQ(board->applyScenarioText("mains_voltage = 120\nmains_frequency = 60\n"), 0);
        }
    }
    void disturb(const Disturbance& d) {
        std::string answer;
        ASSERT_EQ(
            board->fault({"adc-gain", std::to_string(d.channel), std::to_string(d.gain), std::to_string(d.offset)},
                         &answer),
            0)
            << answer;
    }
    double meter(const char* quantity) {
        double v = 0.0;
        EXPECT_EQ(board->meter(quantity, &v), 0) << quantity;
        return v;
    }
    // The call, then time for what it sent to arrive.
    int settled(int result) {
        SleepMilliseconds(20);
        return result;
    }
    int prepare(MoxManualCalibration& s, int n) { return settled(s.prepareStep(n)); }
    int measure(MoxManualCalibration& s, int n, double reference) { return settled(s.measureStep(n, reference)); }

    // The instrument's one safe state, confirmed, and nothing on the board left energised.
    void expectSafeState() {
        EXPECT_EQ(CleanUp::getInstance()->makeSafe(), 0) << CleanUp::lastFinding();
        EXPECT_TRUE(CleanUp::safeStateConfirmed());
        expectBoardAtRest();
    }
    void expectBoardAtRest() {
        sim::BoardState s = board->state();
        EXPECT_EQ(s.relays(), 0u) << board->describe();
        EXPECT_FALSE(s.triacOn()) << "power switch";
        for (int c = 0; c < 4; ++c) EXPECT_EQ(s.dac[c], 0) << "DAC channel " << c;
        EXPECT_FALSE(s.dacWaveform);
        EXPECT_FALSE(s.pin(IOD::CIRCUIT_LOAD_TEST));
        EXPECT_FALSE(s.pin(IOD::EXTENSION_LEAD_TEST));
        EXPECT_TRUE(board->energisedNow().empty());
    }

    std::unique_ptr<StepClient> client;
    std::unique_ptr<MoxManualCalibration> step;
    int supplyVolts = 230;
};

// ---------------------------------------------------------------- options 8-12, 14

class OptionTest : public StepsTest, public ::testing::WithParamInterface<OptionCase> {
protected:
    void SetUp() override {
        const OptionCase& c = GetParam();
        supplyVolts = c.supplyVolts;
        StepsTest::SetUp();
        if (HasFatalFailure()) return;
        step = c.make();
        use(step.get());
    }
};

TEST_P(OptionTest, ConstantsBringTheDisturbedReadingsBackToTheReference) {
    const OptionCase& c = GetParam();
    for (const Disturbance& d : c.disturbances) disturb(d);
    std::vector<double> amps(c.steps.size(), 0.0);
    int continues = 0;
    size_t phase = 0;
    for (int n = 0; n < static_cast<int>(c.steps.size()); ++n) {
        SCOPED_TRACE("step " + std::to_string(n));
        const Step& s = c.steps[static_cast<size_t>(n)];
        if (s.kind == Step::Value) {
            double ref = typed(meter(s.what), s.unit);
            // The calibration window accepts it.
            EXPECT_GE(ref, s.minimum);
            EXPECT_LE(ref, s.maximum);
            amps[static_cast<size_t>(n)] = ref * s.unit;
            ASSERT_EQ(measure(*step, n, ref), 0);
            if (phase < c.phases.size() && c.phases[phase].finishStep == n) {
                ASSERT_EQ(client->finished().size(), phase + 1) << "constants of the phase";
                ++phase;
            } else {
                ASSERT_EQ(client->continues(), ++continues);
            }
            EXPECT_GT(step->measuredAt(n), 0.0);
            EXPECT_EQ(step->referenceAt(n), ref);
        } else if (s.what != nullptr) {
            load(s.what);
        }
        ASSERT_EQ(prepare(*step, n), 0);
        ASSERT_EQ(client->continues(), ++continues);
    }
    ASSERT_EQ(phase, c.phases.size());
    EXPECT_EQ(client->others(), 0);

    // The last step has switched the option's hardware off.
    sim::BoardState end = board->state();
    EXPECT_EQ(end.relays(), 0u) << board->describe();
    EXPECT_FALSE(end.triacOn());

    std::vector<MoxManCalResults> results = client->finished();
    for (size_t p = 0; p < c.phases.size(); ++p) {
        const Phase& ph = c.phases[p];
        SCOPED_TRACE("phase ending at step " + std::to_string(ph.finishStep));
        const MoxManCalResults& r = results[p];
        for (double v : r) EXPECT_TRUE(std::isfinite(v));
        // Every constant id of the phase gets a result: gain/offset pairs.
        for (size_t i = 0; i < c.constantIds[p].size(); i += 2) {
            EXPECT_EQ(r[i], r[0]);
            EXPECT_EQ(r[i + 1], r[1]);
        }
        Disturbance d{ph.channel, 1.0, 0.0};
        for (const Disturbance& x : c.disturbances)
            if (x.channel == ph.channel) d = x;
        double factoryGain = 0.0, factoryOffset = 0.0;
        int gainId = c.constantIds[p][0], offsetId = c.constantIds[p][1];
        ASSERT_EQ(Calibration::getInstance().get(&gainId, &factoryGain), 0);
        ASSERT_EQ(Calibration::getInstance().get(&offsetId, &factoryOffset), 0);

        const double a = amps[static_cast<size_t>(ph.firstPoint)], b = amps[static_cast<size_t>(ph.secondPoint)];
        bool factoryOff = false;
        for (double current : {a, b, (a + b) / 2}) {
            // What the disturbed channel shows for this current, through the new constants.
            double reading = d.gain * current * ph.voltsPerAmp + d.offset;
            double calibrated = reading * r[0] + r[1];
            EXPECT_NEAR(calibrated, current, 0.01 * current) << "at " << current << " A";
            double before = reading * factoryGain + factoryOffset;
            factoryOff = factoryOff || std::fabs(before - current) > 0.01 * current;
        }
        EXPECT_TRUE(factoryOff) << "the disturbance is visible through the factory constants";
    }
    step->cleanUp();
    expectSafeState();
}

TEST_P(OptionTest, NoSignalAtTheFirstPointGives22AndNoConstant) {
    load("none");
    ASSERT_EQ(prepare(*step, 0), 0);
    EXPECT_EQ(measure(*step, 1, 1.0), 22);
    EXPECT_EQ(step->measuredAt(1), 0.0);
    EXPECT_EQ(client->continues(), 1);
    EXPECT_TRUE(client->finished().empty());
    step->cleanUp();
    expectSafeState();
}

TEST_P(OptionTest, EqualReadingsAtBothPointsGive22AndNoConstant) {
    const OptionCase& c = GetParam();
    const Phase& first = c.phases.front();
    // No load and a fixed level on the channel: both points read exactly the same.
    load("none");
    disturb({first.channel, 1.0, 1.0});
    for (int n = 0; n < first.finishStep; ++n) {
        if (c.steps[static_cast<size_t>(n)].kind == Step::Value) {
            ASSERT_EQ(measure(*step, n, 1.0 + n), 0);
        }
        ASSERT_EQ(prepare(*step, n), 0);
    }
    EXPECT_DOUBLE_EQ(step->measuredAt(first.firstPoint), 1.0);
    EXPECT_EQ(measure(*step, first.finishStep, 5.0), 22);
    EXPECT_EQ(step->measuredAt(first.secondPoint), step->measuredAt(first.firstPoint));
    EXPECT_TRUE(client->finished().empty());
    step->cleanUp();
    expectSafeState();
}

TEST_P(OptionTest, CleanUpInTheMiddleReleasesTheOptionsHardware) {
    const OptionCase& c = GetParam();
    load(c.steps[0].what);
    ASSERT_EQ(prepare(*step, 0), 0);
    sim::BoardState on = board->state();
    EXPECT_NE(on.relays(), 0u);
    EXPECT_TRUE(on.triacOn());
    step->cleanUp();
    // Before the instrument's safe state: the option's own clean-up.
    expectBoardAtRest();
    expectSafeState();
}

TEST_P(OptionTest, StepsTheOptionDoesNotHaveGive1) {
    const OptionCase& c = GetParam();
    const int last = static_cast<int>(c.steps.size()) - 1;
    for (int n : {-1, last + 1, 19, 20}) {
        EXPECT_EQ(step->prepareStep(n), 1) << n;
        EXPECT_EQ(step->measureStep(n, 1.0), 1) << n;
    }
    // Instruction steps take no value.
    for (int n = 0; n <= last; ++n) {
        if (c.steps[static_cast<size_t>(n)].kind == Step::Ok) {
            EXPECT_EQ(step->measureStep(n, 1.0), 1) << n;
        }
    }
    SleepMilliseconds(20);
    EXPECT_EQ(client->continues(), 0);
    expectBoardAtRest();
}

INSTANTIATE_TEST_SUITE_P(Options, OptionTest, ::testing::ValuesIn(optionCases()),
                         [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- option 8's power switch

using DiffLeakageTest = StepsTest;

TEST_F(DiffLeakageTest, APowerSwitchThatCannotBeRaisedEndsTheOptionInTheSafeState) {
    step = std::make_unique<ManCalDiffLeakageTestCurrent>();
    use(step.get());
    load("cal-15kohm");
    ASSERT_EQ(prepare(*step, 0), 0);
    ASSERT_EQ(measure(*step, 1, typed(meter("le-a-ac"), mA)), 0);
    // The technician is about to swap the load: the live output must not stay on.
    ASSERT_EQ(board->failDevice("PortAIODevice", 1, 1), 0);
    EXPECT_EQ(prepare(*step, 1), 22);
    EXPECT_EQ(client->continues(), 2) << "the option does not go on";
    // Released at once, not left for the controller's clean-up.
    EXPECT_EQ(board->relays(), 0u) << board->describe();
    EXPECT_FALSE(board->state().triacOn());
    step->cleanUp();
    expectSafeState();
}

// ---------------------------------------------------------------- option 13

// The references typed at the RCD option's current steps: an RMS value, or
// TEST (-1) and then the peak value.
struct RcdCase {
    const char* name;
    double rms1, peak2, rms4, peak5, rms7, peak8;  // -1 for TEST on an RMS step; peaks only after TEST
    double expected15, expected30, expected150;
};

void PrintTo(const RcdCase& c, std::ostream* os) {
    *os << c.name;
}

const RcdCase kRcdCases[] = {
    {"AllRms", 15.5, 0, 35.0, 0, 165.0, 0, 130 * 14.25 / 15.5, 100 * 31.5 / 35.0, 250 * 157.5 / 165.0},
    {"AllPeaks", -1, 21.92, -1, 49.5, -1, 233.3, 130 * 14.25 * std::sqrt(2.0) / 21.92,
     100 * 31.5 * std::sqrt(2.0) / 49.5, 250 * 157.5 * std::sqrt(2.0) / 233.3},
    {"PeakForTheRatedCurrentOnly", 16.0, 0, -1, 50.0, 170.0, 0, 130 * 14.25 / 16.0, 100 * 31.5 * std::sqrt(2.0) / 50.0,
     250 * 157.5 / 170.0},
    {"PeakForTheFiveTimesCurrentOnly", 14.5, 0, 36.0, 0, -1, 240.0, 130 * 14.25 / 14.5, 100 * 31.5 / 36.0,
     250 * 157.5 * std::sqrt(2.0) / 240.0},
};

class RcdOptionTest : public StepsTest, public ::testing::WithParamInterface<RcdCase> {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        if (HasFatalFailure()) return;
        rcd = new ManCalRcdTest;
        step.reset(rcd);
        use(step.get());
    }

    // The controller's way through a pair of an RMS step (TEST skips) and
    // its peak step: a value skips the peak step, TEST goes to it without
    // switching anything.
    void currentPair(int rmsStep, double rms, double peak) {
        if (rms == -1.0) {
            ASSERT_EQ(measure(*step, rmsStep, -1.0), 0);
            ASSERT_EQ(measure(*step, rmsStep + 1, peak), 0);
            ASSERT_EQ(prepare(*step, rmsStep + 1), 0);
        } else {
            ASSERT_EQ(measure(*step, rmsStep, rms), 0);
            ASSERT_EQ(prepare(*step, rmsStep), 0);
        }
    }

    ManCalRcdTest* rcd = nullptr;
};

TEST_P(RcdOptionTest, ConstantsFromTheTypedCurrentsAndTheVoltmeter) {
    const RcdCase& c = GetParam();
    // The output's voltage sensor off by 4 % and 15 mV.
    disturb({MOX_POL_CHK, 1.04, 0.015});
    load("cal-iec-lead");
    ASSERT_EQ(prepare(*step, 0), 0);
    currentPair(1, c.rms1, c.peak2);
    ASSERT_EQ(prepare(*step, 3), 0);
    currentPair(4, c.rms4, c.peak5);
    ASSERT_EQ(prepare(*step, 6), 0);
    currentPair(7, c.rms7, c.peak8);
    // TEST at step 7 leaves the output's reading to step 8.
    const int readAt = c.rms7 == -1.0 ? 8 : 7;
    EXPECT_GT(step->measuredAt(readAt), 0.0);
    EXPECT_EQ(step->measuredAt(readAt == 7 ? 8 : 7), 0.0);
    EXPECT_TRUE(client->finished().empty());

    ASSERT_EQ(prepare(*step, 9), 0);
    const double volts = typed(meter("le-v-ac"), 1.0);
    EXPECT_GE(volts, 227.0);
    EXPECT_LE(volts, 233.0);
    ASSERT_EQ(measure(*step, 10, volts), 0);
    ASSERT_EQ(client->finished().size(), 1u);
    ASSERT_EQ(prepare(*step, 10), 0);
    EXPECT_EQ(client->others(), 0);

    const MoxManCalResults r = client->finished()[0];
    EXPECT_NEAR(r[0], c.expected15, 1e-9);
    EXPECT_NEAR(r[1], c.expected30, 1e-9);
    EXPECT_NEAR(r[2], c.expected150, 1e-9);
    EXPECT_EQ(r[3], 5.0);
    EXPECT_EQ(r[4], volts / step->measuredAt(readAt));
    EXPECT_EQ(r[5], 0.0);
    // The output's disturbed reading at the supply voltage, through the new constant.
    EXPECT_NEAR(step->measuredAt(10) * r[4] + r[5], volts, 0.01 * volts);
    // The last step has switched the relays and the power switch off.
    EXPECT_EQ(board->relays(), 0u) << board->describe();
    EXPECT_FALSE(board->state().triacOn());
    step->cleanUp();
    expectSafeState();
}

INSTANTIATE_TEST_SUITE_P(TypedCurrents, RcdOptionTest, ::testing::ValuesIn(kRcdCases),
                         [](const ::testing::TestParamInfo<RcdCase>& info) { return info.param.name; });

using RcdWaveformTest = RcdOptionTest;

// Each current plays as 64 words a mains period from the rising zero
// crossing, rectified, the last 1.3 ms of each half silent, for its number
// of periods; prepareStep returns once it has been played.
TEST_F(RcdWaveformTest, EachCurrentPlaysItsMainsSynchronisedBurst) {
    struct Burst {
        int prepare;
        int cycles;
        int amplitude;
    };
    load("cal-iec-lead");
    std::vector<std::function<void()>> between = {
        [] {},
        [this] {
            ASSERT_EQ(measure(*step, 1, 15.0), 0);
            ASSERT_EQ(prepare(*step, 1), 0);
        },
        [this] {
            ASSERT_EQ(measure(*step, 4, 35.0), 0);
            ASSERT_EQ(prepare(*step, 4), 0);
        },
    };
    const Burst bursts[] = {{0, 10, 130}, {3, 10, 100}, {6, 2, 250}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("prepareStep " + std::to_string(bursts[i].prepare));
        between[static_cast<size_t>(i)]();
        int64_t before = nowNs();
        ASSERT_EQ(prepare(*step, bursts[i].prepare), 0);
        sim::BoardState s = board->state();
        const sim::RcdBurst& b = s.burst;
        ASSERT_TRUE(b.scheduled);
        const double period = 1e9 / 50.0;
        EXPECT_NEAR(b.wordNs, period / 64, period / 64 * 0.001);
        EXPECT_NEAR(static_cast<double>(b.endNs - b.startNs), bursts[i].cycles * period, period * 0.01);
        // From a rising zero crossing, at least the second's wait after the call.
        EXPECT_EQ(b.startNs % static_cast<int64_t>(period), 0);
        EXPECT_GE(b.startNs - before, 1000000000LL);
        EXPECT_LE(b.endNs, nowNs()) << "returned before the burst was played";
        uint32_t peak = 0;
        int silent = 0;
        const uint32_t* words = DAC::getInstance()->getBuffer();
        ASSERT_NE(words, nullptr);
        for (int k = 0; k < 64; ++k) {
            const uint32_t w = words[k];
            EXPECT_EQ(w & ~0xFFu, static_cast<uint32_t>(DAC_RANGE_BIT)) << "range bit on channel 0";
            peak = std::max(peak, w & 0xFF);
            silent += (w & 0xFF) == 0;
        }
        EXPECT_EQ(peak, static_cast<uint32_t>(bursts[i].amplitude / 2));
        // Four words (1.25 ms) before each of the two crossings, and the crossing itself.
        EXPECT_GE(silent, 8);
        EXPECT_EQ(board->dac(1), 5) << "the offset level";
    }
    step->cleanUp();
    // The option's own clean-up stops the DAC and its zero-cross synchronisation.
    uint32_t sync = 1;
    EXPECT_EQ(get_zc_sync(&sync), 0);
    EXPECT_EQ(sync, 0u);
    expectBoardAtRest();
    expectSafeState();
}

TEST_F(RcdWaveformTest, NoOutputVoltageAtTheReadingGives22) {
    load("none");
    ASSERT_EQ(prepare(*step, 0), 0);
    for (int n : {1, 4}) {
        ASSERT_EQ(measure(*step, n, 30.0), 0);
        ASSERT_EQ(prepare(*step, n), 0);
        if (n == 1) {
            ASSERT_EQ(prepare(*step, 3), 0);
        }
    }
    ASSERT_EQ(prepare(*step, 6), 0);
    EXPECT_EQ(measure(*step, 7, 165.0), 22);
    EXPECT_EQ(step->measuredAt(7), 0.0);
    EXPECT_TRUE(client->finished().empty());
    step->cleanUp();
    expectSafeState();
}

TEST_F(RcdWaveformTest, NoMainsForTheWaveformGives22) {
    load("cal-iec-lead");
    ASSERT_EQ(board->setMains(false), 0);
    EXPECT_EQ(prepare(*step, 0), 22);
    EXPECT_EQ(client->continues(), 0);
    step->cleanUp();
    expectSafeState();
}

TEST_F(RcdWaveformTest, TheDacClockIsTheMasterClockOverItsDivider) {
    EXPECT_EQ(rcd->getClockDivider(), 8.0);
    EXPECT_EQ(rcd->getMasterClockHz(), 99328000.0);
}

}  // namespace
}  // namespace steps8to14test
