// The bond test and its null-check bridge through their own events against
// the simulated board.
#include <regex>
#include <string>

#include "core/MoxEvents.h"
#include "core/TestParameters.h"
#include "measurement/BCbridge.h"
#include "measurement/BondTest.h"
#include "measurement/ContinuityTest.h"
#include "tests/measurement/MeasurementRun.h"

namespace {

using namespace meastest;

// The fixed 0.02 ohm carries the low end and the 5 percent the high end: 0.05 ohm may be off by
// 0.0225, 2.0 ohm by 0.12.
double tolerance(double ohms) {
    return 0.05 * ohms + 0.02;
}

// Scenario text for an appliance that differs from test to test only in its earth resistance, so a
// changed result comes from that value or from an injected fault. std::to_string writes six
// decimals, so 0.005 arrives as 0.005000 and is not rounded away.
std::string earth(double ohms) {
    return "connected = yes\nclass = 1\ninsulation_resistance = 200e6\nln_resistance = 23\nearth_resistance = " +
           std::to_string(ohms) + "\n";
}

// Looks through what the board has recorded as energised, not at the relays of this moment, so it
// can be asked after the run has ended. The whole text is compared: relay 2 does not match an
// entry for relay 20.
bool relayEverOn(sim::Board& board, int relay) {
    for (const auto& i : board.energised())
        if (i.what == "relay " + std::to_string(relay)) return true;
    return false;
}

// One resistance serves twice, as the appliance's earth and as the expected reading.
struct BondCase {
    double ohms;
    int current;  // 1 10 A, 2 25 A
};

class BondAccuracyTest : public MeasurementRun, public ::testing::WithParamInterface<BondCase> {};

TEST_P(BondAccuracyTest, FinishesWithTheEarthResistance) {
    appliance(earth(GetParam().ohms));
    BondTest::getInstance()->send(new EvTestBondStart(client.get(), 2, GetParam().current, false));
    // Fatal on a timeout, because the checks below read the final event.
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestFinished::Id);
    EXPECT_NEAR(client->lastOf(EvTestFinished::Id).value, GetParam().ohms, tolerance(GetParam().ohms));
    EXPECT_GE(client->count(EvTestInterimResult::Id), 1);
    // A 25 A run that fell back to 10 A would also end with a good reading; the absence of a
    // warning shows that the requested current was kept.
    EXPECT_EQ(client->count(EvTestWarning::Id), 0);
    expectEndedSafely(BondTest::getInstance(), BondTest::Idle);
}
INSTANTIATE_TEST_SUITE_P(Ohms, BondAccuracyTest,
                         ::testing::Values(BondCase{0.05, 1}, BondCase{0.1, 1}, BondCase{0.5, 1}, BondCase{1.0, 1},
                                           BondCase{2.0, 1}, BondCase{0.05, 2}, BondCase{0.1, 2}, BondCase{0.5, 2},
                                           BondCase{1.0, 2}, BondCase{2.0, 2}),
                         [](const auto& i) {
                             // Test names may hold only letters, digits and underscores, so the
                             // ohms are given in hundredths without a decimal point: 0.05 ohm at
                             // current 1 becomes 5cohm_10A.
                             return std::to_string(static_cast<int>(i.param.ohms * 100)) + "cohm_" +
                                    (i.param.current == 1 ? "10A" : "25A");
                         });

TEST_F(MeasurementRun, BondStartedWithParametersReadsTheTestCurrent) {
    appliance(earth(0.2));
    // The start event carries the address of this local, which stays in scope until the run has
    // ended.
    BondTestParameters p;
    p.setDuration(1);
    p.setTestCurrent(2);
    BondTest::getInstance()->send(new EvTestStart(client.get(), &p));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestFinished::Id);
    EXPECT_NEAR(client->lastOf(EvTestFinished::Id).value, 0.2, tolerance(0.2));
    expectEndedSafely(BondTest::getInstance(), BondTest::Idle);
}

