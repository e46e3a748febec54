// The RCD test through its own events against the simulated board with an
// RCD connected: device detection, trip times of every current step and
// the safe state after. (Errors and aborts: RCDFaultsTest.)
#include <algorithm>
#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/MoxEvents.h"
#include "drivers/Dac.h"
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

// Every burst lasts at least as long as its cycles do at 50 Hz: at 60 Hz
// the rated-current burst would otherwise end (267 ms) before its 300 ms
// limit, and the half-current one (1.68 s) before its 2 s.
TEST(RcdArithmetic, BurstsKeepTheirLengthOnEverySupply) {
    const struct {
        double hertz;
        int cycles, expected;
    } rows[] = {{50.0, 101, 101}, {50.0, 16, 16}, {50.0, 3, 3},   {60.0, 101, 122}, {60.0, 16, 20},
                {60.0, 3, 4},     {49.9, 16, 16}, {45.0, 16, 16}, {0.0, 16, 16}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.hertz << " Hz, " << r.cycles << " cycles");
        EXPECT_EQ(RCDTest::burstCycles(r.hertz, r.cycles), r.expected);
        if (r.hertz > 0) {
            EXPECT_GE(r.expected / r.hertz, r.cycles / 50.0 - 1e-12);
        }
    }
    // The longest capture still fits the converter's buffer (131072 samples).
    EXPECT_LT(RCDTest::captureSamples(60.0, RCDTest::burstCycles(60.0, 101)), 131072);
}

// A capture as the board gives it: the step's table played from a zero
// crossing `leadSeconds` into the capture, for `cycles` periods, the
// device opening at `tripSeconds` (never when negative).
struct Played {
    std::vector<int32_t> words = std::vector<int32_t>(64);
    RCDTest::PlayedBurst burst;
    std::vector<uint16_t> samples;
};

Played play(double hertz, int amplitude, int cycles, double tripSeconds, double leadSeconds = 0.0123) {
    Played p;
    build_sine_table(p.words.data(), 64, amplitude, 0.0, 1);
    blank_half_cycles(p.words.data(), 64, static_cast<int>(0.0013 / ((1.0 / hertz) / 64.0)));
    p.burst = {nullptr, 64, RCDTest::wordDivider(hertz) / 12416000.0, cycles};
    const double end = cycles * 64 * p.burst.wordSeconds;
    p.samples.resize(static_cast<size_t>(RCDTest::captureSamples(hertz, cycles)));
    for (size_t i = 0; i < p.samples.size(); ++i) {
        const double t = static_cast<double>(i) / RCDTest::kAdcRate - leadSeconds;
        const bool flows = t >= 0.0 && t < end && (tripSeconds < 0.0 || t < tripSeconds);
        const int word = flows ? p.words[static_cast<size_t>(t / p.burst.wordSeconds) % 64] & 0xFF : 0;
        p.samples[i] = static_cast<uint16_t>(word * 6);
    }
    return p;
}

RCDTest::Reading read(const Played& p, double endFactor) {
    RCDTest::PlayedBurst burst = p.burst;
    burst.words = p.words.data();
    return RCDTest::readCapture(p.samples.data(), static_cast<uint32_t>(p.samples.size()), endFactor, burst);
}

TEST(RcdArithmetic, ACaptureWithoutCurrentIsNoCurrent) {
    Played p = play(50.0, 100, 16, -1.0);
    std::fill(p.samples.begin(), p.samples.end(), 0);
    EXPECT_EQ(read(p, 0.1).kind, RCDTest::Reading::NoCurrent);
    // Noise well under any step's current is no current either.
    std::fill(p.samples.begin(), p.samples.end(), 150);
    EXPECT_EQ(read(p, 0.1).kind, RCDTest::Reading::NoCurrent);
}

TEST(RcdArithmetic, CurrentForTheWholeBurstRanToItsEnd) {
    for (double hertz : {50.0, 60.0}) {
        SCOPED_TRACE(hertz);
        const Played p = play(hertz, 100, RCDTest::burstCycles(hertz, 16), -1.0);
        const RCDTest::Reading r = read(p, 0.1);
        EXPECT_EQ(r.kind, RCDTest::Reading::RanToEnd);
        // The gaps around the zero crossings never end the current early.
        EXPECT_NEAR(double(r.end - r.start) / RCDTest::kAdcRate, RCDTest::burstCycles(hertz, 16) / hertz, 0.003);
    }
}

