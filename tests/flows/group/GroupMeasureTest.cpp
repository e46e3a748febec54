// What happens while a test of the group measures and how its outcome is
// judged: pauses and their prompts, the bond warning, the visual
// inspection, the flash test held by TEST, lead compensation, tests the
// model cannot run, the PE question, the combined leakage and load run.
#include "measurement/MoxFlashTest.h"
#include "tests/flows/group/GroupFixture.h"
#include "tests/support/CaseName.h"

namespace grouptest {
namespace {

// ---- pauses -----------------------------------------------------------------------

TEST_F(GroupTest, ASwitchedOffApplianceAsksTheUserToSwitchItOn) {
    useAppliance("kettle");
    setAppliance("ln_resistance = open\n");
    const int group = addGroup("OFF", {storedTest(StoredLeakage, 1, 0.75, 2)});
    startByIndex(group);
    ASSERT_TRUE(runToPromptOf(0));
    tap("test");
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitErrorAnswer; }, 30000));
    EXPECT_TRUE(popUpStarts("Please ensure appliance is switched on.")) << popUp();
    // Esc at this pause is the user's abort.
    tap("esc");
    ASSERT_TRUE(waitEnded(20000));
    EXPECT_TRUE(tgc()->isResultsLocked());
    EXPECT_EQ(line(2), errorText(36)) << "66 is shown as the user's abort";
    runFor(500);
    expectRunEndedSafely();
}

TEST_F(GroupTest, AnExpertGoesOnPastASwitchedOffApplianceWithALogRow) {
    setUserSettings(1);
    useAppliance("kettle");
    setAppliance("ln_resistance = open\n");
    const int group = addGroup("OFF", {storedTest(StoredLeakage, 1, 0.75, 2)});
    startByIndex(group);
    ASSERT_TRUE(runToPromptOf(0));
    tap("test");
    // No question; once the appliance is on, the test goes on to its result.
    ASSERT_TRUE(runUntil(
        [&] { return flushLog(), controltest::contains(generalLog(), "66| - " + errorText(66) + " - |"); }, 30000));
    EXPECT_NE(tgc()->getActiveState(), TGC::AwaitErrorAnswer);
    setAppliance("ln_resistance = 23\n");
    ASSERT_TRUE(runToEnd());
    runFor(500);
    expectRunEndedSafely();
}

TEST_F(GroupTest, EscAtAShortCircuitFailsTheTest) {
    useAppliance("short-circuit");
    const int group =
        addGroup("SHORT", {storedTest(StoredLeakage, 1, 0.75, 2), storedTest(StoredInsulation, 2, 2.0, 2)});
    startByIndex(group);
    ASSERT_TRUE(runToPromptOf(1));  // insulation first, then the leakage
    tap("test");
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitErrorAnswer; }, 30000))
        << tgc()->getActiveState();
    EXPECT_TRUE(popUpStarts("WARNING: Asset may be short circuit.")) << popUp();
    tap("esc");
    ASSERT_TRUE(waitEnded(20000));
    EXPECT_FALSE(tgc()->isResultsLocked()) << "a failed test, not an abort";
    EXPECT_EQ(line(1), "Asset FAILED");
    EXPECT_EQ(cell(1, 1), "Short Circuit");
    EXPECT_EQ(tgc()->getRowStatus(1), TGC::RowFailed);
    ASSERT_EQ(tgc()->getResultRecord().getCount(), 2);
    EXPECT_EQ(tgc()->getResultRecord().getResult(1)->Result, 2);
    runFor(500);
    expectRunEndedSafely();
}

