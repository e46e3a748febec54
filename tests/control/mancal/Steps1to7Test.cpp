// The step objects of calibration options 1 to 7 on the simulated board in
// virtual time, called as the calibration controller calls them, against a
// board whose converter has a known gain and offset error on the option's
// channels. The technician's loads are the board's calibration presets and
// the values he types are what the board's reference meter shows. The
// constants an option computes are stored and read back the way the
// measurement code applies them (reading x gain + offset); they must bring
// the readings back within 1 % of the meter.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/mancal/ManCalAcTestVoltage.h"
#include "control/mancal/ManCalBondTest.h"
#include "control/mancal/ManCalContinuityTest.h"
#include "control/mancal/ManCalInsulationTestCurrent.h"
#include "control/mancal/ManCalInsulationTestVoltage.h"
#include "control/mancal/ManCalLiveEarthTestVoltage.h"
#include "control/mancal/ManCalSupplyVoltage.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/Calibration.h"
#include "measurement/CleanUp.h"
#include "measurement/IOD.h"
#include "measurement/Mains.h"
#include "measurement/TestHardware.h"
#include "platform/kernel/Kernel.h"
#include "platform/oxf/OMReactive.h"
#include "platform/oxf/OXF.h"
#include "tests/measurement/MeasurementFixture.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace steps1to7test {
namespace {

// Stands in for the calibration controller: keeps what a step object sends.
class StepClient : public OMReactive {
public:
    StepClient() : OMReactive(nullptr) {
        CreateSemaphore(0, &arrived_);
        startBehavior();
    }
    ~StepClient() override { CloseSemaphore(arrived_); }

    int rootState_processEvent() override {
        OMEvent* e = getCurrentEvent();
        if (e->getId() < 0) return eventNotConsumed;
        {
            std::lock_guard<std::mutex> g(lock_);
            ids_.push_back(e->getId());
            if (e->isTypeOf(EvMoxManCalFinished::Id))
                finished_.push_back(static_cast<EvMoxManCalFinished*>(e)->results);
        }
        ReleaseSemaphore(arrived_);
        return eventConsumed;
    }