TEST_F(MeasurementRun, BondAt25AmpsThatSaturatesWarnsOnceAndContinuesAt10) {
    appliance(earth(0.005));
    BondTest::getInstance()->send(new EvTestBondStart(client.get(), 2, 2, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestFinished::Id);
    // One warning, number 100, marks the step down to 10 A. It is not a final event, so the run
    // still has to end with exactly one result.
    EXPECT_EQ(client->count(EvTestWarning::Id), 1);
    EXPECT_EQ(client->lastOf(EvTestWarning::Id).number, 100);
    EXPECT_NEAR(client->lastOf(EvTestFinished::Id).value, 0.005, tolerance(0.005));
    expectEndedSafely(BondTest::getInstance(), BondTest::Idle);
    EXPECT_EQ(BondTest::getInstance()->getTestCurrent(), 0);  // reset once idle
}

TEST_F(MeasurementRun, BondOfAnOpenEarthEndsWithTheNullCheckWithoutBondCurrent) {
    appliance("open-earth");
    BondTest::getInstance()->send(new EvTestBondStart(client.get(), 2, 1, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestFinished::Id);
    // Compared exactly, not within a tolerance: the open reading is a fixed value passed on, not a
    // measurement. The bridge holding the same value shows that the result came from the null
    // check.
    EXPECT_EQ(client->lastOf(EvTestFinished::Id).value, ContinuityTest::kOpen);
    EXPECT_EQ(BCbridge::getInstance()->getValue(), ContinuityTest::kOpen);
    // Relay 20 switches the bond current in. The next test, which skips the null check on the same
    // appliance, expects to find it on, so this check is able to fail.
    EXPECT_FALSE(relayEverOn(*board, 20));
    expectEndedSafely(BondTest::getInstance(), BondTest::Idle);
}

// Without the null check nothing stops the bond current on an open earth:
// the transformer's voltage with no current is no bond, and the run ends
// with the open reading rather than the 0 that stands before any.
TEST_F(MeasurementRun, BondOfAnOpenEarthWithTheNullCheckSkippedFinishesWith999_99) {
    appliance("open-earth");
    // Set before the start event is sent, so that the run already finds the null check switched
    // off.
    BondTest::getInstance()->setSkipNullCheck(1);
    BondTest::getInstance()->send(new EvTestBondStart(client.get(), 2, 1, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestFinished::Id);
    EXPECT_EQ(client->lastOf(EvTestFinished::Id).value, 999.99);
    EXPECT_TRUE(relayEverOn(*board, 20)) << "the bond current was switched on";
    expectEndedSafely(BondTest::getInstance(), BondTest::Idle);
}

TEST_F(MeasurementRun, BondWithTheNullCheckSkippedAndTheRelayCheckClearedGoesStraightToTheBondCurrent) {
    appliance(earth(0.1));
    // The open relay is a tell-tale: the run can only get by without a pause if the relay check
    // was really left out.
    fault({"relay", "5", "open"});  // a relay check would pause
    BondTest::getInstance()->setSkipNullCheck(1);
    BondTest::getInstance()->setRelayCheck(false);
    BondTest::getInstance()->send(new EvTestBondStart(client.get(), 1, 1, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestFinished::Id);
    EXPECT_EQ(client->count(EvTestPause::Id), 0);
    expectEndedSafely(BondTest::getInstance(), BondTest::Idle);

    // The next test checks the relays again.
    auto second = std::make_unique<EventRecorder>();
    second->test = BondTest::getInstance();
    second->answerPauses = true;
    BondTest::getInstance()->send(new EvTestBondStart(second.get(), 1, 1, false));
    ASSERT_TRUE(second->waitForFinal(30000));
    // Relay 5 is still open and setRelayCheck was not called again, so pause 44 shows that
    // clearing the check held for one run only.
    EXPECT_EQ(second->lastOf(EvTestPause::Id).number, 44);
    EXPECT_NE(second->last(EvTestFinished::Id), nullptr);
    expectEndedSafely(BondTest::getInstance(), BondTest::Idle, 1, second.get());
}

// The fault in the words the simulated board takes, the current coded as in BondCase, and the
// number the abort must carry.
struct BondError {
    const char* name;
    std::vector<std::string> fault;
    int current;
    int error;
};

class BondErrorTest : public MeasurementRun, public ::testing::WithParamInterface<BondError> {};

TEST_P(BondErrorTest, StopsWithItsErrorNumberAndLeavesNothingOn) {
    appliance(earth(0.1));
    // Injected into a setup that would otherwise finish with 0.1 ohm, and before the start, so the
    // abort can only be due to this fault.
    fault(GetParam().fault);
    BondTest::getInstance()->send(new EvTestBondStart(client.get(), 2, GetParam().current, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, GetParam().error);
    expectEndedSafely(BondTest::getInstance(), BondTest::Idle);
}
// Both transformer faults give 37 here because the transformer has not yet passed in a run; after
// a pass the same hot transformer gives 38, as a later test shows. The clipped channel is tried at
// both currents and must give 32 at each.
INSTANTIATE_TEST_SUITE_P(Faults, BondErrorTest,
                         ::testing::Values(BondError{"TriacHot", {"triac", "hot"}, 1, 57},
                                           BondError{"TransformerFaulty", {"bondtx", "faulty"}, 1, 37},
                                           BondError{"TransformerHot", {"bondtx", "hot"}, 1, 37},
                                           BondError{"Clipped10A", {"clip", "12"}, 1, 32},
                                           BondError{"Clipped25A", {"clip", "12"}, 2, 32},
                                           BondError{"NoTestCurrent", {"relay", "18", "open"}, 1, 35}),
                         [](const auto& i) { return std::string(i.param.name); });

// The console line of a transformer winding clipped at the converter shows
// the clipped burst's reading, not a value no reading gave.
TEST_F(MeasurementRun, BondTransformerClippedPrintsTheReading) {
    appliance(earth(0.1));
    fault({"clip", "17"});  // the first winding's channel
    testing::internal::CaptureStdout();
    BondTest::getInstance()->send(new EvTestBondStart(client.get(), 2, 1, false));
    // The outcome is kept and asserted only after the capture has been collected. A fatal
    // assertion in between would leave the test with stdout still captured, and the next capture
    // would fail.
    const bool ended = client->waitForFinal(30000);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 32);
    std::smatch m;
    // The match points into out and does not copy it, so out has to be a named string that
    // outlives m.
    ASSERT_TRUE(std::regex_search(out, m, std::regex("BOND_TX1_V Sample is clipped \\(([0-9.]+)\\)\n"))) << out;
    // Forced to the converter's top: well above half its 5 V span's RMS.
    EXPECT_GT(std::stod(m[1].str()), 1.0) << out;
    EXPECT_LE(std::stod(m[1].str()), 5.0) << out;
    expectEndedSafely(BondTest::getInstance(), BondTest::Idle);
}

TEST_F(MeasurementRun, BondTransformerFaultAfterItOncePassedIsReportedAsOverheated) {
    appliance(earth(0.1));
    BondTest::getInstance()->send(new EvTestBondStart(client.get(), 1, 1, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    // The precondition of the second half: without a recorded pass the fault below would be
    // reported as 37 instead of 38.
    ASSERT_TRUE(BondTest::transformerPassed());
    expectEndedSafely(BondTest::getInstance(), BondTest::Idle);
    fault({"bondtx", "hot"});
    auto second = std::make_unique<EventRecorder>();
    BondTest::getInstance()->send(new EvTestBondStart(second.get(), 1, 1, false));
    ASSERT_TRUE(second->waitForFinal(30000));
    EXPECT_EQ(second->lastOf(EvTestAborted::Id).number, 38);
    expectEndedSafely(BondTest::getInstance(), BondTest::Idle, 1, second.get());
}

TEST_F(MeasurementRun, BondWithoutAConstantStopsWith23AndThenRefusesWith39) {
    appliance(earth(0.1));
    meastest::missingConstant = 47;
    BondTest::getInstance()->send(new EvTestBondStart(client.get(), 1, 1, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 23);
    expectEndedSafely(BondTest::getInstance(), BondTest::Idle);
    // The constant is available again before the second start, so the refusal with 39 comes from
    // the remembered failure of the first run and not from a new failed read.
    meastest::missingConstant = 0;
    auto second = std::make_unique<EventRecorder>();
    BondTest::getInstance()->send(new EvTestBondStart(second.get(), 1, 1, false));
    ASSERT_TRUE(second->waitForFinal(30000));
    EXPECT_EQ(second->lastOf(EvTestAborted::Id).number, 39);
    expectEndedSafely(BondTest::getInstance(), BondTest::Idle, 1, second.get());
}

TEST_F(MeasurementRun, BondThatNeverSeesACurrentDoesNotReportAGoodBond) {
    // Gains of 0.0 compute neither current nor voltage.
    appliance(earth(0.1));
    // Unlike the missing constant of the previous test, these two can be read but are zero, so the
    // run starts normally and fails only on its readings.
    meastest::zeroConstants[0] = 1;
    meastest::zeroConstants[1] = 47;
    BondTest::getInstance()->send(new EvTestBondStart(client.get(), 1, 1, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestAborted::Id);
    // A computed 0 ohm would look like the best possible bond, so the run has to end in an abort
    // and give no result.
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 38);
    expectEndedSafely(BondTest::getInstance(), BondTest::Idle);
}

// The readings without voltage or current are counted over the program's
// tests, not one: a test stopped after four of them leaves the next one a
// single such reading before 38, without any result.
TEST_F(MeasurementRun, BondLowReadingsOfOneTestCountOnInTheNext) {
    appliance(earth(0.1));
    meastest::zeroConstants[0] = 1;
    meastest::zeroConstants[1] = 47;
    client->test = BondTest::getInstance();
    // Duration 0 sets no end of its own, so the client's abort after the fourth interim result is
    // what stops this run.
    client->abortAfterInterims = 4;
    BondTest::getInstance()->send(new EvTestBondStart(client.get(), 0, 1, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    // Number 0 is the client's own abort. A 38 here would mean that the low readings had already
    // reached their limit in the first run.
    ASSERT_EQ(client->lastOf(EvTestAborted::Id).number, 0) << "stopped by its client";
    ASSERT_EQ(client->count(EvTestInterimResult::Id), 4);
    expectEndedSafely(BondTest::getInstance(), BondTest::Idle);

    auto second = std::make_unique<EventRecorder>();
    BondTest::getInstance()->send(new EvTestBondStart(second.get(), 0, 1, false));
    ASSERT_TRUE(second->waitForFinal(30000));
    EXPECT_EQ(second->lastOf(EvTestAborted::Id).number, 38);
    // Four readings from the first run and one from this one make the five that lead to 38. Had
    // the count started afresh, interim results would have come first.
    EXPECT_EQ(second->count(EvTestInterimResult::Id), 0);
    expectEndedSafely(BondTest::getInstance(), BondTest::Idle, 1, second.get());
}

TEST_F(MeasurementRun, BondOfDurationZeroRunsUntilStopped) {
    appliance(earth(0.1));
    client->test = BondTest::getInstance();
    client->abortAfterInterims = 3;
    BondTest::getInstance()->send(new EvTestBondStart(client.get(), 0, 1, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 0);
    expectEndedSafely(BondTest::getInstance(), BondTest::Idle);
}

// An abort sent at a state's entry (or at the pause the test sends there)
// arrives in that state.
struct BondAbort {
    const char* name;
    EventRecorder::AbortAt at;
    // Makes the relay check pause, which an abort timed to the pause depends on.
    bool relay5Open;
};

class BondAbortTest : public MeasurementRun, public ::testing::WithParamInterface<BondAbort> {};

TEST_P(BondAbortTest, AnAbortEndsWithOneAbortedAndTheBondCurrentOff) {
    appliance(earth(0.1));
    if (GetParam().relay5Open) fault({"relay", "5", "open"});
    // Started with duration 0, so the run cannot finish by itself before the abort reaches a late
    // state such as Bond3.
    expectAbortArrivesIn(BondTest::getInstance(), new EvTestBondStart(client.get(), 0, 2, false), GetParam().at,
                         BondTest::Idle, 30000);
}
constexpr auto kEntry = EventRecorder::When::AtEntry;
constexpr auto kPaused = EventRecorder::When::WhenPaused;
// RelayCheck appears twice, once aborted on entry with sound relays and once while it waits in its
// pause; only the second needs relay 5 open.
INSTANTIATE_TEST_SUITE_P(States, BondAbortTest,
                         ::testing::Values(BondAbort{"NullCheck", {BondTest::NullCheck, kEntry}, false},
                                           BondAbort{"RelayCheckPaused", {BondTest::RelayCheck, kPaused}, true},
                                           BondAbort{"RelayCheck", {BondTest::RelayCheck, kEntry}, false},
                                           BondAbort{"Bond1", {BondTest::Bond1, kEntry}, false},
                                           BondAbort{"BondController", {BondTest::BondController, kEntry}, false},
                                           BondAbort{"Bond1a", {BondTest::Bond1a, kEntry}, false},
                                           BondAbort{"Bond2", {BondTest::Bond2, kEntry}, false},
                                           BondAbort{"Bond3", {BondTest::Bond3, kEntry}, false}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
