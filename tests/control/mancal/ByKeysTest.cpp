// The manual calibration end to end, by keys, with the real step objects on
// the simulated instrument: the options window, the option chosen with the
// arrows and Enter, every step answered as the technician answers it (the
// reference load connected before OK, the reference meter's reading typed
// digit by digit, TEST on the RCD option's RMS steps), against a board whose
// converter is disturbed on the option's channels. Then the constants read
// back from the calibration database file, the readings they give, and the
// test objects that read them afterwards; and options left in the middle,
// which change nothing in the database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/MoxManualCalibrationController.h"
#include "control/mancal/ManCalAcTestVoltage.h"
#include "control/mancal/ManCalBondTest.h"
#include "control/mancal/ManCalContinuityTest.h"
#include "control/mancal/ManCalInsulationTestCurrent.h"
#include "control/mancal/ManCalInsulationTestVoltage.h"
#include "control/mancal/ManCalLiveEarthTestVoltage.h"
#include "control/mancal/ManCalRcdTest.h"
#include "control/mancal/ManCalStepData.h"
#include "control/mancal/ManCalSupplyVoltage.h"
#include "control/mancal/MoxManualCalibration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "drivers/Mux.h"
#include "measurement/BondTest.h"
#include "measurement/Calibration.h"
#include "measurement/CleanUp.h"
#include "measurement/ContinuityTest.h"
#include "measurement/InsulationTest.h"
#include "measurement/Mains.h"
#include "measurement/MoxFlashTest.h"
#include "measurement/MoxSubstituteTest.h"
#include "measurement/OperationTest.h"
#include "measurement/TestHardware.h"
#include "platform/gui/PegCheckBox.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegTextBox.h"
#include "platform/gui/PegTextTable.h"
#include "sim/board/BoardScales.h"
#include "tests/control/ControllerRunChecks.h"
#include "tests/support/CaseName.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/widgets/MoxUiPrompt.h"
#include "ui/windows/MoxUiManCalOptionsWindow.h"
#include "ui/windows/MoxUiManCalWindow.h"

