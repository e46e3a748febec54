// A mains loss in every state a continuity, bond or insulation run passes
// through, each run started as its controller starts it and the power-down
// controller watching the mains: at the state's entry (everything the state
// does then meets the hold) and, in the states that switch one thing after
// another, part-way into their work (the hold comes between a write that
// went through and the reading that needed it). Whatever the hold refused
// and whatever the readings of a board switched off showed, the run ends
// with one EvTestAborted(36) and nothing else: no pause or warning made up of
// it, no error on the console, no row with an error in the event logs, the
// board safe; and once the mains is back the hold lifts. Each loss comes a
// second time as the hold alone, the power-down controller's first step: the
// run meets the refusals before the controller's abort has reached it, and
// ends with 36 all the same.
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/MoxPowerDownController.h"
#include "core/KeypadAccess.h"
#include "core/MoxEvents.h"
#include "drivers/Board.h"
#include "drivers/Dac.h"
#include "measurement/DAC.h"
#include "measurement/TestHardware.h"
#include "tests/measurement/MainsLossPlan.h"
#include "tests/measurement/SafeStateFixture.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace mainslosseverystatesafetytest {
namespace {

using meastest::EventRecorder;
using meastest::Received;
using PD = MoxPowerDownController;
using namespace mainsloss;

// Each run as its controller starts it (the bond and continuity controller,
// the insulation controller): relay check on, 2 s.
constexpr int kDuration = 2;

MoxTestBase* objectOf(Kind kind) {
    switch (kind) {
        case Kind::Continuity:
            return ContinuityTest::getInstance();
        case Kind::Bond:
            return BondTest::getInstance();
        case Kind::Insulation:
            return InsulationTest::getInstance();
    }
    return nullptr;
}

void startAsItsControllerDoes(Kind kind, OMReactive* client) {
    switch (kind) {
        case Kind::Continuity: {
            ContinuityTest* t = ContinuityTest::getInstance();
            t->setForwardOnly(false);
            t->setRelayCheck(true);
            t->send(new EvTestContinuityStart(client, kDuration, false), client);
            break;
        }
        case Kind::Bond: {
            BondTest* t = BondTest::getInstance();
            t->setRelayCheck(true);
            t->send(new EvTestBondStart(client, kDuration, 1, false), client);
            break;
        }
        case Kind::Insulation:
            // 230 V socket, 500 V, class I.
            InsulationTest::getInstance()->send(new EvTestInsulationStart(client, 1, 2, 1, kDuration, false), client);
            break;
    }
}

// ---- the table -------------------------------------------------------------

struct LossCase {
    std::string name;
    Kind kind;
    Machine object;
    int state;
    int intoMs;      // 0: at the entry, before the state's work
    bool holdAlone;  // see LossPlan
};

std::vector<LossCase> everyLoss(bool holdAlone) {
    std::vector<LossCase> cases;
    for (Kind k : {Kind::Continuity, Kind::Bond, Kind::Insulation}) {
        for (const StateAt& s : statesOf(k)) {
            const std::string base = std::string(nameOf(k)) + "_" + s.name;
            cases.push_back({base + "_AtEntry", k, s.object, s.state, 0, holdAlone});
            for (int ms : s.intoMs)
                cases.push_back({base + "_" + std::to_string(ms) + "msIn", k, s.object, s.state, ms, holdAlone});
        }
    }
    return cases;
}

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

// ---- the loss --------------------------------------------------------------

class MainsLossEveryState : public safetytest::WatchedMainsTest {
protected:
    void SetUp() override {
        WatchedMainsTest::SetUp();
        if (HasFatalFailure()) return;
        arm(nullptr);
        appliance("kettle");
    }
    void TearDown() override {
        disarm();
        WatchedMainsTest::TearDown();
    }