// The reading against the instant the device opened, every 37 us over two
// periods and at the steps' limits, on both supplies and with both end
// levels: within a millisecond wherever it opens, to the microsecond while
// current flows. (The first peak plus a fixed 3.49 ms read 1.5 to 3 ms
// short at 50 Hz.)
TEST(RcdArithmetic, ATripReadsWithinAMillisecondOfWhenTheDeviceOpened) {
    const struct {
        double hertz;
        int amplitude;
        double endFactor;
    } rows[] = {{50.0, 100, 0.1}, {60.0, 100, 0.1}, {50.0, 500, 0.15}, {60.0, 500, 0.15}};
    for (const auto& r : rows) {
        // Short bursts for the sweep, the rated current's for its limit.
        std::vector<std::pair<double, int>> trips;
        for (double t = 0.020; t < 0.020 + 2.0 / r.hertz; t += 37e-6) trips.push_back({t, 4});
        for (double t : {0.039, 0.040, 0.041}) trips.push_back({t, 3});
        for (double t : {0.299, 0.300, 0.301}) trips.push_back({t, 16});
        double worst = 0.0;
        for (auto [t, cycles] : trips) {
            const Played p = play(r.hertz, r.amplitude, RCDTest::burstCycles(r.hertz, cycles), t);
            const RCDTest::Reading got = read(p, r.endFactor);
            ASSERT_EQ(got.kind, RCDTest::Reading::Tripped) << r.hertz << " Hz, trip at " << t;
            worst = std::max(worst, std::fabs(got.seconds - t));
            ASSERT_NEAR(got.seconds, t, 0.001) << r.hertz << " Hz, amplitude " << r.amplitude;
        }
        EXPECT_GT(worst, 0.0005) << "the sweep never met a gap";
    }
}

TEST(RcdArithmetic, AnOpeningInTheBurstsLastGapRanToItsEndAndIsTimedInIt) {
    // The 16th period's current ends 1.25 ms before the burst does.
    const Played p = play(50.0, 100, 16, 0.3195);
    const RCDTest::Reading r = read(p, 0.1);
    EXPECT_EQ(r.kind, RCDTest::Reading::RanToEnd);
    EXPECT_NEAR(r.seconds, 0.3195, 0.001);
}

// ------------------------------------------------------------------ trip times

struct TripCase {
    const char* name;
    int step;
    double hertz;
    double deviceMs;  // the device's trip time at this step's current
    int side;         // -1 just below the step's limit, +1 just above, 0 at it
};

void PrintTo(const TripCase& c, std::ostream* os) {
    *os << c.name;
}

double limitOf(int step) {
    return step <= 3 ? 2.0 : step <= 5 ? 0.3 : 0.04;
}

class RcdTripTest : public RcdRun, public ::testing::WithParamInterface<TripCase> {};

// A device that opens a millisecond before or after a step's limit reads on
// its side of it, and one on the limit within a millisecond of it (most
// limits fall on a zero crossing, where the table carries no current: there
// the reading is the middle of that gap), on both supplies and from both
// zero crossings; every step ends safely.
TEST_P(RcdTripTest, ReadsTheDevicesTripTimeOnItsSideOfTheLimit) {
    const TripCase& c = GetParam();
    // The same time at every current; half the rated current trips it too.
    const std::string ms = std::to_string(c.deviceMs);
    scenario("rcd_trip_ms_1x = " + ms + "\nrcd_trip_ms_5x = " + ms + "\nrcd_trip_fraction = 0.3\n");
    supplyAt(c.hertz);
    step(c.step);
    ASSERT_TRUE(waitStatus(1)) << "aborted with " << abortedWith();
    EXPECT_NEAR(test->getMainsFrequency(), c.hertz, 0.1);
    Received s = statuses()[0];
    EXPECT_EQ(s.number, c.step);
    EXPECT_EQ(s.status, 0);
    EXPECT_NEAR(s.value, c.deviceMs / 1000.0, 0.001);
    const double limit = limitOf(c.step);
    if (c.side < 0) {
        EXPECT_LT(s.value, limit);
    } else if (c.side > 0) {
        EXPECT_GT(s.value, limit);
    } else if (std::fabs(limit * 2.0 * c.hertz - std::round(limit * 2.0 * c.hertz)) < 1e-9) {
        // On a zero crossing, inside the current-free gap around it: the
        // gap's middle, just under the limit (see docs/moxsim.md).
        EXPECT_LT(s.value, limit);
        EXPECT_GT(s.value, limit - 0.0005);
    } else {
        // While current flows: to the sample.
        EXPECT_NEAR(s.value, limit, 1.0 / RCDTest::kAdcRate);
    }
    EXPECT_FALSE(board->scenario().rcdOn);
    EXPECT_EQ(relayOnCount(23), 1);
    EXPECT_EQ(test->getBurstCycles(), RCDTest::burstCycles(c.hertz, c.step <= 3 ? 101 : c.step <= 5 ? 16 : 3));
    // Half-current steps wait for the next step; the others end the run.
    if (c.step == 2 || c.step == 3) {
        ASSERT_TRUE(waitState(RCDTest::WaitNextStep));
        test->gen(new EvTestRCDCleanUp());
    }
    expectEndedSafely(0);
    EXPECT_EQ(client->count(EvTestAborted::Id), 0);
}

