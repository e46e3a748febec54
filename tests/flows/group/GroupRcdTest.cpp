// The RCD entry of a test group: the reset prompts, the button step, the
// trip tests of the 30 mA and the full set, the limits, F to fail the RCD,
// a reversed supply, Esc.
#include "measurement/RCDTest.h"
#include "tests/flows/group/GroupFixture.h"

namespace grouptest {
namespace {

const std::string kReset = "Please reset the RCD.";
const std::string kButton = "Press the TEST BUTTON on the RCD.";

class GroupRcd : public GroupTest {
protected:
    void rcdGroup(int mode, const std::string& scenario = "") {
        useAppliance("rcd-30ma");
        if (!scenario.empty()) setAppliance(scenario);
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
    const char* scenario;
    int mode;
    const char* limits;
    double limit;
};

class GroupRcdFails : public GroupRcd, public ::testing::WithParamInterface<FailCase> {};

TEST_P(GroupRcdFails, TheFirstFailingStepFailsTheGroup) {
    const FailCase& c = GetParam();
    rcdGroup(c.mode, c.scenario);
    playSteps();
    ASSERT_TRUE(ended());
    EXPECT_FALSE(tgc()->isPassed());
    EXPECT_EQ(line(1), "Asset FAILED");
    EXPECT_EQ(tgc()->getRowStatus(0), TGC::RowFailed);
    EXPECT_EQ(cell(0, 2), c.limits);
    EXPECT_NE(cell(0, 1).find("ms"), std::string::npos) << cell(0, 1);
    ASSERT_EQ(tgc()->getResultRecord().getCount(), 1);
    EXPECT_EQ(tgc()->getResultRecord().getResult(0)->Result, 2);
    EXPECT_DOUBLE_EQ(tgc()->getResultRecord().getResult(0)->TestLimit, c.limit);
    runFor(500);
    EXPECT_TRUE(RCDTest::getInstance()->isIdle());
    expectRunEndedSafely();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GroupRcdFails,
    ::testing::Values(FailCase{"RatedCurrentTooSlow", "rcd_trip_ms_1x = 350\n", 1, "< 300ms", 300.0},
                      FailCase{"HalfCurrentTrips", "rcd_trip_fraction = 0.4\n", 2, "> 2000ms", 2000.0}),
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

}  // namespace
}  // namespace grouptest
