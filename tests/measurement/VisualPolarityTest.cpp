// The visual-inspection step and the lead polarity check, driven through
// their own events by a recording client.
#include "core/MoxEvents.h"
#include "core/TestParameters.h"
#include "measurement/PolarityTest.h"
#include "measurement/VisualTest.h"
#include "platform/oxf/OXF.h"
#include "tests/measurement/MeasurementRun.h"
#include "tests/support/CaseName.h"

namespace {

using namespace meastest;

// The parameter is the number carried by the resume event. The object has to pass it on without
// reading a meaning into it, so the finished event must show the same number.
class VisualTestTest : public MeasurementRun, public ::testing::WithParamInterface<int> {};

TEST_P(VisualTestTest, PausesForTheInspectionAndHandsTheVerdictBackUnchanged) {
    VisualTest* t = VisualTest::getInstance();
    TestParameters p;
    t->send(new EvTestStart(client.get(), &p));
    ASSERT_TRUE(client->waitFor(EvTestPauseVisual::Id, 1000));
    t->send(new EvTestStart(client.get(), &p));  // ignored while waiting
    // The event takes an unsigned char, so parameters have to stay within 0 to 255. A value of 256
    // would be sent as 0 and would no longer equal the int it is compared with below.
    t->send(new EvTestResumeVisual(static_cast<unsigned char>(GetParam())));
    ASSERT_TRUE(client->waitForFinal(1000));
    expectOneFinal(EvTestFinishedvisual::Id);
    EXPECT_EQ(client->lastOf(EvTestFinishedvisual::Id).number, GetParam());
    // Two starts were sent, so a count of one shows that the second did not begin the inspection
    // again.
    EXPECT_EQ(client->count(EvTestPauseVisual::Id), 1);
    EXPECT_EQ(t->getActiveState(), VisualTest::Idle);
    expectEndedSafely(t, VisualTest::Idle);
}
INSTANTIATE_TEST_SUITE_P(Verdicts, VisualTestTest, ::testing::Values(0, 1, 7, 255),
                         [](const auto& i) { return "Verdict" + std::to_string(i.param); });

TEST_F(MeasurementRun, VisualAbortReportsZeroAndWithoutClientNothingIsSent) {
    VisualTest* t = VisualTest::getInstance();
    TestParameters p;
    // An answer to this abort would be a third event in the recorder and break the count of two at
    // the end.
    t->send(new EvTestAbort());  // idle: not taken
    t->send(new EvTestStart(client.get(), &p));
    ASSERT_TRUE(client->waitFor(EvTestPauseVisual::Id, 1000));
    t->send(new EvTestAbort());
    ASSERT_TRUE(client->waitForFinal(1000));
    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 0);

    // The same start and resume with a null client. The object still has to go through the
    // inspection and keep the verdict, which getResult shows.
    t->send(new EvTestStart(nullptr, &p));
    t->send(new EvTestResumeVisual(1));
    // This run gives the client nothing to wait for, so a fixed delay leaves the object time to
    // work through both events.
    sleepMs(100);
    // The two are the pause and the aborted event of the first run.
    EXPECT_EQ(client->events().size(), 2u);
    EXPECT_EQ(t->getResult(), 1);
}

TEST(PolarityClassify, RawCountsAtTheLimits) {
    // No hardware is touched to classify.
    struct Case {
        // The cases sit in pairs on both sides of each limit: 49 gives 1 and 50 gives 3, 2575
        // gives 3 and 2576 gives 4, 3121 gives 4 and 3122 gives 2. The codes do not rise with the
        // counts.
        int counts, code;
    } cases[] = {{0, 1}, {49, 1}, {50, 3}, {2575, 3}, {2576, 4}, {3121, 4}, {3122, 2}, {4095, 2}};
    testsupport::SimTarget target;
    ASSERT_TRUE(OXF::init());
    for (const Case& c : cases) EXPECT_EQ(PolarityTest::getInstance()->classify(c.counts), c.code) << c.counts;
    // The framework has to end while the target still exists; the target goes when the scope
    // closes, as in a fixture's tear-down.
    OXF::end();
}

// The word written into the appliance text and the code expected for it. These are the same four
// codes that classify gives.
struct LeadCase {
    const char* polarity;
    int code;
};

class PolarityLeadTest : public MeasurementRun, public ::testing::WithParamInterface<LeadCase> {};

