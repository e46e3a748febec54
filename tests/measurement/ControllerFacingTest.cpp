// What the single-test, test-group and remote controllers use of the test
// objects: the bond test's one-test null-check switches, the continuity
// test's single-direction and no-probe-pass switches, the idle check a
// controller polls after an abort, and the relay self-test's status.
#include <functional>

#include "core/MoxEvents.h"
#include "core/TestParameters.h"
#include "measurement/BondTest.h"
#include "measurement/ContinuityTest.h"
#include "measurement/InsulationTest.h"
#include "measurement/MoxFlashTest.h"
#include "measurement/OperationTest.h"
#include "measurement/RelaySelfTest.h"
#include "tests/measurement/MeasurementRun.h"

namespace {

using namespace meastest;

int timesOn(sim::Board& board, int relay) {
    int n = 0;
    for (const auto& i : board.energised()) n += i.what == "relay " + std::to_string(relay);
    return n;
}

// ---- bond test: the null check left out for one test -------------------------

struct SkipCase {
    const char* name;
    std::function<void(BondTest*)> set;
};

void PrintTo(const SkipCase& c, std::ostream* os) {
    *os << c.name;
}

class BondSkipsTheNullCheck : public MeasurementRun, public ::testing::WithParamInterface<SkipCase> {};

// On an open earth the null check ends the test before any bond current;
// without it the bond current is tried. The next test checks again.
TEST_P(BondSkipsTheNullCheck, ForOneTestOnly) {
    appliance("open-earth");
    GetParam().set(BondTest::getInstance());
    run(BondTest::getInstance(), new EvTestBondStart(client.get(), 1, 1, false));
    EXPECT_EQ(client->finals(), 1);
    const int bondCurrentRuns = timesOn(*board, 20);
    EXPECT_GE(bondCurrentRuns, 1) << "the bond current was tried";

    client = std::make_unique<EventRecorder>();
    Received end = run(BondTest::getInstance(), new EvTestBondStart(client.get(), 1, 1, false));
    EXPECT_EQ(end.id, EvTestFinished::Id);
    EXPECT_EQ(end.value, ContinuityTest::kOpen) << "the null check found the open earth";
    EXPECT_EQ(timesOn(*board, 20), bondCurrentRuns);
}
INSTANTIATE_TEST_SUITE_P(Setters, BondSkipsTheNullCheck,
                         ::testing::Values(SkipCase{"SafetyCheck", [](BondTest* t) { t->setSafetyCheck(1); }},
                                           SkipCase{"RemoteSafetyCheck",
                                                    [](BondTest* t) { t->setRemoteSafetyCheck(1); }}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- continuity test ---------------------------------------------------------------

struct DirectionCase {
    const char* name;
    bool set;  // the switch on
};

void PrintTo(const DirectionCase& c, std::ostream* os) {
    *os << c.name;
}

class ContinuityForwardOnly : public MeasurementRun, public ::testing::WithParamInterface<DirectionCase> {};

// Forward-only measures one direction alone: the forward selection of the
// two-direction measurement never comes, and the result is the resistance.
TEST_P(ContinuityForwardOnly, MeasuresOneDirectionAlone) {
    appliance("kettle");
    bool bothDirections = false;
    client->atEntryOf(ContinuityTest::forwardSelected, [&] { bothDirections = true; });
    ContinuityTest::getInstance()->setForwardOnly(GetParam().set);
    Received end = run(ContinuityTest::getInstance(), new EvTestContinuityStart(client.get(), 1, false));
    EXPECT_EQ(end.id, EvTestFinished::Id);
    EXPECT_TRUE(near(0.07, end.value, 0.02));
    EXPECT_EQ(bothDirections, !GetParam().set);
}
INSTANTIATE_TEST_SUITE_P(Directions, ContinuityForwardOnly,
                         ::testing::Values(DirectionCase{"Both", false}, DirectionCase{"ForwardOnly", true}),
                         [](const auto& i) { return std::string(i.param.name); });

class ContinuityNoReversal : public MeasurementRun, public ::testing::WithParamInterface<DirectionCase> {};

// The remote interface's run without a null check leaves out the probe pass,
// for that one test.
TEST_P(ContinuityNoReversal, LeavesOutTheProbePassOfOneTest) {
    appliance("kettle");
    int probePasses = 0;
    client->atEntryOf(ContinuityTest::passDone, [&] { ++probePasses; });
    ContinuityTest::getInstance()->setNoReversal(GetParam().set ? 1 : 0);
    TestParameters p;
    p.setDuration(1);
    Received end = run(ContinuityTest::getInstance(), new EvTestStart(client.get(), &p));
    EXPECT_EQ(end.id, EvTestFinished::Id);
    EXPECT_TRUE(near(0.07, end.value, 0.02));
    EXPECT_EQ(probePasses, GetParam().set ? 0 : 1);

    client = std::make_unique<EventRecorder>();
    client->atEntryOf(ContinuityTest::passDone, [&] { ++probePasses; });
    run(ContinuityTest::getInstance(), new EvTestStart(client.get(), &p));
    EXPECT_EQ(probePasses, GetParam().set ? 1 : 2) << "the next test has its probe pass again";
}
INSTANTIATE_TEST_SUITE_P(Flags, ContinuityNoReversal,
                         ::testing::Values(DirectionCase{"Off", false}, DirectionCase{"On", true}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the idle check after an abort --------------------------------------------------

struct IdleCase {
    const char* name;
    std::function<MoxTestBase*()> test;
    std::function<OMEvent*(OMReactive*)> start;
    int runningState;
};

void PrintTo(const IdleCase& c, std::ostream* os) {
    *os << c.name;
}

class IdleAfterAbort : public MeasurementRun, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleAfterAbort, IsIdleOnlyBeforeAndAfterTheRun) {
    appliance("kettle");
    MoxTestBase* test = GetParam().test();
    EXPECT_TRUE(test->isIdle());
    bool idleWhileRunning = true;
    client->test = test;
    client->atEntryOf(GetParam().runningState, [&] {
        idleWhileRunning = test->isIdle();
        test->send(new EvTestAbort());
    });
    Received end = run(test, GetParam().start(client.get()));
    EXPECT_EQ(end.id, EvTestAborted::Id);
    EXPECT_FALSE(idleWhileRunning);
    EXPECT_TRUE(test->isIdle());
}
INSTANTIATE_TEST_SUITE_P(
    Tests, IdleAfterAbort,
    ::testing::Values(IdleCase{"Flash", [] { return static_cast<MoxTestBase*>(MoxFlashTest::getInstance()); },
                               [](OMReactive* c) { return new EvTestFlashStart(c, 1, 1, 5, false); },
                               MoxFlashTest::Setup},
                      IdleCase{"Insulation", [] { return static_cast<MoxTestBase*>(InsulationTest::getInstance()); },
                               [](OMReactive* c) { return new EvTestInsulationStart(c, 1, 2, 1, 5, false); },
                               InsulationTest::Setup},
                      IdleCase{"Operation", [] { return static_cast<MoxTestBase*>(OperationTest::getInstance()); },
                               [](OMReactive* c) { return new EvTestOperationStart(c, 1, 1, 1, 5, false); },
                               OperationTest::LoadSetup}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- relay self-test status ---------------------------------------------------------

using RelayStatus = MeasurementTest;

// The self-test page shows "Failed" for a failed start-up test, not "Please Wait...".
TEST_F(RelayStatus, NotRunThenPassedOrFailed) {
    initHardware();
    RelaySelfTest* rst = RelaySelfTest::getInstance();
    EXPECT_EQ(rst->getStatus(), RelaySelfTest::NotPassed);
    std::string answer;
    ASSERT_EQ(board->fault({"relay", "19", "closed"}, &answer), 0) << answer;
    EXPECT_EQ(rst->startupTest(), 48);
    EXPECT_EQ(rst->getStatus(), RelaySelfTest::Failed);
    ASSERT_EQ(board->fault({"relay", "19", "ok"}, &answer), 0) << answer;
    EXPECT_EQ(rst->startupTest(), 0);
    EXPECT_EQ(rst->getStatus(), RelaySelfTest::Passed);
}

}  // namespace
