// A test group run to its verdict: the passing and the failing appliance,
// the three ways to start, a group that cannot be loaded, the log rows and
// counters of the test starts, repeats and the second run of a group.
#include "tests/flows/group/GroupFixture.h"

namespace grouptest {
namespace {

// Ends in a space because two kinds of row are built from it: the leakage row stops here, the bond
// and insulation rows go on with "<--> Test Type: ...".
const std::string kGroupParams = "Velmor Group - Test Class: 1   <--> Appliance Voltage: 230V <--> Expert Mode: OFF ";

// Started by asset rather than by group, because the saved TestResult row is checked for the
// asset's index further down.
TEST_F(GroupTest, APassingApplianceRunsToAssetPassedAndIsSaved) {
    useAppliance("kettle");
    setAppliance(kGoodKettle);
    const int group = addGroup("KETTLE-4", fourTests());
    const int asset = addAsset("A-100", group);
    startByAsset(asset);
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(tgc()->getRowCount(), 4);
    // The fixed order: polarity, bond, insulation, leakage.
    EXPECT_EQ(rowHeading(0), "IEC Polarity");
    EXPECT_EQ(rowHeading(1), "Bond (25A)");
    EXPECT_EQ(rowHeading(2), "Ins. 500V");
    EXPECT_EQ(rowHeading(3), "Diff. Leak");
    EXPECT_EQ(line(2), "Test Group: KETTLE-4");
    EXPECT_NE(cell(1, 2), "") << "limits column";
    // The polarity test runs at once; the bond test asks for the probe.
    ASSERT_TRUE(waitFor(TGC::AwaitConfirm, 5000));
    // Entries count from 0, so 1 is the bond test; the polarity test in row 0 has finished without
    // a key being pressed.
    EXPECT_EQ(tgc()->getCurrentTest(), 1);
    EXPECT_EQ(cell(0, 1), "Normal");
    EXPECT_TRUE(popUpStarts("Attach remote test probe.")) << popUp();
    // Row statuses as numbers: 0 has not run, 1 passed, 2 failed.
    EXPECT_EQ(rowStatuses(), (std::vector<int>{1, 0, 0, 0}));
    tap("test");
    // Checked with no wait in between: the row must already be running when tap returns.
    EXPECT_EQ(tgc()->getRowStatus(1), TGC::RowRunning);
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    EXPECT_EQ(line(1), "Asset PASSED");
    EXPECT_EQ(rowStatuses(), (std::vector<int>{1, 1, 1, 1}));
    expectRunEndedSafely();

    tap("f5");  // save
    // Both conditions are needed: the state must be back at Active and the finished run cleared.
    // Only then are the save result and the menu's events read.
    ASSERT_TRUE(runUntil([&] { return tgc()->getCurrentState() == TGC::Active && !tgc()->isRunEnded(); }, 5000));
    EXPECT_EQ(tgc()->getSaveResult(), 0);
    EXPECT_EQ(velmorMenu->take(), std::vector<int>{EvMoxUiBack::Id});
    EXPECT_EQ(db("SELECT AssetIndex, OverallResult FROM TestResult;"), std::to_string(asset) + "|1\n");
    // The key keeps the newline that ends each row of db's answer; in the query below it is mere
    // white space before the semicolon.
    const std::string key = db("SELECT TestResultIndex FROM TestResult;");
    EXPECT_EQ(db("SELECT COUNT(*) FROM IndividualTestResult WHERE TestResultIndex = " + key + ";"), "4\n");
    const std::string rows =
        db("SELECT IndividualTestIndex, Result, Subtype, TestLimit, Number FROM IndividualTestResult "
           "ORDER BY rowid;");
    // Rows come in the order they were written, which is the order of the run. "2|1|2|0.5|1"
    // reads: kind 2 (bond), passed, subtype 2 (25A), limit 0.5, run once.
    EXPECT_EQ(rows, "8|1|0|0.0|1\n2|1|2|0.5|1\n4|1|2|2.0|1\n5|1|1|0.75|1\n");
    // The measured values as shown.
    const std::string values = db("SELECT Measurement FROM IndividualTestResult ORDER BY rowid;");
    EXPECT_NE(values.find("Normal"), std::string::npos) << values;
    // The kettle's 0.07 ohm, rounded up as a results table shows it.
    EXPECT_NE(values.find("0.08"), std::string::npos) << values;
}

// Each test's prompt is titled with the warning and the test's name.
TEST_F(GroupTest, EachPromptIsTitledWithTheTestsName) {
    useAppliance("kettle");
    setAppliance(kGoodKettle);
    startByAsset(addAsset("A-101", addGroup("KETTLE-4", fourTests())));
    int prompts = 0;
    // The time limit also bounds the number of passes, 120000 / 50 = 2400, so a run that never
    // ends fails the check below instead of hanging the binary.
    for (int waited = 0; waited < 120000 && !ended(); waited += 50) {
        if (!atPrompt()) {
            runFor(50);
            continue;
        }
        ++prompts;
        // Read before the tap, which lets the run move on and could change the current entry.
        const int test = tgc()->getCurrentTest();
        EXPECT_EQ(popUpTitle(), "Warning - " + rowHeading(test)) << "entry " << test;
        tap("test");
    }
    EXPECT_TRUE(ended());
    // Without a minimum the test would pass even if no prompt had appeared and no title had been
    // compared.
    EXPECT_GE(prompts, 2);
}

TEST_F(GroupTest, AFailingApplianceEndsTheGroupAtTheFailingTest) {
    useAppliance("leaky-heater");
    // These settings are laid over the heater's own. The expected verdict relies on them leaving
    // its insulation fault in place while polarity and bond pass.
    setAppliance(kGoodKettle);
    const int group = addGroup("HEATER", fourTests());
    startByIndex(group);
    // True means that the run ended, not that it passed. The bond test's prompt is answered in
    // here too, as this test taps no key.
    ASSERT_TRUE(runToEnd());
    EXPECT_FALSE(tgc()->isPassed());
    EXPECT_EQ(line(1), "Asset FAILED");
    // Polarity and bond passed, insulation failed, the leakage never ran.
    EXPECT_EQ(rowStatuses(), (std::vector<int>{1, 1, 2, 0}));
    EXPECT_EQ(cell(3, 1), "");
    // The failing test is recorded along with the two that passed; the leakage test that never ran
    // leaves no record.
    EXPECT_EQ(tgc()->getResultRecord().getCount(), 3);
    EXPECT_EQ(tgc()->getResultRecord().getOverallResult(), MoxTestResultRecord::kFailed);
    expectRunEndedSafely();
    flushLog();
    int starts = 0;
    // Each comparison adds 0 or 1, so this counts the rows. Three starts show that the leakage
    // test was not even begun.
    for (const std::string& r : generalLog()) starts += r.find("|Test Started - ") != std::string::npos;
    EXPECT_EQ(starts, 3);
}

TEST_F(GroupTest, TestStartsAreLoggedAndCounted) {
    useAppliance("kettle");
    setAppliance(kGoodKettle);
    const int group = addGroup("LOGGED", fourTests());
    startByIndex(group);
    ASSERT_TRUE(runToEnd());
    flushLog();
    using controltest::logRow;
    const std::vector<std::string> expected = {
        // The polarity test's parameters set neither class nor supply.
        logRow(0, "Test Started - IEC Polarity",
               "Velmor Group - Test Class: 2   <--> Appliance Voltage: Unknown <--> Expert Mode: OFF "),
        logRow(0, "Test Started - Earth Bond", kGroupParams + "<--> Test Type: 25A"),
        logRow(0, "Test Started - Insulation", kGroupParams + "<--> Test Type: 500V"),
        logRow(0, "Test Started - Differential Leakage", kGroupParams),
    };
    std::vector<std::string> starts;
    for (const std::string& r : generalLog())
        if (r.find("Test Started") != std::string::npos) starts.push_back(r);
    // Comparing the whole list checks the order and the number of the starts as well as their
    // text; an extra start would fail it.
    EXPECT_EQ(starts, expected);
    EXPECT_EQ(counter("VELMOR - Earth Bond 25A"), 1);
    EXPECT_EQ(counter("VELMOR - Insulation 500V"), 1);
    EXPECT_EQ(counter("VELMOR - Differential Leakage"), 1);
    EXPECT_EQ(counter("VELMOR - IEC Polarity"), 1);
    // This counter goes up once for a run of the group, "VELMOR - Tests" once for each test
    // started: 1 and 4 for this group of four.
    EXPECT_EQ(counter("VELMOR - Test Group Tests"), 1);
    EXPECT_EQ(counter("VELMOR - Tests"), 4);
}

// ---- the three starts and a group that cannot be loaded --------------------------

enum class Start { ByIndex, ByAsset, ById };

// One way to start the group and the tab caption it must give: the asset's ID when started by
// asset, otherwise the group's name.
struct StartCase {
    const char* name;
    Start how;
    const char* tab;
};

class GroupStart : public GroupTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(GroupStart, LoadsTheGroupAndOpensItsRows) {
    const StartCase& c = GetParam();
    useAppliance("kettle");
    const int group = addGroup("G-7", {storedTest(StoredInsulation, 1, 1.0, 2)}, 2);
    // The asset is added for every case, so a start by index or ID also shows that the run does
    // not pick up an asset merely because one uses the group.
    const int asset = addAsset("A-7", group);
    if (c.how == Start::ByIndex) startByIndex(group);
    if (c.how == Start::ByAsset) startByAsset(asset);
    if (c.how == Start::ById) startById("G-7");
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(tgc()->getLoadError(), 0);
    // An asset index of 0 stands for a run without an asset.
    EXPECT_EQ(tgc()->getAssetIndex(), c.how == Start::ByAsset ? asset : 0);
    EXPECT_EQ(rowHeading(0), "Ins. 250V");
    EXPECT_EQ(tab(), c.tab);
    EXPECT_EQ(line(2), "Test Group: G-7");
    // Class II: the insulation test asks for the probe.
    ASSERT_TRUE(waitFor(TGC::AwaitConfirm, 5000));
    tap("test");
    ASSERT_TRUE(waitEnded());
    EXPECT_TRUE(tgc()->isPassed());
    expectRunEndedSafely();
}

INSTANTIATE_TEST_SUITE_P(Ways, GroupStart,
                         ::testing::Values(StartCase{"ByIndex", Start::ByIndex, "Test Group: G-7"},
                                           StartCase{"ByAsset", Start::ByAsset, "Asset ID: A-7"},
                                           StartCase{"ById", Start::ById, "Test Group: G-7"}),
                         testsupport::CaseName());

// A way to start and the error it must end in: 115 when the group or asset is not found, 117 when
// the group is there but cannot be run.
struct LoadErrorCase {
    const char* name;
    Start how;
    int error;
};

class GroupLoadError : public GroupTest, public ::testing::WithParamInterface<LoadErrorCase> {};

TEST_P(GroupLoadError, ShowsTheErrorAndGoesBackToTheMainMenu) {
    const LoadErrorCase& c = GetParam();
    // A group with a class outside the codes, and one with no tests.
    const int bad = addGroup("BAD-CLASS", {storedTest(StoredInsulation, 1, 1.0, 2)}, 5);
    const int empty = addGroup("EMPTY", {});
    // For error 115 the index is 99, which neither group added above has; for 117 it is the group
    // with class 5.
    if (c.how == Start::ByIndex) startByIndex(c.error == 115 ? 99 : (c.error == 117 ? bad : empty));
    if (c.how == Start::ByAsset) startByAsset(77);
    if (c.how == Start::ById) startById("NO SUCH GROUP");
    (void)empty;
    EXPECT_EQ(tgc()->getLoadError(), c.error);
    // The screen puts the pop-up up on its own thread.
    const std::string text = errorText(c.error);
    // The wait stays below the one second that the pop-up is shown, so its text has to be seen
    // before it closes by itself.
    EXPECT_TRUE(runUntil([&] { return popUp() == text; }, 900)) << popUp();
    EXPECT_EQ(window(), nullptr) << "no results window";
    // One second, then back to the main menu with the pop-up gone.
    ASSERT_TRUE(runUntil([&] { return popUp().empty(); }, 3000));
    EXPECT_EQ(velmorMenu->take(), std::vector<int>{EvMoxUiMainMenu::Id});
    EXPECT_TRUE(tgc()->getCurrentState() == TGC::Active && runState() == TGC::Idle);
    EXPECT_TRUE(tgc()->isResultsLocked());
    // Sent as an event, since there is no results window to take the save key. The locked results
    // must make it do nothing: no change of state and no row in TestResult.
    send(new EvMoxUiKeyHK5());
    EXPECT_EQ(tgc()->getCurrentState(), TGC::Active) << "nothing to save";
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestResult;"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Errors, GroupLoadError,
                         ::testing::Values(LoadErrorCase{"DeletedGroup", Start::ByIndex, 115},
                                           LoadErrorCase{"UnknownAsset", Start::ByAsset, 115},
                                           LoadErrorCase{"UnknownId", Start::ById, 115},
                                           LoadErrorCase{"InvalidClass", Start::ByIndex, 117}),
                         testsupport::CaseName());

TEST_F(GroupTest, AGroupWithoutTestsIsNotJudged) {
    const int empty = addGroup("EMPTY", {});
    startByIndex(empty);
    EXPECT_EQ(tgc()->getLoadError(), 117);
    EXPECT_EQ(window(), nullptr);
    // A group with no entries has no failed entry either, so this guards against an empty run
    // being taken for a pass.
    EXPECT_FALSE(tgc()->isPassed());
}

TEST_F(GroupTest, OkClosesTheLoadErrorAtOnce) {
    startByIndex(42);
    ASSERT_EQ(popUp(), errorText(115));
    // The window under the pop-up is the main menu's; its OK reaches the run as the event.
    send(new EvMoxUiOkKey());
    // Gone without waiting out the second, and the menu gets the same single event as when the
    // pop-up closes by itself.
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(velmorMenu->take(), std::vector<int>{EvMoxUiMainMenu::Id});
}

// ---- repeats ----------------------------------------------------------------------

TEST_F(GroupTest, RepeatKeyAsksFirstAndRunsTheGroupAgain) {
    useAppliance("kettle");
    const int group = addGroup("TWICE", {storedTest(StoredInsulation, 2, 2.0, 2)});
    startByIndex(group);
    ASSERT_TRUE(runToEnd());
    flushLog();
    // Taken after a flush, like every read of the log and counters here, and kept as the base for
    // the second run's count.
    const int startsBefore = counter("VELMOR - Tests");
    tap("f2");
    ASSERT_TRUE(popUpStarts("Return to start of first test.")) << popUp();
    EXPECT_EQ(tgc()->getCurrentState(), TGC::AwaitRetestAnswer);
    tap("esc");
    EXPECT_TRUE(ended()) << "Esc keeps the finished run";
    EXPECT_EQ(popUp(), "");
    tap("f2");
    ASSERT_TRUE(popUpStarts("Return to start of first test."));
    tap("enter");
    // The first run still counts as ended just after the key. Without this wait runToEnd could see
    // that old end and return before the second run has begun.
    ASSERT_TRUE(runUntil([&] { return !tgc()->isRunEnded(); }, 2000));
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    flushLog();
    // The group has one entry, so the second run adds one start. The question answered with Esc
    // added none, and the group counter below stands at 2 for the two real runs.
    EXPECT_EQ(counter("VELMOR - Tests"), startsBefore + 1);
    EXPECT_EQ(counter("VELMOR - Test Group Tests"), 2);
}

TEST_F(GroupTest, RepetitionsRunTheEntryAgainAndRecordItOnce) {
    useAppliance("extension-lead");
    // An extension lead's continuity test, four times; the second to fourth ask for the next socket.
    const int group = addGroup("LEAD", {storedTest(StoredContinuity, 0, 1.0, 1, 4)}, 9);
    startByIndex(group);
    // Each socket reads another earth resistance; the second is the highest.
    const char* const earths[] = {"0.2", "0.7", "0.3", "0.4"};
    int nextSocketPrompts = 0;
    int runs = 0;
    for (int waited = 0; waited < 120000 && !ended(); waited += 50) {
        if (atPrompt()) {
            // Adds 1 only for the next-socket prompt. The first of the four runs asks something
            // else, hence 3 at the end.
            nextSocketPrompts += popUpStarts("Test next socket.");
            // Set before the tap so that the run about to start measures it; the bound keeps an
            // unexpected fifth prompt from reading past the array.
            if (runs < 4) setAppliance(std::string("earth_resistance = ") + earths[runs] + "\n");
            ++runs;
            tap("test");
        } else {
            runFor(50);
        }
    }
    ASSERT_TRUE(ended());
    EXPECT_EQ(nextSocketPrompts, 3);
    EXPECT_TRUE(tgc()->isPassed());
    ASSERT_EQ(tgc()->getResultRecord().getCount(), 1);
    // Four runs make one result, and Number holds how many runs went into it.
    EXPECT_EQ(tgc()->getResultRecord().getResult(0)->Number, 4);
    // Recorded once, with the highest of the four values.
    const MoxString& measurement = tgc()->getResultRecord().getResult(0)->Measurement;
    // The text is held as UTF-16 and converted for comparison; an empty measurement gives ""
    // without its buffer being read.
    const std::string recorded =
        measurement.length() > 0 ? utf8(reinterpret_cast<const char16_t*>(measurement.getBuffer())) : "";
    // 0.7 came from the second socket, so a record that kept the first value (0.2) or the last
    // (0.4) would fail here.
    EXPECT_NE(recorded.find("0.7"), std::string::npos) << recorded;
    EXPECT_NE(cell(0, 1).find("0.7"), std::string::npos) << cell(0, 1);
    flushLog();
    EXPECT_EQ(counter("VELMOR - Earth Continuity"), 4);
    EXPECT_EQ(counter("VELMOR - Test Group Tests"), 1);
    const std::string ext = "Velmor Group - Test Class: EXT <--> ";
    int extRows = 0;
    for (const std::string& r : generalLog()) extRows += r.find(ext) != std::string::npos;
    // Each repetition logs its own start row with the class, although the result is recorded once.
    EXPECT_EQ(extRows, 4);
}

}  // namespace
}  // namespace grouptest
