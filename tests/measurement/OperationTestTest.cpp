// The operation test against the simulated board: load VA, differential
// leakage across its two ranges, touch current on both channels, the
// safety checks, the reversed run and the errors.
#include <gtest/gtest.h>

#include <regex>

#include "measurement/OperationTest.h"
#include "tests/measurement/MeasurementRun.h"
#include "tests/support/CaseName.h"

namespace {

using namespace meastest;

struct OpCase {
    const char* name;
    const char* preset;
    const char* extra;
    int type;  // 1 load, 2 leakage, 3 touch
    int applianceClass;
    double expected;  // VA, or A referred to 110 % of nominal
};

class OperationResult : public MeasurementRun, public ::testing::WithParamInterface<OpCase> {};

TEST_P(OperationResult, FinishesWithTheAppliancesValue) {
    const OpCase& c = GetParam();
    appliance(c.preset, c.extra);
    Received end = run(OperationTest::getInstance(),
                       new EvTestOperationStart(client.get(), c.type, 1, c.applianceClass, 2, false));
    ASSERT_EQ(end.id, EvTestFinished::Id) << end.number;
    EXPECT_TRUE(near(c.expected, end.value));
}

INSTANTIATE_TEST_SUITE_P(
    Presets, OperationResult,
    ::testing::Values(OpCase{"LoadKettleHighRange", "kettle", "", 1, 1, 2300.0},  // clipped on the normal range
                      OpCase{"LoadDrill", "drill", "", 1, 2, 300.0},
                      OpCase{"LoadLeakyHeater", "leaky-heater", "", 1, 1, 2000.0},
                      OpCase{"LeakageKettle", "kettle", "", 2, 1, 1.1 * 0.25e-3},
                      OpCase{"LeakageLeakyHeater", "leaky-heater", "", 2, 1, 1.1 * 2.0e-3},
                      // Clipped on range 1: settles and reads on range 0.
                      OpCase{"Leakage8mARange0", "leaky-heater", "leakage_ma = 8\n", 2, 1, 1.1 * 8e-3},
                      OpCase{"Leakage20mAClassII", "kettle", "leakage_ma = 20\n", 2, 2, 1.1 * 20e-3},
                      OpCase{"TouchDrill", "drill", "", 3, 2, 1.1 * 0.05e-3},
                      // Clipped on the low channel: read on the high one.
                      OpCase{"Touch3mAHighChannel", "drill", "touch_ma = 3\n", 3, 2, 1.1 * 3e-3}),
    testsupport::CaseName());

// Readings just under and just over a limit land on their own side of it, on
// 50 Hz and on a 60 Hz supply that came after start-up: a 50 Hz burst on
// 60 Hz reads high or low by the phase it starts at (leakage by up to 12 %).
struct LimitCase {
    const char* name;
    double hertz;
    int type;  // 1 load, 2 leakage
    const char* extra;
    double limit;  // VA, or A referred to 110 % of nominal
    bool under;
};

class OperationNearALimit : public MeasurementRun, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(OperationNearALimit, ReadsOnTheLimitsRightSide) {
    const LimitCase& c = GetParam();
    MoxIdentification::getInstance().setWorkingSupplyFrequency(static_cast<int>(c.hertz));
    appliance("kettle", std::string(c.extra) + "mains_frequency = " + std::to_string(c.hertz) + "\n");
    // Runs that start at different points of the supply's period.
    for (int startMs : {0, 3, 7, 12}) {
        SCOPED_TRACE("started " + std::to_string(startMs) + " ms later");
        sleepMs(startMs);
        client = std::make_unique<EventRecorder>();
        Received end =
            run(OperationTest::getInstance(), new EvTestOperationStart(client.get(), c.type, 1, 1, 2, false));
        ASSERT_EQ(end.id, EvTestFinished::Id) << end.number;
        if (c.under)
            EXPECT_LT(end.value, c.limit);
        else
            EXPECT_GT(end.value, c.limit);
    }
}

// 1000 VA with loads 0.5 % either side; 0.75 mA of leakage with currents 1 % either side.
INSTANTIATE_TEST_SUITE_P(Supplies, OperationNearALimit,
                         ::testing::Values(LimitCase{"Load50HzUnder", 50, 1, "load_va = 995\n", 1000.0, true},
                                           LimitCase{"Load50HzOver", 50, 1, "load_va = 1005\n", 1000.0, false},
                                           LimitCase{"Load60HzUnder", 60, 1, "load_va = 995\n", 1000.0, true},
                                           LimitCase{"Load60HzOver", 60, 1, "load_va = 1005\n", 1000.0, false},
                                           LimitCase{"Leakage50HzUnder", 50, 2, "leakage_ma = 0.675\n", 0.75e-3, true},
                                           LimitCase{"Leakage50HzOver", 50, 2, "leakage_ma = 0.689\n", 0.75e-3, false},
                                           LimitCase{"Leakage60HzUnder", 60, 2, "leakage_ma = 0.675\n", 0.75e-3, true},
                                           LimitCase{"Leakage60HzOver", 60, 2, "leakage_ma = 0.689\n", 0.75e-3, false}),
                         testsupport::CaseName());

class ReversedLoad : public MeasurementRun, public ::testing::WithParamInterface<OpCase> {};

// The reversed run skips the safety checks; the load test never fails the
// polarity comparison.
TEST_P(ReversedLoad, FinishesWithTheAppliancesLoad) {
    const OpCase& c = GetParam();
    appliance(c.preset, c.extra);
    Received end =
        run(OperationTest::getInstance(), new EvTestOperationStart(client.get(), 1, 1, c.applianceClass, 2, true));
    ASSERT_EQ(end.id, EvTestFinished::Id) << end.number;
    EXPECT_TRUE(near(c.expected, end.value));
}

INSTANTIATE_TEST_SUITE_P(Presets, ReversedLoad,
                         ::testing::Values(OpCase{"Kettle", "kettle", "", 1, 1, 2300.0},
                                           OpCase{"Drill", "drill", "", 1, 2, 300.0}),
                         testsupport::CaseName());

TEST_F(MeasurementRun, LeakageClippedOnBothRangesAbortsWith32) {
    appliance("leaky-heater", "leakage_ma = 80\n");
    Received end = run(OperationTest::getInstance(), new EvTestOperationStart(client.get(), 2, 1, 1, 5, false));
    ASSERT_EQ(end.id, EvTestAborted::Id);
    EXPECT_EQ(end.number, 32);
}

TEST_F(MeasurementRun, LeakageGoesBackToTheSensitiveRangeWhenTheCurrentFalls) {
    appliance("leaky-heater", "leakage_ma = 8\n");
    auto* test = OperationTest::getInstance();
    client->test = test;
    test->gen(new EvTestOperationStart(client.get(), 2, 1, 1, 0, false));
    ASSERT_TRUE(client->waitFor(EvTestInterimResult::Id));
    EXPECT_EQ(test->getLeakageRange(), 0);
    std::string error;
    ASSERT_EQ(board->applyScenarioText("leakage_ma = 0.5\n", &error), 0);
    // Five more waits: the first range change back, then the interims go on.
    for (int i = 0; i < 200 && test->getLeakageRange() != 1; ++i) SleepMilliseconds(50);
    EXPECT_EQ(test->getLeakageRange(), 1);
    test->gen(new EvTestAbort());
    Received end;
    ASSERT_TRUE(client->waitForFinal(&end));
    EXPECT_EQ(end.id, EvTestAborted::Id);
    expectEndedSafely(test);
}

TEST_F(MeasurementRun, TouchCurrentClippedOnBothChannelsAbortsWith65) {
    appliance("drill", "touch_ma = 30\n");
    Received end = run(OperationTest::getInstance(), new EvTestOperationStart(client.get(), 3, 1, 2, 5, false));
    ASSERT_EQ(end.id, EvTestAborted::Id);
    EXPECT_EQ(end.number, 65);
}

// A reading that fails once the time is up ends the run with its error:
// finishing would report the earlier readings' average for an appliance
// whose last reading just found a short.
TEST_F(MeasurementRun, TouchCurrentWhoseLastReadingFailsAbortsWithItsError) {
    appliance("drill");
    auto* test = OperationTest::getInstance();
    client->test = test;
    constexpr int kSeconds = 1;
    // The second reading waits past the test's time and then finds the
    // current clipped on both channels.
    client->atEntryOf(OperationTest::TouchMeasure, [this] {
        client->atEntryOf(OperationTest::TouchMeasure, [this] {
            sleepMs(kSeconds * 1000 + 100);
            std::string error;
            EXPECT_EQ(board->applyScenarioText("touch_ma = 30\n", &error), 0) << error;
        });
    });
    Received end = run(test, new EvTestOperationStart(client.get(), 3, 1, 2, kSeconds, false));
    EXPECT_EQ(client->count(EvTestInterimResult::Id), 1);
    ASSERT_EQ(end.id, EvTestAborted::Id) << end.value;
    EXPECT_EQ(end.number, 65);
}

// A leakage run of a class other than I and II settles on each range
// change as class I does, and finishes.
class LeakageOfAnotherClass : public MeasurementRun, public ::testing::WithParamInterface<int> {};

TEST_P(LeakageOfAnotherClass, ChangesRangeAndFinishes) {
    // Clipped on range 1: the run changes range and waits before reading again.
    appliance("leaky-heater", "leakage_ma = 8\n");
    Received end = run(OperationTest::getInstance(), new EvTestOperationStart(client.get(), 2, 1, GetParam(), 2, false),
                       OperationTest::Idle, 60000);
    ASSERT_EQ(end.id, EvTestFinished::Id) << end.number;
    EXPECT_TRUE(near(1.1 * 8e-3, end.value));
    EXPECT_GE(client->count(EvTestWait::Id), 2) << "the settle and the range change";
}
INSTANTIATE_TEST_SUITE_P(Classes, LeakageOfAnotherClass, ::testing::Values(0, 3),
                         [](const auto& i) { return "Class" + std::to_string(i.param); });

// The console line of a touch current clipped on both channels shows the
// high channel's reading, not a value the clipped burst never gave.
TEST_F(MeasurementRun, TouchCurrentClippedOnBothChannelsPrintsTheReading) {
    appliance("drill", "touch_ma = 30\n");
    testing::internal::CaptureStdout();
    Received end = run(OperationTest::getInstance(), new EvTestOperationStart(client.get(), 3, 1, 2, 5, false));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(end.number, 65);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m,
                                  std::regex("OperationTest::measureTouchI: Error taking MOX_LO/HI_TOUCH_CURRENT_I - "
                                             "Sample is clipped \\(([0-9.]+)\\)\n")))
        << out;
    // Clipped at the converter's top: well above half its 5 V span's RMS.
    EXPECT_GT(std::stod(m[1].str()), 1.0) << out;
    EXPECT_LE(std::stod(m[1].str()), 5.0) << out;
}

