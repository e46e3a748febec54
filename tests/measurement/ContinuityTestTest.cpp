// The continuity test through its own events against the simulated board.
#include <cmath>
#include <string>

#include "core/MoxEvents.h"
#include "core/TestParameters.h"
#include "measurement/ContinuityTest.h"
#include "tests/measurement/MeasurementRun.h"
#include "tests/support/CaseName.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace continuitytesttest {
namespace {

using namespace meastest;

// Stated accuracy of low resistances: 5 % of the reading and 0.02 ohm.
double tolerance(double ohms) {
    // At 0.05 ohm this allows 0.0025 + 0.02 = 0.0225 ohm, so the fixed part dominates; at 2 ohm it
    // allows 0.1 + 0.02 = 0.12 ohm.
    return 0.05 * ohms + 0.02;
}

// Describes an appliance in which only the earth resistance varies. std::to_string writes six
// decimals, so 0.05 becomes "0.050000".
std::string earth(double ohms) {
    return "connected = yes\nclass = 1\ninsulation_resistance = 200e6\nln_resistance = 23\nearth_resistance = " +
           std::to_string(ohms) + "\n";
}

class ContinuityAccuracyTest : public MeasurementRun, public ::testing::WithParamInterface<double> {};

TEST_P(ContinuityAccuracyTest, FinishesWithTheEarthResistance) {
    appliance(earth(GetParam()));
    ContinuityTest::getInstance()->send(new EvTestContinuityStart(client.get(), 2, false));
    // The checks below read recorded events, so the test stops here if no final event came within
    // 30 seconds.
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestFinished::Id);
    EXPECT_NEAR(client->lastOf(EvTestFinished::Id).value, GetParam(), tolerance(GetParam()));
    EXPECT_GE(client->count(EvTestInterimResult::Id), 1);
    expectEndedSafely(ContinuityTest::getInstance(), ContinuityTest::idle);
    // The root's current state is idle again too, not left at testing.
    EXPECT_EQ(ContinuityTest::getInstance()->getCurrentState(), ContinuityTest::idle);
}
// gtest allows no dot in a test name, so the value is given in milliohms: 0.05 becomes "50mohm".
// Rounding keeps a product just below a whole number from being cut to the one beneath.
INSTANTIATE_TEST_SUITE_P(Ohms, ContinuityAccuracyTest, ::testing::Values(0.05, 0.1, 0.5, 1.0, 2.0),
                         [](const auto& i) { return std::to_string(std::lround(i.param * 1000)) + "mohm"; });

TEST_F(MeasurementRun, ContinuityStartedWithParametersMeasuresTheLead) {
    appliance("extension-lead");
    // The start event carries the address of this local, which stays alive through the wait for
    // the final event.
    TestParameters p;
    p.setDuration(1);
    p.setExtensionLead(true);
    ContinuityTest::getInstance()->send(new EvTestStart(client.get(), &p));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestFinished::Id);
    // The lead is expected at 0.06 ohm, with 0.003 + 0.02 = 0.023 ohm allowed either way.
    EXPECT_NEAR(client->lastOf(EvTestFinished::Id).value, 0.06, tolerance(0.06));
    expectEndedSafely(ContinuityTest::getInstance(), ContinuityTest::idle);
}

// One appliance scenario and the resistance the null check should report for it; kOpen stands for
// an open earth.
struct NullCase {
    const char* scenario;
    double expected;
};

class ContinuityNullCheckTest : public MeasurementRun, public ::testing::WithParamInterface<NullCase> {};

TEST_P(ContinuityNullCheckTest, AnswersAfterTheProbePassAloneWithoutTheRelayCheck) {
    appliance(GetParam().scenario);
    fault({"relay", "5", "open"});  // the relay check would pause: it must not run
    ContinuityTest::getInstance()->send(new EvNullCheck(client.get()));
    ASSERT_TRUE(client->waitForFinal(10000));
    expectOneFinal(EvTestFinished::Id);
    // The same relay fault does cause a pause in an ordinary run, so the absence of one shows that
    // the relay check was left out.
    EXPECT_EQ(client->count(EvTestPause::Id), 0);
    EXPECT_EQ(client->count(EvTestInterimResult::Id), 0);
    EXPECT_NEAR(client->lastOf(EvTestFinished::Id).value, GetParam().expected, tolerance(GetParam().expected));
    expectEndedSafely(ContinuityTest::getInstance(), ContinuityTest::idle);
}
// The hyphen in "open-earth" is not allowed in a gtest name, so the names go through caseName.
INSTANTIATE_TEST_SUITE_P(Leads, ContinuityNullCheckTest,
                         ::testing::Values(NullCase{"kettle", 0.07}, NullCase{"open-earth", ContinuityTest::kOpen}),
                         [](const auto& i) { return testsupport::caseName(i.param.scenario); });

