// The RCD test's errors and aborts against the simulated board: each fault
// stops it with its error number, an abort arrives wherever the test accepts
// one, and the run ends safely.
#include <memory>
#include <string>
#include <vector>

#include "core/MoxEvents.h"
#include "measurement/RCDTest.h"
#include "tests/measurement/RcdRun.h"

namespace {

using namespace rcdtest;
using meastest::EventRecorder;
using meastest::Received;

// ------------------------------------------------------------------ errors

struct RcdError {
    const char* name;
    std::string scenario;
    std::vector<std::string> fault;
    int missingConstant;
    int error;
    int step = 4;
};

class RcdErrorTest : public RcdRun, public ::testing::WithParamInterface<RcdError> {};

TEST_P(RcdErrorTest, StopsWithItsErrorNumber) {
    scenario(GetParam().scenario);
    if (!GetParam().fault.empty()) fault(GetParam().fault);
    meastest::missingConstant = GetParam().missingConstant;
    step(GetParam().step);
    EXPECT_EQ(abortedWith(), GetParam().error);
    EXPECT_TRUE(statuses().empty());
    expectEndedSafely(1);
    EXPECT_EQ(client->count(EvTestAborted::Id), 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, RcdErrorTest,
                         ::testing::Values(RcdError{"MainsOnTheIecSocket", "iec_mains = yes\n", {}, 0, 70},
                                           RcdError{"PowerSwitchHot", "", {"triac", "hot"}, 0, 57},
                                           RcdError{"ReadingClipped", "", {"clip", "11"}, 0, 60},
                                           // A missing constant switches the test off for the run.
                                           RcdError{"ConstantMissing", "", {}, 51, 39},
                                           RcdError{"OutputVoltageConstantMissing", "", {}, 17, 39},
                                           RcdError{"DacDeviceFails", "", {"device", "SSC1IODevice", "1"}, 0, 22},
                                           // The device's supply runs through the fuse: no
                                           // state, no current, no time to read.
                                           RcdError{"FuseBlown", "", {"fuse", "blown"}, 0, 56},
                                           RcdError{"FuseBlownAtTheHalfCurrent", "", {"fuse", "blown"}, 0, 56, 2},
                                           RcdError{
                                               "FuseBlownWhileWaitingForTheDevice", "", {"fuse", "blown"}, 0, 56, 0},
                                           // The device stayed on and no current flowed: no trip to time.
                                           RcdError{"NoTestCurrent", "", {"relay", "23", "open"}, 0, 22}),
                         [](const auto& i) { return std::string(i.param.name); });

// A fault that strikes once a step is under way: in the second before its
// burst, under its current, or while the test waits on the device. The
// step ends with the fault's error, never a state or a time, and the
// device, which no current tripped, stays on.
struct RcdFaultDuring {
    const char* name;
    int step;
    std::string device;
    int state;    // the test's state the fault strikes in...
    int afterMs;  // ...this long after its entry (target time)
    std::vector<std::string> fault;
    int error;
};

void PrintTo(const RcdFaultDuring& c, std::ostream* os) {
    *os << c.name;
}

class RcdFaultDuringTest : public RcdRun, public ::testing::WithParamInterface<RcdFaultDuring> {};

TEST_P(RcdFaultDuringTest, EndsTheStepWithItsError) {
    const RcdFaultDuring& c = GetParam();
    scenario("rcd_trip_ms_1x = 200\nrcd_trip_ms_5x = 200\n" + c.device);
    std::unique_ptr<meastest::Helper> later;
    client->atEntryOf(c.state, [this, &c, &later] {
        later = std::make_unique<meastest::Helper>([this, &c] {
            if (c.afterMs > 0) SleepMilliseconds(static_cast<Value>(c.afterMs));
            board->fault(c.fault, nullptr);
        });
    });
    step(c.step);
    EXPECT_EQ(abortedWith(), c.error);
    EXPECT_TRUE(statuses().empty());
    expectEndedSafely(1);
    if (later) later->join();
    EXPECT_EQ(board->scenario().rcdOn, c.device.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RcdFaultDuringTest,
    ::testing::Values(
        // A dead output behind a blown fuse is no reading of the device: it
        // once passed for one found off (before a current step), or one whose
        // button was pressed (the wait for off).
        RcdFaultDuring{"FuseBlownBeforeItsLook", 4, "", RCDTest::StartCurrent, 0, {"fuse", "blown"}, 56},
        RcdFaultDuring{"FuseBlownWhileWaitingForTheButton", 1, "", RCDTest::DetectWait, 0, {"fuse", "blown"}, 56},
        RcdFaultDuring{
            "FuseBlownWhileWaitingForTheReset", 0, "rcd_on = no\n", RCDTest::DetectWait, 0, {"fuse", "blown"}, 56},
        RcdFaultDuring{"FuseBlownUnderTheCurrent", 4, "", RCDTest::SampleWait, 100, {"fuse", "blown"}, 56},
        // The current's path broken under it (its relay fails open): the
        // current stops, the device stays on; it once read as a trip there.
        RcdFaultDuring{"CurrentCutUnderTheRatedCurrent", 4, "", RCDTest::SampleWait, 100, {"relay", "23", "open"}, 22},
        RcdFaultDuring{"CurrentCutUnderHalfTheCurrent", 2, "", RCDTest::SampleWait, 1000, {"relay", "23", "open"}, 22}),
    [](const auto& i) { return std::string(i.param.name); });

// ------------------------------------------------------------------ aborts

// An abort sent at a state's entry (or at the pause the test sends there)
// arrives in that state.
struct RcdAbort {
    const char* name;
    EventRecorder::AbortAt at;
    int step;
    std::string scenario;
    bool relay5Open;
};

class RcdAbortTest : public RcdRun, public ::testing::WithParamInterface<RcdAbort> {};

TEST_P(RcdAbortTest, AnAbortEndsWithOneAbortedAndEverythingOff) {
    const RcdAbort& c = GetParam();
    scenario(c.scenario);
    if (c.relay5Open) fault({"relay", "5", "open"});
    expectAbortArrivesIn(test, new EvTestRCDStart(client.get(), c.step), c.at, RCDTest::Idle, 30000);
    EXPECT_EQ(abortedWith(), 0);
    EXPECT_EQ(client->count(EvTestAborted::Id), 1);
}

constexpr auto kEntry = EventRecorder::When::AtEntry;
INSTANTIATE_TEST_SUITE_P(
    States, RcdAbortTest,
    ::testing::Values(RcdAbort{"RelayCheckPaused", {RCDTest::RelayCheck, EventRecorder::When::WhenPaused}, 4, "", true},
                      RcdAbort{"Startup", {RCDTest::Startup, kEntry}, 4, "", false},
                      RcdAbort{"Setup", {RCDTest::Setup, kEntry}, 4, "", false},
                      RcdAbort{"StartCurrent", {RCDTest::StartCurrent, kEntry}, 4, "", false},
                      RcdAbort{"SampleWait", {RCDTest::SampleWait, kEntry}, 2, "", false},
                      RcdAbort{"DacRunning", {RCDTest::DacRunning, kEntry}, 2, "", false},
                      RcdAbort{"SequenceEnd", {RCDTest::SequenceEnd, kEntry}, 2, "", false},
                      RcdAbort{"DetectWait", {RCDTest::DetectWait, kEntry}, 0, "rcd_on = no\n", false},
                      RcdAbort{"StepDone", {RCDTest::StepDone, kEntry}, 0, "rcd_on = no\n", false},
                      RcdAbort{"WaitNextStep", {RCDTest::WaitNextStep, kEntry}, 2, "", false},
                      // Idle entered at the end of a run that ended with its status.
                      RcdAbort{"IdleAfterARun", {RCDTest::Idle, kEntry}, 4, "", false}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
