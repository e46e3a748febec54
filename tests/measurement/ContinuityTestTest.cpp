// The continuity test through its own events against the simulated board.
#include "core/MoxEvents.h"
#include "core/TestParameters.h"
#include "measurement/ContinuityTest.h"
#include "tests/measurement/TestObjectFixture.h"

namespace {

using objtest::TestObjectTest;

// Stated accuracy of low resistances: 5 % of the reading and 0.02 ohm.
double tolerance(double ohms) { return 0.05 * ohms + 0.02; }

std::string earth(double ohms) {
    return "connected = yes\nclass = 1\ninsulation_resistance = 200e6\nln_resistance = 23\nearth_resistance = " +
           std::to_string(ohms) + "\n";
}

class ContinuityAccuracyTest : public TestObjectTest, public ::testing::WithParamInterface<double> {};

TEST_P(ContinuityAccuracyTest, FinishesWithTheEarthResistance) {
    appliance(earth(GetParam()));
    ContinuityTest::getInstance()->send(new EvTestContinuityStart(client.get(), 2, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestFinished::Id);
    EXPECT_NEAR(client->last(EvTestFinished::Id)->value, GetParam(), tolerance(GetParam()));
    EXPECT_GE(client->count(EvTestInterimResult::Id), 1);
    expectIdleAndSafe(ContinuityTest::getInstance(), ContinuityTest::idle);
    // The root's current state is idle again too, not left at testing.
    EXPECT_EQ(ContinuityTest::getInstance()->getCurrentState(), ContinuityTest::idle);
}
INSTANTIATE_TEST_SUITE_P(Ohms, ContinuityAccuracyTest, ::testing::Values(0.05, 0.1, 0.5, 1.0, 2.0));

TEST_F(TestObjectTest, ContinuityStartedWithParametersMeasuresTheLead) {
    appliance("extension-lead");
    TestParameters p;
    p.setDuration(1);
    p.setExtensionLead(true);
    ContinuityTest::getInstance()->send(new EvTestStart(client.get(), &p));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestFinished::Id);
    EXPECT_NEAR(client->last(EvTestFinished::Id)->value, 0.3, tolerance(0.3));
    expectIdleAndSafe(ContinuityTest::getInstance(), ContinuityTest::idle);
}

struct NullCase {
    const char* scenario;
    double expected;
};

class ContinuityNullCheckTest : public TestObjectTest, public ::testing::WithParamInterface<NullCase> {};

TEST_P(ContinuityNullCheckTest, AnswersAfterTheProbePassAloneWithoutTheRelayCheck) {
    appliance(GetParam().scenario);
    fault({"relay", "5", "open"});  // the relay check would pause: it must not run
    ContinuityTest::getInstance()->send(new EvNullCheck(client.get()));
    ASSERT_TRUE(client->waitForFinal(10000));
    expectOneFinal(EvTestFinished::Id);
    EXPECT_EQ(client->count(EvTestPause::Id), 0);
    EXPECT_EQ(client->count(EvTestInterimResult::Id), 0);
    EXPECT_NEAR(client->last(EvTestFinished::Id)->value, GetParam().expected, tolerance(GetParam().expected));
    expectIdleAndSafe(ContinuityTest::getInstance(), ContinuityTest::idle);
}
INSTANTIATE_TEST_SUITE_P(Leads, ContinuityNullCheckTest,
                         ::testing::Values(NullCase{"kettle", 0.1}, NullCase{"open-earth", ContinuityTest::kOpen}));

TEST_F(TestObjectTest, ContinuityOfAnOpenEarthReportsOpen) {
    appliance("open-earth");
    ContinuityTest::getInstance()->send(new EvTestContinuityStart(client.get(), 2, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestFinished::Id);
    EXPECT_EQ(client->last(EvTestFinished::Id)->value, ContinuityTest::kOpen);
    expectIdleAndSafe(ContinuityTest::getInstance(), ContinuityTest::idle);
}

TEST_F(TestObjectTest, ContinuityPausesOnAFaultyRelay5AndMeasuresWhenContinued) {
    appliance("kettle");
    fault({"relay", "5", "open"});
    client->test = ContinuityTest::getInstance();
    client->continueOnPause = true;
    ContinuityTest::getInstance()->send(new EvTestContinuityStart(client.get(), 1, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestFinished::Id);
    EXPECT_EQ(client->last(EvTestPause::Id)->number, 44);
    EXPECT_NEAR(client->last(EvTestFinished::Id)->value, 0.1, tolerance(0.1));
    expectIdleAndSafe(ContinuityTest::getInstance(), ContinuityTest::idle);
}

TEST_F(TestObjectTest, ContinuityWithoutTestCurrentReportsAHardwareFailure) {
    appliance("kettle");
    fault({"relay", "18", "open"});
    ContinuityTest::getInstance()->send(new EvTestContinuityStart(client.get(), 1, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->last(EvTestAborted::Id)->number, 35);
    expectIdleAndSafe(ContinuityTest::getInstance(), ContinuityTest::idle);
}

TEST_F(TestObjectTest, ContinuityWithoutAConstantStopsWith23AndThenRefusesWith39) {
    appliance("kettle");
    objtest::missingConstant = 7;
    ContinuityTest::getInstance()->send(new EvTestContinuityStart(client.get(), 1, false));
    ASSERT_TRUE(client->waitForFinal(10000));
    EXPECT_EQ(client->last(EvTestAborted::Id)->number, 23);
    expectIdleAndSafe(ContinuityTest::getInstance(), ContinuityTest::idle);
    objtest::missingConstant = 0;
    auto second = std::make_unique<EventRecorder>();
    ContinuityTest::getInstance()->send(new EvTestContinuityStart(second.get(), 1, false));
    ASSERT_TRUE(second->waitForFinal(10000));
    EXPECT_EQ(second->last(EvTestAborted::Id)->number, 39);
}

TEST_F(TestObjectTest, ContinuityOfDurationZeroRunsUntilStopped) {
    appliance("kettle");
    client->test = ContinuityTest::getInstance();
    client->abortAfterInterims = 4;
    ContinuityTest::getInstance()->send(new EvTestContinuityStart(client.get(), 0, false));
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->last(EvTestAborted::Id)->number, 0);
    EXPECT_EQ(client->count(EvTestInterimResult::Id), 4);
    expectIdleAndSafe(ContinuityTest::getInstance(), ContinuityTest::idle);
}

struct ContAbort {
    const char* name;
    int seenIn;
    bool relay5Open;
};

class ContinuityAbortTest : public TestObjectTest, public ::testing::WithParamInterface<ContAbort> {};

TEST_P(ContinuityAbortTest, AnAbortEndsWithOneAbortedAndTheSafeState) {
    appliance("kettle");
    if (GetParam().relay5Open) fault({"relay", "5", "open"});
    client->test = ContinuityTest::getInstance();
    client->abortInState = GetParam().seenIn;
    ContinuityTest::getInstance()->send(new EvTestContinuityStart(client.get(), 0, false));
    client->watch();
    ASSERT_TRUE(client->waitForFinal(30000));
    expectOneFinal(EvTestAborted::Id);
    expectIdleAndSafe(ContinuityTest::getInstance(), ContinuityTest::idle);
}
INSTANTIATE_TEST_SUITE_P(
    States, ContinuityAbortTest,
    ::testing::Values(ContAbort{"sampleCurrent", ContinuityTest::sampleCurrent, false},
                      ContAbort{"waitVoltage", ContinuityTest::waitVoltage, false},
                      ContAbort{"sampleVoltage", ContinuityTest::sampleVoltage, false},
                      ContAbort{"calculate", ContinuityTest::calculate, false},
                      ContAbort{"nextBoth", ContinuityTest::nextBoth, false},
                      ContAbort{"relaySafetyCheckPaused", ContinuityTest::relaySafetyCheck, true}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
