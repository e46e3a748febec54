// The flash test against the simulated board: currents at both outputs,
// breakdown, an overheated power switch, stops by the client->
#include <gtest/gtest.h>

#include "measurement/MoxFlashTest.h"
#include "tests/measurement/MeasurementRun.h"
#include "tests/support/CaseName.h"

namespace {

using namespace meastest;

// Starts the flash test on a simulated appliance and judges the final event its client receives: a
// finish with a current, or an abort with an error number. Runs that reach their own end go
// through run() and check the event it returns. Runs that are stopped midway send the start
// themselves, wait for a first interim result and only then send the exit or abort. The tables
// pair an output code with the outcome expected there.
struct FlashCase {
    const char* preset;
    int flashVoltage;  // 1 1500 V, 2 3000 V
    double expectedA;  // the appliance's flash current
};

class FlashCurrent : public MeasurementRun, public ::testing::WithParamInterface<FlashCase> {};

TEST_P(FlashCurrent, FinishesWithTheAppliancesCurrent) {
    appliance(GetParam().preset);
    auto* test = MoxFlashTest::getInstance();
    Received end = run(test, new EvTestFlashStart(client.get(), GetParam().flashVoltage, 1, 3, false));
    // Fatal, because value is a current only in a finish; the streamed number shows the error code
    // if the run aborted instead.
    ASSERT_EQ(end.id, EvTestFinished::Id) << end.number;
    EXPECT_TRUE(near(GetParam().expectedA, end.value));
    EXPECT_GE(client->count(EvTestInterimResult::Id), 1);
}

INSTANTIATE_TEST_SUITE_P(Presets, FlashCurrent,
                         ::testing::Values(FlashCase{"kettle", 1, 0.5e-3}, FlashCase{"kettle", 2, 0.5e-3},
                                           FlashCase{"leaky-heater", 1, 2.0e-3}, FlashCase{"drill", 2, 0.1e-3}),
                         [](const auto& i) {
                             // The kettle is listed for both outputs, and gtest needs unique case
                             // names, so the voltage suffix keeps its two cases apart.
                             return testsupport::caseName(i.param.preset) +
                                    (i.param.flashVoltage == 1 ? "_1500V" : "_3000V");
                         });

class FlashBreakdown : public MeasurementRun, public ::testing::WithParamInterface<int> {};

TEST_P(FlashBreakdown, AbortsWith59) {
    // The breakdown is part of the appliance before the start, so it is there from the first
    // moment voltage is applied.
    appliance("kettle", "flash_breakdown = yes\n");
    Received end = run(MoxFlashTest::getInstance(), new EvTestFlashStart(client.get(), GetParam(), 1, 5, false));
    ASSERT_EQ(end.id, EvTestAborted::Id);
    EXPECT_EQ(end.number, 59);
}

INSTANTIATE_TEST_SUITE_P(BothOutputs, FlashBreakdown, ::testing::Values(1, 2),
                         [](const auto& i) { return std::string(i.param == 1 ? "1500V" : "3000V"); });

// Both outputs come from the one transformer at 1500 V: a reading a little
// above 1650 V is faulty hardware (58) for either, one a little under is not.
struct OverVoltageCase {
    const char* name;
    int flashVoltage;
    double readingGain;  // the LIVE_V reading as this share of the output
    int error;           // 0: the test finishes
};

class FlashOverVoltage : public MeasurementRun, public ::testing::WithParamInterface<OverVoltageCase> {};

TEST_P(FlashOverVoltage, IsJudgedAgainst1650V) {
    const OverVoltageCase& c = GetParam();
    appliance("kettle");
    // The gain scales the reading and not the output itself: 1.09 makes 1500 V read as 1635 V,
    // under the limit, and 1.11 makes it read as 1665 V, over it.
    fault({"adc-gain", "1", std::to_string(c.readingGain), "0"});
    Received end = run(MoxFlashTest::getInstance(), new EvTestFlashStart(client.get(), c.flashVoltage, 1, 2, false));
    if (c.error == 0) {
        EXPECT_EQ(end.id, EvTestFinished::Id) << end.number;
    } else {
        // The meaning of number depends on the event's kind, so the kind has to be settled before
        // number is compared as an error.
        ASSERT_EQ(end.id, EvTestAborted::Id);
        EXPECT_EQ(end.number, c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(BothOutputs, FlashOverVoltage,
                         ::testing::Values(OverVoltageCase{"Under1650V_1500V", 1, 1.09, 0},
                                           OverVoltageCase{"Over1650V_1500V", 1, 1.11, 58},
                                           OverVoltageCase{"Under1650V_3000V", 2, 1.09, 0},
                                           OverVoltageCase{"Over1650V_3000V", 2, 1.11, 58}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(MeasurementRun, FlashWithAnOverheatedPowerSwitchAbortsWith57) {
    appliance("kettle");
    fault({"triac", "hot"});
    Received end = run(MoxFlashTest::getInstance(), new EvTestFlashStart(client.get(), 1, 1, 5, false));
    ASSERT_EQ(end.id, EvTestAborted::Id);
    EXPECT_EQ(end.number, 57);
}

TEST_F(MeasurementRun, FlashWithABadVoltageCodeAbortsWith22) {
    appliance("kettle");
    // The outputs have codes 1 and 2, so 3 is the first value past them. The refusal comes back as
    // an ordinary abort event, which is why run() can be used here as well.
    Received end = run(MoxFlashTest::getInstance(), new EvTestFlashStart(client.get(), 3, 1, 5, false));
    ASSERT_EQ(end.id, EvTestAborted::Id);
    EXPECT_EQ(end.number, 22);
}

TEST_F(MeasurementRun, FlashStoppedAfterItsFirstReadingReportsThatReading) {
    appliance("leaky-heater");
    auto* test = MoxFlashTest::getInstance();
    // The recorder sends its answers to this object, for example when the test asks it to wait, so
    // it is set before the start event goes out.
    client->test = test;
    test->gen(new EvTestFlashStart(client.get(), 1, 1, 0, false));
    // The stop must not overtake the first reading, since that reading is what the finish is
    // expected to carry.
    ASSERT_TRUE(client->waitFor(EvTestInterimResult::Id));
    // Unlike EvTestAbort, this event ends the run as finished, with a result.
    test->gen(new EvExitFlashTest());
    Received end;
    ASSERT_TRUE(client->waitForFinal(&end));
    ASSERT_EQ(end.id, EvTestFinished::Id);
    EXPECT_TRUE(near(2.0e-3, end.value));
    expectEndedSafely(test);
}

TEST_F(MeasurementRun, FlashAbortedWhileRunningEndsWithAborted) {
    appliance("kettle");
    auto* test = MoxFlashTest::getInstance();
    client->test = test;
    test->gen(new EvTestFlashStart(client.get(), 2, 1, 0, false));
    // Having a reading in hand shows that the run is measuring, so the abort meets a test at work
    // and not one still starting up.
    ASSERT_TRUE(client->waitFor(EvTestInterimResult::Id));
    test->gen(new EvTestAbort());
    Received end;
    ASSERT_TRUE(client->waitForFinal(&end));
    EXPECT_EQ(end.id, EvTestAborted::Id);
    expectEndedSafely(test);
}

TEST_F(MeasurementRun, FlashAbortedWhenIdleWithoutAClientSendsNothingAndSwitchesNothingOn) {
    auto* test = MoxFlashTest::getInstance();
    test->gen(new EvTestAbort());
    // No event is expected, so there is nothing to wait for; the two seconds give an unwanted
    // reaction time to show itself.
    SleepMilliseconds(2000);
    EXPECT_EQ(test->getCurrentState(), MoxFlashTest::Idle);
    // No start event ever named this recorder as the client, so it must have received nothing.
    EXPECT_TRUE(client->events().empty());
    EXPECT_GE(board->allOffSince(), 0);
}

}  // namespace