    // The next event not yet taken, waiting up to `ms` of target time; 0 when none came.
    short next(int ms = 5000) {
        Time t{};
        GetClockTime(AddressSpaceClock, &t);
        const int64_t end = TimeToNanoseconds(t) + int64_t(ms) * 1000000;
        for (;;) {
            {
                std::lock_guard<std::mutex> g(lock_);
                if (ids_.size() > taken_) return ids_[taken_++];
            }
            GetClockTime(AddressSpaceClock, &t);
            int64_t left = end - TimeToNanoseconds(t);
            if (left <= 0) return 0;
            Time limit = TimeFromNanoseconds(left);
            TimedWaitForSemaphore(arrived_, &limit);
        }
    }
    std::vector<MoxManCalResults> finished() {
        std::lock_guard<std::mutex> g(lock_);
        return finished_;
    }

private:
    std::mutex lock_;  // short sections, no kernel call inside
    std::vector<short> ids_;
    std::vector<MoxManCalResults> finished_;
    size_t taken_ = 0;
    Semaphore arrived_ = 0;
};

// One step as the controller runs it: the technician connects `load` (a
// preset, or scenario text) before it; a step with a meter quantity has an
// entry, and the value typed is the meter's reading x `unit`, as the
// window's three decimals give it.
struct Step {
    int step;
    const char* load;
    const char* meter;
    double unit;
};

// A reading through the new constants: `load`, then the option's own
// prepareSteps `prepare` to switch the hardware on, then channel and
// gain read and applied as reading x gain + offset (offset id 0: none),
// against the meter. With `dacId` the DAC level that constant gives is
// written instead and the meter must show `target`. Channel kMains: the
// mains object's own reading.
struct Check {
    const char* load;
    std::vector<int> prepare;
    int channel, gain, gainId, offsetId;
    const char* meter;
    int dacId = 0;
    double target = 0.0;
};
constexpr int kMains = -1;

struct Disturbance {
    int channel;
    double gain, offset;
};

struct OptionCase {
    const char* name;
    std::function<std::unique_ptr<MoxManualCalibration>()> make;
    std::vector<Disturbance> disturb;
    std::vector<Step> steps;
    // The constant ids each EvMoxManCalFinished carries, in result order.
    std::vector<std::vector<int>> phases;
    std::vector<Check> checks;
};

template <typename T>
std::function<std::unique_ptr<MoxManualCalibration>()> make() {
    return [] { return std::make_unique<T>(); };
}

constexpr double kMilli = 1e3, kMicro = 1e6;

const std::vector<OptionCase>& options() {
    static const std::vector<OptionCase> table = {
        {"1 supply voltage",
         make<ManCalSupplyVoltage>(),
         {{23, 1.04, 0.01}},
         {{0, "cal-meter", nullptr, 1}, {1, nullptr, "mains-v", 1}},
         {{46}},
         {{"cal-meter", {}, 23, 0, 46, 0, "mains-v"}, {"cal-meter", {}, kMains, 0, 0, 0, "mains-v"}}},
        {"2 live-earth test voltage",
         make<ManCalLiveEarthTestVoltage>(),
         {{1, 0.95, 0.02}},
         {{0, "cal-meter", nullptr, 1}, {1, nullptr, "le-v-ac", 1}, {2, nullptr, "le-v-ac", 1}},
         {{15, 21, 16, 22}},
         {{"cal-meter", {0}, 1, 0, 15, 16, "le-v-ac"},
          {"cal-meter", {1}, 1, 0, 15, 16, "le-v-ac"},
          {"cal-meter", {0}, 1, 0, 21, 22, "le-v-ac"},
          {"cal-meter", {1}, 1, 0, 21, 22, "le-v-ac"}}},
        {"3 AC test voltage",
         make<ManCalAcTestVoltage>(),
         {{22, 1.06, -0.01}},
         {{0, "cal-meter", nullptr, 1}, {1, nullptr, "ln-v-ac", 1}},
         {{31}},
         {{"cal-meter", {0}, 22, 0, 31, 0, "ln-v-ac"}}},
        {"4 insulation test voltage",
         make<ManCalInsulationTestVoltage>(),
         {{1, 1.05, 0.01}},
         {{0, "cal-meter", nullptr, 1}, {1, nullptr, "le-v-dc", 1}, {2, nullptr, "le-v-dc", 1}},
         {{13, 14, 23, 24}},
         {{"cal-meter", {0}, 1, 1, 23, 24, "le-v-dc"},
          {"cal-meter", {0, 1}, 1, 1, 23, 24, "le-v-dc"},
          {"insulation_resistance = 10e6\nconnected = yes", {0, 1}, 1, 1, 23, 24, "le-v-dc"},
          {"cal-meter", {0}, 1, 1, 0, 0, "le-v-dc", 13, 275.0},
          {"cal-meter", {0}, 1, 1, 0, 0, "le-v-dc", 14, 550.0}}},
        {"5 insulation test current",
         make<ManCalInsulationTestCurrent>(),
         {{16, 1.03, 0.003}, {7, 0.97, 0.002}},
         {{0, "cal-100kohm", nullptr, 1},
          {1, nullptr, "le-a-dc", kMilli},
          {2, "cal-1Mohm", nullptr, 1},
          {3, nullptr, "le-a-dc", kMilli},
          {4, "cal-40Mohm", nullptr, 1},
          {5, nullptr, "le-a-dc", kMicro},
          {6, "cal-90Mohm", nullptr, 1},
          {7, nullptr, "le-a-dc", kMicro}},
         {{11, 12}, {19, 20}, {25, 26}},
         {{"cal-100kohm", {0}, 16, 0, 11, 12, "le-a-dc"},
          {"cal-1Mohm", {0}, 16, 0, 11, 12, "le-a-dc"},
          {"insulation_resistance = 300e3\nconnected = yes", {0}, 16, 0, 11, 12, "le-a-dc"},
          {"cal-1Mohm", {0}, 7, 0, 19, 20, "le-a-dc"},
          {"cal-40Mohm", {0}, 7, 0, 19, 20, "le-a-dc"},
          {"insulation_resistance = 5e6\nconnected = yes", {0}, 7, 0, 19, 20, "le-a-dc"},
          {"cal-40Mohm", {0}, 7, 3, 25, 26, "le-a-dc"},
          {"cal-90Mohm", {0}, 7, 3, 25, 26, "le-a-dc"}}},
        {"6 bond test",
         make<ManCalBondTest>(),
         {{16, 1.05, 0.02}, {12, 0.96, -0.01}},
         {{0, "cal-0.5ohm", nullptr, 1},
          {1, nullptr, "probe-ohms", 1},
          {2, nullptr, "probe-v-ac", 1},
          {3, "cal-9ohm", nullptr, 1},
          {4, nullptr, "probe-ohms", 1},
          {5, nullptr, "probe-v-ac", 1}},
         {{47, 48, 1, 2}},
         {{"cal-0.5ohm", {1}, 16, 1, 47, 48, "probe-v-ac"},
          {"cal-0.5ohm", {1}, 12, 0, 1, 2, "probe-a-ac"},
          {"cal-9ohm", {1}, 16, 1, 47, 48, "probe-v-ac"},
          {"cal-9ohm", {1}, 12, 0, 1, 2, "probe-a-ac"},
          {"earth_resistance = 2\nconnected = yes", {1}, 16, 1, 47, 48, "probe-v-ac"},
          {"earth_resistance = 2\nconnected = yes", {1}, 12, 0, 1, 2, "probe-a-ac"}}},
        {"7 continuity test",
         make<ManCalContinuityTest>(),
         {{24, 1.02, 0.003}, {25, 0.97, 0.01}},
         {{0, "cal-0.1ohm", nullptr, 1},
          {1, nullptr, "probe-ohms", 1},
          {2, nullptr, "probe-v-dc", kMilli},
          {3, nullptr, "probe-v-dc", kMilli},
          {4, "cal-19ohm", nullptr, 1},
          {5, nullptr, "probe-ohms", 1},
          {6, nullptr, "probe-v-dc", 1},
          {7, nullptr, "probe-v-dc", 1}},
         {{7, 8, 3, 4, 9, 10, 5, 6}},
         {{"cal-0.1ohm", {1}, 24, 0, 7, 8, "probe-v-dc"},
          {"cal-0.1ohm", {1}, 25, 0, 3, 4, "probe-a-dc"},
          {"cal-0.1ohm", {1, 2}, 24, 0, 9, 10, "probe-v-dc"},
          {"cal-0.1ohm", {1, 2}, 25, 0, 5, 6, "probe-a-dc"},
          {"cal-19ohm", {1}, 24, 0, 7, 8, "probe-v-dc"},
          {"cal-19ohm", {1}, 25, 0, 3, 4, "probe-a-dc"},
          {"earth_resistance = 5\nconnected = yes", {1, 2}, 24, 0, 9, 10, "probe-v-dc"},
          {"earth_resistance = 5\nconnected = yes", {1, 2}, 25, 0, 5, 6, "probe-a-dc"}}},
    };
    return table;
}

class ManCalSteps : public meastest::MeasurementTest {
protected:
    void SetUp() override {
        MeasurementTest::SetUp();
        ASSERT_TRUE(OXF::init());
        OXF::start(true);
        initHardware();
        client = std::make_unique<StepClient>();
        restRelays = board->relays();
    }
    void TearDown() override {
        OXF::end();
        client.reset();
        MeasurementTest::TearDown();
    }