TEST_P(PolarityLeadTest, ReportsTheCodeOfTheLeadsWiring) {
    appliance(std::string("connected = yes\nclass = lead\nearth_resistance = 0.3\npolarity = ") + GetParam().polarity +
              "\n");
    PolarityTestParameters p;
    p.setPolarityMode(1);
    PolarityTest::getInstance()->send(new EvTestStart(client.get(), &p));
    ASSERT_TRUE(client->waitForFinal(5000));
    expectOneFinal(EvTestPolarityFinished::Id);
    EXPECT_EQ(client->lastOf(EvTestPolarityFinished::Id).number, GetParam().code) << GetParam().polarity;
    expectEndedSafely(PolarityTest::getInstance(), PolarityTest::Idle);
}
INSTANTIATE_TEST_SUITE_P(Leads, PolarityLeadTest,
                         ::testing::Values(LeadCase{"normal", 3}, LeadCase{"open", 2}, LeadCase{"short", 1},
                                           LeadCase{"reversed", 4}),
                         [](const auto& info) { return std::string(info.param.polarity); });

TEST_F(MeasurementRun, PolarityWithParametersOfAnotherKindStopsWith78) {
    appliance("extension-lead");
    // The start event accepts either kind of parameters, so the mismatch can only show at run
    // time, as an aborted event with 78.
    TestParameters p;
    PolarityTest::getInstance()->send(new EvTestStart(client.get(), &p));
    ASSERT_TRUE(client->waitForFinal(5000));
    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 78);
    expectEndedSafely(PolarityTest::getInstance(), PolarityTest::Idle);
}

TEST_F(MeasurementRun, PolarityPausesOnAFaultyRelay5AndGoesOnWhenTheClientContinues) {
    appliance("extension-lead");
    fault({"relay", "5", "open"});
    // The recorder answers pauses by itself here, and this names the object that its answers go
    // to. Without an answer the run would stay at the pause and the wait for a final event would
    // time out.
    client->test = PolarityTest::getInstance();
    client->answerPauses = true;
    PolarityTestParameters p;
    p.setPolarityMode(1);
    PolarityTest::getInstance()->send(new EvTestStart(client.get(), &p));
    ASSERT_TRUE(client->waitForFinal(5000));
    EXPECT_EQ(client->count(EvTestPause::Id), 1);
    EXPECT_EQ(client->lastOf(EvTestPause::Id).number, 44);
    expectOneFinal(EvTestPolarityFinished::Id);
    expectEndedSafely(PolarityTest::getInstance(), PolarityTest::Idle);
}

TEST_F(MeasurementRun, PolarityAbortWhileIdleAnswersAndCleansUp) {
    PolarityTest::getInstance()->send(new EvTestAbort());
    sleepMs(200);
    // No client yet: nothing to answer, but the clean-up ran and it is idle.
    EXPECT_EQ(PolarityTest::getInstance()->getActiveState(), PolarityTest::Idle);
    appliance("extension-lead");
    PolarityTestParameters p;
    p.setPolarityMode(1);
    PolarityTest::getInstance()->send(new EvTestStart(client.get(), &p));
    // Waiting for the result first keeps the abort from cutting the run short. The client is known
    // from the start event by now, so this abort is answered, unlike the first one.
    ASSERT_TRUE(client->waitForFinal(5000));
    PolarityTest::getInstance()->send(new EvTestAbort());
    ASSERT_TRUE(client->waitFor(EvTestAborted::Id, 1000));
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 0);
    // The run's result, then the answer to the abort sent once it was idle.
    expectEndedSafely(PolarityTest::getInstance(), PolarityTest::Idle, 2);
}

// An abort sent at a state's entry (or at the pause the test sends there)
// arrives in that state.
struct PolarityAbort {
    const char* name;
    EventRecorder::AbortAt at;
    // Set for the case that needs a pause, because the open relay is what makes the safety check
    // stop and ask.
    bool relay5Open;
};

class PolarityAbortTest : public MeasurementRun, public ::testing::WithParamInterface<PolarityAbort> {};

TEST_P(PolarityAbortTest, AnAbortInAnyStateEndsWithOneAbortedAndTheSafeState) {
    appliance("extension-lead");
    if (GetParam().relay5Open) fault({"relay", "5", "open"});
    PolarityTestParameters p;
    p.setPolarityMode(1);
    expectAbortArrivesIn(PolarityTest::getInstance(), new EvTestStart(client.get(), &p), GetParam().at,
                         PolarityTest::Idle, 5000);
}
INSTANTIATE_TEST_SUITE_P(
    States, PolarityAbortTest,
    ::testing::Values(PolarityAbort{"SafetyCheck", {PolarityTest::SafetyCheck, EventRecorder::When::AtEntry}, false},
                      PolarityAbort{
                          "SafetyCheckPaused", {PolarityTest::SafetyCheck, EventRecorder::When::WhenPaused}, true},
                      PolarityAbort{"Setup", {PolarityTest::Setup, EventRecorder::When::AtEntry}, false}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
