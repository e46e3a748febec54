// The RCD entry of a test group: the reset prompts, the button step, the
// trip tests of the 30 mA and the full set, the limits, F to fail the RCD,
// a reversed supply, Esc.
#include "measurement/RCDTest.h"
#include "tests/flows/group/GroupFixture.h"

namespace grouptest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace grouprcdtest {
namespace {

const std::string kReset = "Please reset the RCD.";
const std::string kButton = "Press the TEST BUTTON on the RCD.";

// A device that trips in the same time at every current.
std::string sameAtEveryCurrent(int ms) {
    return "rcd_trip_ms_1x = " + std::to_string(ms) + "\nrcd_trip_ms_5x = " + std::to_string(ms) + "\n";
}

class GroupRcd : public GroupTest {
protected:
    // The RCD connected (on the supply of `hertz`), a group of its one entry started.
    void rcdGroup(int mode, const std::string& scenario = "", double hertz = 50.0) {
        useAppliance("rcd-30ma");
        if (!scenario.empty()) setAppliance(scenario);
        if (hertz != 50.0) useSupply(230.0, hertz, 230, static_cast<int>(hertz));
        const int group = addGroup("RCD", {storedTest(StoredRcd, mode, 0.0, 0)});
        startByIndex(group);
    }
    bool rcdOn() { return board->scenario().rcdOn; }
    void rcdSwitch(const char* how) {
        std::string answer;
        ASSERT_EQ(board->fault({"rcd", how}, &answer), 0) << answer;
    }
    // Plays the user: resets the RCD when asked, presses its button when
    // asked; notes each new prompt. Stops when the run ends or `stopAt` shows.
    std::vector<std::string> playSteps(const std::string& stopAt = "", int ms = 120000) {
        std::vector<std::string> prompts;
        std::string last;
        for (int waited = 0; waited < ms && !ended(); waited += 20) {
            const std::string p = popUp();
            if (!p.empty() && p != last) {
                prompts.push_back(p.substr(0, p.find('\n')));
                if (!stopAt.empty() && p.rfind(stopAt, 0) == 0) return prompts;
            }
            last = p;
            if (p.rfind(kReset, 0) == 0 && !rcdOn()) rcdSwitch("reset");
            if (p.rfind(kButton, 0) == 0 && rcdOn()) rcdSwitch("trip");
            runFor(20);
        }
        return prompts;
    }
};

TEST_F(GroupRcd, The30mASetResetsBeforeEachStep) {
    rcdGroup(1);
    EXPECT_EQ(rowHeading(0), "RCD (30mA)");
    const std::vector<std::string> prompts = playSteps();
    ASSERT_TRUE(ended());
    EXPECT_EQ(prompts, (std::vector<std::string>{kReset, kButton, kReset, "1 x I at 0\u00b0 trip test:", kReset,
                                                 "1 x I at 180\u00b0 trip test:"}));
    EXPECT_TRUE(tgc()->isPassed());
    EXPECT_EQ(tgc()->getRowStatus(0), TGC::RowPassed);
    EXPECT_EQ(cell(0, 2), "< 300ms");
    EXPECT_NE(cell(0, 1).find("ms"), std::string::npos) << cell(0, 1);
    ASSERT_EQ(tgc()->getResultRecord().getCount(), 1);
    EXPECT_DOUBLE_EQ(tgc()->getResultRecord().getResult(0)->TestLimit, 300.0);
    expectRunEndedSafely();
    flushLog();
    EXPECT_EQ(counter("VELMOR - RCD 30mA"), 1);
    using controltest::logRow;
    EXPECT_TRUE(controltest::contains(
        generalLog(), logRow(0, "Test Started - RCD",
                             "Velmor Group - Test Class: 2   <--> Appliance Voltage: Unknown <--> Expert Mode: OFF "
                             "<--> Test Type: 30mA")));
}

TEST_F(GroupRcd, TheFullSetGoesOnFromHalfToRatedCurrentWithoutAReset) {
    rcdGroup(2);
    EXPECT_EQ(rowHeading(0), "RCD (Full)");
    const std::vector<std::string> prompts = playSteps();
    ASSERT_TRUE(ended());
    EXPECT_EQ(prompts,
              (std::vector<std::string>{kReset, kButton, kReset, "Testing \u00bd x I",
                                        "1 x I at 0\u00b0 trip test:", kReset, "1 x I at 180\u00b0 trip test:", kReset,
                                        "5 x I at 0\u00b0 trip test:", kReset, "5 x I at 180\u00b0 trip test:"}));
    EXPECT_TRUE(tgc()->isPassed());
    expectRunEndedSafely();
    flushLog();
    EXPECT_EQ(counter("VELMOR - RCD Full"), 1);
}

struct FailCase {
    const char* name;
    std::string scenario;
    int mode;
    const char* limits;
    double limit;
    double hertz = 50.0;
    const char* result = "ms";  // in the Result cell: a time, or "No Trip"
};

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class GroupRcdFails : public GroupRcd, public ::testing::WithParamInterface<FailCase> {};

TEST_P(GroupRcdFails, TheFirstFailingStepFailsTheGroup) {
    const FailCase& c = GetParam();
    rcdGroup(c.mode, c.scenario, c.hertz);
    playSteps();
    ASSERT_TRUE(ended());
    // Measured on the supply the row names (most verdicts are the same on either).
    EXPECT_NEAR(RCDTest::getInstance()->getMainsFrequency(), c.hertz, 0.1);
    EXPECT_FALSE(tgc()->isPassed());
    EXPECT_EQ(line(1), "Asset FAILED");
    EXPECT_EQ(tgc()->getRowStatus(0), TGC::RowFailed);
    EXPECT_EQ(cell(0, 2), c.limits);
    EXPECT_NE(cell(0, 1).find(c.result), std::string::npos) << cell(0, 1);
    ASSERT_EQ(tgc()->getResultRecord().getCount(), 1);
    EXPECT_EQ(tgc()->getResultRecord().getResult(0)->Result, 2);
    EXPECT_DOUBLE_EQ(tgc()->getResultRecord().getResult(0)->TestLimit, c.limit);
    runFor(500);
    EXPECT_TRUE(RCDTest::getInstance()->isIdle());
    expectRunEndedSafely();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GroupRcdFails,
    ::testing::Values(FailCase{"RatedCurrentTooSlow", sameAtEveryCurrent(305), 1, "< 300ms", 300.0, 50.0, "305.0 ms"},
                      FailCase{"HalfCurrentTrips", "rcd_trip_fraction = 0.4\n", 2, "> 2000ms", 2000.0},
                      // Never tripping fails on every supply (at 60 Hz the rated burst once
                      // ended at 267 ms and read as a trip within 300 ms).
                      FailCase{"NeverTrips50", "rcd_trip_fraction = 10\n", 2, "< 300ms", 300.0, 50.0, "No Trip"},
                      FailCase{"NeverTrips60", "rcd_trip_fraction = 10\n", 1, "< 300ms", 300.0, 60.0, "No Trip"},
                      // A millisecond past each limit.
                      FailCase{"RatedJustOver50", sameAtEveryCurrent(301), 1, "< 300ms", 300.0, 50.0, "301.0 ms"},
                      FailCase{"RatedJustOver60", sameAtEveryCurrent(301), 1, "< 300ms", 300.0, 60.0, "301.0 ms"},
                      FailCase{"FiveTimesJustOver50", sameAtEveryCurrent(41), 2, "< 40ms", 40.0, 50.0, "41.0 ms"},
                      FailCase{"FiveTimesJustOver60", sameAtEveryCurrent(41), 2, "< 40ms", 40.0, 60.0, "41.4 ms"},
                      FailCase{"HalfJustUnder60", "rcd_trip_fraction = 0.3\n" + sameAtEveryCurrent(1999), 2, "> 2000ms",
                               2000.0, 60.0, "1999.5 ms"},
                      // Tripping at half the current after 2 s passes that step; the RCD is
                      // reset before the rated current, which it is too slow for.
                      FailCase{"HalfJustOver60", "rcd_trip_fraction = 0.3\n" + sameAtEveryCurrent(2001), 2, "< 300ms",
                               300.0, 60.0, "No Trip"}),
    testsupport::CaseName());

// A millisecond under each limit passes, and so does a sound device on either supply
// (at 60 Hz its half-current burst once lasted 1.68 s and read as a trip within 2 s).
struct PassCase {
    const char* name;
    std::string scenario;
    int mode;
    double hertz;
};

void PrintTo(const PassCase& c, std::ostream* os) {
    *os << c.name;
}

class GroupRcdPasses : public GroupRcd, public ::testing::WithParamInterface<PassCase> {};

TEST_P(GroupRcdPasses, EveryStepPassesOnItsSupply) {
    const PassCase& c = GetParam();
    rcdGroup(c.mode, c.scenario, c.hertz);
    playSteps();
    ASSERT_TRUE(ended());
    EXPECT_NEAR(RCDTest::getInstance()->getMainsFrequency(), c.hertz, 0.1);
    EXPECT_TRUE(tgc()->isPassed());
    EXPECT_EQ(line(1), "Asset PASSED");
    EXPECT_EQ(tgc()->getRowStatus(0), TGC::RowPassed);
    expectRunEndedSafely();
}

INSTANTIATE_TEST_SUITE_P(Steps, GroupRcdPasses,
                         ::testing::Values(PassCase{"SoundDevice60", "", 2, 60.0},
                                           PassCase{"RatedJustUnder50", sameAtEveryCurrent(299), 1, 50.0},
                                           PassCase{"RatedJustUnder60", sameAtEveryCurrent(299), 1, 60.0},
                                           PassCase{"FiveTimesJustUnder50", sameAtEveryCurrent(39), 2, 50.0},
                                           PassCase{"FiveTimesJustUnder60", sameAtEveryCurrent(39), 2, 60.0}),
                         testsupport::CaseName());

TEST_F(GroupRcd, FAtTheResetPromptFailsTheRcd) {
    rcdGroup(1, "rcd_on = no\n");
    ASSERT_TRUE(runUntil([&] { return popUpStarts(kReset); }, 10000)) << popUp();
    tap("f");
    ASSERT_TRUE(waitEnded(20000));
    EXPECT_FALSE(tgc()->isPassed());
    EXPECT_EQ(cell(0, 1), "Failed");
    EXPECT_EQ(cell(0, 2), "Test Button");
    EXPECT_DOUBLE_EQ(tgc()->getResultRecord().getResult(0)->TestLimit, -1.0);
    runFor(500);
    expectRunEndedSafely();
}

TEST_F(GroupRcd, AReversedSupplyWaitsUntilItIsTheRightWayRound) {
    rcdGroup(1, "mains_wiring = reversed\n");
    ASSERT_TRUE(runUntil([&] { return popUpStarts("Reverse instrument power supply polarity"); }, 10000)) << popUp();
    ASSERT_TRUE(runUntil([&] { return inState(TGC::PollPolarity); }, 2000));
    runFor(1000);
    EXPECT_TRUE(inState(TGC::PollPolarity));
    setAppliance("mains_wiring = normal\n");
    ASSERT_TRUE(runUntil([&] { return popUpStarts(kReset); }, 5000)) << popUp();
    playSteps();
    ASSERT_TRUE(ended());
    EXPECT_TRUE(tgc()->isPassed());
    expectRunEndedSafely();
}

TEST_F(GroupRcd, EscDuringTheStepsAbortsTheRun) {
    rcdGroup(1);
    playSteps("1 x I at 0");
    // The step runs: the RCD test object is on and the board energised.
    ASSERT_TRUE(runUntil([&] { return MoxTestBase::running() != nullptr && !energisedNow().empty(); }, 20000))
        << popUp();
    tap("esc");
    ASSERT_TRUE(waitEnded(20000));
    EXPECT_TRUE(tgc()->isResultsLocked());
    EXPECT_EQ(line(2), errorText(36));
    runFor(500);
    EXPECT_TRUE(RCDTest::getInstance()->isIdle());
    expectRunEndedSafely();
}

// What ends the steps without a verdict: the RCD found open when a step's
// current is due (error 79), a blown fuse in its supply (56).
struct StopCase {
    const char* name;
    bool openBeforeTheStep;
    std::vector<std::string> fault;
    int error;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class GroupRcdStops : public GroupRcd, public ::testing::WithParamInterface<StopCase> {};

TEST_P(GroupRcdStops, WithTheErrorAndNoTime) {
    const StopCase& c = GetParam();
    rcdGroup(1);
    if (!c.fault.empty()) {
        std::string answer;
        ASSERT_EQ(board->fault(c.fault, &answer), 0) << answer;
    }
    if (c.openBeforeTheStep) {
        playSteps("1 x I at 0");
        rcdSwitch("trip");
    }
    ASSERT_TRUE(waitEnded(30000)) << popUp();
    EXPECT_FALSE(tgc()->isPassed());
    EXPECT_EQ(line(2), errorText(c.error));
    EXPECT_EQ(cell(0, 1).find("ms"), std::string::npos) << cell(0, 1);
    runFor(500);
    EXPECT_TRUE(RCDTest::getInstance()->isIdle());
    expectRunEndedSafely();
}

INSTANTIATE_TEST_SUITE_P(Steps, GroupRcdStops,
                         ::testing::Values(StopCase{"OpenWhenTheCurrentIsDue", true, {}, 79},
                                           StopCase{"FuseBlown", false, {"fuse", "blown"}, 56}),
                         testsupport::CaseName());

}  // namespace
}  // namespace grouprcdtest
}  // namespace grouptest