    // A preset's name, or scenario text on top of nothing connected.
    void connect(const std::string& load) {
        std::string error;
        if (load.find('=') == std::string::npos)
            ASSERT_EQ(board->loadPreset(load), 0) << load;
        else
            ASSERT_EQ(board->applyScenarioText("name = none\nconnected = no\n" + load, &error), 0) << error;
        // A preset brings the mains back to 230 V: keep the supply the case asked for.
        ASSERT_EQ(board->applyScenarioText("mains_voltage = " + std::to_string(supplyVolts) +
                                               "\nmains_present = " + (mainsPresent ? "yes" : "no"),
                                           &error),
                  0)
            << error;
    }
    void fault(const std::vector<std::string>& words) {
        std::string answer;
        ASSERT_EQ(board->fault(words, &answer), 0) << answer;
    }
    void disturb(const OptionCase& c) {
        for (const Disturbance& d : c.disturb)
            fault({"adc-gain", std::to_string(d.channel), std::to_string(d.gain), std::to_string(d.offset)});
    }
    double meter(const char* quantity) {
        double v = 0.0;
        EXPECT_EQ(board->meter(quantity, &v), 0) << quantity;
        return v;
    }
    // What the technician types: the meter in the entry's unit, to three decimals.
    double typed(const Step& s) { return std::round(meter(s.meter) * s.unit * 1000.0) / 1000.0; }