    // Runs `kind` to its final event and back to idle.
    void runToTheEnd(Kind kind) {
        MoxTestBase* t = objectOf(kind);
        client->test = t;
        startAsItsControllerDoes(kind, client.get());
        ASSERT_TRUE(client->waitForFinal(120000)) << "no final event";
        for (int i = 0; i < 30000 && (MoxTestBase::running() != nullptr || !t->isIdle()); ++i) SleepMilliseconds(1);
        ASSERT_EQ(MoxTestBase::running(), nullptr) << "the run did not end";
        ASSERT_TRUE(t->isIdle());
        SleepMilliseconds(1000);  // anything sent late arrives meanwhile
    }

    // Rows of both event logs with an error number, as "log|error|message".
    std::vector<std::string> rowsWithAnError() {
        std::istringstream in(eventLog(
            "SELECT 'General', ErrorID, Message FROM GeneralLog WHERE IFNULL(ErrorID, '') NOT IN ('', '0') UNION ALL "
            "SELECT 'System', ErrorID, Message FROM SystemLog WHERE IFNULL(ErrorID, '') NOT IN ('', '0');"));
        std::vector<std::string> rows;
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) rows.push_back(line);
        return rows;
    }
};

// ---- the cases -------------------------------------------------------------

class MainsLossInEveryState : public MainsLossEveryState, public ::testing::WithParamInterface<LossCase> {};

TEST_P(MainsLossInEveryState, EndsWithOne36AndNothingElse) {
    const LossCase& c = GetParam();
    Console console;
    LossPlan p(c.object, c.state, c.intoMs, c.holdAlone, board.get());
    arm(&p);
    runToTheEnd(c.kind);
    if (p.cutter) p.cutter->join();
    disarm();
    const bool onBattery = pd()->getActiveState() == PD::OnBattery;
    const bool held = CleanUp::outputsHeld();
    if (c.holdAlone) {
        CleanUp::holdOutputsOff(false);
    } else {
        // The mains back: the hold lifts.
        EXPECT_EQ(board->setMains(true), 0);
        for (int i = 0; i < 5000 && (CleanUp::outputsHeld() || !pd()->isWatchingMains()); ++i) SleepMilliseconds(1);
    }
    const std::string shown = console.take();
    if (HasFatalFailure()) return;
    ASSERT_GE(p.lostAtNs.load(), 0) << "the run never entered the state";
    EXPECT_EQ(onBattery, !c.holdAlone);
    EXPECT_TRUE(held);
    EXPECT_FALSE(CleanUp::outputsHeld()) << "with the mains back";

    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, TestHardware::kHeld);
    EXPECT_EQ(client->count(EvTestPause::Id), 0) << "a pause the hold made up";
    EXPECT_EQ(client->count(EvTestWarning::Id), 0);
    expectBoardSafe();
    EXPECT_EQ(errorLines(shown), std::vector<std::string>{}) << "on the console";
    EXPECT_EQ(rowsWithAnError(), std::vector<std::string>{}) << "in the event logs";
}

INSTANTIATE_TEST_SUITE_P(MainsLost, MainsLossInEveryState, ::testing::ValuesIn(everyLoss(false)),
                         [](const ::testing::TestParamInfo<LossCase>& i) { return i.param.name; });
// The window between the hold and the abort: the run meets the hold first.
INSTANTIATE_TEST_SUITE_P(HoldAheadOfItsAbort, MainsLossInEveryState, ::testing::ValuesIn(everyLoss(true)),
                         [](const ::testing::TestParamInfo<LossCase>& i) { return i.param.name; });

// The table lists every state a run passes through, and none it does not:
// a run without a loss enters exactly those (and its idle states), prints no
// error and ends with its result.
class EveryStateListed : public MainsLossEveryState, public ::testing::WithParamInterface<Kind> {};

