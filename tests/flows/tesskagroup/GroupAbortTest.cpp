// The ways a run ends early: Esc or TEST while a test runs or waits, a test
// object's own abort (logged unless it is the user's), no usable live test
// socket (error 22, nothing powered, the main menu sent back), and the main
// menu taking over at a pause. Each leaves the board safe, the keys on and
// the controller idle.
#include <algorithm>

#include "tests/flows/tesskagroup/TesskaGroupFixture.h"

namespace tesskagroup {
// The names of this file alone: its binary compiles it in one unit with others.
namespace groupaborttest {
namespace {

constexpr int P = TG::RowPassed;
constexpr int F = TG::RowFailed;
constexpr int N = TG::RowPending;

struct AbortCase {
    const char* name;
    const char* key;
    int entry;       // the entry the key meets
    bool measuring;  // measuring (else at its pause before it)
    std::vector<int> rows;
};

class UserAbort : public TesskaGroupTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(UserAbort, StopsTheRunSafelyWithoutALogRow) {
    const AbortCase& c = GetParam();
    MoxConfiguration& s = MoxConfiguration::getInstance();
    s.setCiRisoTime(30);
    s.setCiVaTime(30);
    useAppliance("kettle");
    start(1, false);
    tap("test");
    if (c.measuring) {
        ASSERT_TRUE(runToMeasuring(c.entry));
        runFor(300);
        if (c.entry == 2) {
            EXPECT_FALSE(energisedNow().empty()) << "the load is on while it measures";
        }
    } else {
        ASSERT_TRUE(runUntil([] { return at(TG::PausedBeforeTest); }, 60000));
        ASSERT_EQ(tg()->getCurrentTest(), c.entry);
    }
    tap(c.key);
    ASSERT_TRUE(waitIdle(5000));
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == nullptr; }, 5000));
    runFor(100);

    EXPECT_EQ(tg()->getGroupError(), 36);
    EXPECT_EQ(line(1), errorText(36));
    EXPECT_EQ(rowStatuses(), c.rows);
    if (!c.measuring) {
        EXPECT_EQ(cell(c.entry, 1), "") << "a test that never ran has no value";
    }
    expectRunEndedSafely();
    flushLog();
    for (const std::string& r : systemLog()) ADD_FAILURE() << "a user's abort is not logged: " << r;
    for (const std::string& r : generalLog())
        EXPECT_TRUE(r.find("Test Started") != std::string::npos || r.rfind("44|", 0) == 0) << r;
}

INSTANTIATE_TEST_SUITE_P(Keys, UserAbort,
                         ::testing::Values(AbortCase{"EscWhileInsulationMeasures", "esc", 1, true, {P, F, N, N}},
                                           AbortCase{"TestWhileInsulationMeasures", "test", 1, true, {P, F, N, N}},
                                           AbortCase{"EscWhileTheLoadRuns", "esc", 2, true, {P, P, F, N}},
                                           AbortCase{"EscAtTheLoadsWarning", "esc", 2, false, {P, P, F, N}}),
                         testsupport::CaseName());

TEST_F(TesskaGroupTest, EscBeforeTheFirstTestEndsTheRunWithoutAnything) {
    useAppliance("kettle");
    start(1, false);
    tap("esc");
    ASSERT_TRUE(waitIdle(5000));
    EXPECT_EQ(line(1), errorText(36));
    EXPECT_EQ(cell(0, 1), "");
    expectRunEndedSafely();
    flushLog();
    EXPECT_TRUE(generalLog().empty());
}