    static void store(int id, double value) {
        Calibration& cal = Calibration::getInstance();
        int row = 0;
        ASSERT_EQ(cal.findIndex(&id, &row), 0) << id;
        ASSERT_EQ(cal.set(&row, value), 0) << id;
    }
    static double constant(int id) {
        double v = 0.0;
        EXPECT_EQ(Calibration::getInstance().get(&id, &v), 0) << id;
        return v;
    }

    // Runs the option's steps as the controller does: the measurement of a
    // step with an entry, then its prepareStep. Stops with a failure at
    // the first call that does not answer 0 with one event.
    void runOption(const OptionCase& c, MoxManualCalibration& obj) {
        obj.setClient(client.get());
        obj.clearValues();
        for (const Step& s : c.steps) {
            SCOPED_TRACE("step " + std::to_string(s.step));
            if (s.load != nullptr) connect(s.load);
            if (s.meter != nullptr) {
                ASSERT_EQ(obj.measureStep(s.step, typed(s)), 0);
                short id = client->next();
                ASSERT_TRUE(id == EvTestContinue::Id || id == EvMoxManCalFinished::Id) << id;
            }
            ASSERT_EQ(obj.prepareStep(s.step), 0);
            ASSERT_EQ(client->next(), EvTestContinue::Id);
        }
    }

    // The reading of a check through the constants now stored, and what it should be.
    void reading(MoxManualCalibration& obj, const Check& k, double* value, double* expected) {
        connect(k.load);
        for (int step : k.prepare) {
            ASSERT_EQ(obj.prepareStep(step), 0);
            ASSERT_EQ(client->next(), EvTestContinue::Id);
        }
        if (k.dacId != 0) {
            ASSERT_EQ(TestHardware::dacWrite(256, 1536, static_cast<int>(constant(k.dacId))), 0);
            *value = meter(k.meter);
            *expected = k.target;
        } else if (k.channel == kMains) {
            Mains::resetInstance();  // it reads its constants when built
            ASSERT_EQ(Mains::getInstance()->getInputRMSVoltage(value), 0);
            *expected = meter(k.meter);
        } else {
            double raw = 0.0;
            ASSERT_EQ(TestHardware::readChannel(k.channel, k.gain, 30, &raw), 0);
            *value = raw * constant(k.gainId) + (k.offsetId != 0 ? constant(k.offsetId) : 0.0);
            *expected = meter(k.meter);
        }
        obj.cleanUp();
        ASSERT_EQ(CleanUp::getInstance()->makeSafe(), 0);
    }

    // Everything the option switched is off again, and the safe state is confirmed.
    void expectAtRest(const std::string& where) {
        EXPECT_EQ(board->relays(), restRelays) << where << "\n" << board->describe();
        EXPECT_TRUE(board->energisedNow().empty()) << where << "\n" << board->describe();
        EXPECT_EQ(CleanUp::getInstance()->makeSafe(), 0) << where;
    }