namespace controltest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace bykeystest {
namespace {

using MC = MoxManualCalibrationController;
using namespace sim::scales;

constexpr const char* kCalibrationDb = "/config/mox_calibration.db";
constexpr double kMilli = 1e3, kMicro = 1e6;  // entry units per SI unit

// One step as the technician answers it, at the controller's step index.
struct Step {
    enum Kind { Ok, Value, Scope, Test } kind;
    int index;
    // Ok: the board preset connected before OK (null: the load stays).
    // Value: the reference meter's quantity.
    const char* what = nullptr;
    // Value: entry units per SI unit (1e3 for mA). Scope: the value typed.
    double unit = 1.0;
};
Step ok(int index, const char* preset = nullptr) {
    return {Step::Ok, index, preset};
}
Step value(int index, const char* quantity, double unit = 1.0) {
    return {Step::Value, index, quantity, unit};
}
// A current read off the oscilloscope, in mA.
Step scope(int index, double mA) {
    return {Step::Scope, index, nullptr, mA};
}
Step test(int index) {
    return {Step::Test, index};
}

struct Disturbance {
    int channel;
    double gain, offset;
};

// A reading on the board through constants: `load`, then the option's own
// prepareSteps to switch its hardware on, then `channel` at `gain` read and
// taken as reading x gain constant + offset constant (offset id 0: none),
// against the meter. With `dacId` the DAC level that constant holds is
// written instead and the meter must show `target`. Channel kMains: the
// mains object's own reading.
struct Reading {
    const char* load;
    std::vector<int> prepare;
    int channel, gain, gainId, offsetId;
    const char* meter;
    int dacId = 0;
    double target = 0.0;
};
constexpr int kMains = -1;

// A measuring phase read through the converter's model: the disturbed
// channel shows gain x (current x voltsPerAmp) + offset; through the
// constants that must give the meter's value at the phase's two points and
// half-way.
struct Phase {
    int firstStep, secondStep;
    int channel;
    double voltsPerAmp;
    int gainId, offsetId;
};

struct OptionCase {
    const char* name;
    int option;
    const char* model;  // one that shows the option's entry
    std::vector<Disturbance> disturb;
    std::vector<Step> steps;
    std::vector<Reading> readings;
    std::vector<Phase> phases = {};
    // Constants that follow from typed values alone (the RCD currents).
    std::vector<std::pair<int, double>> exact = {};
};

void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<OptionCase>& optionCases() {
    static const std::vector<OptionCase> cases = {
        {"Option1SupplyVoltage",
         1,
         "Dorvan",
         {{23, 1.04, 0.01}},
         {ok(0, "cal-meter"), value(1, "mains-v")},
         {{"cal-meter", {}, 23, 0, 46, 0, "mains-v"}, {"cal-meter", {}, kMains, 0, 0, 0, "mains-v"}}},
        {"Option2LiveEarthTestVoltage",
         2,
         "Dorvan",
         {{1, 0.95, 0.005}},
         {ok(0, "cal-meter"), value(1, "le-v-ac"), value(2, "le-v-ac")},
         {{"cal-meter", {0}, 1, 0, 15, 16, "le-v-ac"},
          {"cal-meter", {1}, 1, 0, 15, 16, "le-v-ac"},
          {"cal-meter", {0}, 1, 0, 21, 22, "le-v-ac"},
          {"cal-meter", {1}, 1, 0, 21, 22, "le-v-ac"}}},
        {"Option3AcTestVoltage",
         3,
         "Dorvan",
         {{22, 1.06, -0.01}},
         {ok(0, "cal-meter"), value(1, "ln-v-ac")},
         {{"cal-meter", {0}, 22, 0, 31, 0, "ln-v-ac"}}},
        {"Option4InsulationTestVoltage",
         4,
         "Dorvan",
         {{1, 1.05, 0.01}},
         {ok(0, "cal-meter"), value(1, "le-v-dc"), value(2, "le-v-dc")},
         {{"cal-meter", {0}, 1, 1, 23, 24, "le-v-dc"},
          {"cal-meter", {0, 1}, 1, 1, 23, 24, "le-v-dc"},
          {"cal-meter", {0}, 1, 1, 0, 0, "le-v-dc", 13, 275.0},
          {"cal-meter", {0}, 1, 1, 0, 0, "le-v-dc", 14, 550.0}}},
        {"Option5InsulationTestCurrent",
         5,
         "Dorvan",
         {{16, 1.03, 0.003}, {7, 0.97, 0.002}},
         {ok(0, "cal-100kohm"), value(1, "le-a-dc", kMilli), ok(2, "cal-1Mohm"), value(3, "le-a-dc", kMilli),
          ok(4, "cal-40Mohm"), value(5, "le-a-dc", kMicro), ok(6, "cal-90Mohm"), value(7, "le-a-dc", kMicro)},
         {{"cal-100kohm", {0}, 16, 0, 11, 12, "le-a-dc"},
          {"cal-1Mohm", {0}, 16, 0, 11, 12, "le-a-dc"},
          {"cal-1Mohm", {0}, 7, 0, 19, 20, "le-a-dc"},
          {"cal-40Mohm", {0}, 7, 0, 19, 20, "le-a-dc"},
          {"cal-40Mohm", {0}, 7, 3, 25, 26, "le-a-dc"},
          {"cal-90Mohm", {0}, 7, 3, 25, 26, "le-a-dc"}}},
        {"Option6BondTest",
         6,
         "Dorvan",
         {{16, 1.05, 0.02}, {12, 0.96, -0.01}},
         {ok(0, "cal-0.5ohm"), value(1, "probe-ohms"), value(2, "probe-v-ac"), ok(3, "cal-9ohm"),
          value(4, "probe-ohms"), value(5, "probe-v-ac")},
         {{"cal-0.5ohm", {1}, 16, 1, 47, 48, "probe-v-ac"},
          {"cal-0.5ohm", {1}, 12, 0, 1, 2, "probe-a-ac"},
          {"cal-9ohm", {1}, 16, 1, 47, 48, "probe-v-ac"},
          {"cal-9ohm", {1}, 12, 0, 1, 2, "probe-a-ac"}}},
        {"Option7ContinuityTest",
         7,
         "Dorvan",
         {{24, 1.02, 0.003}, {25, 0.97, 0.01}},
         {ok(0, "cal-0.1ohm"), value(1, "probe-ohms"), value(2, "probe-v-dc", kMilli), value(3, "probe-v-dc", kMilli),
          ok(4, "cal-19ohm"), value(5, "probe-ohms"), value(6, "probe-v-dc"), value(7, "probe-v-dc")},
         {{"cal-0.1ohm", {1}, 24, 0, 7, 8, "probe-v-dc"},
          {"cal-0.1ohm", {1}, 25, 0, 3, 4, "probe-a-dc"},
          {"cal-0.1ohm", {1, 2}, 24, 0, 9, 10, "probe-v-dc"},
          {"cal-0.1ohm", {1, 2}, 25, 0, 5, 6, "probe-a-dc"},
          {"cal-19ohm", {1}, 24, 0, 7, 8, "probe-v-dc"},
          {"cal-19ohm", {1}, 25, 0, 3, 4, "probe-a-dc"}}},
        {"Option8DifferentialLeakage",
         8,
         "Dorvan",
         {{MOX_LEAK_RCD_I, 1.08, 0.012}},
         {ok(0, "cal-15kohm"), value(1, "le-a-ac", kMilli), ok(2, "cal-240kohm"), value(3, "le-a-ac", kMilli),
          ok(4, "cal-1.2Mohm"), value(5, "le-a-ac", kMilli)},
         {},
         {{1, 3, MOX_LEAK_RCD_I, kLeakageHighRangeVPerA * kGain[2], 36, 37},
          {3, 5, MOX_LEAK_RCD_I, kLeakageLowRangeVPerA * kGain[0], 38, 39}}},
        {"Option9SubstituteLeakage",
         9,
         "Dorvan",
         {{MOX_HI_SUBS_I, 0.93, 0.004}},
         {ok(0, "cal-10kohm"), value(1, "le-a-ac", kMilli), ok(2, "cal-15kohm"), value(3, "le-a-ac", kMilli),
          ok(4, "cal-1.2Mohm"), value(5, "le-a-ac", kMicro)},
         {},
         {{1, 3, MOX_HI_SUBS_I, kSubstituteVPerA * kGain[0], 42, 43},
          {3, 5, MOX_HI_SUBS_I, kSubstituteVPerA * kGain[1], 44, 45}}},
        {"Option10TouchCurrent",
         10,
         "Dorvan",
         {{MOX_HI_TOUCH_I, 1.1, 0.01}, {MOX_LO_TOUCH_I, 0.95, -0.008}},
         {ok(0, "cal-22kohm"), value(1, "le-a-ac", kMilli), ok(2, "cal-240kohm"), value(3, "le-a-ac", kMilli),
          ok(4, "cal-1.2Mohm"), value(5, "le-a-ac", kMilli)},
         {},
         {{1, 3, MOX_HI_TOUCH_I, kHiTouchVPerA * kGain[0], 27, 28},
          {3, 5, MOX_LO_TOUCH_I, kLoTouchVPerA * kGain[0], 29, 30}}},
        {"Option11LoadCurrent",
         11,
         "Dorvan",
         {{MOX_BOND_LOAD_I, 1.06, 0.02}},
         {ok(0, "cal-700w"), value(1, "ln-a-ac"), ok(2, "cal-55w"), value(3, "ln-a-ac")},
         {},
         {{1, 3, MOX_BOND_LOAD_I, kLoadCurrentVPerA * kGain[0], 40, 41}}},
        {"Option12LoadCurrentBothRanges",
         12,
         "Halvet",
         {{MOX_BOND_LOAD_I, 1.07, 0.006}},
         {ok(0, "cal-3000w"), value(1, "ln-a-ac"), ok(2, "cal-700w"), value(3, "ln-a-ac"), ok(4, "cal-55w"),
          value(5, "ln-a-ac")},
         {},
         {{1, 3, MOX_BOND_LOAD_I, kBondCurrentVPerA * kGain[0], 1, 2},
          {3, 5, MOX_BOND_LOAD_I, kLoadCurrentVPerA * kGain[0], 40, 41}}},
        // The rated current's RMS value not to hand: TEST, then its peak.
        {"Option13Rcd",
         13,
         "Dorvan",
         {{MOX_POL_CHK, 1.04, 0.015}},
         {ok(0, "cal-iec-lead"), scope(1, 15.5), ok(3), test(4), scope(5, 49.5), ok(6), scope(7, 165.0), ok(9),
          value(10, "le-v-ac")},
         // The output's voltage as the option reads it after the largest current.
         {{"cal-iec-lead", {9}, MOX_POL_CHK, 2, 17, 18, "le-v-ac"}},
         {},
         {{Calibration::RCD_15MA, 130 * 14.25 / 15.5},
          {Calibration::RCD_30MA, 100 * 31.5 * std::sqrt(2.0) / 49.5},
          {Calibration::RCD_150MA, 250 * 157.5 / 165.0},
          {Calibration::RCD_OFFSET, 5.0}}},
        {"Option14Flash",
         14,
         "Dorvan",
         {{MOX_FLASH_I, 1.09, 0.015}},
         {ok(0, "cal-200kohm"), value(1, "le-a-ac", kMilli), ok(2, "cal-200Mohm"), value(3, "le-a-ac", kMicro)},
         {},
         {{1, 3, MOX_FLASH_I, kFlashCurrentVPerA * kGain[0], 32, 33},
          {1, 3, MOX_FLASH_I, kFlashCurrentVPerA * kGain[0], 34, 35}}},
    };
    return cases;
}

const OptionCase& optionCase(int option) {
    for (const OptionCase& c : optionCases())
        if (c.option == option) return c;
    ADD_FAILURE() << "no case for option " << option;
    return optionCases().front();
}

// The options window's entry of an option.
int entryOf(int option) {
    if (option <= 10) return option - 1;
    if (option <= 12) return 10;
    return option - 2;
}

// A fresh step object of the options read on the board, for readings outside the controller.
std::unique_ptr<MoxManualCalibration> stepObjectOf(int option) {
    switch (option) {
        case 1:
            return std::make_unique<ManCalSupplyVoltage>();
        case 2:
            return std::make_unique<ManCalLiveEarthTestVoltage>();
        case 3:
            return std::make_unique<ManCalAcTestVoltage>();
        case 4:
            return std::make_unique<ManCalInsulationTestVoltage>();
        case 5:
            return std::make_unique<ManCalInsulationTestCurrent>();
        case 6:
            return std::make_unique<ManCalBondTest>();
        case 7:
            return std::make_unique<ManCalContinuityTest>();
        case 13:
            return std::make_unique<ManCalRcdTest>();
        default:
            return nullptr;
    }
}

// The constants an option writes, by id.
using Constants = std::map<int, double>;

// The client a test object runs for: answers its waits as a controller
// does and keeps its final event.
class MeasureClient : public OMReactive {
public:
    explicit MeasureClient(OMReactive* test) : OMReactive(nullptr), test_(test) { startBehavior(); }
    int rootState_processEvent() override {
        OMEvent* e = getCurrentEvent();
        if (e->getId() < 0) return eventNotConsumed;
        if (e->isTypeOf(EvTestWait::Id)) {
            test_->send(new diffMeasure());
        } else if (e->isTypeOf(EvTestFinished::Id)) {
            std::lock_guard<std::mutex> g(lock_);
            value_ = static_cast<EvTestFinished*>(e)->result;
            done_ = true;
        } else if (e->isTypeOf(EvTestAborted::Id)) {
            std::lock_guard<std::mutex> g(lock_);
            error_ = static_cast<EvTestAborted*>(e)->error;
            done_ = true;
        }
        return eventConsumed;
    }
    bool done() {
        std::lock_guard<std::mutex> g(lock_);
        return done_;
    }
    double value() {
        std::lock_guard<std::mutex> g(lock_);
        return value_;
    }
    int error() {
        std::lock_guard<std::mutex> g(lock_);
        return error_;
    }

private:
    OMReactive* test_;
    std::mutex lock_;
    bool done_ = false;
    double value_ = 0.0;
    int error_ = 0;
};

class ManCalByKeys : public ControllerRunTest {
protected:
    void SetUp() override {
        ControllerRunTest::SetUp();
        if (HasFatalFailure()) return;
        ctl()->setItsMoxUiScreen(screen);
        MoxControllerRegistry::set(MoxControllerId::ManualCalibration, ctl());
    }

