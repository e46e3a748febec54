// A mains loss while a continuity, bond or insulation test runs: started by
// keys from its menu on the smaller family, as a user starts it, and asked
// for by a client of the remote test interface. The mains goes in the states
// where the hold refuses writes or the readings see a board switched off
// under them: part-way into the relay check (the samples of relay 5 and of
// relay 21), at a continuity reading, in the bond transformer's check, in the
// circuit check, on the ramps up and down of the insulation voltage. Each
// run ends with error 36 alone: "User aborted" on the results window, or the
// remote reply FAIL - 36; no pause prompt or warning, no other error on the
// console, no row with an error in the event logs, the board safe; and with
// the mains back, the controller ready with its keys on.
#include <string>
#include <vector>

#include "control/MoxRisoController.h"
#include "control/MoxRpeController.h"
#include "core/ErrorNumbers.h"
#include "core/MoxConfiguration.h"
#include "measurement/CleanUp.h"
#include "tests/control/shelltest/ShellTestFixture.h"
#include "tests/measurement/MainsLossPlan.h"

namespace controltest {
namespace {

using namespace mainsloss;

enum class Way { Keys, Remote };

struct LossCase {
    const char* name;
    Way way;
    Kind kind;
    Machine machine;
    int state;
    int intoMs;  // 0: at the entry, before the state's work
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

using C = ContinuityTest;
using B = BondTest;
using I = InsulationTest;
constexpr Machine kC = Machine::Continuity;
constexpr Machine kB = Machine::Bond;
constexpr Machine kI = Machine::Insulation;

// clang-format off
const LossCase kLosses[] = {
    // (The remote continuity test makes no relay check.)
    {"Keys_Continuity_RelayCheckAtItsStart", Way::Keys, Kind::Continuity, kC, C::relaySafetyCheck, 0},
    {"Keys_Continuity_RelayCheckAtRelay5", Way::Keys, Kind::Continuity, kC, C::relaySafetyCheck, 250},
    {"Keys_Continuity_RelayCheckAtRelay21", Way::Keys, Kind::Continuity, kC, C::relaySafetyCheck, 550},
    {"Keys_Continuity_Reading", Way::Keys, Kind::Continuity, kC, C::sampleCurrent, 0},
    {"Remote_Continuity_Reading", Way::Remote, Kind::Continuity, kC, C::sampleCurrent, 0},
    {"Keys_Bond_RelayCheckAtRelay5", Way::Keys, Kind::Bond, kB, B::RelayCheck, 250},
    {"Keys_Bond_RelayCheckAtRelay21", Way::Keys, Kind::Bond, kB, B::RelayCheck, 550},
    {"Keys_Bond_TransformerCheck", Way::Keys, Kind::Bond, kB, B::Bond1a, 130},
    {"Keys_Bond_BondCurrentOn", Way::Keys, Kind::Bond, kB, B::Bond2, 0},
    {"Remote_Bond_RelayCheckAtRelay5", Way::Remote, Kind::Bond, kB, B::RelayCheck, 250},
    {"Remote_Bond_RelayCheckAtRelay21", Way::Remote, Kind::Bond, kB, B::RelayCheck, 550},
    {"Remote_Bond_TransformerCheck", Way::Remote, Kind::Bond, kB, B::Bond1a, 130},
    {"Keys_Insulation_RelayCheckAtRelay5", Way::Keys, Kind::Insulation, kI, I::RelayCheck, 250},
    {"Keys_Insulation_RelayCheckAtRelay21", Way::Keys, Kind::Insulation, kI, I::RelayCheck, 550},
    {"Keys_Insulation_CircuitCheck", Way::Keys, Kind::Insulation, kI, I::CircuitCheck, 300},
    {"Keys_Insulation_RampUp", Way::Keys, Kind::Insulation, kI, I::Setup, 60},
    {"Keys_Insulation_RampDown", Way::Keys, Kind::Insulation, kI, I::Cleaning, 0},
    {"Remote_Insulation_RelayCheckAtRelay5", Way::Remote, Kind::Insulation, kI, I::RelayCheck, 250},
    {"Remote_Insulation_RelayCheckAtRelay21", Way::Remote, Kind::Insulation, kI, I::RelayCheck, 550},
    {"Remote_Insulation_CircuitCheck", Way::Remote, Kind::Insulation, kI, I::CircuitCheck, 300},
    {"Remote_Insulation_RampUp", Way::Remote, Kind::Insulation, kI, I::Setup, 60},
    {"Remote_Insulation_RampDown", Way::Remote, Kind::Insulation, kI, I::Cleaning, 0},
};
// clang-format on

class MainsLossDuringATest : public shelltest::ShellTestServerTest, public ::testing::WithParamInterface<LossCase> {
protected:
    void SetUp() override {
        ShellTestServerTest::SetUp();
        if (HasFatalFailure()) return;
        MoxConfiguration& config = MoxConfiguration::getInstance();
        config.setRpeTestTime(2);
        config.setRisoTestTime(2);
        useAppliance("kettle");
        watchMains();
    }
    void TearDown() override {
        disarm();
        ShellTestServerTest::TearDown();
    }