    std::unique_ptr<StepClient> client;
    uint32_t restRelays = 0;
    double supplyVolts = 230.0;
    bool mainsPresent = true;
};

// Each option end to end: the disturbance moves the factory-calibrated
// reading off, the option's constants bring it back within 1 %, and the
// option leaves its hardware off.
TEST_F(ManCalSteps, EachOptionCalibratesADisturbedChannelBackWithinOnePercent) {
    for (const OptionCase& c : options()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<MoxManualCalibration> obj = c.make();
        obj->setClient(client.get());
        fault({"clear"});
        disturb(c);

        // With the factory constants the disturbed channel reads wrong.
        const Check& first = c.checks.front();
        double before = 0.0, truth = 0.0;
        reading(*obj, first, &before, &truth);
        EXPECT_GT(std::fabs(before - truth), 0.02 * std::fabs(truth)) << "the disturbance does not show";

        const size_t earlier = client->finished().size();
        runOption(c, *obj);
        if (testing::Test::HasFatalFailure()) return;
        expectAtRest("after the last step");

        std::vector<MoxManCalResults> phases = client->finished();
        phases.erase(phases.begin(), phases.begin() + static_cast<std::ptrdiff_t>(earlier));
        ASSERT_EQ(phases.size(), c.phases.size());
        for (size_t p = 0; p < phases.size(); ++p)
            for (size_t i = 0; i < c.phases[p].size(); ++i) {
                EXPECT_TRUE(std::isfinite(phases[p][i]));
                store(c.phases[p][i], phases[p][i]);
            }
        // The last phase's results are the object's own, carried by value.
        EXPECT_EQ(phases.back(), obj->getResults());

        for (const Check& k : c.checks) {
            SCOPED_TRACE(std::string(k.load) + " id " + std::to_string(k.dacId != 0 ? k.dacId : k.gainId) + " ch " +
                         std::to_string(k.channel));
            double value = 0.0, expected = 0.0;
            reading(*obj, k, &value, &expected);
            EXPECT_NEAR(value, expected, 0.01 * std::fabs(expected));
        }
        expectAtRest("after the checks");
    }
}

// Two options whose numbers the worked example gives: option 4's DAC levels
// from 135 V and 555 V, option 1's ratio.
TEST_F(ManCalSteps, WorkedExamplesGiveTheirConstants) {
    ManCalInsulationTestVoltage ins;
    ins.setClient(client.get());
    ins.clearValues();
    ASSERT_EQ(ins.prepareStep(0), 0);
    ASSERT_EQ(ins.measureStep(1, 135.0), 0);
    ASSERT_EQ(ins.prepareStep(1), 0);
    ASSERT_EQ(ins.measureStep(2, 555.0), 0);
    EXPECT_EQ(client->next(), EvTestContinue::Id);
    EXPECT_EQ(client->next(), EvTestContinue::Id);
    EXPECT_EQ(client->next(), EvTestContinue::Id);
    ASSERT_EQ(client->next(), EvMoxManCalFinished::Id);
    MoxManCalResults r = client->finished().back();
    EXPECT_NEAR(r[0], 56.6667, 1e-3);
    EXPECT_NEAR(r[1], 148.3333, 1e-3);
    EXPECT_NEAR(r[2], (555.0 - 135.0) / (ins.measuredAt(2) - ins.measuredAt(1)), 1e-9);
    EXPECT_NEAR(r[3], 555.0 - r[2] * ins.measuredAt(2), 1e-9);
    ins.cleanUp();
    expectAtRest("option 4");

    ManCalSupplyVoltage supply;
    supply.setClient(client.get());
    supply.clearValues();
    ASSERT_EQ(supply.measureStep(1, 230.0), 0);
    ASSERT_EQ(client->next(), EvMoxManCalFinished::Id);
    EXPECT_NEAR(client->finished().back()[0], 230.0 / supply.measuredAt(1), 1e-12);
    EXPECT_NEAR(supply.measuredAt(1), 2.3, 0.01);  // the factory scale: 10 mV per volt
}

// A step that cannot compute a finite constant, or reads nothing, ends with
// its error and sends nothing: no constant reaches the controller.
struct FailureCase {
    const char* name;
    int option;  // index in options()
    std::function<void(ManCalSteps*)> setup;
    int typedStep;  // the step whose value is `typed` instead of the meter's
    double typed;   // kRepeat: the value typed at the entry before it
    int failStep;
    int error;
    // The step's preparation fails rather than its measurement (it switches
    // something on where nothing may be energised).
    bool failsAtPreparation = false;
};
constexpr double kRepeat = -12345.0;

class ManCalStepFailures : public ManCalSteps, public testing::WithParamInterface<FailureCase> {
public:
    void off() {
        mainsPresent = false;
        ASSERT_EQ(board->setMains(false), 0);
    }
    void clip(const std::string& channel) { fault({"clip", channel}); }
};

TEST_P(ManCalStepFailures, EndsWithItsErrorAndNoConstant) {
    const FailureCase& f = GetParam();
    const OptionCase& c = options()[static_cast<size_t>(f.option)];
    std::unique_ptr<MoxManualCalibration> obj = c.make();
    obj->setClient(client.get());
    obj->clearValues();
    if (f.setup) f.setup(this);
    double previous = 0.0;
    for (const Step& s : c.steps) {
        SCOPED_TRACE("step " + std::to_string(s.step));
        if (s.load != nullptr) connect(s.load);
        if (s.meter != nullptr) {
            double value = s.step == f.typedStep ? (f.typed == kRepeat ? previous : f.typed) : typed(s);
            previous = value;
            int rc = obj->measureStep(s.step, value);
            if (s.step == f.failStep) {
                EXPECT_EQ(rc, f.error);
                EXPECT_EQ(client->next(500), 0) << "an event after a failed step";
                break;
            }
            ASSERT_EQ(rc, 0);
            ASSERT_NE(client->next(), 0);
        }
        if (f.failsAtPreparation && s.step == f.failStep) {
            EXPECT_EQ(obj->prepareStep(s.step), f.error);
            EXPECT_EQ(client->next(500), 0) << "an event after a failed preparation";
            break;
        }
        ASSERT_EQ(obj->prepareStep(s.step), 0);
        ASSERT_EQ(client->next(), EvTestContinue::Id);
    }
    EXPECT_TRUE(client->finished().empty()) << "constants were sent";
    // The controller's abort: the option's cleanUp, then the safe state.
    obj->cleanUp();
    fault({"clear"});
    expectAtRest(f.name);
}

INSTANTIATE_TEST_SUITE_P(
    Steps1to7, ManCalStepFailures,
    testing::Values(
        FailureCase{"supply voltage with no supply: zero reading", 0,
                    [](ManCalSteps* t) { static_cast<ManCalStepFailures*>(t)->off(); }, -1, 0.0, 1, 22},
        // On battery the board holds its outputs off: the socket is not switched on.
        FailureCase{"socket voltage with no supply: refused", 2,
                    [](ManCalSteps* t) { static_cast<ManCalStepFailures*>(t)->off(); }, -1, 0.0, 0, 22, true},
        FailureCase{"insulation voltage: the same voltmeter reading twice", 3, nullptr, 2, kRepeat, 2, 22},
        FailureCase{"insulation voltage: falling readings give no usable DAC level", 3, nullptr, 2, 10.0, 2, 22},
        FailureCase{"bond: a load of 0 ohm gives no current", 5, nullptr, 4, 0.0, 5, 22},
        FailureCase{"continuity: a load of 0 ohm gives no current", 6, nullptr, 1, 0.0, 7, 22},
        FailureCase{"continuity: the current sense clips", 6,
                    [](ManCalSteps* t) { static_cast<ManCalStepFailures*>(t)->clip("25"); }, -1, 0.0, 2, 32},
        FailureCase{"live-earth voltage: the converter clips", 1,
                    [](ManCalSteps* t) { static_cast<ManCalStepFailures*>(t)->clip("1"); }, -1, 0.0, 1, 32}),
    [](const testing::TestParamInfo<FailureCase>& info) { return "case" + std::to_string(info.index); });

// Left early at the point where its hardware is on, each option's cleanUp
// switches everything it switched off again; the safe state then confirms.
// Options 2 and 6 also at 120 V, where they take the bond transformer's
// mains-select relay.
TEST_F(ManCalSteps, CleanUpLeavesEveryOptionAtRest) {
    struct Case {
        int option;
        int onAfter;  // the prepareStep after which the option's hardware is on
        bool at120;
    } cases[] = {{1, 0, false}, {1, 1, false}, {1, 0, true}, {2, 0, false}, {3, 0, false}, {3, 1, false}, {4, 0, false},
                 {4, 2, false}, {5, 1, false}, {5, 1, true}, {5, 4, false}, {6, 1, false}, {6, 2, false}};
    for (const Case& k : cases) {
        const OptionCase& c = options()[static_cast<size_t>(k.option)];
        SCOPED_TRACE(std::string(c.name) + " on after step " + std::to_string(k.onAfter) +
                     (k.at120 ? " at 120 V" : ""));
        supplyVolts = k.at120 ? 120.0 : 230.0;
        ASSERT_EQ(MoxIdentification::getInstance().setWorkingSupplyVoltage(k.at120 ? 120 : 230), 0);
        std::unique_ptr<MoxManualCalibration> obj = c.make();
        obj->setClient(client.get());
        obj->clearValues();
        for (const Step& s : c.steps) {
            if (s.load != nullptr) connect(s.load);
            if (s.meter != nullptr) {
                ASSERT_EQ(obj->measureStep(s.step, typed(s)), 0);
                ASSERT_NE(client->next(), 0);
            }
            ASSERT_EQ(obj->prepareStep(s.step), 0);
            ASSERT_EQ(client->next(), EvTestContinue::Id);
            if (s.step == k.onAfter) break;
        }
        EXPECT_TRUE(board->relays() != restRelays || !board->energisedNow().empty()) << "nothing was on";
        if (k.at120) {
            EXPECT_TRUE(board->relays() & (1u << MOX_RELAY_BOND_TX_MAINS_SELECT)) << board->describe();
        }
        obj->cleanUp();
        EXPECT_EQ(board->relays(), restRelays) << board->describe();
        EXPECT_TRUE(board->energisedNow().empty()) << board->describe();
        EXPECT_EQ(board->dac(3), 0);
        EXPECT_FALSE(board->pin(IOD::EXTENSION_LEAD_TEST));
        expectAtRest("after cleanUp");
    }
}

// The bond option switches the power switch off before the technician
// changes or removes the load; when it cannot, the step fails and nothing
// stays energised.
TEST_F(ManCalSteps, BondOptionThatCannotSwitchOffFailsWithEverythingReleased) {
    const OptionCase& c = options()[5];
    for (int failing : {2, 5}) {
        SCOPED_TRACE("prepareStep " + std::to_string(failing));
        ManCalBondTest bond;
        bond.setClient(client.get());
        bond.clearValues();
        for (const Step& s : c.steps) {
            if (s.load != nullptr) connect(s.load);
            if (s.meter != nullptr) {
                ASSERT_EQ(bond.measureStep(s.step, typed(s)), 0);
                ASSERT_NE(client->next(), 0);
            }
            if (s.step == failing) {
                fault({"device", "PortAIODevice", "1"});  // the power switch's line
                EXPECT_EQ(bond.prepareStep(s.step), 22);
                EXPECT_EQ(client->next(500), 0) << "the option went on";
                break;
            }
            ASSERT_EQ(bond.prepareStep(s.step), 0);
            ASSERT_EQ(client->next(), EvTestContinue::Id);
        }
        EXPECT_EQ(board->relays(), restRelays) << board->describe();
        EXPECT_TRUE(board->energisedNow().empty()) << board->describe();
        fault({"clear"});
        expectAtRest("after the failed switch-off");
    }
}

// Steps an option does not have answer 1 and send nothing.
TEST_F(ManCalSteps, StepsAnOptionDoesNotHaveAnswerOne) {
    for (const OptionCase& c : options()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<MoxManualCalibration> obj = c.make();
        obj->setClient(client.get());
        obj->clearValues();
        const int last = c.steps.back().step;
        for (int step : {-1, last + 1, 19, 20}) {
            EXPECT_EQ(obj->prepareStep(step), 1) << step;
            EXPECT_EQ(obj->measureStep(step, 1.0), 1) << step;
        }
        for (const Step& s : c.steps) {
            if (s.meter == nullptr) {
                EXPECT_EQ(obj->measureStep(s.step, 1.0), 1) << s.step;
            }
        }
        EXPECT_EQ(client->next(200), 0);
        EXPECT_EQ(board->relays(), restRelays);
    }
}

// The fit and the ratio every option uses, at the edges no reading of the
// board reaches exactly: equal readings, a zero or negative reading, and a
// result that is not finite; and a phase whose results are not all finite is
// not sent.
class Probe : public MoxManualCalibration {
public:
    void cleanUp() override {}
    int measureStep(int, double) override { return NoSuchStep; }
    int prepareStep(int) override { return NoSuchStep; }
    using MoxManualCalibration::finish;
    using MoxManualCalibration::fit;
    using MoxManualCalibration::ratio;
    using MoxManualCalibration::read;
    using MoxManualCalibration::results;
    using MoxManualCalibration::selectChannel;
    using MoxManualCalibration::selectGain;
};

TEST_F(ManCalSteps, FitsWithoutAFiniteResultWriteNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    double gain = 7.0, offset = 8.0;
    EXPECT_EQ(Probe::fit(0.5, 1.0, 0.5, 2.0, true, &gain, &offset), 22);  // equal readings
    EXPECT_EQ(Probe::fit(0.5, inf, 0.7, 2.0, true, &gain, &offset), 22);  // a current from a 0 ohm load
    EXPECT_EQ(Probe::fit(nan, 1.0, 0.7, 2.0, false, &gain, &offset), 22);
    EXPECT_EQ(Probe::fit(0.0, 0.0, 1e-300, 1e300, false, &gain, &offset), 22);  // overflows
    EXPECT_EQ(gain, 7.0);
    EXPECT_EQ(offset, 8.0);
    EXPECT_EQ(Probe::fit(1.0, 10.0, 3.0, 30.0, true, &gain, &offset), 0);
    EXPECT_DOUBLE_EQ(gain, 10.0);
    EXPECT_DOUBLE_EQ(offset, 0.0);
    EXPECT_EQ(Probe::fit(1.0, 12.0, 3.0, 30.0, false, &gain, &offset), 0);  // offset at the second point
    EXPECT_DOUBLE_EQ(gain, 9.0);
    EXPECT_DOUBLE_EQ(offset, 3.0);

    double q = 5.0;
    EXPECT_EQ(Probe::ratio(230.0, 0.0, &q), 22);
    EXPECT_EQ(Probe::ratio(230.0, -2.3, &q), 22);
    EXPECT_EQ(Probe::ratio(230.0, nan, &q), 22);
    EXPECT_EQ(Probe::ratio(230.0, 1e-320, &q), 22);
    EXPECT_EQ(q, 5.0);

    Probe p;
    p.setClient(client.get());
    p.clearValues();
    p.results[3] = nan;
    EXPECT_EQ(p.finish(), 22);
    p.results[3] = inf;
    EXPECT_EQ(p.finish(), 22);
    EXPECT_EQ(client->next(200), 0);
    p.results[3] = 1.5;
    EXPECT_EQ(p.finish(), 0);
    ASSERT_EQ(client->next(), EvMoxManCalFinished::Id);
    EXPECT_EQ(client->finished().back()[3], 1.5);
}

// Another program keeps the front end past the wait for it (10 s), its
// own channel and gain selected: calibration's selects and readings fail
// and leave them as that program has them.
TEST_F(ManCalSteps, AFrontEndAnotherProgramKeepsPastTheWaitIsNeitherMovedNorRead) {
    auto peerEnded = [this] {
        for (int i = 0; i < 1200 && target->server().liveProgramCount() > 0; ++i) SleepMilliseconds(100);
        return target->server().liveProgramCount() == 0;
    };
    ASSERT_GT(target->spawn("shell", "drivers_peer",
                            {"select-loop", "1", std::to_string(MOX_INPL_V), std::to_string(MOX_SELECT_GAIN_3)}),
              0);
    ASSERT_TRUE(peerEnded());
    ASSERT_GT(target->spawn("shell", "drivers_peer", {"board", "frontend", "35000"}), 0);
    for (int i = 0; i < 1000 && target->server().programOutput().find("peer holds the front end") == std::string::npos;
         ++i)
        SleepMilliseconds(1);
    ASSERT_NE(target->server().programOutput().find("peer holds the front end"), std::string::npos);
    Probe p;
    p.setClient(client.get());
    p.clearValues();
    EXPECT_EQ(p.selectGain(MOX_SELECT_GAIN_0), Probe::Failed);
    EXPECT_EQ(p.selectChannel(MOX_GROUND), Probe::Failed);
    EXPECT_EQ(p.read(0), Probe::Failed);
    EXPECT_EQ(board->muxChannel(), MOX_INPL_V);
    EXPECT_EQ(board->gainCode(), MOX_SELECT_GAIN_3);
    EXPECT_TRUE(peerEnded());
}

}  // namespace
}  // namespace steps1to7test
