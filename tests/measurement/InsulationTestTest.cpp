// The insulation test through its own events against the simulated board.
#include <cmath>

#include "core/MoxEvents.h"
#include "core/TestParameters.h"
#include "measurement/InsulationTest.h"
#include "tests/measurement/MeasurementRun.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace insulationtesttest {
namespace {

using namespace meastest;

// The circuit check that runs first cannot stop its square wave yet
// (closing the finished square-wave task fails), so every run stops at
// that check with 22. Set to false once the check is mended.
constexpr bool kCircuitCheckBroken = false;
// GTEST_SKIP returns from the function it stands in, so this has to be a macro written straight
// into the test body; inside a helper it would leave the helper and the test would run on. It
// comes first in a test, before an appliance is set or an event sent. While the constant is false
// the condition fails and the test proceeds.
#define SKIP_WHILE_CIRCUIT_CHECK_BROKEN() \
    if (kCircuitCheckBroken) GTEST_SKIP() << "circuit check cannot stop its square wave"

// Stated accuracy of the insulation result.
constexpr double kAccuracy = 0.05;

// Builds a scenario as text, one "key = value" per line. std::to_string writes a double with six
// decimals, so 0.5e6 becomes "500000.000000". The line-to-neutral value is passed as a string and
// stays 23 unless the caller gives another.
std::string applianceWith(double ohms, const char* ln = "23") {
    return "connected = yes\nclass = 1\nearth_resistance = 0.1\ninsulation_resistance = " + std::to_string(ohms) +
           "\nln_resistance = " + ln + "\n";
}

struct InsCase {
    double ohms;
    // A code, not volts: 1 selects 250 V and 2 selects 500 V, as the case names below spell out.
    int testVoltage;
};

class InsulationAccuracyTest : public MeasurementRun, public ::testing::WithParamInterface<InsCase> {};

// The tolerance is relative to each resistance: 0.5e6 ohm may be off by 25000 ohm, 200e6 ohm by
// 10e6 ohm. The ASSERT on the wait leaves the body when no final event came, so the value is not
// read from an event that does not exist.
TEST_P(InsulationAccuracyTest, FinishesWithTheAppliancesResistance) {
    SKIP_WHILE_CIRCUIT_CHECK_BROKEN();
    appliance(applianceWith(GetParam().ohms));
    InsulationTest* t = InsulationTest::getInstance();
    // After the client come the supply voltage code, the test voltage code, the appliance class,
    // the duration and the extension lead flag. The two 1s are easily swapped: the first is the
    // supply, the one after the test voltage is the class.
    t->send(new EvTestInsulationStart(client.get(), 1, GetParam().testVoltage, 1, 3, false));
    ASSERT_TRUE(client->waitForFinal(60000));
    expectOneFinal(EvTestFinished::Id);
    double r = client->lastOf(EvTestFinished::Id).value;
    EXPECT_NEAR(r, GetParam().ohms, kAccuracy * GetParam().ohms);
    // A lower bound, because this test is about the final value; the exact number of interim
    // results is pinned down in the test with duration 0.
    EXPECT_GE(client->count(EvTestInterimResult::Id), 1);
    expectEndedSafely(t, InsulationTest::Idle);
}
INSTANTIATE_TEST_SUITE_P(Ranges, InsulationAccuracyTest,
                         ::testing::Values(InsCase{0.5e6, 1}, InsCase{2e6, 1}, InsCase{50e6, 1}, InsCase{200e6, 1},
                                           InsCase{0.5e6, 2}, InsCase{2e6, 2}, InsCase{50e6, 2}, InsCase{200e6, 2}),
                         [](const auto& i) {
                             // Test names take letters, digits and underscores, so a decimal point
                             // is out. Dividing by 1e5 keeps the smallest case whole: 0.5e6 gives
                             // "5e5ohm_250V", 200e6 gives "2000e5ohm_250V". Dividing by 1e6 would
                             // cut 0.5 down to 0. The voltage suffix keeps the two cases of one
                             // resistance apart.
                             return std::to_string(static_cast<long>(i.param.ohms / 1e5)) + "e5ohm_" +
                                    (i.param.testVoltage == 1 ? "250V" : "500V");
                         });

// Starts the run through the general EvTestStart with a parameter object instead of the insulation
// event with its argument list. The result has to lie between 475000 and 525000 ohm, the value of
// the leaky-heater scenario give or take 5 %.
TEST_F(MeasurementRun, InsulationStartedWithParametersOfItsKindReadsTheTestVoltage) {
    SKIP_WHILE_CIRCUIT_CHECK_BROKEN();
    appliance("leaky-heater");
    InsulationTestParameters p;
    p.setApplianceClass(1);
    p.setSupplyVoltage(1);
    p.setDuration(2);
    p.setTestVoltage(1);
    // The event is given the address of a local object. It stays in scope while the test waits for
    // the final event, so keep the declaration outside any inner block that ends earlier.
    InsulationTest::getInstance()->send(new EvTestStart(client.get(), &p));
    ASSERT_TRUE(client->waitForFinal(60000));
    expectOneFinal(EvTestFinished::Id);
    EXPECT_NEAR(client->lastOf(EvTestFinished::Id).value, 0.5e6, kAccuracy * 0.5e6);
    expectEndedSafely(InsulationTest::getInstance(), InsulationTest::Idle);
}

// Duration 0 sets no end, so the recorder has to stop the run: it aborts the object in
// client->test after the third interim result. Both fields are set before the start is sent, so
// they are in place when the first result arrives.
TEST_F(MeasurementRun, InsulationOfDurationZeroSendsInterimResultsUntilStoppedAndReportsZero) {
    SKIP_WHILE_CIRCUIT_CHECK_BROKEN();
    appliance("kettle");
    client->test = InsulationTest::getInstance();
    client->abortAfterInterims = 3;
    InsulationTest::getInstance()->send(new EvTestInsulationStart(client.get(), 1, 2, 1, 0, false));
    ASSERT_TRUE(client->waitForFinal(60000));
    expectOneFinal(EvTestAborted::Id);
    // An abort the client asked for carries 0, which tells it apart from runs that stop by
    // themselves with an error number such as 23, 35 or 39.
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 0);
    // Exactly three: a fourth would mean that the run went on reporting after the abort.
    EXPECT_EQ(client->count(EvTestInterimResult::Id), 3);
    expectEndedSafely(InsulationTest::getInstance(), InsulationTest::Idle);
}

