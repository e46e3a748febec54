// The RCD test through its own events against the simulated board with an
// RCD connected: device detection, trip times of every current step and
// the safe state after. (Errors and aborts: RCDFaultsTest.)
#include <cmath>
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

// ------------------------------------------------------------------ arithmetic

TEST(RcdArithmetic, CaptureLengthAndWordPeriodFollowTheMains) {
    EXPECT_EQ(RCDTest::captureSamples(50.0, 16), 14940);
    EXPECT_EQ(RCDTest::wordDivider(50.0), 3880u);
    EXPECT_EQ(RCDTest::wordDivider(60.0), 3233u);
}

TEST(RcdArithmetic, TripTimeIsZeroWithoutAStartOrAnEnd) {
    std::vector<uint16_t> flat(2000, 0);
    EXPECT_EQ(RCDTest::tripTime(flat.data(), 2000, 0.1), 0.0);
    // Current that never stops inside the capture: no end.
    std::vector<uint16_t> busy(2000, 1000);
    EXPECT_EQ(RCDTest::tripTime(busy.data(), 2000, 0.1), 0.0);
    EXPECT_EQ(RCDTest::tripTime(busy.data(), 5, 0.1), 0.0);
}

TEST(RcdArithmetic, TripTimeRunsFromThePeakToTheLastCurrentBeforeTheQuietRun) {
    std::vector<uint16_t> s(3000, 0);
    for (int i = 100; i < 1100; ++i) s[i] = 1000;
    s[150] = 1010;  // the largest near the first peak level starts the time
    unsigned start = 0, end = 0;
    double t = RCDTest::tripTime(s.data(), 3000, 0.1, &start, &end);
    EXPECT_EQ(start, 150u);
    EXPECT_EQ(end, 1099u);
    EXPECT_NEAR(t, (1099 - 150) / 41500.0 + 0.00349, 1e-12);
    // Quiet gaps of up to 207 samples do not end the current.
    for (int i = 500; i < 707; ++i) s[i] = 0;
    EXPECT_EQ(RCDTest::tripTime(s.data(), 3000, 0.1, &start, &end), t);
}

// ------------------------------------------------------------------ trip times

// Trip time the board's RCD model gives for a step's current (the curve
// through the 1x and 5x points, its rms from the played table).
double modelTripSeconds(double amplitude, double tripMs1x = 25.0, double tripMs5x = 12.0) {
    double sum = 0;
    for (int i = 0; i < 64; ++i) {
        int w = static_cast<int>(std::fabs(amplitude * std::sin(i * 360.0 / 64 * 3.141592653589793 / 180.0)) / 2.0);
        if ((i >= 28 && i < 32) || i >= 60) w = 0;
        sum += w * w;
    }
    double m = std::sqrt(sum / 64) * 0.8485e-3 / 0.030;
    return tripMs1x * std::pow(m, std::log(tripMs5x / tripMs1x) / std::log(5.0)) * 1e-3;
}

struct TripCase {
    const char* name;
    int step;
    std::string scenario;
    double expected;  // seconds
    double tolerance;
    bool trips;
};

class RcdTripTest : public RcdRun, public ::testing::WithParamInterface<TripCase> {};

TEST_P(RcdTripTest, ReportsTheTripTimeOfItsStep) {
    const TripCase& c = GetParam();
    scenario(c.scenario);
    step(c.step);
    ASSERT_TRUE(waitStatus(1)) << "aborted with " << abortedWith();
    Received s = statuses()[0];
    EXPECT_EQ(s.number, c.step);
    EXPECT_EQ(s.status, 0);
    EXPECT_NEAR(s.value, c.expected, c.tolerance);
    EXPECT_EQ(!board->scenario().rcdOn, c.trips);
    EXPECT_EQ(relayOnCount(23), 1);
    // Half-current steps wait for the next step; the others end the run.
    if (c.step == 2 || c.step == 3) {
        ASSERT_TRUE(waitState(RCDTest::WaitNextStep));
        test->gen(new EvTestRCDCleanUp());
    }
    expectEndedSafely(0);
    EXPECT_EQ(client->count(EvTestAborted::Id), 0);
}

