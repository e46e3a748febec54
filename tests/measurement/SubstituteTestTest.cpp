// The substitute leakage test against the simulated board: leakage of
// class I and class II appliances, circuit pauses and the hardware errors.
#include <gtest/gtest.h>

#include "measurement/MoxSubstituteTest.h"
#include "tests/measurement/MeasurementRun.h"
#include "tests/support/CaseName.h"

namespace {

using namespace meastest;

struct SubsCase {
    const char* name;
    const char* preset;
    const char* extra;
    int applianceClass;
    double expectedA;  // leakage at the rated voltage
};

class SubstituteLeakage : public MeasurementRun, public ::testing::WithParamInterface<SubsCase> {};

TEST_P(SubstituteLeakage, FinishesWithTheAppliancesLeakage) {
    appliance(GetParam().preset, GetParam().extra);
    Received end = run(MoxSubstituteTest::getInstance(),
                       new EvTestSubstituteStart(client.get(), 1, GetParam().applianceClass, 3, false));
    ASSERT_EQ(end.id, EvTestFinished::Id) << end.number;
    EXPECT_TRUE(near(GetParam().expectedA, end.value));
}

INSTANTIATE_TEST_SUITE_P(Presets, SubstituteLeakage,
                         ::testing::Values(SubsCase{"KettleClassI", "kettle", "", 1, 0.25e-3},
                                           SubsCase{"LeakyHeaterClassI", "leaky-heater", "", 1, 2.0e-3},
                                           SubsCase{"DrillClassII", "drill", "", 2, 0.05e-3},
                                           // Beyond the x2 range: read again at x1.
                                           SubsCase{"BeyondTheX2Range", "kettle", "leakage_ma = 20\n", 1, 20e-3}),
                         testsupport::CaseName());

TEST_F(MeasurementRun, SubstituteOnAShortCircuitPausesWith65AndAbortsWhenTold) {
    appliance("short-circuit");
    auto* test = MoxSubstituteTest::getInstance();
    client->test = test;
    test->gen(new EvTestSubstituteStart(client.get(), 1, 1, 3, false));
    Received pause;
    ASSERT_TRUE(client->waitFor(EvTestPause::Id, &pause));
    EXPECT_EQ(pause.number, 65);
    test->gen(new EvTestAbort());
    Received end;
    ASSERT_TRUE(client->waitForFinal(&end));
    EXPECT_EQ(end.id, EvTestAborted::Id);
    expectEndedSafely(test);
}

TEST_F(MeasurementRun, SubstituteOnAnOpenApplianceContinuesAfterThePause) {
    appliance("kettle", "ln_resistance = open\n");
    client->answerPauses = true;
    Received end = run(MoxSubstituteTest::getInstance(), new EvTestSubstituteStart(client.get(), 1, 1, 2, false));
    EXPECT_EQ(end.id, EvTestFinished::Id);
    EXPECT_EQ(client->count(EvTestPause::Id), 1);
}

TEST_F(MeasurementRun, SubstituteWithoutTestVoltageAbortsWith68) {
    appliance("kettle");
    fault({"bondtx", "faulty"});
    Received end = run(MoxSubstituteTest::getInstance(), new EvTestSubstituteStart(client.get(), 1, 1, 30, false));
    ASSERT_EQ(end.id, EvTestAborted::Id);
    EXPECT_EQ(end.number, 68);
}

TEST_F(MeasurementRun, SubstituteWithAnOverheatedPowerSwitchAbortsWith57) {
    appliance("kettle");
    fault({"triac", "hot"});
    Received end = run(MoxSubstituteTest::getInstance(), new EvTestSubstituteStart(client.get(), 1, 1, 3, false));
    ASSERT_EQ(end.id, EvTestAborted::Id);
    EXPECT_EQ(end.number, 57);
}

TEST_F(MeasurementRun, SubstituteReversedRunSkipsTheChecks) {
    appliance("kettle");
    Received end = run(MoxSubstituteTest::getInstance(), new EvTestSubstituteStart(client.get(), 1, 1, 2, true));
    ASSERT_EQ(end.id, EvTestFinished::Id);
    EXPECT_TRUE(near(0.25e-3, end.value));
}

TEST_F(MeasurementRun, SubstituteAbortedWhileMeasuringOrIdleEndsWithAborted) {
    appliance("kettle");
    auto* test = MoxSubstituteTest::getInstance();
    client->test = test;
    test->gen(new EvTestSubstituteStart(client.get(), 1, 1, 0, false));
    ASSERT_TRUE(client->waitFor(EvTestInterimResult::Id));
    test->gen(new EvTestAbort());
    Received end;
    ASSERT_TRUE(client->waitForFinal(&end));
    EXPECT_EQ(end.id, EvTestAborted::Id);
    expectEndedSafely(test);
}

}  // namespace