struct PauseCase {
    const char* name;
    // Either the name of a ready-made scenario, such as "kettle", or the scenario's own text; the
    // table uses both forms.
    const char* scenario;
    const char* relayFault;  // relay stuck open, or null
    bool extensionLead;
    int pause;  // 0: none expected
};

class InsulationPauseTest : public MeasurementRun, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(InsulationPauseTest, PausesOnlyWhereTheClientHasToDecideAndGoesOnWhenItContinues) {
    SKIP_WHILE_CIRCUIT_CHECK_BROKEN();
    const PauseCase& c = GetParam();
    appliance(c.scenario);
    if (c.relayFault != nullptr) fault({"relay", c.relayFault, "open"});
    client->test = InsulationTest::getInstance();
    // Lets the recorder answer a pause with continue, so the run can go on to its EvTestFinished.
    // The object to answer is the one in client->test, set just above.
    client->answerPauses = true;
    InsulationTest::getInstance()->send(new EvTestInsulationStart(client.get(), 1, 2, 1, 2, c.extensionLead));
    ASSERT_TRUE(client->waitForFinal(60000));
    expectOneFinal(EvTestFinished::Id);
    if (c.pause == 0) {
        EXPECT_EQ(client->count(EvTestPause::Id), 0);
    } else {
        // One pause exactly: continuing must not bring the same question up again.
        EXPECT_EQ(client->count(EvTestPause::Id), 1);
        EXPECT_EQ(client->lastOf(EvTestPause::Id).number, c.pause);
    }
    expectEndedSafely(InsulationTest::getInstance(), InsulationTest::Idle);
}
// Relay 5 stuck open asks with 44, an open circuit with 66. "open" and "openLead" share one
// appliance and differ in the extension lead flag alone, so it is the flag that removes the 66. A
// short circuit goes through without a question.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsulationPauseTest,
    ::testing::Values(
        PauseCase{"relay5", "kettle", "5", false, 44},
        PauseCase{"open", "connected = yes\nclass = 1\ninsulation_resistance = 100e6\n", nullptr, false, 66},
        PauseCase{"openLead", "connected = yes\nclass = 1\ninsulation_resistance = 100e6\n", nullptr, true, 0},
        PauseCase{"short", "short-circuit", nullptr, false, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(MeasurementRun, InsulationWithItsLowRangesClippedMeasuresOnTheHighRange) {
    SKIP_WHILE_CIRCUIT_CHECK_BROKEN();
    appliance(applianceWith(2e6));
    fault({"clip", "7"});
    InsulationTest::getInstance()->send(new EvTestInsulationStart(client.get(), 1, 2, 1, 2, false));
    ASSERT_TRUE(client->waitForFinal(60000));
    expectOneFinal(EvTestFinished::Id);
    // Twice the tolerance of the other accuracy checks: 10 % of 2e6 ohm, so 1.8e6 to 2.2e6 passes
    // where 5 % would ask for 1.9e6 to 2.1e6.
    EXPECT_NEAR(client->lastOf(EvTestFinished::Id).value, 2e6, 0.1 * 2e6);
    expectEndedSafely(InsulationTest::getInstance(), InsulationTest::Idle);
}

// The constant is taken away before the start is sent, so the run meets the gap itself. It uses
// test voltage code 1, 250 V, and has to give up with 23 instead of measuring.
TEST_F(MeasurementRun, InsulationWithoutItsTestVoltageConstantStopsWith23) {
    SKIP_WHILE_CIRCUIT_CHECK_BROKEN();
    appliance("kettle");
    meastest::missingConstant = 13;
    InsulationTest::getInstance()->send(new EvTestInsulationStart(client.get(), 1, 1, 1, 2, false));
    ASSERT_TRUE(client->waitForFinal(10000));
    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 23);
    expectEndedSafely(InsulationTest::getInstance(), InsulationTest::Idle);
}

// The constant is missing in the first pass alone, yet all three passes must end with 39. The
// classes 1, 2, 1 show that neither another class nor a return to the first one clears the
// refusal.
TEST_F(MeasurementRun, InsulationWithoutARangeConstantRefusesEveryClassWith39) {
    SKIP_WHILE_CIRCUIT_CHECK_BROKEN();
    appliance("kettle");
    meastest::missingConstant = 20;
    for (int cls : {1, 2, 1}) {
        // A fresh recorder for each pass, so that the final event of an earlier run cannot satisfy
        // this wait. It is destroyed at the end of the pass, after the checks that the run has
        // ended and the 100 ms sleep, because the run was given its bare pointer.
        auto rec = std::make_unique<EventRecorder>();
        InsulationTest::getInstance()->send(new EvTestInsulationStart(rec.get(), 1, 2, cls, 2, false));
        ASSERT_TRUE(rec->waitForFinal(10000));
        ASSERT_NE(rec->last(EvTestAborted::Id), nullptr);
        EXPECT_EQ(rec->lastOf(EvTestAborted::Id).number, 39);
        expectEndedSafely(InsulationTest::getInstance(), InsulationTest::Idle, 1, rec.get());
        meastest::missingConstant = 0;  // the refusal lasts once the flags are down
        sleepMs(100);
    }
}

// Unlike relay 5 stuck open, which the client may continue past, this fault leaves no choice:
// relay 21 stuck closed ends the run with 56.
TEST_F(MeasurementRun, InsulationWithAFaultyRelay21Aborts) {
    SKIP_WHILE_CIRCUIT_CHECK_BROKEN();
    appliance("kettle");
    fault({"relay", "21", "closed"});
    InsulationTest::getInstance()->send(new EvTestInsulationStart(client.get(), 1, 2, 1, 2, false));
    ASSERT_TRUE(client->waitForFinal(10000));
    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 56);
    expectEndedSafely(InsulationTest::getInstance(), InsulationTest::Idle);
}