TEST_F(MeasurementRun, ContinuityOfAnOpenEarthReportsOpen) {
    appliance("open-earth");
    ContinuityTest::getInstance()->send(new EvTestContinuityStart(client.get(), 2, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestFinished::Id);
    // The comparison is exact because kOpen is reported as a fixed value, not as a measured one
    // with a tolerance.
    EXPECT_EQ(client->lastOf(EvTestFinished::Id).value, ContinuityTest::kOpen);
    expectEndedSafely(ContinuityTest::getInstance(), ContinuityTest::idle);
}

TEST_F(MeasurementRun, ContinuityPausesOnAFaultyRelay5AndMeasuresWhenContinued) {
    appliance("kettle");
    fault({"relay", "5", "open"});
    // The recorder sends its answers to this object and sends none while the pointer is null, so
    // it is set before the start.
    client->test = ContinuityTest::getInstance();
    // Each EvTestPause is now answered with EvTestContinue; without that the run would stay paused
    // at the relay fault and the wait would time out.
    client->answerPauses = true;
    ContinuityTest::getInstance()->send(new EvTestContinuityStart(client.get(), 1, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestFinished::Id);
    // The number of a pause event is its error code. The run still has to finish with a proper
    // reading after it.
    EXPECT_EQ(client->lastOf(EvTestPause::Id).number, 44);
    EXPECT_NEAR(client->lastOf(EvTestFinished::Id).value, 0.07, tolerance(0.07));
    expectEndedSafely(ContinuityTest::getInstance(), ContinuityTest::idle);
}

TEST_F(MeasurementRun, ContinuityWithoutTestCurrentReportsAHardwareFailure) {
    appliance("kettle");
    fault({"relay", "18", "open"});
    ContinuityTest::getInstance()->send(new EvTestContinuityStart(client.get(), 1, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestAborted::Id);
    // For an aborted run the recorder keeps the error code in number, so this tells the failure
    // apart from a requested stop, which carries 0.
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 35);
    expectEndedSafely(ContinuityTest::getInstance(), ContinuityTest::idle);
}

TEST_F(MeasurementRun, ContinuityWithoutAConstantStopsWith23AndThenRefusesWith39) {
    appliance("kettle");
    // This is a variable shared by the whole namespace, not part of the fixture, so it has to be
    // set back to 0 further down.
    meastest::missingConstant = 7;
    ContinuityTest::getInstance()->send(new EvTestContinuityStart(client.get(), 1, false));
    ASSERT_TRUE(client->waitForFinal(10000));
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 23);
    expectEndedSafely(ContinuityTest::getInstance(), ContinuityTest::idle);
    // The constant is available again before the second start, so the refusal with 39 comes from
    // what the first run left behind.
    meastest::missingConstant = 0;
    // The first client already holds a final event, so waiting on it again would not show the
    // second run's answer. A new recorder starts with an empty list.
    auto second = std::make_unique<EventRecorder>();
    ContinuityTest::getInstance()->send(new EvTestContinuityStart(second.get(), 1, false));
    ASSERT_TRUE(second->waitForFinal(10000));
    EXPECT_EQ(second->lastOf(EvTestAborted::Id).number, 39);
    expectEndedSafely(ContinuityTest::getInstance(), ContinuityTest::idle, 1, second.get());
}

TEST_F(MeasurementRun, ContinuityOfDurationZeroRunsUntilStopped) {
    appliance("kettle");
    client->test = ContinuityTest::getInstance();
    // Duration 0 sets no end of its own, so the recorder ends the run by sending an abort on the
    // fourth interim result.
    client->abortAfterInterims = 4;
    ContinuityTest::getInstance()->send(new EvTestContinuityStart(client.get(), 0, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestAborted::Id);
    // Error 0 marks an abort that was asked for, as opposed to codes such as 35 or 23 for a
    // failure.
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 0);
    // Exactly four means that no further interim result followed once the abort had been sent.
    EXPECT_EQ(client->count(EvTestInterimResult::Id), 4);
    expectEndedSafely(ContinuityTest::getInstance(), ContinuityTest::idle);
}

// An abort sent at a state's entry (or at the pause the test sends there)
// arrives in that state.
struct ContAbort {
    // The name becomes the gtest case name, so it may hold only letters, digits and underscores.
    const char* name;
    EventRecorder::AbortAt at;
    // Needed for the pause case: the relay check pauses when relay 5 is faulty, and without a
    // pause no abort would be sent.
    bool relay5Open;
};

class ContinuityAbortTest : public MeasurementRun, public ::testing::WithParamInterface<ContAbort> {};

TEST_P(ContinuityAbortTest, AnAbortEndsWithOneAbortedAndTheSafeState) {
    appliance("kettle");
    // The fault has to be in place before the start event, since the relay check belongs to the
    // run itself.
    if (GetParam().relay5Open) fault({"relay", "5", "open"});
    // Duration 0 keeps the test from finishing by itself before the abort arrives.
    expectAbortArrivesIn(ContinuityTest::getInstance(), new EvTestContinuityStart(client.get(), 0, false),
                         GetParam().at, ContinuityTest::idle, 30000);
}
constexpr auto kEntry = EventRecorder::When::AtEntry;
// In the rows with kEntry the state is both where the abort is sent and where it should arrive. In
// the paused row the sending depends on the pause alone, and the state only says where the abort
// is expected.
INSTANTIATE_TEST_SUITE_P(States, ContinuityAbortTest,
                         ::testing::Values(ContAbort{"sampleCurrent", {ContinuityTest::sampleCurrent, kEntry}, false},
                                           ContAbort{"waitVoltage", {ContinuityTest::waitVoltage, kEntry}, false},
                                           ContAbort{"sampleVoltage", {ContinuityTest::sampleVoltage, kEntry}, false},
                                           ContAbort{"calculate", {ContinuityTest::calculate, kEntry}, false},
                                           ContAbort{"nextBoth", {ContinuityTest::nextBoth, kEntry}, false},
                                           ContAbort{
                                               "relaySafetyCheckPaused",
                                               {ContinuityTest::relaySafetyCheck, EventRecorder::When::WhenPaused},
                                               true}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace continuitytesttest