// The measured time runs from the first peak, about a quarter period after
// the current starts, and adds a fixed 3.49 ms: within 3 ms of the device's.
INSTANTIATE_TEST_SUITE_P(
    Steps, RcdTripTest,
    ::testing::Values(TripCase{"HalfRated0", 2, "", 101 * 0.02, 0.01, false},
                      TripCase{"HalfRated180", 3, "", 101 * 0.02, 0.01, false},
                      TripCase{"Rated0", 4, "", modelTripSeconds(100), 0.003, true},
                      TripCase{"Rated180", 5, "", modelTripSeconds(100), 0.003, true},
                      TripCase{"FiveTimes0", 6, "", modelTripSeconds(500), 0.003, true},
                      TripCase{"FiveTimes180", 7, "", modelTripSeconds(500), 0.003, true},
                      TripCase{"SlowDevice", 4, "rcd_trip_ms_1x = 200\n", modelTripSeconds(100, 200), 0.005, true},
                      // A device that never trips carries the whole burst.
                      TripCase{"NoTripRated", 4, "rcd_trip_fraction = 10\n", 16 * 0.02, 0.01, false},
                      TripCase{"NoTripFiveTimes", 7, "rcd_trip_fraction = 10\n", 3 * 0.02, 0.01, false},
                      TripCase{"NoDeviceConnected", 4, "rcd = no\n", 0.0, 0.0, false},
                      TripCase{"CurrentFree", 8, "", 0.0, 0.0, false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(RcdRun, At60HertzTheTimesHold) {
    scenario();
    useSupply(230.0, 60.0, 230, 60);
    step(5);
    ASSERT_TRUE(waitStatus(1)) << "aborted with " << abortedWith();
    EXPECT_NEAR(statuses()[0].value, modelTripSeconds(100), 0.003);
    EXPECT_EQ(test->getSampleCount(), RCDTest::captureSamples(60.0, 16));
    expectEndedSafely(0);
}

// ------------------------------------------------------------------ a sequence

TEST_F(RcdRun, AControllerSequenceDetectsTheDeviceAndTimesEachStep) {
    scenario("rcd_trip_fraction = 10\n");  // a device that holds, so every step runs
    step(0);
    ASSERT_TRUE(waitStatus(1));
    ASSERT_TRUE(waitState(RCDTest::WaitNextStep));
    step(2);
    ASSERT_TRUE(waitStatus(2));
    ASSERT_TRUE(waitState(RCDTest::WaitNextStep));
    step(3);
    ASSERT_TRUE(waitStatus(3));
    ASSERT_TRUE(waitState(RCDTest::WaitNextStep));
    step(6);
    ASSERT_TRUE(waitStatus(4));
    expectEndedSafely(0);
    auto s = statuses();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].number, 0);
    EXPECT_EQ(s[0].status, RCDTest::DeviceOn);
    EXPECT_EQ(s[0].value, 0.0);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(s[i].status, 0);
    EXPECT_NEAR(s[1].value, 2.02, 0.01);
    EXPECT_NEAR(s[2].value, 2.02, 0.01);
    EXPECT_NEAR(s[3].value, 0.06, 0.01);
    // The detection never switches the test current on.
    EXPECT_EQ(relayOnCount(23), 3);
    EXPECT_EQ(client->count(EvTestAborted::Id), 0);
}

TEST_F(RcdRun, DetectionWaitsForTheDeviceAndReportsAfterFourMatchingPasses) {
    scenario("rcd_on = no\n");
    step(0);
    ASSERT_TRUE(waitState(RCDTest::DetectWait));
    SleepMilliseconds(3000);
    EXPECT_TRUE(statuses().empty());
    const int64_t on = nowNs();
    fault({"rcd", "reset"});
    ASSERT_TRUE(waitStatus(1));
    Received s = statuses()[0];
    EXPECT_EQ(s.status, RCDTest::DeviceOn);
    EXPECT_EQ(s.value, 0.0);
    // Four passes of two readings 50 ms apart at least.
    EXPECT_GE(s.atNs - on, 4 * 50 * 1000000LL);
    EXPECT_EQ(relayOnCount(23), 0);
    ASSERT_TRUE(waitState(RCDTest::WaitNextStep));
    test->gen(new EvTestRCDCleanUp());
    expectEndedSafely(0);
}

TEST_F(RcdRun, DetectionOfATrippedDeviceReportsItOff) {
    scenario("rcd_on = no\n");
    step(1);
    ASSERT_TRUE(waitStatus(1));
    EXPECT_EQ(statuses()[0].number, 1);
    EXPECT_EQ(statuses()[0].status, RCDTest::DeviceOff);
    EXPECT_EQ(statuses()[0].value, 0.0);
    ASSERT_TRUE(waitState(RCDTest::WaitNextStep));
    test->gen(new EvTestRCDCleanUp());
    expectEndedSafely(0);
}

TEST_F(RcdRun, ARelayCheckPauseIsContinuedByTheClient) {
    scenario();
    fault({"relay", "5", "open"});
    client->answerPauses = true;
    step(4);
    ASSERT_TRUE(waitStatus(1)) << "aborted with " << abortedWith();
    Received p;
    ASSERT_TRUE(client->waitFor(EvTestPause::Id, &p, 0));
    EXPECT_EQ(p.number, 44);
    expectEndedSafely(0);
}

}  // namespace