TEST_F(MeasurementRun, OperationOnAShortCircuitPausesWith65AndAbortsWhenTold) {
    appliance("short-circuit");
    auto* test = OperationTest::getInstance();
    client->test = test;
    test->gen(new EvTestOperationStart(client.get(), 1, 1, 1, 2, false));
    Received pause;
    ASSERT_TRUE(client->waitFor(EvTestPause::Id, &pause));
    EXPECT_EQ(pause.number, 65);
    test->gen(new EvTestAbort());
    Received end;
    ASSERT_TRUE(client->waitForFinal(&end));
    EXPECT_EQ(end.id, EvTestAborted::Id);
    expectEndedSafely(test);
}

TEST_F(MeasurementRun, OperationWithAnOverheatedPowerSwitchAbortsWith57) {
    appliance("kettle");
    fault({"triac", "hot"});
    Received end = run(OperationTest::getInstance(), new EvTestOperationStart(client.get(), 1, 1, 1, 2, false));
    ASSERT_EQ(end.id, EvTestAborted::Id);
    EXPECT_EQ(end.number, 57);
}

TEST_F(MeasurementRun, ReversedLeakageRunAfterANormalRunPassesTheReversedOneAgainFailsWith132) {
    appliance("kettle");
    auto* test = OperationTest::getInstance();
    Received end = run(test, new EvTestOperationStart(client.get(), 2, 1, 1, 1, false));
    ASSERT_EQ(end.id, EvTestFinished::Id);
    EventRecorder second;
    second.test = test;
    test->gen(new EvTestOperationStart(&second, 2, 1, 1, 1, true));
    ASSERT_TRUE(second.waitForFinal(&end));
    ASSERT_EQ(end.id, EvTestFinished::Id) << end.number;
    EXPECT_TRUE(near(1.1 * 0.25e-3, end.value));
    expectEndedSafely(test, OperationTest::Idle, 1, &second);
    EventRecorder third;
    third.test = test;
    test->gen(new EvTestOperationStart(&third, 2, 1, 1, 1, true));
    ASSERT_TRUE(third.waitForFinal(&end));
    ASSERT_EQ(end.id, EvTestAborted::Id);
    EXPECT_EQ(end.number, 132);
    expectEndedSafely(test, OperationTest::Idle, 1, &third);
}