// An abort sent at a state's entry (or at the pause the test sends there)
// arrives in that state.
struct AbortCase {
    const char* name;
    // The state the abort is meant for, and whether it is sent on entering that state or once the
    // run has paused there.
    EventRecorder::AbortAt at;
    const char* relayFault;
    const char* scenario;
};

class InsulationAbortTest : public MeasurementRun, public ::testing::WithParamInterface<AbortCase> {};

// The start uses duration 0, so the run does not finish by itself before the abort; that matters
// most for the late states such as CalcStore. The abort must carry 0, not an error number, and DAC
// channel 3 must be back at level 0.
TEST_P(InsulationAbortTest, AnAbortEndsWithOneAbortedAndTheHighVoltageOff) {
    SKIP_WHILE_CIRCUIT_CHECK_BROKEN();
    const AbortCase& c = GetParam();
    appliance(c.scenario);
    // Relay 5 stuck open is what makes the relay check pause, so the RelayCheckPaused case needs
    // it. The circuit check pauses on the open appliance text instead and needs no relay fault.
    if (c.relayFault != nullptr) fault({"relay", c.relayFault, "open"});
    expectAbortArrivesIn(InsulationTest::getInstance(), new EvTestInsulationStart(client.get(), 1, 2, 1, 0, false),
                         c.at, InsulationTest::Idle);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 0);
    EXPECT_EQ(board->dac(3), 0);
}
constexpr auto kEntry = EventRecorder::When::AtEntry;
constexpr auto kPaused = EventRecorder::When::WhenPaused;
INSTANTIATE_TEST_SUITE_P(
    States, InsulationAbortTest,
    ::testing::Values(AbortCase{"Init", {InsulationTest::Init, kEntry}, nullptr, "kettle"},
                      AbortCase{"RelayCheck", {InsulationTest::RelayCheck, kEntry}, nullptr, "kettle"},
                      AbortCase{"RelayCheckPaused", {InsulationTest::RelayCheck, kPaused}, "5", "kettle"},
                      AbortCase{"CircuitCheck", {InsulationTest::CircuitCheck, kEntry}, nullptr, "kettle"},
                      AbortCase{"CircuitCheckPaused",
                                {InsulationTest::CircuitCheck, kPaused},
                                nullptr,
                                "connected = yes\nclass = 1\ninsulation_resistance = 100e6\n"},
                      AbortCase{"Setup", {InsulationTest::Setup, kEntry}, nullptr, "kettle"},
                      AbortCase{"Stabilise", {InsulationTest::Stabilise, kEntry}, nullptr, "kettle"},
                      AbortCase{"MeasureInsI", {InsulationTest::MeasureInsI, kEntry}, nullptr, "kettle"},
                      AbortCase{"MeasureInsV", {InsulationTest::MeasureInsV, kEntry}, nullptr, "kettle"},
                      AbortCase{"CalcStore", {InsulationTest::CalcStore, kEntry}, nullptr, "kettle"}),
    [](const auto& i) { return std::string(i.param.name); });