    static MC* ctl() { return MC::getInstance(); }

    // ---- the board ----

    void connect(const char* preset) { ASSERT_EQ(board->loadPreset(preset), 0) << preset; }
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

    // ---- the calibration store and its file ----

    static double memory(int id) {
        double v = 0.0;
        EXPECT_EQ(Calibration::getInstance().get(&id, &v), 0) << id;
        return v;
    }
    double database(int id) {
        const std::string name = Calibration::nameOf(id);
        // Every digit: the tool shows a real to 15 only.
        const std::string out =
            sqlite(kCalibrationDb, "SELECT printf('%!.17g', Value) FROM Calibration WHERE Name = '" + name + "';");
        EXPECT_FALSE(out.empty()) << name;
        return std::strtod(out.c_str(), nullptr);
    }
    // The whole table, every row as the file has it.
    std::string table() {
        return sqlite(kCalibrationDb, "SELECT rowid, Name, printf('%!.17g', Value) FROM Calibration ORDER BY rowid;");
    }
    static std::vector<int> idsOf(int option) {
        int32_t ids[64] = {};
        const int n = ManCalStepData::constantsOf(option, ids, 64);
        return std::vector<int>(ids, ids + n);
    }
    Constants fromDatabase(int option) {
        Constants out;
        for (int id : idsOf(option)) out[id] = database(id);
        return out;
    }