TEST_F(MeasurementRun, OperationWithoutItsConstantsIsRefusedWith23) {
    appliance("kettle");
    withoutCalibration();
    Received end = run(OperationTest::getInstance(), new EvTestOperationStart(client.get(), 2, 1, 1, 2, false));
    ASSERT_EQ(end.id, EvTestAborted::Id);
    EXPECT_EQ(end.number, 23);
}

struct AbortCase {
    const char* name;
    int type;
    short afterEvent;  // abort once this event reached the client
};

class OperationAbort : public MeasurementRun, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(OperationAbort, EndsWithAborted) {
    appliance("kettle", "touch_ma = 0.1\n");
    auto* test = OperationTest::getInstance();
    client->test = test;
    client->answerWaits = false;
    test->gen(new EvTestOperationStart(client.get(), GetParam().type, 1, 1, 0, false));
    ASSERT_TRUE(client->waitFor(GetParam().afterEvent));
    test->gen(new EvTestAbort());
    Received end;
    ASSERT_TRUE(client->waitForFinal(&end));
    EXPECT_EQ(end.id, EvTestAborted::Id);
    expectEndedSafely(test);
}

INSTANTIATE_TEST_SUITE_P(States, OperationAbort,
                         ::testing::Values(AbortCase{"LoadAfterAReading", 1, EvTestInterimResult::Id},
                                           AbortCase{"LeakageWhileSettling", 2, EvTestWait::Id},
                                           AbortCase{"TouchAfterAReading", 3, EvTestInterimResult::Id}),
                         testsupport::CaseName());

TEST_F(MeasurementRun, OperationAbortedWhileSettlingEndsWithAborted) {
    appliance("kettle");
    auto* test = OperationTest::getInstance();
    client->test = test;
    client->answerWaits = false;
    test->gen(new EvTestOperationStart(client.get(), 2, 1, 1, 0, false));
    ASSERT_TRUE(client->waitFor(EvTestWait::Id));
    test->gen(new diffMeasure());
    SleepMilliseconds(1000);  // inside the 3 s settle
    test->gen(new EvTestAbort());
    Received end;
    ASSERT_TRUE(client->waitForFinal(&end));
    EXPECT_EQ(end.id, EvTestAborted::Id);
    expectEndedSafely(test);
}

}  // namespace