// With its output relay (13) or enable relay (24) stuck open the source is
// not there: no test voltage and no current. That is the instrument's fault,
// reported as 35 before any reading, never an insulation of 0 ohm.
struct DeadSourceCase {
    const char* name;
    const char* relay;
    int testVoltage;
};

class InsulationDeadSourceTest : public MeasurementRun, public ::testing::WithParamInterface<DeadSourceCase> {};

// Has to end with 35 although the appliance is a healthy kettle. The run asks for duration 5, so
// one that got as far as measuring would have time to send interim results; a count of 0 shows
// that it stopped earlier.
TEST_P(InsulationDeadSourceTest, StopsWithAHardwareFailureAndNoReading) {
    const DeadSourceCase& c = GetParam();
    appliance("kettle");
    fault({"relay", c.relay, "open"});
    InsulationTest* t = InsulationTest::getInstance();
    t->send(new EvTestInsulationStart(client.get(), 1, c.testVoltage, 1, 5, false));
    ASSERT_TRUE(client->waitForFinal(60000));
    expectOneFinal(EvTestAborted::Id);
    EXPECT_EQ(client->lastOf(EvTestAborted::Id).number, 35);
    EXPECT_EQ(client->count(EvTestInterimResult::Id), 0) << "a reading was reported";
    expectEndedSafely(t, InsulationTest::Idle);
    EXPECT_EQ(board->dac(3), 0);
}
// Each relay is tried at both test voltages, code 2 for 500 V and 1 for 250 V, as either one cuts
// the source off at both.
INSTANTIATE_TEST_SUITE_P(Relays, InsulationDeadSourceTest,
                         ::testing::Values(DeadSourceCase{"OutputRelay13At500V", "13", 2},
                                           DeadSourceCase{"OutputRelay13At250V", "13", 1},
                                           DeadSourceCase{"EnableRelay24At500V", "24", 2},
                                           DeadSourceCase{"EnableRelay24At250V", "24", 1}),
                         [](const auto& i) { return std::string(i.param.name); });

