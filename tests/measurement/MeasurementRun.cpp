#include "tests/measurement/MeasurementRun.h"

#include <cmath>
#include <cstdlib>

#include "platform/kernel/Kernel.h"
#include "platform/oxf/OXF.h"

namespace meastest {

void MeasurementRun::SetUp() {
    MeasurementTest::SetUp();
    ASSERT_TRUE(OXF::init());
    OXF::start(true);
    initHardware();
}

void MeasurementRun::TearDown() {
    OXF::end();
    MeasurementTest::TearDown();
}

void MeasurementRun::preset(const std::string& name, const std::string& extra) {
    ASSERT_EQ(board->loadPreset(name), 0) << name;
    if (!extra.empty()) {
        std::string error;
        ASSERT_EQ(board->applyScenarioText(extra, &error), 0) << error;
    }
}

void MeasurementRun::fault(const std::vector<std::string>& words) {
    std::string answer;
    ASSERT_EQ(board->fault(words, &answer), 0) << answer;
}

Received MeasurementRun::run(OMReactive* test, OMEvent* start, unsigned ms) {
    client.test = test;
    test->gen(start);
    Received end;
    EXPECT_TRUE(client.waitForEnd(&end, ms)) << "no final event";
    expectEndedSafely(test);
    return end;
}

void MeasurementRun::expectEndedSafely(OMReactive* test) {
    // Idle is state 1 in every test object.
    for (int i = 0; i < 2000 && test->getCurrentState() != 1; ++i) SleepMilliseconds(10);
    EXPECT_EQ(test->getCurrentState(), 1) << "not back in idle";
    SleepMilliseconds(1000);  // anything sent late would arrive meanwhile
    EXPECT_EQ(client.count(EvTestFinished::Id) + client.count(EvTestAborted::Id), 1) << "not exactly one final event";
    EXPECT_GE(board->allOffSince(), 0) << board->describe();
}

::testing::AssertionResult near(double expected, double actual, double floor) {
    double tolerance = std::fabs(expected) * 0.05 + floor;
    if (std::fabs(actual - expected) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected << " +- " << tolerance << ", got " << actual;
}

}  // namespace meastest