// A saturated 25 A bond goes on at 10 A: sent as the bond test sends it.
TEST_F(GroupTest, TheBondWarningSwitchesTheRowTo10A) {
    useAppliance("kettle");
    const int group = addGroup("BOND", {storedTest(StoredBond, 2, 0.5, 6)});
    startByIndex(group);
    ASSERT_TRUE(runToMeasuring(0));
    send(new EvTestWarning(100));
    ASSERT_TRUE(runUntil([&] { return popUpStarts("25A Bond limit exceeded"); }, 5000)) << popUp();
    EXPECT_EQ(rowHeading(0), "Bond (10A)");
    // Gone by itself after two seconds; the test goes on.
    ASSERT_TRUE(runUntil([&] { return popUp().empty(); }, 5000));
    ASSERT_TRUE(waitEnded());
    EXPECT_TRUE(tgc()->isPassed());
    ASSERT_EQ(tgc()->getResultRecord().getCount(), 1);
    EXPECT_EQ(tgc()->getResultRecord().getResult(0)->Subtype, 1);
    expectRunEndedSafely();
}

// ---- the visual inspection ------------------------------------------------------------

TEST_F(GroupTest, OkAtTheVisualQuestionSkipsTheElectricalTests) {
    useAppliance("kettle");
    const int group = addGroup("LOOK", {storedTest(StoredInsulation, 2, 2.0, 2), storedTest(StoredVisual, 0, 0.0, 0)});
    startByIndex(group);
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitVisualAnswer; }, 5000));
    EXPECT_TRUE(popUpStarts("Press TEST to Pass and continue tests")) << popUp();
    tap("enter");
    ASSERT_TRUE(waitEnded(10000));
    EXPECT_TRUE(tgc()->isPassed());
    EXPECT_EQ(cell(0, 1), "Passed");
    EXPECT_EQ(cell(1, 1), "SKIPPED");
    const MoxTestResultRecord& r = tgc()->getResultRecord();
    ASSERT_EQ(r.getCount(), 2);
    EXPECT_EQ(r.getResult(0)->Result, 1);
    EXPECT_EQ(r.getResult(1)->Result, 3);
    flushLog();
    EXPECT_EQ(counter("VELMOR - Tests"), 0) << "nothing electrical started";
    expectRunEndedSafely();
}

TEST_F(GroupTest, AFailedVisualInspectionAsksForTheRepairCode) {
    useAppliance("kettle");
    const int group = addGroup("LOOK", {storedTest(StoredInsulation, 2, 2.0, 2), storedTest(StoredVisual, 0, 0.0, 0)});
    const int asset = addAsset("A-9", group);
    startByAsset(asset);
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitVisualAnswer; }, 5000));
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::RepairCode; }, 5000));
    EXPECT_NE(screen->getDialog(MoxUiScreen::RepairCodeDialog), nullptr);
    send(new EvMoxUiVisualFail(3, text("frayed cable"), text("17")));
    closeDialog(MoxUiScreen::RepairCodeDialog);
    ASSERT_TRUE(waitEnded(10000));
    EXPECT_FALSE(tgc()->isPassed());
    EXPECT_EQ(cell(0, 1), "Failed");
    EXPECT_EQ(tgc()->getRowStatus(1), TGC::RowPending);
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return tgc()->isResultsHandled(); }, 5000));
    EXPECT_EQ(db("SELECT OverallResult, RepairCode, UserNotes FROM TestResult;"), "2|17|frayed cable\n");
    EXPECT_EQ(db("SELECT IndividualTestIndex, Result, VisualFailureCode FROM IndividualTestResult;"), "1|2|3\n");
}

// ---- the flash test ------------------------------------------------------------------

TEST_F(GroupTest, TheFlashTestRunsWhileTestIsHeld) {
    useAppliance("kettle");
    const int group = addGroup("FLASH", {storedTest(StoredFlash, 1, 3.0, 3)});
    startByIndex(group);
    ASSERT_TRUE(runToPromptOf(0));
    EXPECT_TRUE(popUpStarts("Hold TEST to continue")) << popUp();
    tap("enter");
    EXPECT_TRUE(atPrompt()) << "OK does not start a flash test";
    EXPECT_TRUE(popUpStarts("Hold TEST to continue")) << "the prompt stays up";
    press("test");
    ASSERT_TRUE(runUntil([&] { return inState(TGC::MeasureRunning) && MoxTestBase::running() != nullptr; }, 5000));
    EXPECT_FALSE(popUp().empty()) << "the prompt stays up while TEST is held";
    // A second TEST press while the flash test runs goes back to it.
    send(new EvMoxUiTestOn());
    EXPECT_FALSE(tgc()->isResultsLocked());
    ASSERT_TRUE(runUntil([&] { return inState(TGC::MeasureRunning); }, 2000));
    ASSERT_TRUE(waitEnded(30000));
    release("test");
    EXPECT_TRUE(tgc()->isPassed());
    EXPECT_EQ(popUp(), "");
    EXPECT_FALSE(cell(0, 1).empty());
    expectRunEndedSafely();
    flushLog();
    EXPECT_EQ(counter("VELMOR - Flash 1500V"), 1);
}