// A test object's abort other than the user's is logged in both logs, with
// the test's name and the group's parameters; the overheating texts keep the
// row as it was.
TEST_F(TesskaGroupTest, AnOverheatedLoadTestIsShownAndLogged) {
    MoxConfiguration::getInstance().setCiVaTime(5);
    useAppliance("kettle");
    start(1, false);
    tap("test");
    ASSERT_TRUE(runUntil([] { return at(TG::PausedBeforeTest); }, 60000));
    fault({"triac", "hot"});
    tap("test");
    ASSERT_TRUE(waitIdle(30000));
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == nullptr; }, 5000));
    EXPECT_EQ(tg()->getGroupError(), 57);
    EXPECT_EQ(line(0), "Power switch overheated, please wait..");
    EXPECT_EQ(line(1), "Test aborted. Please allow MOX to cool.");
    EXPECT_EQ(rowStatuses(), (std::vector<int>{P, P, TG::RowRunning, N}));
    expectRunEndedSafely();
    flushLog();
    const std::string row = logRow(57, "VA", groupParams("1   ", "230V"));
    EXPECT_TRUE(contains(generalLog(), row));
    EXPECT_TRUE(contains(systemLog(), row));
    EXPECT_TRUE(tesskaMainMenu->take().empty()) << "an abort never sends the main menu back";
}

// ---- no usable live test socket ----------------------------------------------------------

struct SocketCase {
    const char* name;
    int applianceClass;
    bool iecLead;
    int failingRow;  // -1: the group runs
    const char* failingTest;
};

class NoLiveSocket : public TesskaGroupTest, public ::testing::WithParamInterface<SocketCase> {};

TEST_P(NoLiveSocket, EndsAGroupWithPoweredTestsWithError22AndNothingPowered) {
    const SocketCase& c = GetParam();
    // A 230 V instrument without the 110 V socket on a 110 V supply (the
    // preset first: it brings its own supply).
    useAppliance(c.iecLead ? "extension-lead" : "kettle");
    ASSERT_EQ(board->setMainsVolts(110.0), 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt == 0 ? "the start" : "TEST repeating it");
        if (attempt == 0)
            start(c.applianceClass, c.iecLead);
        else
            tap("test");
        if (c.failingRow < 0) {
            EXPECT_TRUE(at(TG::WaitForTestKey));
            return;
        }
        ASSERT_TRUE(waitIdle(5000));
        EXPECT_EQ(tg()->getGroupError(), 22);
        EXPECT_EQ(line(1), errorText(22));
        EXPECT_EQ(tg()->getRowStatus(c.failingRow), F);
        EXPECT_EQ(MoxTestBase::running(), nullptr);
        EXPECT_EQ(tg()->getItsTest(), nullptr) << "no test object was started";
        expectRunEndedSafely();
    }
    flushLog();
    EXPECT_TRUE(startedTests().empty());
    EXPECT_EQ(counter("TESSKA - Test Group Tests"), 0);
    const std::string row = logRow(22, c.failingTest, groupParams(c.applianceClass == 1 ? "1   " : "2   ", "Unknown"));
    EXPECT_TRUE(contains(generalLog(), row));
    EXPECT_TRUE(contains(systemLog(), row));
    // The error stays on screen until the user leaves: the main menu is not sent back.
    EXPECT_TRUE(tesskaMainMenu->take().empty());
    runFor(3000);
    EXPECT_EQ(line(1), errorText(22));
    EXPECT_EQ(currentWindow()->getController(), tg());
}

INSTANTIATE_TEST_SUITE_P(Groups, NoLiveSocket,
                         ::testing::Values(SocketCase{"ClassI", 1, false, 2, "VA"},
                                           SocketCase{"ClassII", 2, false, 1, "VA"},
                                           SocketCase{"IecLeadHasNoPoweredTest", 1, true, -1, ""}),
                         testsupport::CaseName());

// ---- the main menu takes over at a pause ----------------------------------------------------

// A hot key at a pause makes the main menu leave its menus, which sends the
// group back: the paused test object is stopped, not left waiting with its
// relays.
TEST_F(TesskaGroupTest, LeavingAtAPauseStopsThePausedTest) {
    useAppliance("kettle");
    fault({"relay", "5", "open"});
    start(1, false);
    tap("test");
    ASSERT_TRUE(runUntil([] { return at(TG::PausedInTest); }, 30000));
    ASSERT_NE(MoxTestBase::running(), nullptr);
    tg()->gen(new EvMoxUiBack());
    ASSERT_TRUE(waitIdle(5000));
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == nullptr; }, 5000)) << "the paused test was left";
    expectRunEndedSafely();
}