    // ---- the windows, by keys ----

    MoxUiManCalOptionsWindow* optionsWindow() { return dynamic_cast<MoxUiManCalOptionsWindow*>(screen->getWindow(0)); }
    MoxUiManCalWindow* calibrationWindow() { return dynamic_cast<MoxUiManCalWindow*>(screen->getWindow(0)); }
    void key(int code) {
        pressKey(code);
        runFor(20);
    }
    // As the family's main menu does on EvMoxUiManCalOptions.
    void showOptions() {
        screen->showManCalOptionsWindow(tesskaMainMenu);
        runFor(20);
        ASSERT_NE(optionsWindow(), nullptr);
    }
    bool checked(int option) {
        PegLockGuard lock;
        MoxUiManCalOptionsWindow* w = optionsWindow();
        PegCheckBox* mark = w != nullptr ? w->getMark(entryOf(option)) : nullptr;
        return mark != nullptr && mark->IsChecked();
    }
    // Up and down the column, across with Right, Enter.
    void choose(int option) {
        MoxUiManCalOptionsWindow* w = optionsWindow();
        ASSERT_NE(w, nullptr);
        const int entry = entryOf(option);
        ASSERT_EQ(MoxUiManCalOptionsWindow::optionOf(entry), option) << "the model starts another option there";
        int column = 0, row = -1;
        for (int c = 1; c <= 2 && row < 0; ++c)
            for (int r = 0; r < w->rowsIn(c); ++r)
                if (w->entryAt(c, r) == entry) column = c, row = r;
        ASSERT_GE(row, 0) << "entry " << entry << " is hidden on this model";
        if (column == 2) key(MoxUiKeys::Right);
        for (int r = 0; r < row; ++r) key(MoxUiKeys::Down);
        {
            PegLockGuard lock;
            ASSERT_TRUE(w->getLabel(entry)->HasFocus()) << entry;
        }
        key(MoxUiKeys::Enter);
        ASSERT_TRUE(runUntil([] { return waiting(0); }, 2000)) << "the option's first step";
        ASSERT_EQ(ctl()->getSelectedOption(), option);
    }
    static bool waiting(int step) {
        return ctl()->getState() == MC::Calibrating && ctl()->getSubState() == MC::WaitForInput &&
               ctl()->getStepIndex() == step;
    }
    // The six digits of "ddd.ddd", each raised from 0 with Up, Right to the next; Enter.
    void type(double v) {
        char text[16];
        std::snprintf(text, sizeof text, "%07.3f", v);
        ASSERT_EQ(std::string(text).size(), 7u) << text;
        for (const char* c = text; *c != 0; ++c) {
            if (*c == '.') continue;
            for (int i = 0; i < *c - '0'; ++i) pressKey(MoxUiKeys::Up);
            pressKey(MoxUiKeys::Right);
        }
        pressKey(MoxUiKeys::Enter);
    }
    std::string upperText() {
        PegLockGuard lock;
        MoxUiManCalWindow* w = calibrationWindow();
        return w != nullptr ? utf8(w->getTextBox(0)->GetText()) : std::string();
    }
    bool entryShown() {
        PegLockGuard lock;
        MoxUiManCalWindow* w = calibrationWindow();
        return w != nullptr && w->isEntryShown();
    }