TEST_F(GroupTest, ReleasingTestStopsTheFlashTest) {
    useAppliance("kettle");
    const int group = addGroup("FLASH", {storedTest(StoredFlash, 1, 3.0, 20)});
    startByIndex(group);
    ASSERT_TRUE(runToPromptOf(0));
    press("test");
    ASSERT_TRUE(runUntil([&] { return inState(TGC::MeasureRunning) && MoxTestBase::running() != nullptr; }, 5000));
    runFor(2000);
    release("test");
    ASSERT_TRUE(waitEnded(10000)) << "stopped long before its 20 s";
    EXPECT_TRUE(tgc()->isPassed());
    expectRunEndedSafely();
}

// ---- interim values -----------------------------------------------------------------

// Only the interim values that are shown (170 ms or more after the last shown
// one) count for the test's highest and lowest value: a short peak, or dip,
// that arrives right behind a shown value is neither shown nor judged. The
// flash test is judged by its highest value, the insulation test by its
// lowest.
struct BlipCase {
    const char* name;
    int kind;
    int subtype;
    double limit;
    // In the test object's units (amperes, ohms); the limit in the stored units (mA, MΩ).
    double harmless;  // a value that changes neither the highest nor the lowest
    double blip;      // would fail the test if it were judged
};

void PrintTo(const BlipCase& c, std::ostream* os) {
    *os << c.name;
}

class GroupInterim : public GroupTest, public ::testing::WithParamInterface<BlipCase> {};

TEST_P(GroupInterim, AShortBlipBetweenTwoShownValuesIsNotJudged) {
    const BlipCase& c = GetParam();
    useAppliance("kettle");
    const int group = addGroup("BLIP", {storedTest(c.kind, c.subtype, c.limit, 3)});
    startByIndex(group);
    // The flash test starts while TEST is held; the insulation test at once.
    const bool flash = c.kind == StoredFlash;
    if (flash) {
        ASSERT_TRUE(runToPromptOf(0));
        press("test");
    }
    ASSERT_TRUE(runUntil([&] { return inState(TGC::MeasureRunning) && MoxTestBase::running() != nullptr; }, 20000));
    runFor(500);
    ASSERT_TRUE(inState(TGC::MeasureRunning));
    // Two values at the same instant: whether or not the first is shown, the
    // second comes less than 170 ms after the last shown one.
    tgc()->gen(new EvTestInterimResult(c.harmless, c.harmless, 1));
    tgc()->gen(new EvTestInterimResult(c.blip, c.blip, 1));
    ASSERT_TRUE(waitEnded(30000));
    if (flash) release("test");
    EXPECT_TRUE(tgc()->isPassed()) << cell(0, 1);
    EXPECT_EQ(tgc()->getRowStatus(0), TGC::RowPassed) << cell(0, 1);
    expectRunEndedSafely();
}

INSTANTIATE_TEST_SUITE_P(Kinds, GroupInterim,
                         ::testing::Values(BlipCase{"FlashPeak", StoredFlash, 1, 3.0, 0.0, 0.005},
                                           BlipCase{"InsulationDip", StoredInsulation, 2, 2.0, 1e12, 0.5e6}),
                         testsupport::CaseName());

// ---- lead compensation -----------------------------------------------------------------

enum class Answer { Compensate, Cancel, Repeat };

struct LeadCase {
    const char* name;
    Answer answer;
};

