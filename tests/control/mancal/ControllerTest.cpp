// The manual-calibration controller with a scripted step object, on the
// simulated instrument: its option table, the steps in the calibration
// window, each phase's constants written to the database as the phase
// completes, and every way out of an option keeping the phases it finished
// (and nothing of the others) and leaving the instrument safe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "control/MoxManualCalibrationController.h"
#include "control/mancal/ManCalStepData.h"
#include "control/mancal/MoxManualCalibration.h"
#include "drivers/Relay.h"
#include "measurement/Calibration.h"
#include "measurement/CleanUp.h"
#include "platform/gui/PegTextBox.h"
#include "tests/control/ControllerRunChecks.h"
#include "tests/support/CaseName.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/widgets/MoxUiPrompt.h"
#include "ui/windows/MoxUiManCalWindow.h"

namespace {

// ------------------------------------------------------------------ option table

struct OptionConstants {
    int option;
    std::vector<int32_t> ids;
};

class StepDataConstants : public ::testing::TestWithParam<OptionConstants> {};

// Each option writes exactly these constants, in result order; its last step ends it.
TEST_P(StepDataConstants, OptionWritesItsConstantsInOrder) {
    const OptionConstants& c = GetParam();
    int32_t ids[64] = {};
    const int n = ManCalStepData::constantsOf(c.option, ids, 64);
    EXPECT_EQ(std::vector<int32_t>(ids, ids + n), c.ids);
    const int steps = ManCalStepData::stepCount(c.option);
    ASSERT_GT(steps, 1);
    EXPECT_EQ(ManCalStepData::step(c.option, steps - 1)->lastStep, 1);
    for (int s = 0; s < steps - 1; ++s) EXPECT_EQ(ManCalStepData::step(c.option, s)->lastStep, 0) << s;
    // Every option starts with an instruction and its first step has no entry.
    EXPECT_EQ(ManCalStepData::step(c.option, 0)->entry.needsReference, 0);
    // Every step that produces constants takes a value.
    for (int s = 0; s < steps; ++s) {
        const ManCalStepRecord* r = ManCalStepData::step(c.option, s);
        if (r->constantCount() > 0) {
            EXPECT_EQ(r->entry.needsReference, 1) << s;
        }
        if (r->entry.needsReference) {
            EXPECT_EQ(r->keyPromptTextId, 745) << s;
            EXPECT_LE(r->entry.minimum[0], r->entry.maximum[0]) << s;
            EXPECT_LE(r->entry.minimum[1], r->entry.maximum[1]) << s;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, StepDataConstants,
    ::testing::Values(OptionConstants{1, {46}}, OptionConstants{2, {15, 21, 16, 22}}, OptionConstants{3, {31}},
                      OptionConstants{4, {13, 14, 23, 24}}, OptionConstants{5, {11, 12, 19, 20, 25, 26}},
                      OptionConstants{6, {47, 48, 1, 2}}, OptionConstants{7, {7, 8, 3, 4, 9, 10, 5, 6}},
                      OptionConstants{8, {36, 37, 38, 39}}, OptionConstants{9, {42, 43, 44, 45}},
                      OptionConstants{10, {27, 28, 29, 30}}, OptionConstants{11, {40, 41}},
                      OptionConstants{12, {1, 2, 40, 41}}, OptionConstants{13, {50, 51, 52, 49, 17, 18}},
                      OptionConstants{14, {32, 33, 34, 35}}));

TEST(StepData, OutsideTheTableIsNull) {
    EXPECT_EQ(ManCalStepData::option(0), nullptr);
    EXPECT_EQ(ManCalStepData::option(15), nullptr);
    EXPECT_EQ(ManCalStepData::step(1, -1), nullptr);
    EXPECT_EQ(ManCalStepData::step(1, 20), nullptr);
    EXPECT_EQ(ManCalStepData::stepCount(0), 0);
    int32_t ids[4] = {};
    EXPECT_EQ(ManCalStepData::constantsOf(99, ids, 4), 0);
    // A short buffer gets the first ones only.
    EXPECT_EQ(ManCalStepData::constantsOf(7, ids, 4), 4);
    EXPECT_EQ(ids[3], 4);
}

TEST(StepData, TitlesAndRcdAlternatives) {
    const int16_t titles[] = {731, 732, 733, 734, 735, 736, 737, 738, 739, 740, 741, 741, 742, 743};
    for (int n = 1; n <= 14; ++n) EXPECT_EQ(ManCalStepData::option(n)->titleTextId, titles[n - 1]) << n;
    // The RCD option's RMS steps may be answered with TEST; no other step may.
    for (int n = 1; n <= 14; ++n) {
        for (int s = 0; s < ManCalStepData::stepCount(n); ++s) {
            const bool expected = n == 13 && (s == 1 || s == 4 || s == 7);
            EXPECT_EQ(ManCalStepData::step(n, s)->testSkipsNext, expected ? 1 : 0) << n << "/" << s;
        }
    }
}

// The ranges that depend on the supply: the second pair on 230 V instruments.
TEST(StepData, SupplyDependentRanges) {
    const ManCalEntryRecord& supply = ManCalStepData::step(1, 1)->entry;
    EXPECT_TRUE(supply.accepts(230.0, true));
    EXPECT_FALSE(supply.accepts(119.0, true));
    EXPECT_TRUE(supply.accepts(119.0, false));
    EXPECT_FALSE(supply.accepts(230.0, false));
    const ManCalEntryRecord& leak = ManCalStepData::step(8, 5)->entry;
    EXPECT_DOUBLE_EQ(leak.low(false), 0.08);
    EXPECT_DOUBLE_EQ(leak.high(true), 0.21);
    // The RCD option's voltmeter step is the same on every instrument.
    const ManCalEntryRecord& rcd = ManCalStepData::step(13, 10)->entry;
    EXPECT_DOUBLE_EQ(rcd.low(false), 227.0);
    EXPECT_DOUBLE_EQ(rcd.low(true), 227.0);
    EXPECT_FALSE(rcd.accepts(std::numeric_limits<double>::quiet_NaN(), true));
}

}  // namespace

// ------------------------------------------------------------------ the controller

namespace controltest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace controllertest {
namespace {

using MC = MoxManualCalibrationController;

// A step object that answers as scripted: every step continues unless told
// otherwise; the steps listed in `finishes` send those results; prepareStep
// 0 energises a relay, as a real option switches its hardware on.
class FakeStep : public MoxManualCalibration {
public:
    void cleanUp() override { record("c"); }
    int measureStep(int step, double ref) override {
        storeReference(step, ref);
        char text[40];
        std::snprintf(text, sizeof text, "m%d:%g", step, ref);
        record(text);
        std::lock_guard<std::mutex> g(lock_);
        if (auto f = measureFails.find(step); f != measureFails.end()) return f->second;
        if (holdMeasure.count(step) != 0) return 0;
        if (auto f = finishes.find(step); f != finishes.end()) {
            // Straight to the controller: the step's own check would refuse a value that is not finite.
            MC::getInstance()->gen(new EvMoxManCalFinished(f->second));
            return 0;
        }
        return continueStep();
    }
    int prepareStep(int step) override {
        record("p" + std::to_string(step));
        if (step == 0 && Relay_Set(MOX_RELAY_SUBS_LEAKAGE_TEST_ENABLE) != 0) return 22;
        std::lock_guard<std::mutex> g(lock_);
        if (auto f = prepareFails.find(step); f != prepareFails.end()) return f->second;
        if (holdPrepare.count(step) != 0) return 0;
        const int r = continueStep();
        // A mains failure reported right behind the step's answer.
        if (mainsLossAfterPrepare.count(step) != 0) MC::getInstance()->gen(new EvTestAborted(36));
        return r;
    }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> g(lock_);
        return calls_;
    }
    int count(const std::string& call) {
        const std::vector<std::string> all = calls();
        return static_cast<int>(std::count(all.begin(), all.end(), call));
    }

    // Set before the step runs (the controller reads them on its thread).
    std::map<int, int> measureFails;
    std::map<int, int> prepareFails;
    std::set<int> holdMeasure;
    std::set<int> holdPrepare;
    std::set<int> mainsLossAfterPrepare;
    std::map<int, MoxManCalResults> finishes;

private:
    void record(const std::string& call) {
        std::lock_guard<std::mutex> g(lock_);
        calls_.push_back(call);
    }
    std::mutex lock_;
    std::vector<std::string> calls_;
};

MoxManCalResults resultsOf(std::initializer_list<double> values) {
    MoxManCalResults r{};
    int i = 0;
    for (double v : values) r[i++] = v;
    return r;
}

constexpr const char* kCalibrationDb = "/config/mox_calibration.db";
constexpr const char* kAborted = "ERROR: CALIBRATION ABORTED";
// Option 9: instruction, 1.74..2.1 mA, instruction, 1.2..1.7 mA (42, 43),
// instruction, 24..36 µA (44, 45), last.
constexpr int kOption = 9;
const int kIds[] = {42, 43, 44, 45};
const char* const kNames[] = {"SUBS_LEAK_I_1", "SUBS_LEAK_I_1_OFFSET", "SUBS_LEAK_I_2", "SUBS_LEAK_I_2_OFFSET"};

class ManCalControllerTest : public ControllerRunTest {
protected:
    void SetUp() override {
        ControllerRunTest::SetUp();
        if (HasFatalFailure()) return;
        ctl()->setItsMoxUiScreen(screen);
        MoxControllerRegistry::set(MoxControllerId::ManualCalibration, ctl());
        fake = new FakeStep;
        ctl()->setStepObject(kOption, fake);
        for (int i = 0; i < 4; ++i) {
            before[i] = memory(kIds[i]);
            stored[i] = database(kNames[i]);
            ASSERT_DOUBLE_EQ(before[i], stored[i]) << kNames[i];
        }
        fake->finishes[3] = resultsOf({1.25, -0.5});
        fake->finishes[5] = resultsOf({2.5, 0.125});
    }

    static MC* ctl() { return MC::getInstance(); }

    static double memory(int id) {
        double v = 0.0;
        EXPECT_EQ(Calibration::getInstance().get(&id, &v), 0);
        return v;
    }
    double database(const std::string& name) {
        const std::string out = sqlite(kCalibrationDb, "SELECT Value FROM Calibration WHERE Name = '" + name + "';");
        EXPECT_FALSE(out.empty()) << name;
        return std::strtod(out.c_str(), nullptr);
    }

    void start(int option = kOption) {
        ctl()->send(new EvMoxUiStartManCal(option));
        runFor(50);
    }
    bool at(int step, int sub = MC::WaitForInput) {
        return ctl()->getState() == MC::Calibrating && ctl()->getSubState() == sub && ctl()->getStepIndex() == step;
    }
    void ok() {
        pressKey(MoxUiKeys::Enter);
        runFor(50);
    }
    // As the window sends a confirmed entry.
    void value(double v) {
        ctl()->send(new EvMoxUiManCalMeasurement(v));
        runFor(50);
    }
    // Types the six digits of "ddd.ddd" on the window's entry line and confirms.
    void type(const std::string& text) {
        for (char c : text) {
            if (c == '.') continue;
            const int d = c - '0';
            for (int i = 0; i < d; ++i) pressKey(MoxUiKeys::Up);
            pressKey(MoxUiKeys::Right);
        }
        ok();
    }
    MoxUiManCalWindow* window() { return dynamic_cast<MoxUiManCalWindow*>(screen->getWindow(0)); }
    std::string upperText() {
        PegLockGuard lock;
        MoxUiManCalWindow* w = window();
        return w != nullptr ? utf8(w->getTextBox(0)->GetText()) : std::string();
    }
    std::string entryText() {
        PegLockGuard lock;
        PEGCHAR text[8] = {};
        if (MoxUiManCalWindow* w = window()) w->entryText(text, 8);
        return utf8(text);
    }
    // Runs option 9 up to the entry of step 5: the first phase's constants are written.
    void toLastEntry() {
        start();
        ASSERT_TRUE(at(0));
        ok();
        value(1.8);
        ok();
        value(1.5);
        ok();
        ASSERT_TRUE(at(5));
        ASSERT_DOUBLE_EQ(memory(42), 1.25) << "the phase's constants are in memory";
        ASSERT_DOUBLE_EQ(database(kNames[0]), 1.25) << "and in the database, as the phase completed";
    }
    // The constants of the first `phases` phases of option 9 hold `values`
    // (two a phase), in memory and in the database; the rest are as before.
    void expectWritten(int phases, const std::vector<double>& values) {
        for (int i = 0; i < 4; ++i) {
            const bool written = i < 2 * phases;
            const double inMemory = written ? values[i] : before[i];
            const double inDatabase = written ? values[i] : stored[i];
            EXPECT_DOUBLE_EQ(memory(kIds[i]), inMemory) << kNames[i] << " in memory";
            EXPECT_DOUBLE_EQ(database(kNames[i]), inDatabase) << kNames[i] << " in the database";
        }
    }
    void expectNothingWritten() { expectWritten(0, {}); }
    void expectSafe() {
        EXPECT_EQ(ctl()->getSafeStateResult(), 0);
        EXPECT_TRUE(CleanUp::safeStateConfirmed());
        expectBoardSafe();
    }
    int optionsEvents(const std::vector<int>& ids) {
        return static_cast<int>(std::count(ids.begin(), ids.end(), EvMoxUiManCalOptions::Id));
    }

    FakeStep* fake = nullptr;
    double before[4] = {};
    double stored[4] = {};
};

TEST_F(ManCalControllerTest, AFullOptionWritesItsConstantsTogetherAndMarksTheOption) {
    start();
    ASSERT_TRUE(at(0));
    EXPECT_EQ(upperText(), utf8(lookupUiText(808)));
    ok();
    ASSERT_TRUE(at(1));
    EXPECT_NE(board->state().relays(), 0u) << "step 0 switched the hardware on";
    value(1.8);
    ok();
    value(1.5);
    ok();
    value(30.0);
    ASSERT_TRUE(runUntil([] { return ctl()->getState() == MC::Idle; }, 2000));
    const double expected[] = {1.25, -0.5, 2.5, 0.125};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(memory(kIds[i]), expected[i]) << kNames[i];
        EXPECT_DOUBLE_EQ(database(kNames[i]), expected[i]) << kNames[i];
    }
    EXPECT_EQ(ctl()->isOptionCalibrated(kOption), 1);
    EXPECT_EQ(ctl()->isOptionCalibrated(kOption + 1), 0);
    EXPECT_EQ(optionsEvents(tesskaMainMenu->take()), 1);
    EXPECT_EQ(fake->calls(),
              (std::vector<std::string>{"p0", "m1:1.8", "p1", "p2", "m3:1.5", "p3", "p4", "m5:30", "p5", "c"}));
    expectSafe();
    // A second start runs it again from its first step.
    start();
    EXPECT_TRUE(at(0));
    EXPECT_DOUBLE_EQ(fake->referenceAt(5), 0.0) << "values cleared at the start";
}

TEST_F(ManCalControllerTest, TheEntryRefusesAValueOutsideTheStepsRangeAndTakesOneInside) {
    // Option 1 on this 230 V instrument: 229..231 V.
    auto* supply = new FakeStep;
    supply->finishes[1] = resultsOf({1.001});
    ctl()->setStepObject(1, supply);
    start(1);
    ok();
    ASSERT_TRUE(at(1));
    type("119.000");
    EXPECT_TRUE(at(1)) << "refused";
    EXPECT_EQ(entryText(), "000.000") << "every digit back to 0";
    EXPECT_EQ(supply->count("m1:119"), 0) << "nothing sent";
    {
        PegLockGuard lock;
        EXPECT_TRUE(window()->getEntryWidget(4)->HasFocus()) << "the first digit";
    }
    type("230.000");
    ASSERT_TRUE(runUntil([] { return ctl()->getState() == MC::Idle; }, 2000));
    EXPECT_EQ(supply->count("m1:230"), 1);
    int id = 46;
    EXPECT_DOUBLE_EQ(memory(id), 1.001);
    EXPECT_DOUBLE_EQ(database("MAINS_VOLTAGE"), 1.001);
}

TEST_F(ManCalControllerTest, On120VInstrumentsTheFirstRangeApplies) {
    useSupply(120.0, 60.0, 120, 60);
    auto* supply = new FakeStep;
    supply->finishes[1] = resultsOf({1.002});
    ctl()->setStepObject(1, supply);
    start(1);
    ok();
    type("230.000");
    EXPECT_TRUE(at(1)) << "the 230 V range does not apply";
    EXPECT_EQ(supply->count("m1:230"), 0);
    type("119.000");
    ASSERT_TRUE(runUntil([] { return ctl()->getState() == MC::Idle; }, 2000));
    EXPECT_EQ(supply->count("m1:119"), 1);
}

// A value that reaches the controller outside the step's range (not through
// the window) aborts the option like any other refusal.
TEST_F(ManCalControllerTest, AValueOutsideTheRangeFromElsewhereAbortsTheOption) {
    toLastEntry();
    value(99.0);
    EXPECT_EQ(fake->count("m5:99"), 0);
    ASSERT_EQ(ctl()->getState(), MC::AbortShown);
    expectWritten(1, {1.25, -0.5});
    expectSafe();
}

TEST_F(ManCalControllerTest, TestOnTheRcdRmsStepsShowsThePeakStepAndAValueSkipsIt) {
    auto* rcd = new FakeStep;
    ctl()->setStepObject(13, rcd);
    start(13);
    // TEST on a step that does not allow it: nothing.
    ctl()->send(new EvMoxUiTestOn());
    runFor(50);
    ASSERT_TRUE(at(0));
    ok();
    ASSERT_TRUE(at(1));
    ctl()->send(new EvMoxUiTestOn());
    runFor(50);
    ASSERT_TRUE(at(2)) << "TEST on the RMS step goes to the peak step";
    EXPECT_EQ(rcd->count("m1:-1"), 1);
    EXPECT_EQ(rcd->count("p1"), 0) << "no value was given: nothing to prepare";
    ctl()->send(new EvMoxUiTestOn());
    runFor(50);
    EXPECT_TRUE(at(2)) << "the peak step takes no TEST";
    value(25.0);
    ASSERT_TRUE(at(3));
    ok();
    ASSERT_TRUE(at(4));
    value(35.0);
    EXPECT_TRUE(at(6)) << "a confirmed RMS value skips the peak step";
    EXPECT_EQ(rcd->count("p4"), 1);
    EXPECT_EQ(rcd->count("p5"), 0);
}

// The window's TEST key reaches the controller only on a step with an entry.
TEST_F(ManCalControllerTest, TheWindowPassesTestOnlyWithAnEntry) {
    auto* rcd = new FakeStep;
    ctl()->setStepObject(13, rcd);
    start(13);
    pressKey(MoxUiKeys::TestPressed);
    runFor(50);
    EXPECT_TRUE(at(0));
    ok();
    pressKey(MoxUiKeys::TestPressed);
    runFor(50);
    EXPECT_TRUE(at(2));
}

TEST_F(ManCalControllerTest, AResultThatIsNotFiniteIsNeverWritten) {
    fake->finishes[3] = resultsOf({std::numeric_limits<double>::infinity(), 0.5});
    start();
    ok();
    value(1.8);
    ok();
    value(1.5);
    ASSERT_EQ(ctl()->getState(), MC::AbortShown);
    EXPECT_EQ(ctl()->isOptionCalibrated(kOption), 0);
    expectNothingWritten();
    expectSafe();
}

// The database refuses one of the option's rows: the option is aborted, and
// what was written before the refusal (an earlier phase, the constant before
// it in the same phase) stays written.
TEST_F(ManCalControllerTest, ARefusedWriteAbortsTheOptionAndWhatWasWrittenBeforeStays) {
    sqlite(kCalibrationDb,
           "CREATE TRIGGER refuse BEFORE UPDATE ON Calibration WHEN NEW.Name = 'SUBS_LEAK_I_2_OFFSET' "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    toLastEntry();
    captureConsole();
    value(30.0);
    const std::string out = console();
    ASSERT_EQ(ctl()->getState(), MC::AbortShown);
    EXPECT_NE(out.find("constant 45 not written"), std::string::npos) << out;
    EXPECT_EQ(ctl()->isOptionCalibrated(kOption), 0);
    EXPECT_EQ(fake->count("p5"), 0) << "the option went no further";
    const double written[] = {1.25, -0.5, 2.5};
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(database(kNames[i]), written[i]) << kNames[i];
    EXPECT_DOUBLE_EQ(database(kNames[3]), stored[3]) << "the refused row";
    expectSafe();
}

TEST_F(ManCalControllerTest, TheAbortMessageShowsForTwoSecondsOnATimeout) {
    fake->measureFails[5] = 22;
    toLastEntry();
    tesskaMainMenu->take();
    value(30.0);
    ASSERT_EQ(ctl()->getState(), MC::AbortShown);
    EXPECT_EQ(upperText(), kAborted);
    EXPECT_FALSE(window()->isEntryShown());
    // The main thread goes on meanwhile: the controller answers, and the options wait.
    runFor(1900);
    EXPECT_EQ(ctl()->getState(), MC::AbortShown);
    EXPECT_EQ(optionsEvents(tesskaMainMenu->take()), 0);
    runFor(200);
    EXPECT_EQ(ctl()->getState(), MC::Idle);
    EXPECT_EQ(optionsEvents(tesskaMainMenu->take()), 1);
    // A start while the message showed was not taken; one now is.
    start();
    EXPECT_TRUE(at(0));
}

TEST_F(ManCalControllerTest, TheControllerAnswersDuringTheAbortMessageAndEscEndsItAtOnce) {
    fake->measureFails[5] = 22;
    toLastEntry();
    tesskaMainMenu->take();
    value(30.0);
    ASSERT_EQ(ctl()->getState(), MC::AbortShown);
    runFor(500);
    // A start during the message is not taken (a sleeping controller would take it afterwards).
    ctl()->send(new EvMoxUiStartManCal(kOption));
    runFor(50);
    EXPECT_EQ(ctl()->getState(), MC::AbortShown);
    pressKey(MoxUiKeys::Esc);
    runFor(50);
    EXPECT_EQ(ctl()->getState(), MC::Idle) << "Esc did not wait for the message's two seconds";
    EXPECT_EQ(optionsEvents(tesskaMainMenu->take()), 1);
    runFor(2000);
    EXPECT_EQ(ctl()->getState(), MC::Idle);
    EXPECT_EQ(optionsEvents(tesskaMainMenu->take()), 0) << "the message's timeout came back";
}

TEST_F(ManCalControllerTest, HomeDuringTheAbortMessageKeepsTheOptionsAway) {
    fake->measureFails[1] = 22;
    start();
    ok();
    value(1.8);
    ASSERT_EQ(ctl()->getState(), MC::AbortShown);
    pressKey(MoxUiKeys::Home);
    runFor(2500);
    EXPECT_EQ(ctl()->getState(), MC::Idle);
    const std::vector<int> toMenu = tesskaMainMenu->take();
    EXPECT_EQ(optionsEvents(toMenu), 0);
    EXPECT_EQ(std::count(toMenu.begin(), toMenu.end(), EvMoxUiMainMenu::Id), 1);
}

TEST_F(ManCalControllerTest, AnUnknownOptionGoesBackToTheOptionsWithoutAWindow) {
    start(15);
    EXPECT_EQ(ctl()->getState(), MC::Idle);
    EXPECT_EQ(optionsEvents(tesskaMainMenu->take()), 1);
    EXPECT_EQ(screen->getWindow(0), nullptr);
    EXPECT_EQ(fake->calls().size(), 0u);
}

TEST_F(ManCalControllerTest, AnOptionWithoutStepObjectAbortsAtItsFirstStep) {
    ctl()->setStepObject(kOption, nullptr);
    start();
    ASSERT_TRUE(at(0));
    ok();
    EXPECT_EQ(ctl()->getState(), MC::AbortShown);
    runFor(2100);
    EXPECT_EQ(ctl()->getState(), MC::Idle);
    expectSafe();
}

TEST_F(ManCalControllerTest, AnUnconfirmedSafeStateIsShownAndTheOptionIsNotMarked) {
    start();
    ok();
    ASSERT_NE(board->state().relays(), 0u);
    ASSERT_EQ(board->failDevice("PortAIODevice", 1000000, WriteFailed), 0);
    captureConsole();
    pressKey(MoxUiKeys::Esc);
    runFor(200);
    const std::string out = console();
    EXPECT_EQ(ctl()->getSafeStateResult(), CleanUp::kUnconfirmed);
    EXPECT_NE(out.find("safe state not confirmed"), std::string::npos) << out;
    EXPECT_NE(screen->getPopUp(), nullptr);
    EXPECT_TRUE(onScreen(utf8(lookupUiText(getErrorTextId(CleanUp::kUnconfirmed))))) << "in a pop-up";
    EXPECT_EQ(ctl()->getState(), MC::Idle);
    expectNothingWritten();
    std::string answer;
    EXPECT_EQ(board->fault({"clear"}, &answer), 0) << answer;
}

// One owner of the outputs on the board: an option is refused while the
// service shell (another program) holds a relay on, and the relay is left
// for the shell to switch off.
TEST_F(ManCalControllerTest, AnOptionIsRefusedWith43WhileTheServiceShellHoldsARelayOn) {
    // The shell stays up holding it: a program that ends gives up what it owned.
    ASSERT_GT(target->spawn("shell", "drivers_peer", {"board", "relay", "9", "stay"}), 0);
    for (int i = 0; i < 60000 && target->server().programOutput().find("peer stays up") == std::string::npos; ++i)
        SleepMilliseconds(1);
    ASSERT_NE(target->server().programOutput().find("peer board relay = 0"), std::string::npos)
        << target->server().programOutput();
    ASSERT_EQ(board->state().relays(), 1u << 9);
    captureConsole();
    start();
    const std::string out = console();
    EXPECT_NE(out.find("held on by another program"), std::string::npos) << out;
    EXPECT_FALSE(ctl()->getState() == MC::Calibrating);
    EXPECT_TRUE(onScreen(utf8(lookupUiText(getErrorTextId(CleanUp::kUnconfirmed))))) << "in a pop-up";
    EXPECT_EQ(board->state().relays(), 1u << 9);
    expectNothingWritten();
}

// The constants are written as the phases complete; an end without a
// confirmed safe state does not count as calibrated.
TEST_F(ManCalControllerTest, AnUnconfirmedSafeStateAtTheEndOfAnOptionKeepsItsConstantsAndLeavesItUnmarked) {
    toLastEntry();
    ASSERT_EQ(board->failDevice("PortAIODevice", 1000000, WriteFailed), 0);
    value(30.0);
    ASSERT_TRUE(runUntil([] { return ctl()->getState() != MC::Calibrating; }, 2000));
    EXPECT_EQ(ctl()->getSafeStateResult(), CleanUp::kUnconfirmed);
    EXPECT_EQ(ctl()->getState(), MC::AbortShown);
    EXPECT_NE(screen->getPopUp(), nullptr);
    EXPECT_EQ(ctl()->isOptionCalibrated(kOption), 0);
    expectWritten(2, {1.25, -0.5, 2.5, 0.125});
    std::string answer;
    EXPECT_EQ(board->fault({"clear"}, &answer), 0) << answer;
}

TEST_F(ManCalControllerTest, AMainsFailureQueuedAsTheOptionEndsLeavesTheWrittenOptionMarked) {
    fake->mainsLossAfterPrepare.insert(5);
    toLastEntry();
    tesskaMainMenu->take();
    value(30.0);
    runFor(2500);
    EXPECT_EQ(ctl()->getState(), MC::Idle);
    EXPECT_EQ(ctl()->isOptionCalibrated(kOption), 1);
    EXPECT_EQ(optionsEvents(tesskaMainMenu->take()), 1);
    const double expected[] = {1.25, -0.5, 2.5, 0.125};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(memory(kIds[i]), expected[i]) << kNames[i];
        EXPECT_DOUBLE_EQ(database(kNames[i]), expected[i]) << kNames[i];
    }
    expectSafe();
}

// ---- every way out, at every place an option waits --------------------------

enum class Where { Instruction, EntryAfterAPhase, Measuring, Preparing };
enum class Way { Esc, Home, Power, MainsLoss, StepError };

struct ExitCase {
    const char* name;
    Where where;
    Way way;
};

class ManCalExit : public ManCalControllerTest, public ::testing::WithParamInterface<ExitCase> {};

// An option left after a phase keeps that phase's constants (in memory and
// in the database) and nothing of the phases it did not finish.
TEST_P(ManCalExit, KeepsThePhasesItFinishedAndEndsSafe) {
    const ExitCase& c = GetParam();
    if (c.way == Way::MainsLoss) watchMains();
    if (HasFatalFailure()) return;
    // Marked from an earlier complete run: Esc, home and power leave the mark.
    ctl()->send(new EvMoxUiStartManCal(kOption));
    runFor(50);
    ok();
    value(1.8);
    ok();
    value(1.5);
    ok();
    value(30.0);
    ASSERT_EQ(ctl()->isOptionCalibrated(kOption), 1);
    for (int i = 0; i < 4; ++i) {
        before[i] = memory(kIds[i]);
        stored[i] = database(kNames[i]);
    }
    fake->finishes[3] = resultsOf({7.0, 7.0});
    fake->finishes[5] = resultsOf({8.0, 8.0});

    start();
    ASSERT_TRUE(at(0));
    ok();
    switch (c.where) {
        case Where::Instruction:
            value(1.8);
            ok();
            ASSERT_TRUE(at(3));
            value(1.5);
            ASSERT_TRUE(at(4));
            break;
        case Where::EntryAfterAPhase:
            value(1.8);
            ok();
            value(1.5);
            ok();
            ASSERT_TRUE(at(5));
            break;
        case Where::Measuring:
            fake->holdMeasure.insert(3);
            value(1.8);
            ok();
            value(1.5);
            ASSERT_TRUE(at(3, MC::Measuring));
            break;
        case Where::Preparing:
            fake->holdPrepare.insert(4);
            value(1.8);
            ok();
            value(1.5);
            ok();
            ASSERT_TRUE(at(4, MC::StepDone));
            break;
    }
    ASSERT_FALSE(board->state().relays() == 0u) << "the option's hardware is on";
    tesskaMainMenu->take();
    const bool waiting = ctl()->getSubState() == MC::WaitForInput;
    switch (c.way) {
        case Way::Esc:
            pressKey(MoxUiKeys::Esc);
            break;
        case Way::Home:
            pressKey(MoxUiKeys::Home);
            break;
        case Way::Power:
            pressKey(MoxUiKeys::Power);
            break;
        case Way::MainsLoss:
            setMains(false);
            break;
        case Way::StepError:
            if (waiting) {
                fake->measureFails[5] = 22;
                fake->prepareFails[4] = 35;
                if (ctl()->getStepIndex() == 5)
                    value(30.0);
                else
                    ok();
            } else {
                // The step object gave up on its own.
                ctl()->send(new EvTestAborted(22));
            }
            break;
    }
    runFor(200);
    const bool aborted = c.way == Way::MainsLoss || c.way == Way::StepError;
    const bool toOptions = c.way == Way::Esc || aborted;
    if (aborted) {
        EXPECT_EQ(ctl()->getState(), MC::AbortShown);
        EXPECT_EQ(upperText(), kAborted);
        runFor(2000);
    }
    EXPECT_EQ(ctl()->getState(), MC::Idle);
    EXPECT_EQ(ctl()->isOptionCalibrated(kOption), aborted ? 0 : 1);
    EXPECT_EQ(optionsEvents(tesskaMainMenu->take()), toOptions ? 1 : 0);
    EXPECT_GE(fake->count("c"), 2) << "the option's hardware went to rest";
    if (c.way == Way::MainsLoss) restoreMains();
    // Every place but the measuring of step 3 comes after the first phase.
    expectWritten(c.where == Where::Measuring ? 0 : 1, {7.0, 7.0});
    expectSafe();
}

INSTANTIATE_TEST_SUITE_P(Ways, ManCalExit,
                         ::testing::Values(ExitCase{"EscAtAnInstruction", Where::Instruction, Way::Esc},
                                           ExitCase{"HomeAtAnInstruction", Where::Instruction, Way::Home},
                                           ExitCase{"PowerAtAnInstruction", Where::Instruction, Way::Power},
                                           ExitCase{"MainsLossAtAnInstruction", Where::Instruction, Way::MainsLoss},
                                           ExitCase{"StepErrorAtAnInstruction", Where::Instruction, Way::StepError},
                                           ExitCase{"EscAtTheLastEntry", Where::EntryAfterAPhase, Way::Esc},
                                           ExitCase{"HomeAtTheLastEntry", Where::EntryAfterAPhase, Way::Home},
                                           ExitCase{"PowerAtTheLastEntry", Where::EntryAfterAPhase, Way::Power},
                                           ExitCase{"MainsLossAtTheLastEntry", Where::EntryAfterAPhase, Way::MainsLoss},
                                           ExitCase{"StepErrorAtTheLastEntry", Where::EntryAfterAPhase, Way::StepError},
                                           ExitCase{"EscWhileMeasuring", Where::Measuring, Way::Esc},
                                           ExitCase{"HomeWhileMeasuring", Where::Measuring, Way::Home},
                                           ExitCase{"PowerWhileMeasuring", Where::Measuring, Way::Power},
                                           ExitCase{"MainsLossWhileMeasuring", Where::Measuring, Way::MainsLoss},
                                           ExitCase{"AbortEventWhileMeasuring", Where::Measuring, Way::StepError},
                                           ExitCase{"EscWhilePreparing", Where::Preparing, Way::Esc},
                                           ExitCase{"HomeWhilePreparing", Where::Preparing, Way::Home},
                                           ExitCase{"PowerWhilePreparing", Where::Preparing, Way::Power},
                                           ExitCase{"MainsLossWhilePreparing", Where::Preparing, Way::MainsLoss},
                                           ExitCase{"AbortEventWhilePreparing", Where::Preparing, Way::StepError}),
                         testsupport::CaseName());

// ------------------------------------------------------------------ the calibration store

class CalibrationStoreTest : public ManCalControllerTest {};

// A value goes to memory and to the database at once; one that is not
// finite, or a row outside the store, changes nothing.
TEST_F(CalibrationStoreTest, SetWritesAtOnceAndRefusesWhatIsNotFinite) {
    Calibration& cal = Calibration::getInstance();
    int row = 0;
    ASSERT_EQ(cal.findIndex(&kIds[0], &row), 0);
    ASSERT_EQ(cal.set(&row, 3.5), 0);
    EXPECT_DOUBLE_EQ(memory(kIds[0]), 3.5);
    EXPECT_DOUBLE_EQ(database(kNames[0]), 3.5);
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) EXPECT_EQ(cal.set(&row, bad), 24);
    EXPECT_DOUBLE_EQ(memory(kIds[0]), 3.5);
    EXPECT_DOUBLE_EQ(database(kNames[0]), 3.5);
    const int bad = 53;
    EXPECT_EQ(cal.set(&bad, 1.0), 21);
}

}  // namespace
}  // namespace controllertest
}  // namespace controltest