    // Answers the option's steps from the first to `untilIndex` (exclusive;
    // -1: all of them), as the technician does. The meter's value at each
    // entry (SI) is kept by step index.
    void answer(const OptionCase& c, int untilIndex = -1) {
        for (const Step& s : c.steps) {
            if (s.index == untilIndex) return;
            SCOPED_TRACE("step " + std::to_string(s.index));
            ASSERT_TRUE(waiting(s.index))
                << "state " << ctl()->getState() << "/" << ctl()->getSubState() << " at " << ctl()->getStepIndex();
            const ManCalStepRecord* record = ManCalStepData::step(c.option, s.index);
            ASSERT_NE(record, nullptr);
            // The controller waits for input as it shows the step: the window follows.
            const std::string prompt = utf8(lookupUiText(record->promptTextId));
            ASSERT_TRUE(runUntil([&] { return upperText() == prompt; }, 500)) << upperText();
            EXPECT_EQ(entryShown(), record->entry.needsReference == 1) << "the window's entry line";
            switch (s.kind) {
                case Step::Ok:
                    ASSERT_EQ(record->entry.needsReference, 0);
                    if (s.what != nullptr) connect(s.what);
                    pressKey(MoxUiKeys::Enter);
                    break;
                case Step::Value:
                case Step::Scope: {
                    ASSERT_EQ(record->entry.needsReference, 1);
                    double typed = s.unit;
                    if (s.kind == Step::Value) {
                        const double si = meter(s.what);
                        atMeter[s.index] = si;
                        typed = std::round(si * s.unit * 1000.0) / 1000.0;
                    }
                    ASSERT_TRUE(record->entry.accepts(typed, true)) << typed << " is outside the step's range";
                    type(typed);
                    break;
                }
                case Step::Test:
                    ASSERT_EQ(record->testSkipsNext, 1);
                    pressKey(MoxUiKeys::TestPressed);
                    pressKey(MoxUiKeys::TestReleased);
                    break;
            }
            const int at = s.index;
            ASSERT_TRUE(runUntil(
                [at] {
                    return ctl()->getState() != MC::Calibrating ||
                           (ctl()->getSubState() == MC::WaitForInput && ctl()->getStepIndex() != at);
                },
                120000))
                << "the step did not end";
        }
    }

    // The whole option from the options window back to it.
    void calibrate(const OptionCase& c) {
        useModel(c.model);
        tesskaMainMenu->take();
        ASSERT_NO_FATAL_FAILURE(showOptions());
        ASSERT_FALSE(checked(c.option));
        ASSERT_NO_FATAL_FAILURE(choose(c.option));
        ASSERT_NO_FATAL_FAILURE(answer(c));
        ASSERT_TRUE(runUntil([] { return ctl()->getState() == MC::Idle; }, 5000)) << ctl()->getState();
        EXPECT_EQ(ctl()->isOptionCalibrated(c.option), 1);
        const std::vector<int> toMenu = tesskaMainMenu->take();
        EXPECT_EQ(std::count(toMenu.begin(), toMenu.end(), EvMoxUiManCalOptions::Id), 1) << "back to the options";
        ASSERT_NO_FATAL_FAILURE(showOptions());
        EXPECT_TRUE(checked(c.option)) << "the option's check mark";
        EXPECT_EQ(ctl()->getSafeStateResult(), 0);
        EXPECT_TRUE(CleanUp::safeStateConfirmed());
        expectBoardSafe();
    }

    // ---- what the constants give ----

    struct Found {
        std::string what;
        double value, expected;
    };

    // A reading of an option's channel on the board, through `k`.
    void read(int option, const Reading& r, const Constants& k, Found* out) {
        std::unique_ptr<MoxManualCalibration> obj = stepObjectOf(option);
        ASSERT_NE(obj, nullptr);
        uitest::Recorder sink;
        obj->setClient(&sink);
        obj->clearValues();
        connect(r.load);
        for (int step : r.prepare) ASSERT_EQ(obj->prepareStep(step), 0) << "prepareStep " << step;
        out->what = std::string(r.load) + " id " + std::to_string(r.dacId != 0 ? r.dacId : r.gainId) + " ch " +
                    std::to_string(r.channel);
        if (r.dacId != 0) {
            ASSERT_EQ(TestHardware::dacWrite(256, 1536, static_cast<int>(k.at(r.dacId))), 0);
            out->value = meter(r.meter);
            out->expected = r.target;
        } else if (r.channel == kMains) {
            // The program's mains object reads the store's constants: they must be the file's.
            for (const auto& [id, v] : k) ASSERT_DOUBLE_EQ(memory(id), v);
            ASSERT_EQ(Mains::getInstance()->getInputRMSVoltage(&out->value), 0);
            out->expected = meter(r.meter);
        } else {
            double raw = 0.0;
            ASSERT_EQ(TestHardware::readChannel(r.channel, r.gain, 30, &raw), 0);
            out->value = raw * k.at(r.gainId) + (r.offsetId != 0 ? k.at(r.offsetId) : 0.0);
            out->expected = meter(r.meter);
        }
        obj->cleanUp();
        ASSERT_EQ(CleanUp::getInstance()->makeSafe(), 0);
        obj->setClient(nullptr);
        sink.take();
    }

    // Everything the option's constants `k` give, against the references.
    std::vector<Found> found(const OptionCase& c, const Constants& k) {
        std::vector<Found> out;
        for (const Reading& r : c.readings) {
            Found f;
            read(c.option, r, k, &f);
            if (testing::Test::HasFatalFailure()) return out;
            out.push_back(f);
        }
        for (const Phase& p : c.phases) {
            Disturbance d{p.channel, 1.0, 0.0};
            for (const Disturbance& x : c.disturb)
                if (x.channel == p.channel) d = x;
            const double a = atMeter.at(p.firstStep), b = atMeter.at(p.secondStep);
            for (double si : {a, b, (a + b) / 2}) {
                const double reading = d.gain * si * p.voltsPerAmp + d.offset;
                out.push_back({"id " + std::to_string(p.gainId) + " at " + std::to_string(si),
                               reading * k.at(p.gainId) + k.at(p.offsetId), si});
            }
        }
        return out;
    }

    static bool within(const Found& f, double share) {
        return std::fabs(f.value - f.expected) <= share * std::fabs(f.expected);
    }