class GroupLead : public GroupTest, public ::testing::WithParamInterface<LeadCase> {};

TEST_P(GroupLead, AFailedBondOffersLeadCompensation) {
    useAppliance("kettle");
    setAppliance("earth_resistance = 0.6\n");
    const int group = addGroup("LEAD", {storedTest(StoredBond, 1, 0.5, 2), storedTest(StoredInsulation, 2, 2.0, 2)});
    startByIndex(group);
    ASSERT_TRUE(runToMeasuring(0));
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::Offer; }, 30000));
    EXPECT_TRUE(popUpStarts("Test failed, do you wish to apply lead compensation?")) << popUp();
    EXPECT_EQ(tgc()->getRowStatus(0), TGC::RowFailed);
    const std::string limitBefore = cell(0, 2);
    switch (GetParam().answer) {
        case Answer::Compensate:
            tap("enter");
            ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::Calculator; }, 5000));
            EXPECT_NE(screen->getDialog(MoxUiScreen::ResistanceCalculatorDialog), nullptr);
            send(new EvMoxUiResistanceCalc(0.2, false));
            closeDialog(MoxUiScreen::ResistanceCalculatorDialog);
            EXPECT_NE(cell(0, 2), limitBefore);
            EXPECT_EQ(tgc()->getRowStatus(0), TGC::RowPassed);
            ASSERT_TRUE(runToEnd());
            EXPECT_TRUE(tgc()->isPassed());
            break;
        case Answer::Cancel:
            tap("esc");
            ASSERT_TRUE(waitEnded(10000));
            EXPECT_FALSE(tgc()->isPassed());
            EXPECT_FALSE(tgc()->isResultsLocked());
            EXPECT_EQ(tgc()->getRowStatus(1), TGC::RowPending);
            break;
        case Answer::Repeat:
            tap("r");
            EXPECT_EQ(popUp().find("lead compensation"), std::string::npos);
            ASSERT_TRUE(atPrompt()) << "the bond test again";
            setAppliance("earth_resistance = 0.1\n");
            ASSERT_TRUE(runToEnd());
            EXPECT_TRUE(tgc()->isPassed());
            break;
    }
    expectRunEndedSafely();
}

INSTANTIATE_TEST_SUITE_P(Answers, GroupLead,
                         ::testing::Values(LeadCase{"Compensate", Answer::Compensate},
                                           LeadCase{"Cancel", Answer::Cancel}, LeadCase{"Repeat", Answer::Repeat}),
                         testsupport::CaseName());

// Once adjusted, the limits stay adjusted for the loaded group: no second offer.
TEST_F(GroupTest, LeadCompensationIsOfferedOncePerLoadedGroup) {
    useAppliance("kettle");
    setAppliance("earth_resistance = 0.6\n");
    const int group = addGroup("LEAD2", {storedTest(StoredBond, 1, 0.5, 2, 2)});
    startByIndex(group);
    ASSERT_TRUE(runToMeasuring(0));
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::Offer; }, 30000));
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::Calculator; }, 5000));
    send(new EvMoxUiResistanceCalc(0.2, false));
    closeDialog(MoxUiScreen::ResistanceCalculatorDialog);
    // The repeat fails above the new limit: no offer this time.
    setAppliance("earth_resistance = 1.2\n");
    ASSERT_TRUE(runUntil([&] { return atPrompt() || ended(); }, 30000));
    ASSERT_TRUE(runToEnd());
    EXPECT_FALSE(tgc()->isPassed());
    expectRunEndedSafely();
}

// ---- tests that are not run ---------------------------------------------------------

