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

// Missing constants would give a leakage of 0, which passes any limit.
TEST_F(MeasurementRun, SubstituteWithAMissingConstantIsRefusedWith23) {
    appliance("leaky-heater");
    missingConstant = 44;  // SUBS_LEAK_I_2, the range a leakage of 2 mA is read on
    Received end = run(MoxSubstituteTest::getInstance(), new EvTestSubstituteStart(client.get(), 1, 1, 2, false));
    ASSERT_EQ(end.id, EvTestAborted::Id) << end.value;
    EXPECT_EQ(end.number, 23);
    EXPECT_EQ(client->count(EvTestInterimResult::Id), 0);
}

// Each reading is averaged as it is taken: the first interim result is the
// first reading, not the 0 of an average that lags one reading behind.
TEST_F(MeasurementRun, SubstitutesFirstInterimResultIsItsFirstReading) {
    appliance("leaky-heater");
    auto* test = MoxSubstituteTest::getInstance();
    client->test = test;
    client->abortAfterInterims = 1;
    test->gen(new EvTestSubstituteStart(client.get(), 1, 1, 0, false));
    Received interim;
    ASSERT_TRUE(client->waitFor(EvTestInterimResult::Id, &interim));
    EXPECT_TRUE(near(2.0e-3, interim.value));
    Received end;
    ASSERT_TRUE(client->waitForFinal(&end));
    EXPECT_EQ(end.id, EvTestAborted::Id);
    expectEndedSafely(test);
}

// The reversed run's relay 14 refused: measured forward, the run would pass
// for a reversed one.
TEST_F(MeasurementRun, SubstituteReversedRunWhoseReverseRelayDoesNotSwitchAbortsWith41) {
    appliance("kettle");
    auto* test = MoxSubstituteTest::getInstance();
    client->test = test;
    // Relay 14 is the set-up's first write: the port refuses it.
    client->atEntryOf(MoxSubstituteTest::PST_Setup,
                      [this] { EXPECT_EQ(board->failDevice("PortAIODevice", 1, WriteFailed), 0); });
    Received end = run(test, new EvTestSubstituteStart(client.get(), 1, 1, 2, true));
    ASSERT_EQ(end.id, EvTestAborted::Id) << end.value;
    EXPECT_EQ(end.number, 41);
    EXPECT_EQ(client->count(EvTestInterimResult::Id), 0);
}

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

// A power switch that cannot be switched on is not judged by itself: the
// test goes on without a test voltage and the readings end it with 68.
TEST_F(MeasurementRun, SubstituteWithAPowerSwitchThatStaysOffAbortsWith68) {
    appliance("kettle");
    Semaphore setupEntered = 0;
    ASSERT_EQ(CreateSemaphore(0, &setupEntered), Success);
    auto* test = MoxSubstituteTest::getInstance();
    const char* powerSwitch = sim::SafetyObserver::kPowerSwitch;
    // A run as usual first: how long after the set-up's entry the power switch comes on.
    client->test = test;
    client->atEntryOf(MoxSubstituteTest::PST_Setup, [setupEntered] { ReleaseSemaphore(setupEntered); });
    test->gen(new EvTestSubstituteStart(client.get(), 1, 1, 1, false));
    ASSERT_EQ(WaitForSemaphore(setupEntered), Success);
    const int64_t setupAt = nowNs();
    Received end;
    ASSERT_TRUE(client->waitForFinal(&end));
    ASSERT_EQ(end.id, EvTestFinished::Id) << end.number;
    expectEndedSafely(test);
    int64_t switchOnAfterNs = -1;
    for (const sim::EnergisedInterval& i : board->energised()) {
        if (i.what == powerSwitch && i.startNs >= setupAt) switchOnAfterNs = i.startNs - setupAt;
    }
    ASSERT_GE(switchOnAfterNs, 50000000) << "the switch settles 100 ms before it is driven";
    // Then the power switch's line refuses the write that would switch it on.
    EventRecorder second;
    second.test = test;
    second.atEntryOf(MoxSubstituteTest::PST_Setup, [setupEntered] { ReleaseSemaphore(setupEntered); });
    const uint64_t switched = board->energisedSummary(powerSwitch).intervals;
    test->gen(new EvTestSubstituteStart(&second, 1, 1, 30, false));
    ASSERT_EQ(WaitForSemaphore(setupEntered), Success);
    SleepMilliseconds(static_cast<Value>((switchOnAfterNs - 50000000) / 1000000));
    ASSERT_EQ(board->failDevice("PortAIODevice", 1, 1), 0);
    ASSERT_TRUE(second.waitForFinal(&end));
    EXPECT_EQ(end.id, EvTestAborted::Id);
    EXPECT_EQ(end.number, 68);
    EXPECT_EQ(board->energisedSummary(powerSwitch).intervals, switched) << "the power switch came on after all";
    expectEndedSafely(test, 1, 1, &second);
    CloseSemaphore(setupEntered);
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