    std::map<int, double> atMeter;  // the meter at each entry step, SI
};

// ------------------------------------------------------------------ each option by keys

class ManCalOptionByKeys : public ManCalByKeys, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(ManCalOptionByKeys, CalibratesTheDisturbedChannelsAndWritesTheDatabase) {
    const OptionCase& c = GetParam();
    const std::vector<int> ids = idsOf(c.option);
    ASSERT_FALSE(ids.empty());
    const Constants factory = fromDatabase(c.option);
    for (int id : ids) ASSERT_DOUBLE_EQ(memory(id), factory.at(id)) << Calibration::nameOf(id);
    disturb(c);

    // With the factory constants the disturbed channels read visibly wrong.
    if (!c.readings.empty()) {
        Found before;
        read(c.option, c.readings.front(), factory, &before);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_FALSE(within(before, 0.01)) << before.what << ": " << before.value << " for " << before.expected;
    }

    calibrate(c);
    if (HasFatalFailure()) return;

    // The file holds what the store holds, and it is new.
    const Constants written = fromDatabase(c.option);
    bool changed = false;
    for (int id : ids) {
        EXPECT_DOUBLE_EQ(written.at(id), memory(id)) << Calibration::nameOf(id);
        EXPECT_TRUE(std::isfinite(written.at(id))) << Calibration::nameOf(id);
        changed = changed || written.at(id) != factory.at(id);
    }
    EXPECT_TRUE(changed) << "the file still holds the factory constants";
    for (const auto& [id, v] : c.exact) EXPECT_NEAR(written.at(id), v, 1e-9) << Calibration::nameOf(id);

