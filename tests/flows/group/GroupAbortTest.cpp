// Ways out of a running test group: Esc, TEST and Back during a test, a
// mains loss, a mains error or power-off request from the power-down
// controller, a test object that aborts on its own, late answers. Every way
// leaves the board safe, nothing of the run can be saved, and only the
// repeat key stays.
#include "core/KeypadAccess.h"
#include "measurement/FUSE.h"
#include "tests/flows/group/GroupFixture.h"

namespace grouptest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace groupaborttest {
namespace {

// A bond test long enough to be stopped, then an insulation test.
std::vector<TestSpecificationRecord> longBond() {
    return {storedTest(StoredBond, 2, 0.5, 20), storedTest(StoredInsulation, 2, 2.0, 2)};
}

enum class Stop { Esc, PressTest, Back, MainsLoss };

struct StopCase {
    const char* name;
    Stop how;
};

class GroupStop : public GroupTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(GroupStop, LeavesTheBoardSafeAndNothingToSave) {
    const StopCase& c = GetParam();
    useAppliance("kettle");
    if (c.how == Stop::MainsLoss) watchMains();
    const int group = addGroup("STOP", longBond());
    const int asset = addAsset("A-1", group);
    startByAsset(asset);
    ASSERT_TRUE(runToMeasuring(0));
    ASSERT_TRUE(runUntil([&] { return !energisedNow().empty(); }, 10000)) << "nothing on while the bond test runs";
    // The other results windows' keys are off while the run is locked; ours still answers.
    EXPECT_FALSE(MoxUiTestResultsWindow::getKeysEnabled());
    // Home does not leave a run that has not ended.
    send(new EvMoxUiMainMenu());
    runFor(2000);
    EXPECT_TRUE(inState(TGC::MeasureRunning));
    EXPECT_TRUE(velmorMenu->take().empty());
    if (c.how == Stop::Esc) tap("esc");
    if (c.how == Stop::PressTest) tap("test");
    if (c.how == Stop::Back) send(new EvMoxUiBack());
    if (c.how == Stop::MainsLoss) setMains(false);
    ASSERT_TRUE(runUntil([&] { return tgc()->getCurrentState() == TGC::Active && runState() == TGC::Idle; }, 20000))
        << "state " << tgc()->getCurrentState() << "/" << tgc()->getActiveState();
    runFor(200);
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    expectBoardSafe();
    EXPECT_TRUE(tgc()->isResultsLocked());
    EXPECT_EQ(tgc()->getRowStatus(0), TGC::RowFailed);
    EXPECT_EQ(tgc()->getRowStatus(1), TGC::RowPending) << "the insulation test never ran";
    EXPECT_EQ(line(2), errorText(36));
    EXPECT_TRUE(MoxUiTestResultsWindow::getKeysEnabled());
    if (c.how == Stop::MainsLoss) {
        // The bond test may see the mains go before the power-down controller
        // does; the keys are held off once that controller has taken it.
        EXPECT_TRUE(runUntil([] { return !KeypadAccess::keysEnabled(); }, 5000)) << "held off on battery";
        restoreMains();
    }
    expectRunEndedSafely();
    // Repair code, save and label are gone; only the repeat key is left.
    for (OMEvent* e : {static_cast<OMEvent*>(new EvMoxUiKeyHK3()), static_cast<OMEvent*>(new EvMoxUiKeyHK4()),
                       static_cast<OMEvent*>(new EvMoxUiKeyHK4_Shift()), static_cast<OMEvent*>(new EvMoxUiKeyHK5())}) {
        send(e);
        EXPECT_EQ(tgc()->getCurrentState(), TGC::Active);
        EXPECT_EQ(runState(), TGC::Idle);
    }
    EXPECT_EQ(screen->getDialog(MoxUiScreen::RepairCodeDialog), nullptr);
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestResult;"), "0\n");
    flushLog();
    EXPECT_TRUE(systemLog().empty()) << "a user's abort is not logged";
    // Leaving asks nothing.
    tap("esc");
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(velmorMenu->take(), std::vector<int>{EvMoxUiBack::Id});
}

INSTANTIATE_TEST_SUITE_P(Ways, GroupStop,
                         ::testing::Values(StopCase{"Esc", Stop::Esc},
                                           StopCase{"TestPressedDuringTheBondTest", Stop::PressTest},
                                           StopCase{"BackWhileTheTestRuns", Stop::Back},
                                           StopCase{"MainsLoss", Stop::MainsLoss}),
                         testsupport::CaseName());

TEST_F(GroupTest, RepeatAfterAnAbortAsksThenRunsTheSameGroupAgain) {
    useAppliance("kettle");
    const int group = addGroup("AGAIN", longBond());
    startByIndex(group);
    ASSERT_TRUE(runToMeasuring(0));
    tap("esc");
    ASSERT_TRUE(waitEnded(20000));
    tap("f2");
    ASSERT_TRUE(popUpStarts("Return to start of first test.")) << popUp();
    tap("test");
    ASSERT_TRUE(runUntil([&] { return !tgc()->isRunEnded(); }, 2000));
    EXPECT_FALSE(tgc()->isResultsLocked());
    EXPECT_EQ(rowStatuses(), (std::vector<int>{0, 0}));
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    expectRunEndedSafely();
}

// A mains error or power-off request while a test runs: the run is dropped at
// once, but its test is stopped and the run cannot be saved.
class GroupPowerDrop : public GroupTest, public ::testing::WithParamInterface<int> {};

TEST_P(GroupPowerDrop, StopsTheTestAndLocksTheRun) {
    useAppliance("kettle");
    const int group = addGroup("DROP", longBond());
    const int asset = addAsset("A-2", group);
    startByAsset(asset);
    ASSERT_TRUE(runToMeasuring(0));
    ASSERT_TRUE(runUntil([&] { return !energisedNow().empty(); }, 20000)) << "the bond test never energised";
    ASSERT_FALSE(FUSE::isEnabled()) << "the run holds fuse monitoring off";
    OMEvent* event = nullptr;
    if (GetParam() == 0) event = new EvMoxMainsError(71);
    if (GetParam() == 1) event = new EvAbortPowerOffTGC();
    if (GetParam() == 2) event = new EvMoxPowerOff();
    send(event);
    ASSERT_TRUE(runUntil([&] { return inState(TGC::Idle); }, 5000));
    EXPECT_TRUE(tgc()->isResultsLocked());
    ASSERT_TRUE(runUntil([&] { return MoxTestBase::running() == nullptr; }, 10000));
    runFor(200);
    expectBoardSafe();
    // The test's own late answer changes nothing.
    EXPECT_TRUE(inState(TGC::Idle));
    EXPECT_EQ(tgc()->getCurrentState(), TGC::Active);
    send(new EvMoxUiKeyHK5());
    EXPECT_TRUE(inState(TGC::Idle));
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestResult;"), "0\n");
    // The power-down controller owns the system functions: the run did not switch them back on.
    EXPECT_FALSE(FUSE::isEnabled()) << "fuse monitoring back on under the power-down controller";
    // A new group runs to its verdict and ends with everything back on.
    const int next = addGroup("AFTER", {storedTest(StoredInsulation, 2, 2.0, 2)});
    startByIndex(next);
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    EXPECT_FALSE(tgc()->isResultsLocked());
    runFor(300);
    expectRunEndedSafely();
}

INSTANTIATE_TEST_SUITE_P(Events, GroupPowerDrop, ::testing::Values(0, 1, 2));

// At a prompt nothing runs yet: the run is dropped all the same.
TEST_F(GroupTest, APowerOffRequestAtAPromptDropsTheRun) {
    useAppliance("kettle");
    const int group = addGroup("PROMPT", longBond());
    startByIndex(group);
    ASSERT_TRUE(runToPromptOf(0));
    send(new EvAbortPowerOffTGC());
    ASSERT_TRUE(runUntil([&] { return inState(TGC::Idle); }, 5000));
    EXPECT_TRUE(tgc()->isResultsLocked());
    EXPECT_TRUE(tgc()->isRunEnded());
    EXPECT_EQ(tgc()->getItsTest(), nullptr);
    // A new run takes nothing over from it.
    startByIndex(group);
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    EXPECT_FALSE(tgc()->isResultsLocked());
}

TEST_F(GroupTest, ALateAbortAfterTheRunChangesNothing) {
    useAppliance("kettle");
    const int group = addGroup("LATE", {storedTest(StoredInsulation, 2, 2.0, 2)});
    const int asset = addAsset("A-3", group);
    startByAsset(asset);
    ASSERT_TRUE(runToEnd());
    send(new EvTestAborted(29));
    EXPECT_TRUE(ended());
    EXPECT_FALSE(tgc()->isResultsLocked());
    EXPECT_EQ(tgc()->getRowStatus(0), TGC::RowPassed);
    flushLog();
    EXPECT_TRUE(systemLog().empty());
    tap("f5");
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestResult;"), "1\n");
}

// A test object that ends a run with its own error: both logs get a row.
TEST_F(GroupTest, AnAbortByTheTestObjectIsLoggedAndShown) {
    useAppliance("kettle");
    const int group = addGroup("ADC", longBond());
    startByIndex(group);
    ASSERT_TRUE(runToMeasuring(0));
    ASSERT_EQ(board->failDevice("Spi1Dev2", 1000, 1), 0);
    ASSERT_TRUE(waitEnded(30000));
    const int error = tgc()->getErrorNumber();
    EXPECT_NE(error, 0);
    EXPECT_NE(error, 36);
    EXPECT_EQ(line(2), errorText(error));
    EXPECT_TRUE(tgc()->isResultsLocked());
    ASSERT_EQ(board->failDevice("Spi1Dev2", 0, 1), 0);
    runFor(200);
    expectRunEndedSafely();
    flushLog();
    const std::string row = controltest::logRow(
        error, "Earth Bond",
        "Velmor Group - Test Class: 1   <--> Appliance Voltage: 230V <--> Expert Mode: OFF <--> Test Type: 25A");
    EXPECT_TRUE(controltest::contains(systemLog(), row)) << row;
    EXPECT_TRUE(controltest::contains(generalLog(), row)) << row;
}

// An overheated power switch has its own notice before the run ends.
TEST_F(GroupTest, AnOverheatedPowerSwitchIsAnnouncedFirst) {
    useAppliance("kettle");
    std::string answer;
    ASSERT_EQ(board->fault({"triac", "hot"}, &answer), 0) << answer;
    const int group = addGroup("HOT", {storedTest(StoredLeakage, 1, 0.75, 5)});
    startByIndex(group);
    // The leakage test's prompt (the power switch is only found hot once the test runs).
    ASSERT_TRUE(runToPromptOf(0));
    EXPECT_FALSE(tgc()->isResultsLocked());
    tap("test");
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitOverheatAnswer; }, 60000))
        << tgc()->getCurrentState() << "/" << tgc()->getActiveState();
    EXPECT_TRUE(popUpStarts("Test aborted. Power switch overheated")) << popUp();
    tap("enter");
    ASSERT_TRUE(waitEnded(10000));
    EXPECT_TRUE(tgc()->isResultsLocked());
    ASSERT_EQ(board->fault({"triac", "ok"}, &answer), 0);
    expectRunEndedSafely();
}

}  // namespace
}  // namespace groupaborttest
}  // namespace grouptest
