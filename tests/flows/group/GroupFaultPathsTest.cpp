// The test-group run's fault paths: a test object that cannot confirm its
// safe state when stopped, a mains loss at a question, a save that failed
// from the add-asset form, questions over the form, Back at a load error and
// outcome events that the linked test object did not send.
#include <algorithm>

#include "core/KeypadAccess.h"
#include "measurement/FUSE.h"
#include "platform/kernel/KernelErrors.h"
#include "screens/VelmorUiAddAssetWindow.h"
#include "tests/flows/group/GroupFixture.h"

namespace grouptest {
namespace {

constexpr int kUnconfirmedSafeState = 43;
const std::string kNotSaved = "WARNING: Test results will not be saved.";

class GroupFaultPaths : public GroupTest {
protected:
    void TearDown() override {
        board->failDevice("PortAIODevice", 0, WriteFailed);
        GroupTest::TearDown();
    }
    bool addAssetFormShown() { return dynamic_cast<VelmorUiAddAssetWindow*>(screen->getWindow(0)) != nullptr; }
    // A passed run without an asset, its add-asset form open (F5).
    void reachAddAssetForm() {
        useAppliance("kettle");
        const int group = addGroup("DONE", {storedTest(StoredInsulation, 2, 2.0, 2)});
        asset = addAsset("A-1", group);
        startByIndex(group);
        ASSERT_TRUE(runToEnd());
        ASSERT_TRUE(tgc()->isPassed());
        tap("f5");
        ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitAsset; }, 5000));
        ASSERT_TRUE(addAssetFormShown());
    }
    // A new group after a fault path: it runs to its verdict and ends safely.
    void expectNewGroupRuns() {
        SCOPED_TRACE("a new group afterwards");
        const int group = addGroup("NEXT", {storedTest(StoredInsulation, 2, 2.0, 2)});
        startByIndex(group);
        ASSERT_TRUE(runToEnd());
        EXPECT_TRUE(tgc()->isPassed());
        EXPECT_EQ(line(2), "Test Group: NEXT");
        runFor(300);
        expectRunEndedSafely();
    }
    int asset = 0;
};

// ---- a stop the test object cannot confirm ---------------------------------------------------

struct UnconfirmedStopCase {
    const char* name;
    bool atShortCircuitPause;
};

class UnconfirmedStop : public GroupFaultPaths, public ::testing::WithParamInterface<UnconfirmedStopCase> {};

// Esc while the relay port refuses every write: the test object answers that
// its safe state is not confirmed. The run waits for that answer, shows and
// logs it and locks the results; it is never reported as a user's abort or a
// short circuit, and nothing is switched back on before the object is idle.
TEST_P(UnconfirmedStop, IsShownLoggedAndLocksTheRun) {
    const UnconfirmedStopCase& c = GetParam();
    int row = 0;
    if (c.atShortCircuitPause) {
        useAppliance("short-circuit");
        const int group =
            addGroup("SHORT", {storedTest(StoredLeakage, 1, 0.75, 2), storedTest(StoredInsulation, 2, 2.0, 2)});
        startByIndex(group);
        ASSERT_TRUE(runToPromptOf(1));
        tap("test");
        ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitErrorAnswer; }, 30000));
        row = 1;
    } else {
        useAppliance("kettle");
        const int group =
            addGroup("BOND", {storedTest(StoredBond, 2, 0.5, 20), storedTest(StoredInsulation, 2, 2.0, 2)});
        startByIndex(group);
        ASSERT_TRUE(runToMeasuring(0));
        ASSERT_TRUE(runUntil([&] { return !energisedNow().empty(); }, 20000));
    }
    ASSERT_EQ(board->failDevice("PortAIODevice", 1000000, WriteFailed), 0);
    tap("esc");
    bool functionsOnTooEarly = false;
    for (int waited = 0; waited < 30000 && !ended(); waited += 10) {
        if (MoxTestBase::running() != nullptr && FUSE::isEnabled()) functionsOnTooEarly = true;
        runFor(10);
    }
    ASSERT_TRUE(ended());
    EXPECT_FALSE(functionsOnTooEarly) << "fuse monitoring on while the test object still ran";
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    EXPECT_EQ(tgc()->getErrorNumber(), kUnconfirmedSafeState);
    EXPECT_EQ(line(2), errorText(kUnconfirmedSafeState));
    EXPECT_NE(cell(row, 1), "Short Circuit");
    EXPECT_TRUE(tgc()->isResultsLocked());
    EXPECT_EQ(tgc()->getRowStatus(row), TGC::RowFailed);
    flushLog();
    const std::vector<std::string> rows = systemLog();
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string& r) {
        return r.find("43") != std::string::npos;
    })) << "no abort row for the unconfirmed safe state";
    // Locked: nothing of it can be saved.
    tap("f5");
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestResult;"), "0\n");
    // Repaired, a new group runs.
    ASSERT_EQ(board->failDevice("PortAIODevice", 0, WriteFailed), 0);
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return inState(TGC::Idle) && !tgc()->isRunEnded(); }, 5000));
    expectNewGroupRuns();
}