    if (c.readings.empty()) {
        // The model's readings through the factory constants are off.
        bool off = false;
        for (const Found& f : found(c, factory)) off = off || !within(f, 0.01);
        EXPECT_TRUE(off) << "the disturbance does not show through the factory constants";
    }
    for (const Found& f : found(c, written)) {
        EXPECT_TRUE(within(f, 0.01)) << f.what << ": " << f.value << " for " << f.expected;
    }
    expectBoardSafe();
}

INSTANTIATE_TEST_SUITE_P(Options, ManCalOptionByKeys, ::testing::ValuesIn(optionCases()),
                         [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

// ------------------------------------------------------------------ options left in the middle

struct LeftCase {
    const char* name;
    int option;
    int atStep;  // the step waiting when it happens: a first phase has been computed before it
    enum Way { Esc, MainsLoss } way;
};

void PrintTo(const LeftCase& c, std::ostream* os) {
    *os << c.name;
}

class ManCalLeftByKeys : public ManCalByKeys, public ::testing::WithParamInterface<LeftCase> {};

// The phase finished before the option is left keeps its constants, in the
// file and in memory; nothing else of the table changes.
TEST_P(ManCalLeftByKeys, KeepsTheFinishedPhaseChangesNothingElseAndEndsSafe) {
    const LeftCase& l = GetParam();
    const OptionCase& c = optionCase(l.option);
    if (l.way == LeftCase::MainsLoss) watchMains();
    if (HasFatalFailure()) return;
    // The constants of the steps before the one waiting: the first phase's.
    std::vector<int> finished;
    for (int s = 0; s < l.atStep; ++s) {
        const ManCalStepRecord* r = ManCalStepData::step(c.option, s);
        for (int i = 0; i < r->constantCount(); ++i) finished.push_back(r->constantIds[i]);
    }
    ASSERT_FALSE(finished.empty()) << "no phase before step " << l.atStep;
    std::string others = "SELECT rowid, Name, printf('%!.17g', Value) FROM Calibration WHERE Name NOT IN (";
    for (size_t i = 0; i < finished.size(); ++i)
        others += std::string(i == 0 ? "'" : ", '") + Calibration::nameOf(finished[i]) + "'";
    others += ") ORDER BY rowid;";
    const std::string before = sqlite(kCalibrationDb, others);
    ASSERT_NE(before.find("RCD_150MA"), std::string::npos) << before;
    const Constants factory = fromDatabase(c.option);
    disturb(c);
    useModel(c.model);
    tesskaMainMenu->take();
    ASSERT_NO_FATAL_FAILURE(showOptions());
    ASSERT_NO_FATAL_FAILURE(choose(c.option));
    ASSERT_NO_FATAL_FAILURE(answer(c, l.atStep));
    ASSERT_TRUE(waiting(l.atStep));
    // The first phase's constants are new, in memory and in the file.
    Constants phase;
    for (int id : finished) {
        phase[id] = memory(id);
        EXPECT_DOUBLE_EQ(database(id), phase[id]) << Calibration::nameOf(id) << " written as the phase completed";
    }
    bool changed = false;
    for (int id : finished) changed = changed || phase[id] != factory.at(id);
    EXPECT_TRUE(changed) << "the first phase wrote the factory constants again";
    EXPECT_EQ(sqlite(kCalibrationDb, others), before);
    if (ManCalStepData::step(c.option, l.atStep)->entry.needsReference) {
        ASSERT_NE(board->state().relays(), 0u) << "the option's hardware is on";
    }

    if (l.way == LeftCase::Esc) {
        key(MoxUiKeys::Esc);
    } else {
        setMains(false);
        ASSERT_TRUE(runUntil([] { return ctl()->getState() == MC::AbortShown; }, 2000));
        EXPECT_TRUE(onScreen("ERROR: CALIBRATION ABORTED"));
    }
    ASSERT_TRUE(runUntil([] { return ctl()->getState() == MC::Idle; }, 5000)) << ctl()->getState();
    const std::vector<int> toMenu = tesskaMainMenu->take();
    EXPECT_EQ(std::count(toMenu.begin(), toMenu.end(), EvMoxUiManCalOptions::Id), 1) << "back to the options";
    if (l.way == LeftCase::MainsLoss) restoreMains();

    EXPECT_EQ(sqlite(kCalibrationDb, others), before) << "a constant of an unfinished phase changed";
    for (const auto& [id, v] : phase) {
        EXPECT_EQ(memory(id), v) << Calibration::nameOf(id) << " in memory";
        EXPECT_EQ(database(id), v) << Calibration::nameOf(id) << " in the file";
    }
    for (const auto& [id, v] : factory) {
        if (phase.count(id) != 0) continue;
        EXPECT_EQ(memory(id), v) << Calibration::nameOf(id) << " in memory";
    }
    EXPECT_EQ(ctl()->isOptionCalibrated(c.option), 0);
    ASSERT_NO_FATAL_FAILURE(showOptions());
    EXPECT_FALSE(checked(c.option)) << "the option's check mark";
    EXPECT_EQ(ctl()->getSafeStateResult(), 0);
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
    expectBoardSafe();
}

INSTANTIATE_TEST_SUITE_P(Ways, ManCalLeftByKeys,
                         ::testing::Values(LeftCase{"EscAtTheInstructionAfterTheFirstPhase", 5, 4, LeftCase::Esc},
                                           LeftCase{"EscAtTheLastEntryOfTheTenAmpLoadOption", 12, 5, LeftCase::Esc},
                                           LeftCase{"MainsLossAtTheInstructionAfterTheFirstPhase", 9, 4,
                                                    LeftCase::MainsLoss},
                                           LeftCase{"MainsLossAtTheLastEntry", 10, 5, LeftCase::MainsLoss}),
                         testsupport::CaseName());

// ------------------------------------------------------------------ the tests that read the constants

// A test object, or the mains object, measuring an appliance on the board.
enum class Object { Mains, Continuity, Bond, Insulation, Operation, Substitute, Flash };

struct MeasureCase {
    const char* name;
    int option;
    Object object;
    int mode;                     // bond: test current; insulation: test voltage; operation: 1 load, 2 leakage, 3 touch
    const char* appliance;        // scenario text on an empty board
    double truth;                 // the appliance's value (leakage and touch referred to 110 % of 230 V)
    const char* meter = nullptr;  // or the meter's reading, where the board has one
};

void PrintTo(const MeasureCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr const char* kEarth1Ohm =
    "connected = yes\nclass = 1\ninsulation_resistance = 200e6\nln_resistance = 23\nearth_resistance = 1\n";
constexpr const char* kEarthHalfOhm =
    "connected = yes\nclass = 1\ninsulation_resistance = 200e6\nln_resistance = 23\nearth_resistance = 0.5\n";
constexpr const char* kInsulation2M =
    "connected = yes\nclass = 1\nearth_resistance = 0.1\nln_resistance = 23\ninsulation_resistance = 2e6\n";
constexpr const char* kInsulationHalfM =
    "connected = yes\nclass = 1\nearth_resistance = 0.1\nln_resistance = 23\ninsulation_resistance = 0.5e6\n";
constexpr const char* kInsulation5M =
    "connected = yes\nclass = 1\nearth_resistance = 0.1\nln_resistance = 23\ninsulation_resistance = 5e6\n";
constexpr const char* kInsulation80M =
    "connected = yes\nclass = 1\nearth_resistance = 0.1\nln_resistance = 23\ninsulation_resistance = 80e6\n";
constexpr const char* kKettle =
    "connected = yes\nclass = 1\nearth_resistance = 0.1\ninsulation_resistance = 200e6\nln_resistance = 23\n"
    "load_va = 2300\nleakage_ma = 0.25\nflash_ma = 0.5\n";
constexpr const char* kKettleLeaking20mA =
    "connected = yes\nclass = 1\nearth_resistance = 0.1\ninsulation_resistance = 200e6\nln_resistance = 23\n"
    "load_va = 2300\nleakage_ma = 20\n";
constexpr const char* kHeaterLeaking0_5mA =
    "connected = yes\nclass = 1\nearth_resistance = 0.1\ninsulation_resistance = 200e6\nln_resistance = 23\n"
    "load_va = 2000\nleakage_ma = 0.5\n";
constexpr const char* kHeaterLeaking8mA =
    "connected = yes\nclass = 1\nearth_resistance = 0.1\ninsulation_resistance = 200e6\nln_resistance = 23\n"
    "load_va = 2000\nleakage_ma = 8\n";
constexpr const char* kDrill =
    "connected = yes\nclass = 2\ninsulation_resistance = 50e6\nln_resistance = 88\nload_va = 300\n"
    "power_factor = 0.8\ntouch_ma = 0.05\n";
constexpr const char* kDrillTouching3mA =
    "connected = yes\nclass = 2\ninsulation_resistance = 50e6\nln_resistance = 88\nload_va = 300\n"
    "power_factor = 0.8\ntouch_ma = 3\n";

const std::vector<MeasureCase>& measureCases() {
    static const std::vector<MeasureCase> cases = {
        {"SupplyVoltageByTheMainsObject", 1, Object::Mains, 0, "", 0.0, "mains-v"},
        // The source voltage the leakage is referred to.
        {"LiveEarthVoltageBySubstituteLeakage", 2, Object::Substitute, 0, kKettle, 0.25e-3},
        // The socket voltage the load is referred to.
        {"AcTestVoltageByTheLoadTest", 3, Object::Operation, 1, kDrill, 300.0},
        {"InsulationVoltageAt500V", 4, Object::Insulation, 2, kInsulation2M, 2e6},
        {"InsulationCurrentHighRange", 5, Object::Insulation, 2, kInsulationHalfM, 0.5e6},
        {"InsulationCurrentMiddleRange", 5, Object::Insulation, 2, kInsulation5M, 5e6},
        {"InsulationCurrentLowRange", 5, Object::Insulation, 2, kInsulation80M, 80e6},
        {"BondAt10A", 6, Object::Bond, 1, kEarthHalfOhm, 0.0, "probe-ohms"},
        {"Continuity", 7, Object::Continuity, 0, kEarth1Ohm, 0.0, "probe-ohms"},
        {"DifferentialLeakageSensitiveRange", 8, Object::Operation, 2, kHeaterLeaking0_5mA, 1.1 * 0.5e-3},
        {"DifferentialLeakageUpperRange", 8, Object::Operation, 2, kHeaterLeaking8mA, 1.1 * 8e-3},
        {"SubstituteLeakageTimesTwoGain", 9, Object::Substitute, 0, kKettle, 0.25e-3},
        {"SubstituteLeakageTimesOneGain", 9, Object::Substitute, 0, kKettleLeaking20mA, 20e-3},
        {"TouchCurrentLowChannel", 10, Object::Operation, 3, kDrill, 1.1 * 0.05e-3},
        {"TouchCurrentHighChannel", 10, Object::Operation, 3, kDrillTouching3mA, 1.1 * 3e-3},
        {"LoadNormalRange", 11, Object::Operation, 1, kDrill, 300.0},
        {"LoadTenAmpRange", 12, Object::Operation, 1, kKettle, 2300.0},
        {"FlashClassI", 14, Object::Flash, 0, kKettle, 0.5e-3},
    };
    return cases;
}

class ManCalThenMeasure : public ManCalByKeys, public ::testing::WithParamInterface<MeasureCase> {
protected:
    void appliance(const MeasureCase& m) {
        connect("none");
        std::string error;
        ASSERT_EQ(board->applyScenarioText(m.appliance, &error), 0) << error;
    }
    double truth(const MeasureCase& m) { return m.meter != nullptr ? meter(m.meter) : m.truth; }

    // Runs the object as its controller does, to its final event: the result, or NaN.
    double measure(const MeasureCase& m) {
        if (m.object == Object::Mains) {
            double v = 0.0;
            EXPECT_EQ(Mains::getInstance()->getInputRMSVoltage(&v), 0);
            return v;
        }
        OMReactive* test = nullptr;
        switch (m.object) {
            case Object::Continuity:
                test = ContinuityTest::getInstance();
                break;
            case Object::Bond:
                test = BondTest::getInstance();
                break;
            case Object::Insulation:
                test = InsulationTest::getInstance();
                break;
            case Object::Operation:
                test = OperationTest::getInstance();
                break;
            case Object::Substitute:
                test = MoxSubstituteTest::getInstance();
                break;
            case Object::Flash:
                test = MoxFlashTest::getInstance();
                break;
            case Object::Mains:
                break;
        }
        // Kept until the fixture goes: the framework may still be finishing
        // the client's last event when done() turns true.
        clients.push_back(std::make_unique<MeasureClient>(test));
        MeasureClient& client = *clients.back();
        switch (m.object) {
            case Object::Continuity:
                test->send(new EvTestContinuityStart(&client, 2, false));
                break;
            case Object::Bond:
                test->send(new EvTestBondStart(&client, 2, m.mode, false));
                break;
            case Object::Insulation:
                test->send(new EvTestInsulationStart(&client, 1, m.mode, 1, 3, false));
                break;
            case Object::Operation:
                test->send(new EvTestOperationStart(&client, m.mode, 1, 1, 2, false));
                break;
            case Object::Substitute:
                test->send(new EvTestSubstituteStart(&client, 1, 1, 3, false));
                break;
            case Object::Flash:
                test->send(new EvTestFlashStart(&client, 1, 1, 3, false));
                break;
            case Object::Mains:
                break;
        }
        EXPECT_TRUE(runUntil([&] { return client.done(); }, 120000)) << "no final event";
        EXPECT_TRUE(runUntil([test] { return test->getActiveState() == 1; }, 5000)) << "not back in idle";
        EXPECT_EQ(client.error(), 0);
        return client.done() && client.error() == 0 ? client.value() : std::nan("");
    }

    std::vector<std::unique_ptr<MeasureClient>> clients;
};

// The test that reads an option's constants measures the disturbed board
// wrong before the option and right after it, in the same program run.
TEST_P(ManCalThenMeasure, TheNextMeasurementReadsTheNewConstants) {
    const MeasureCase& m = GetParam();
    const OptionCase& c = optionCase(m.option);
    disturb(c);
    ASSERT_NO_FATAL_FAILURE(appliance(m));
    const Found before{"before", measure(m), truth(m)};
    EXPECT_FALSE(within(before, 0.01)) << "the disturbance does not show: " << before.value << " for "
                                       << before.expected;
    expectBoardSafe();

    calibrate(c);
    if (HasFatalFailure()) return;

    ASSERT_NO_FATAL_FAILURE(appliance(m));
    const Found after{"after", measure(m), truth(m)};
    EXPECT_TRUE(within(after, 0.01)) << after.value << " for " << after.expected;
    expectBoardSafe();
}

INSTANTIATE_TEST_SUITE_P(Tests, ManCalThenMeasure, ::testing::ValuesIn(measureCases()),
                         [](const ::testing::TestParamInfo<MeasureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace bykeystest
}  // namespace controltest