// A start the test object refuses gives no reading: the row shows none,
// only why. While the service shell holds an output on, that is the shell's
// doing, not a hazard of the instrument's: its number alone is shown (the
// console says the outputs are the service shell's), nothing is logged and
// the shell's relay is left as it is. An unconfirmed safe state is the
// hazard it says it is.
struct RefusedStart {
    const char* name;
    bool shellHoldsRelay9;  // else the relays' port refuses (the safe state cannot be confirmed)
    const char* shown;      // "" for error 43's own text
    bool logged;
};

class RefusedStartRow : public TesskaGroupTest, public ::testing::WithParamInterface<RefusedStart> {};

TEST_P(RefusedStartRow, ShowsWhyAndNoReading) {
    const RefusedStart& c = GetParam();
    useAppliance("kettle");
    if (c.shellHoldsRelay9) {
        // The shell stays up holding it: a program that ends gives up what it owned.
        ASSERT_GT(target->spawn("shell", "drivers_peer", {"board", "relay", "9", "stay"}), 0);
        for (int i = 0; i < 60000 && target->server().programOutput().find("peer stays up") == std::string::npos; ++i)
            SleepMilliseconds(1);
        ASSERT_NE(target->server().programOutput().find("peer board relay = 0"), std::string::npos)
            << target->server().programOutput();
    }
    start(1, false);
    if (!c.shellHoldsRelay9) {
        ASSERT_EQ(board->failDevice("PortAIODevice", 1000000, WriteFailed), 0);
    }
    tap("test");
    ASSERT_TRUE(waitIdle(60000));
    runFor(100);
    EXPECT_EQ(tg()->getGroupError(), 43);
    EXPECT_EQ(rowStatuses()[0], F);
    EXPECT_EQ(cell(0, 1), "") << "a reading of a test that never ran";
    EXPECT_EQ(line(1), c.shown[0] != '\0' ? std::string(c.shown) : errorText(43));
    if (c.shellHoldsRelay9) {
        EXPECT_EQ(board->state().relays(), 1u << 9) << "the shell's relay was touched";
    } else {
        board->failDevice("PortAIODevice", 0, WriteFailed);
    }
    flushLog();
    bool logged = false;
    for (const std::string& r : systemLog()) logged = logged || r.rfind("43|", 0) == 0;
    EXPECT_EQ(logged, c.logged);
}

INSTANTIATE_TEST_SUITE_P(Starts, RefusedStartRow,
                         ::testing::Values(RefusedStart{"WhileTheServiceShellHoldsARelay", true, "ERROR 43", false},
                                           RefusedStart{"WithTheSafeStateUnconfirmed", false, "", true}),
                         testsupport::CaseName());

// A test object's late answer to the stop (its safe state unconfirmed) is
// shown and logged after the run, not dropped.
TEST_F(TesskaGroupTest, ALateErrorOfTheStoppedTestIsShownAndLogged) {
    useAppliance("kettle");
    MoxConfiguration::getInstance().setCiRisoTime(30);
    start(1, false);
    tap("test");
    ASSERT_TRUE(runToMeasuring(1));
    tap("esc");
    ASSERT_TRUE(waitIdle(5000));
    ASSERT_TRUE(runUntil([] { return MoxTestBase::running() == nullptr; }, 5000));
    runFor(100);
    // As the stopped insulation test would answer when its safe state is unconfirmed.
    OMReactive* insulation = tg()->getEntry(1).test;
    tg()->send(new EvTestAborted(43), insulation);
    runFor(100);
    EXPECT_EQ(line(1), errorText(43));
    EXPECT_EQ(tg()->getCurrentState(), TG::Idle);
    flushLog();
    EXPECT_TRUE(contains(systemLog(), logRow(43, "Insulation", groupParams("1   ", "230V", "<--> Test Type: 500V"))));
}

}  // namespace
}  // namespace groupaborttest
}  // namespace tesskagroup