std::vector<TripCase> tripCases() {
    std::vector<TripCase> out;
    const struct {
        const char* name;
        int step;
        double limitMs;
    } steps[] = {{"Half0", 2, 2000},   {"Half180", 3, 2000}, {"Rated0", 4, 300},
                 {"Rated180", 5, 300}, {"Five0", 6, 40},     {"Five180", 7, 40}};
    static std::vector<std::string> names;
    names.reserve(64);
    for (double hertz : {50.0, 60.0}) {
        for (const auto& st : steps) {
            for (int side : {-1, 0, +1}) {
                names.push_back(std::string(st.name) +
                                (side < 0   ? "Below"
                                 : side > 0 ? "Above"
                                            : "At") +
                                (hertz == 50.0 ? "50" : "60"));
                out.push_back({names.back().c_str(), st.step, hertz, st.limitMs + side, side});
            }
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Limits, RcdTripTest, ::testing::ValuesIn(tripCases()),
                         [](const auto& i) { return std::string(i.param.name); });

// What a step answers when there is no trip time to give.
struct NoTripCase {
    const char* name;
    int step;
    double hertz;
    std::string device;
    int status;  // 1: carried the whole burst and still on; 2: off before its current
    int playedBursts;
};

class RcdNoTripTest : public RcdRun, public ::testing::WithParamInterface<NoTripCase> {};

TEST_P(RcdNoTripTest, SaysWhatTheDeviceDidInsteadOfATime) {
    const NoTripCase& c = GetParam();
    appliance("rcd-30ma", c.device);
    supplyAt(c.hertz);
    step(c.step);
    ASSERT_TRUE(waitStatus(1)) << "aborted with " << abortedWith();
    EXPECT_NEAR(test->getMainsFrequency(), c.hertz, 0.1);
    if (c.playedBursts > 0) {
        EXPECT_EQ(test->getBurstCycles(), RCDTest::burstCycles(c.hertz, c.step <= 3 ? 101 : c.step <= 5 ? 16 : 3));
    }
    Received s = statuses()[0];
    EXPECT_EQ(s.number, c.step);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.value, 0.0);
    EXPECT_EQ(relayOnCount(23), c.playedBursts);
    if (c.step == 2 || c.step == 3) {
        ASSERT_TRUE(waitState(RCDTest::WaitNextStep));
        test->gen(new EvTestRCDCleanUp());
    }
    expectEndedSafely(0);
    EXPECT_EQ(client->count(EvTestAborted::Id), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, RcdNoTripTest,
                         ::testing::Values(
                             // A device that never trips: on a 60 Hz supply the rated-current
                             // burst once ended at 267 ms and read as a trip under 300 ms.
                             NoTripCase{"NeverTripsRated60", 4, 60.0, "rcd_trip_fraction = 10\n", 1, 1},
                             NoTripCase{"NeverTripsRated180At50", 5, 50.0, "rcd_trip_fraction = 10\n", 1, 1},
                             NoTripCase{"NeverTripsFiveTimes60", 7, 60.0, "rcd_trip_fraction = 10\n", 1, 1},
                             // A sound device holds at half its rated current (it read 1.68 s at 60 Hz).
                             NoTripCase{"SoundAtHalf60", 2, 60.0, "", 1, 1},
                             NoTripCase{"SoundAtHalf180At50", 3, 50.0, "", 1, 1},
                             // Off, or not there: nothing to trip, nothing played.
                             NoTripCase{"AlreadyOff", 4, 50.0, "rcd_on = no\n", 2, 0},
                             NoTripCase{"AlreadyOffAtHalf", 2, 60.0, "rcd_on = no\n", 2, 0},
                             NoTripCase{"NotThere", 6, 50.0, "rcd = no\n", 2, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

// A device on at its look before the current, off after a burst that none
// of its current flowed through: it went off before the current could trip
// it (it opens as the current starts, or by hand in the second before the
// burst). That is the state it was found in, never a trip time (it read as
// a 0.3 ms trip, which passes every limit but half the current's).
struct OffBeforeCase {
    const char* name;
    int step;
    double hertz;
    std::string device;
    bool switchedOffByHand;  // just before the burst, after the look
};

void PrintTo(const OffBeforeCase& c, std::ostream* os) {
    *os << c.name;
}

class RcdOffBeforeItsCurrentTest : public RcdRun, public ::testing::WithParamInterface<OffBeforeCase> {};

TEST_P(RcdOffBeforeItsCurrentTest, IsFoundOffNotTimed) {
    const OffBeforeCase& c = GetParam();
    scenario(c.device);
    supplyAt(c.hertz);
    if (c.switchedOffByHand) client->atEntryOf(RCDTest::Burst, [this] { board->fault({"rcd", "trip"}, nullptr); });
    step(c.step);
    ASSERT_TRUE(waitStatus(1)) << "aborted with " << abortedWith();
    const Received s = statuses()[0];
    EXPECT_EQ(s.number, c.step);
    EXPECT_EQ(s.status, RCDTest::DeviceOff);
    EXPECT_EQ(s.value, 0.0);
    EXPECT_EQ(relayOnCount(23), 1) << "its burst was played";
    if (c.step == 2 || c.step == 3) {
        ASSERT_TRUE(waitState(RCDTest::WaitNextStep));
        test->gen(new EvTestRCDCleanUp());
    }
    expectEndedSafely(0);
    EXPECT_EQ(client->count(EvTestAborted::Id), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, RcdOffBeforeItsCurrentTest,
                         ::testing::Values(OffBeforeCase{"OpensAsItsCurrentStarts", 4, 50.0,
                                                         "rcd_trip_ms_1x = 0\nrcd_trip_ms_5x = 0\n", false},
                                           OffBeforeCase{"SwitchedOffAfterItsLook", 4, 50.0, "", true},
                                           OffBeforeCase{"SwitchedOffAfterItsLookFiveTimes60", 7, 60.0, "", true},
                                           OffBeforeCase{"SwitchedOffAfterItsLookAtHalf", 2, 50.0, "", true}),
                         [](const auto& i) { return std::string(i.param.name); });

// The service staff's console line of a reading keeps its form.
TEST_F(RcdRun, ATripStepPrintsItsTimeLine) {
    scenario();
    testing::internal::CaptureStdout();
    step(4);
    const bool reported = waitStatus(1);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reported) << "aborted with " << abortedWith();
    EXPECT_TRUE(std::regex_search(
        out, std::regex("(^|\n)RCDTest::calculateTripTime: time: 0\\.0[0-9]{5}, start: [0-9]+, end: [0-9]+\n")))
        << out;
    expectEndedSafely(0);
}

// The capture of a half-current step outlasts the test's looks at it: each
// look that finds it still running is no error, and the console says none.
TEST_F(RcdRun, AHalfCurrentStepLogsNoErrorWhileItsCaptureRuns) {
    scenario();
    testing::internal::CaptureStdout();
    step(2);
    const bool reported = waitStatus(1);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reported) << "aborted with " << abortedWith();
    EXPECT_EQ(out.find("EE ["), std::string::npos) << out;
    EXPECT_EQ(out.find("Failed to wait"), std::string::npos) << out;
}

TEST_F(RcdRun, TheCurrentFreeStepReportsNothingMeasured) {
    scenario();
    step(8);
    ASSERT_TRUE(waitStatus(1)) << "aborted with " << abortedWith();
    EXPECT_EQ(statuses()[0].status, 0);
    EXPECT_EQ(statuses()[0].value, 0.0);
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
    // It never trips: each step says it carried its burst and is still on.
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(s[i].status, RCDTest::DeviceOn);
        EXPECT_EQ(s[i].value, 0.0);
    }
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