    static MoxController* controllerOf(Kind kind) {
        if (kind == Kind::Insulation) return MoxRisoController::getInstance();
        return MoxRpeController::getInstance();
    }
    static int idleStateOf(Kind kind) {
        return kind == Kind::Insulation ? static_cast<int>(MoxRisoController::Idle)
                                        : static_cast<int>(MoxRpeController::Idle);
    }

    // From the test's menu as the main menu opens it: the continuity test is
    // its first entry, the 10 A bond its second; class I at 500 V.
    void startByKeys(Kind kind) {
        if (kind == Kind::Insulation) {
            screen->showTesskaRisoMenuWindow(MoxRisoController::getInstance());
            runFor(20);
            for (const char* k : {"down", "down", "down"}) tap(k);
            tap("enter");
        } else {
            screen->showTesskaRpeMenuWindow(MoxRpeController::getInstance());
            runFor(20);
            if (kind == Kind::Bond) tap("down");
            tap("test");
        }
    }

    static std::vector<std::string> remoteWords(Kind kind) {
        switch (kind) {
            case Kind::Continuity:
                return {"test", "-SELECT", "CONTINUITY", "-TIME", "2"};
            case Kind::Bond:
                return {"test", "-SELECT", "BOND", "-CURRENT", "10", "-TIME", "2"};
            case Kind::Insulation:
                return {"test", "-SELECT", "INS_R", "-SKT", "230", "-CLASS", "1", "-VINS", "550", "-TIME", "2"};
        }
        return {};
    }

    // Rows of both logs with an error number.
    std::vector<std::string> rowsWithAnError() {
        std::vector<std::string> rows;
        for (const std::string& r : generalLog())
            if (r[0] != '|') rows.push_back("general " + r);
        for (const std::string& r : systemLog()) rows.push_back("system " + r);
        return rows;
    }
};

TEST_P(MainsLossDuringATest, EndsWithError36AndNothingElse) {
    const LossCase& c = GetParam();
    mainsloss::Console console;
    LossPlan p(c.machine, c.state, c.intoMs, false, board.get());
    arm(&p);
    std::string reply;
    if (c.way == Way::Keys) {
        startByKeys(c.kind);
        EXPECT_TRUE(runUntil([&] { return p.lostAtNs.load() >= 0; }, 30000)) << "the run never came to the state";
        EXPECT_TRUE(runUntil(
            [&] {
                return controllerOf(c.kind)->getCurrentState() == idleStateOf(c.kind) &&
                       MoxTestBase::running() == nullptr;
            },
            30000))
            << "state " << controllerOf(c.kind)->getCurrentState();
    } else {
        reply = remote(remoteWords(c.kind));
        waitServerWaiting();
    }
    if (p.cutter) p.cutter->join();
    disarm();
    runFor(500);  // anything late arrives meanwhile
    const ResultsView shown = results();
    expectBoardSafe();
    restoreMains();
    const std::string printed = console.take();
    if (HasFatalFailure()) return;
    ASSERT_GE(p.lostAtNs.load(), 0) << "the run never came to the state";

    if (c.way == Way::Keys) {
        EXPECT_EQ(shown.line1, utf8(lookupUiText(getErrorTextId(36))));
        EXPECT_EQ(shown.warning, "") << "a prompt or warning the hold made up";
    } else {
        EXPECT_EQ(reply, std::string("FAIL - 36 - ") + getErrorText(36) + "\n");
    }
    EXPECT_EQ(errorLines(printed), std::vector<std::string>{}) << "on the console";
    flushLog();
    EXPECT_EQ(rowsWithAnError(), std::vector<std::string>{}) << "in the event logs";
    if (c.way == Way::Keys) expectEndedSafely(controllerOf(c.kind), idleStateOf(c.kind));
}

INSTANTIATE_TEST_SUITE_P(Runs, MainsLossDuringATest, ::testing::ValuesIn(kLosses),
                         [](const ::testing::TestParamInfo<LossCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace controltest