INSTANTIATE_TEST_SUITE_P(Esc, UnconfirmedStop,
                         ::testing::Values(UnconfirmedStopCase{"WhileMeasuring", false},
                                           UnconfirmedStopCase{"AtAShortCircuitPause", true}),
                         [](const ::testing::TestParamInfo<UnconfirmedStopCase>& i) {
                             return std::string(i.param.name);
                         });

// ---- a mains loss at a question --------------------------------------------------------------

struct MainsAtPromptCase {
    const char* name;
    int kind;   // 0 flash prompt, 1 bond prompt, 2 not available, 3 PE question
    int event;  // 0 EvAbortPowerOffTGC, 1 EvMoxMainsError, 2 EvMoxPowerOff
};

class MainsLossAtAPrompt : public GroupFaultPaths, public ::testing::WithParamInterface<MainsAtPromptCase> {};

// The run is dropped; its question goes with it and the window says the run
// was stopped (row failed, message line 2, only the repeat key); the system
// functions are left to the power-down controller.
TEST_P(MainsLossAtAPrompt, ClosesTheQuestionAndShowsTheStop) {
    const MainsAtPromptCase& c = GetParam();
    useAppliance("kettle");
    switch (c.kind) {
        case 0:
            startByIndex(addGroup("FLASH", {storedTest(StoredFlash, 1, 3.0, 20)}));
            ASSERT_TRUE(runToPromptOf(0));
            break;
        case 1:
            startByIndex(addGroup("BOND", {storedTest(StoredBond, 2, 0.5, 20)}));
            ASSERT_TRUE(runToPromptOf(0));
            break;
        case 2:
            useModel("Quorin");
            startByIndex(addGroup("NA", {storedTest(StoredBond, 1, 0.5, 2), storedTest(StoredInsulation, 2, 2.0, 2)}));
            ASSERT_TRUE(waitFor(TGC::NotAvailable, 5000));
            break;
        default:
            setUserSettings(4);
            startByIndex(addGroup("PE", {storedTest(StoredBond, 1, 0.5, 2), storedTest(StoredInsulation, 2, 2.0, 2)}));
            ASSERT_TRUE(waitFor(TGC::PeQuestion, 5000));
            break;
    }
    ASSERT_NE(popUp(), "");
    const int row = tgc()->getCurrentTest();
    if (c.event == 0) send(new EvAbortPowerOffTGC());
    if (c.event == 1) send(new EvMoxMainsError(0));
    if (c.event == 2) send(new EvMoxPowerOff());
    runFor(200);
    EXPECT_TRUE(inState(TGC::Idle));
    EXPECT_TRUE(tgc()->isResultsLocked());
    EXPECT_EQ(popUp(), "") << "the dropped run's question is still up";
    EXPECT_EQ(tgc()->getRowStatus(row), TGC::RowFailed);
    EXPECT_EQ(line(2), errorText(36));
    EXPECT_FALSE(FUSE::isEnabled()) << "switched back on under the power-down controller";
    EXPECT_EQ(MoxTestBase::running(), nullptr);
    expectBoardSafe();
    // Left as any stopped run is left; a new group runs.
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return inState(TGC::Idle) && !tgc()->isRunEnded(); }, 5000));
    if (c.kind == 2) useModel("Ambrel");
    setUserSettings(0);
    expectNewGroupRuns();
}

INSTANTIATE_TEST_SUITE_P(Prompts, MainsLossAtAPrompt,
                         ::testing::Values(MainsAtPromptCase{"FlashPrompt_PowerOffRequest", 0, 0},
                                           MainsAtPromptCase{"BondPrompt_MainsError", 1, 1},
                                           MainsAtPromptCase{"NotAvailable_PowerOff", 2, 2},
                                           MainsAtPromptCase{"PeQuestion_PowerOffRequest", 3, 0}),
                         [](const ::testing::TestParamInfo<MainsAtPromptCase>& i) {
                             return std::string(i.param.name);
                         });

// ---- the add-asset form ------------------------------------------------------------------------