// A short-circuited or low-resistance appliance pulls the test voltage down
// too, but the source's limiting current flows through it: that is measured
// as the low insulation it is, with no error.
struct LowResistanceCase {
    const char* name;
    const char* ohms;  // the scenario's value
    double expected;
    // An absolute band in ohms. A relative one would shrink to nothing for an expected 0 and
    // demand an exact match.
    double within;
    int testVoltage;
};

class InsulationLowResistanceTest : public MeasurementRun, public ::testing::WithParamInterface<LowResistanceCase> {};

TEST_P(InsulationLowResistanceTest, IsMeasuredAndNotTakenForAnInstrumentFault) {
    const LowResistanceCase& c = GetParam();
    // Written out here because applianceWith takes a number, and the value may be the word
    // "short".
    appliance(std::string("connected = yes\nclass = 1\nearth_resistance = 0.1\ninsulation_resistance = ") + c.ohms +
              "\nln_resistance = 23\n");
    InsulationTest* t = InsulationTest::getInstance();
    t->send(new EvTestInsulationStart(client.get(), 1, c.testVoltage, 1, 2, false));
    ASSERT_TRUE(client->waitForFinal(60000));
    expectOneFinal(EvTestFinished::Id);
    EXPECT_NEAR(client->lastOf(EvTestFinished::Id).value, c.expected, c.within);
    expectEndedSafely(t, InsulationTest::Idle);
}
// "short" and "0" are separate ways to describe the appliance, and both must read within 100 ohm
// of zero. For 20000 ohm the band is 5 %, 1000 ohm, so 19000 to 21000 passes.
INSTANTIATE_TEST_SUITE_P(Loads, InsulationLowResistanceTest,
                         ::testing::Values(LowResistanceCase{"ShortAt500V", "short", 0.0, 100.0, 2},
                                           LowResistanceCase{"ShortAt250V", "short", 0.0, 100.0, 1},
                                           LowResistanceCase{"ZeroOhmAt500V", "0", 0.0, 100.0, 2},
                                           LowResistanceCase{"TwentyKilohmAt500V", "20000", 20000.0, 0.05 * 20000.0, 2},
                                           LowResistanceCase{"TwentyKilohmAt250V", "20000", 20000.0, 0.05 * 20000.0,
                                                             1}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace insulationtesttest
