// The RCD test's errors and aborts against the simulated board: each fault
// stops it with its error number, an abort arrives wherever the test accepts
// one, and the run ends safely.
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