TEST_F(GroupTest, TestsTheModelCannotRunAreSkipped) {
    useModel("Quorin");  // no earth bond, no flash
    useAppliance("kettle");
    const int group = addGroup("SKIP", {storedTest(StoredBond, 1, 0.5, 2), storedTest(StoredFlash, 1, 3.0, 2)});
    startByIndex(group);
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(runUntil([&] { return inState(TGC::NotAvailable); }, 5000));
        EXPECT_TRUE(popUpStarts("This test is not available and shall be skipped.")) << popUp();
        tap("test");
    }
    ASSERT_TRUE(waitEnded(5000));
    EXPECT_TRUE(tgc()->isPassed()) << "a group of unavailable tests ends passed";
    EXPECT_EQ(cell(0, 1), "SKIPPED");
    EXPECT_EQ(cell(1, 1), "SKIPPED");
    EXPECT_EQ(tgc()->getResultRecord().getResult(0)->Result, 3);
    EXPECT_EQ(tgc()->getResultRecord().getResult(1)->Result, 3);
    expectRunEndedSafely();
}

// Without a usable live test socket (a 230 V instrument on a 110 V supply)
// the load test cannot run: its notice stays on screen until a key answers
// it, however long nobody does (the smaller family's group showed its error
// for a moment only).
TEST_F(GroupTest, ALoadTestWithoutALiveSocketIsToldUntilAKey) {
    useAppliance("kettle");
    ASSERT_EQ(board->setMainsVolts(110.0), 0);
    startByIndex(addGroup("LOAD", {storedTest(StoredLoad, 0, 3000.0, 2)}));
    ASSERT_TRUE(runUntil([&] { return inState(TGC::NotAvailable); }, 5000));
    runFor(10000);
    EXPECT_TRUE(inState(TGC::NotAvailable));
    EXPECT_TRUE(popUpStarts("This test is not available and shall be skipped.")) << popUp();
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    tap("enter");
    ASSERT_TRUE(waitEnded(5000));
    EXPECT_EQ(cell(0, 1), "SKIPPED");
    expectRunEndedSafely();
}

TEST_F(GroupTest, ThePeQuestionLetsTheUserSkipTheBondTest) {
    setUserSettings(4);
    useAppliance("kettle");
    const int group = addGroup("PE", {storedTest(StoredBond, 1, 0.5, 2), storedTest(StoredInsulation, 2, 2.0, 2)});
    startByIndex(group);
    ASSERT_TRUE(runUntil([&] { return inState(TGC::PeQuestion); }, 5000));
    EXPECT_TRUE(popUpStarts("Is PE measurable?")) << popUp();
    tap("esc");
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    EXPECT_EQ(cell(0, 1), "SKIPPED");
    EXPECT_EQ(tgc()->getResultRecord().getResult(0)->Result, 9);
    EXPECT_EQ(tgc()->getResultRecord().getResult(1)->Result, 1);
    expectRunEndedSafely();
}

// ---- the combined differential leakage and load run -----------------------------------

TEST_F(GroupTest, DifferentialLeakageAndLoadRunAsOneTest) {
    useAppliance("kettle");
    const int group =
        addGroup("COMBINED", {storedTest(StoredLoad, 0, 3000.0, 2), storedTest(StoredLeakage, 1, 0.75, 3)});
    startByIndex(group);
    EXPECT_EQ(rowHeading(0), "Diff. Leak");
    EXPECT_EQ(rowHeading(1), "Load");
    ASSERT_TRUE(runToPromptOf(0));
    tap("test");
    ASSERT_TRUE(runUntil([&] { return tgc()->getRowStatus(1) == TGC::RowRunning; }, 5000));
    EXPECT_EQ(tgc()->getRowStatus(0), TGC::RowRunning);
    ASSERT_TRUE(waitEnded());
    EXPECT_TRUE(tgc()->isPassed());
    EXPECT_NE(cell(0, 1).find("mA"), std::string::npos) << cell(0, 1);
    EXPECT_NE(cell(1, 1).find("VA"), std::string::npos) << cell(1, 1);
    ASSERT_EQ(tgc()->getResultRecord().getCount(), 2);
    flushLog();
    EXPECT_EQ(counter("VELMOR - Differential Leakage"), 1);
    EXPECT_EQ(counter("VELMOR - VA"), 0) << "logged once, as the leakage";
    EXPECT_EQ(counter("VELMOR - Tests"), 1);
    expectRunEndedSafely();
}

}  // namespace
}  // namespace grouptest