// A save from the form fails; the user gives the results up: no old error
// comes back, the run is handed over at once.
TEST_F(GroupFaultPaths, GivingUpAfterAFailedSaveFromTheFormLeavesAtOnce) {
    reachAddAssetForm();
    db("CREATE TRIGGER refuse BEFORE INSERT ON TestResult BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    send(new EvTGCSaveResults(asset));
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitErrorOk; }, 5000));
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitAsset; }, 5000));
    EXPECT_EQ(tgc()->getSaveResult(), 0);
    tap("esc");  // the form sends Back: the results would be lost
    ASSERT_TRUE(popUpStarts(kNotSaved)) << popUp();
    velmorMenu->take();
    tap("enter");  // given up
    runFor(300);
    EXPECT_FALSE(popUpStarts("Error - Database")) << "the old save error after the results were given up";
    EXPECT_EQ(popUp(), "");
    EXPECT_TRUE(inState(TGC::Idle));
    EXPECT_FALSE(tgc()->isRunEnded()) << "not handed over";
    const std::vector<int> sent = velmorMenu->take();
    EXPECT_FALSE(sent.empty()) << "the main menu was never told";
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestResult;"), "0\n");
    db("DROP TRIGGER refuse;");
    expectNewGroupRuns();
}

// TEST at the form's first warning brings the leave question over the form;
// Esc there (the form's Back) goes back to the form, which still answers.
TEST_F(GroupFaultPaths, EscAtTheLeaveQuestionOverTheFormGoesBackToTheForm) {
    reachAddAssetForm();
    tap("esc");
    ASSERT_EQ(tgc()->getActiveState(), TGC::AwaitDiscardAnswer);
    tap("test");
    ASSERT_EQ(tgc()->getActiveState(), TGC::AwaitLeaveAnswer);
    ASSERT_TRUE(popUpStarts(kNotSaved)) << popUp();
    send(new EvMoxUiBack());
    EXPECT_EQ(tgc()->getCurrentState(), TGC::Saving);
    EXPECT_EQ(tgc()->getActiveState(), TGC::AwaitAsset);
    EXPECT_EQ(popUp(), "");
    ASSERT_TRUE(addAssetFormShown());
    // The form answers: the run is saved for the asset it names.
    send(new EvTGCSaveResults(asset));
    ASSERT_TRUE(runUntil([&] { return tgc()->isResultsHandled(); }, 5000));
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestResult;"), "1\n");
}

// ---- Back at a load error ---------------------------------------------------------------------

TEST_F(GroupFaultPaths, BackAtALoadErrorGoesToTheMainMenu) {
    // Back queued right behind the start: it meets the load error, long before its timeout.
    velmorMenu->take();
    tgc()->gen(new EvTGStartByTGIdx(99));
    tgc()->gen(new EvMoxUiBack());
    runFor(20);
    const std::vector<int> sent = velmorMenu->take();
    EXPECT_NE(std::find(sent.begin(), sent.end(), EvMoxUiMainMenu::Id), sent.end()) << "the main menu never told";
    EXPECT_EQ(popUp(), "");
    EXPECT_FALSE(inState(TGC::WaitAfterError));
    expectSystemFunctionsOn();
}

// ---- outcome events not sent by the linked test ------------------------------------------------

// Two results sent while the bond test measures, neither by it: neither is
// judged (the second would be taken for the insulation test's result).
TEST_F(GroupFaultPaths, ResultsNotSentByTheLinkedTestAreNotJudged) {
    useAppliance("kettle");
    startByIndex(addGroup("TWICE", {storedTest(StoredBond, 1, 0.5, 20), storedTest(StoredInsulation, 2, 2.0, 2)}));
    ASSERT_TRUE(runToMeasuring(0));
    tgc()->gen(new EvTestFinished(0.05));
    tgc()->gen(new EvTestFinished(0.05));
    tgc()->gen(new EvTestAborted(29));
    runFor(200);
    EXPECT_TRUE(inState(TGC::MeasureRunning));
    EXPECT_EQ(tgc()->getCurrentTest(), 0);
    EXPECT_FALSE(tgc()->isResultsLocked());
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    EXPECT_NE(cell(1, 1), "");
    runFor(300);
    expectRunEndedSafely();
}

TEST_F(GroupFaultPaths, AStrayPairOfResultsIsNotTakenForTheCombinedRun) {
    useAppliance("kettle");
    startByIndex(addGroup("PAIRS", {storedTest(StoredLoad, 0, 3000.0, 2), storedTest(StoredLeakage, 1, 0.75, 3)}));
    ASSERT_TRUE(runToMeasuring(0));
    // Taken, it would read its pairs through the null pointer.
    tgc()->gen(new EvMultiTestFinished(nullptr, 2.0, true));
    runFor(100);
    EXPECT_TRUE(inState(TGC::MeasureRunning));
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    EXPECT_NE(cell(1, 1).find("VA"), std::string::npos) << cell(1, 1);
    expectRunEndedSafely();
}

}  // namespace
}  // namespace grouptest
