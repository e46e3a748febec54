#include "tests/measurement/MeasurementRun.h"

#include <cmath>

#include "drivers/DriverState.h"
#include "measurement/CalibrationAccess.h"
#include "measurement/MoxInit.h"
#include "platform/kernel/Kernel.h"
#include "platform/oxf/OXF.h"
#include "sim/board/FactoryCalibration.h"

namespace meastest {

namespace {

int factory(int id, double* value) { return sim::FactoryCalibration::value(id, value); }

}  // namespace

MeasurementBench::MeasurementBench() {
    target_ = std::make_unique<testsupport::SimTarget>();
    board = sim::Board::install(target_->server());
    drv_forget_state();
    CalibrationAccess::setSource(factory);
    OXF::init();
    OXF::start(true);
    MoxInit::getInstance()->initHardware();
}

MeasurementBench::~MeasurementBench() {
    OXF::end();
    board.reset();
    target_.reset();
}

void MeasurementRun::SetUp() {
    bench = std::make_unique<MeasurementBench>();
    board = bench->board;
}

void MeasurementRun::TearDown() {
    board.reset();
    bench.reset();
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