TEST_P(EveryStateListed, ARunWithoutALossEntersJustTheStatesOfTheTable) {
    const Kind kind = GetParam();
    Console console;
    runToTheEnd(kind);
    if (HasFatalFailure()) return;
    expectOneFinal(EvTestFinished::Id);

    std::set<std::pair<Machine, int>> seen;
    for (const auto& e : enteredStates())
        if (e.second != idleOf(e.first)) seen.insert(e);
    std::set<std::pair<Machine, int>> listed;
    for (const StateAt& s : statesOf(kind)) listed.insert({s.object, s.state});
    for (const auto& s : seen)
        EXPECT_TRUE(listed.count(s)) << "state " << s.second << " of object " << static_cast<int>(s.first)
                                     << " is not in the table";
    for (const StateAt& s : statesOf(kind)) EXPECT_TRUE(seen.count({s.object, s.state})) << s.name << " never entered";
    EXPECT_EQ(errorLines(console.take()), std::vector<std::string>{});
    EXPECT_EQ(rowsWithAnError(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Runs, EveryStateListed, ::testing::Values(Kind::Continuity, Kind::Bond, Kind::Insulation),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(nameOf(i.param)); });

// Without the hold a refusal or a bad reading is a fault, reported as
// before: a relay 21 that does not close ends the continuity run with 49 and
// its console line; a ramp down refused because another program (the
// service shell) owns the outputs says so and fails, where under the hold it
// goes straight to its end level without a word.
TEST_F(MainsLossEveryState, ARelayFaultWithTheMainsThereIsStillReported) {
    fault({"relay", "21", "open"});
    Console console;
    runToTheEnd(Kind::Continuity);
    const std::string shown = console.take();
    if (HasFatalFailure()) return;
    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 49);
    EXPECT_NE(shown.find("Relays 5 and 21 test error: 49 (Error 49 - Faulty relay 21)"), std::string::npos) << shown;
    expectBoardSafe();
}

enum class Refusal { None, Hold, AnotherProgram };

struct RampDownCase {
    const char* name;
    Refusal refusal;
    int result;
    const char* printed;  // empty: nothing
    int level;            // the DAC channel's level afterwards
};

void PrintTo(const RampDownCase& c, std::ostream* os) {
    *os << c.name;
}

class RampDown : public MainsLossEveryState, public ::testing::WithParamInterface<RampDownCase> {};

TEST_P(RampDown, UnderTheHoldGoesToItsEndQuietlyElseReportsTheRefusal) {
    const RampDownCase& c = GetParam();
    DAC* dac = DAC::getInstance();
    ASSERT_EQ(dac->writeValue(DAC_RANGE_BIT, DAC_CHANNEL_3, 100), 0);
    if (c.refusal == Refusal::Hold) {
        ASSERT_EQ(CleanUp::holdOutputsOff(true), 0);
    }
    if (c.refusal == Refusal::AnotherProgram) {
        // The service shell takes the outputs.
        Board_SetProgram(BOARD_SHELL);
        ASSERT_EQ(Board_Claim(), 0);
        Board_SetProgram(BOARD_TESTS);
    }
    Console console;
    const int r = dac->rampdown(DAC_RANGE_BIT, DAC_CHANNEL_3, 200.0f, 20, 100, 0);
    const std::string shown = console.take();
    const int level = board->dac(3);
    CleanUp::holdOutputsOff(false);
    if (c.refusal == Refusal::AnotherProgram) {
        Board_SetProgram(BOARD_SHELL);
        EXPECT_EQ(dac->writeValue(DAC_RANGE_BIT, DAC_CHANNEL_3, 0), 0);
        EXPECT_EQ(Board_Release(), 0);
        Board_SetProgram(BOARD_TESTS);
    }
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(shown, c.printed);
    EXPECT_EQ(level, c.level);
}

INSTANTIATE_TEST_SUITE_P(Dac, RampDown,
                         ::testing::Values(RampDownCase{"HeldOff", Refusal::Hold, 0, "", 0},
                                           RampDownCase{"RefusedForAnotherProgram", Refusal::AnotherProgram, 22,
                                                        "DAC::rampdown: there was an error sending to DAC\n", 100},
                                           RampDownCase{"Free", Refusal::None, 0, "", 0}),
                         [](const ::testing::TestParamInfo<RampDownCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace mainslosseverystatesafetytest
