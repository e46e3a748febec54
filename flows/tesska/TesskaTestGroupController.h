// Runs the smaller family's three built-in test groups (class I, class II,
// IEC lead) test by test.
//
// The main menu starts a run with EvTGStart (appliance class, IEC lead). The
// controller checks the class, prepares the run, builds the group's test
// table from the CI_, CII_ and IEC_ settings (a time of 999 leaves a test
// out) and the instrument's identity, asks the PE question first when the
// user's settings say so, opens the test-group results window with one row
// per test and waits for TEST. Each test then runs through the per-test
// cycle: confirmation before powered tests, the start, interim values and
// the timer, pauses and warnings, the judgement with the entry's formatter,
// the reversed-supply leakage run, and the next test. The run ends with
// "Asset PASSED" or "Asset FAILED", or aborted (Esc, TEST while a test runs,
// the test object's abort); results are shown and logged, never stored. TEST
// in the finished results window repeats the same group.
//
// The statechart is hand-coded like the other controllers': the root's
// current state (getCurrentState) is Idle (5), Running (6) or one of the
// transient end states; getActiveState gives the innermost state. The
// results window reads these numbers: the run counts as inactive in Idle (5)
// and in Running's TableShown (8) and PeQuestion (43). Transient states
// complete at once (their work runs as they are passed).
//
// Source files: this class's dispatch, the run's start, table window, ends
// and log (TesskaTestGroupController.cpp); the table builders
// (TesskaTestGroupTable.cpp); the per-test cycle up to the outcome
// (TesskaTestGroupCycle.cpp); judging, the reversed leakage run and the next
// test (TesskaTestGroupJudge.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "control/SingleTestSupport.h"
#include "control/results/MoxContyResultUtil.h"
#include "control/results/MoxIECResultUtil.h"
#include "control/results/MoxIpeResultUtil.h"
#include "control/results/MoxRisoResultUtil.h"
#include "control/results/MoxRpeResultUtil.h"
#include "control/results/MoxVAResultUtil.h"
#include "core/MoxController.h"
#include "core/TestParameters.h"
#include "platform/gui/PegRect.h"
#include "ui/texts/MoxUiTextIds.h"

class MoxUiScreen;
class MoxUiTestGroupResultsWindow;
class MoxUiWindow;
class MoxResultUtil;

class TesskaTestGroupController : public MoxController {
public:
    enum State {
        // ---- the root ------------------------------------------------------
        GroupEnded = 1,
        GroupAborted = 2,
        AbortLogged = 3,
        Leaving = 4,
        Idle = 5,
        Running = 6,
        // ---- Running ---------------------------------------------------------
        CheckParameters = 7,
        TableShown = 8,
        WaitForTestKey = 9,
        PeQuestion = 43,
        // ---- TestCycle: 10..42 (43 is PeQuestion's) ----------------------------
        PrepareTest = 10,
        WaitForSetup = 11,
        PausedBeforeTest = 12,
        TestStarted = 13,
        // Measuring: 14..20
        MeasuringRunning = 14,
        PausedInTest = 15,
        PauseRequested = 16,
        Resuming = 17,
        DiffMeasure = 18,
        WarningShown = 19,
        InterimShown = 20,
        PolarityDone = 21,
        TestFinished = 22,
        // Judging: 23..32
        ShowResult = 23,
        Judge = 24,
        Decide = 25,
        Passed = 26,
        Failed = 27,
        AskReverse = 28,
        NoReverse = 29,
        WaitFailEnd = 30,
        WaitReverseAsk = 31,
        WaitNext = 32,
        ReversePrompt = 33,
        NextTest = 34,
        ReverseMeasure = 35,
        StartNextOrFinish = 36,
        AllTestsDone = 37,
    };

    // The kind of a table entry (also the log's test name and counter).
    enum Kind {
        KindBond = 1,
        KindContinuity = 2,
        KindLoad = 3,
        KindInsulation = 4,
        KindRcd = 5,
        KindIecPolarity = 6,
        KindDifferentialLeakage = 7,
        KindSubstituteLeakage = 8,
        KindTouchLeakage = 9,
        KindFlash = 10,
    };

    // Row status of the results table, as the user sees the row's colour.
    enum RowStatus { RowPending = 0, RowPassed = 1, RowFailed = 2, RowRunning = 3 };

    // The table's fixed capacity: the groups need four entries at most.
    static constexpr int kMaxTests = 4;
    // A time setting of this value leaves its test out of a group.
    static constexpr int kTestOff = 999;

    // One test of the run, in run order. The pointers point into this
    // controller's embedded parameter and formatter objects.
    struct TesskaGroupTest {
        OMReactive* test = nullptr;
        TestParameters* parameters = nullptr;
        const MoxResultUtil* formatter = nullptr;
        double limit = 0.0;
        int16_t warningTextId = -1;
        PegRect warningRect{0, 0, 0, 0};
        int16_t promptTextId = -1;
        bool confirmFirst = false;
        bool continueOnOpenCircuit = false;
        int kind = 0;
        bool reverseLeakage = false;
        int16_t rowNameId = -1;
    };

    static TesskaTestGroupController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~TesskaTestGroupController() override;

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }
    // The window shown as page 0 for this run (the results window, or the PE
    // question while it is open); null when page 0 is no longer ours. The
    // caller holds the screen's lock while it uses it.
    MoxUiWindow* getItsResultsWindow() const;

    void rootState_entDef() override;
    int rootState_processEvent() override;

    // Message line 1 of the results window: the error's text.
    void showErrorNumber(int error) override;
    // Its number alone in message line 1 (flows/ServicePortRefusal.h).
    void showRefusalNumber(int error);
    // Message line 0 of the results window: the UI text (-1 clears it).
    void showTextMessage(short textId) override;

    // Read-outs (any thread).
    // Running's sub-state (the cycle's leaf inside the test cycle); 0 outside Running.
    int getRunningState() const { return runningState; }
    static bool inCycle(int s) { return s >= PrepareTest && s <= AllTestsDone; }
    int getApplianceClass() const { return applianceClass; }
    bool isIecLeadRun() const { return isIecLead; }
    int getSupplyVoltageCode() const { return supplyVoltageCode; }
    int getTestCount() const { return testCount; }
    int getCurrentTest() const { return currentTest; }
    int getGroupError() const { return groupError; }
    bool isGroupPassed() const { return groupPassed; }
    bool isPeCheck() const { return peCheck != 0; }
    bool isBondSkipped() const { return skipBond != 0; }
    int getPoweredTestCount() const { return poweredTestCount; }
    double getResultValue() const { return resultValue; }
    int getRowStatus(int row) const { return row >= 0 && row < kMaxTests ? rowStatus[row].load() : -1; }
    // The table as built for the run (entries below getTestCount; read while the run waits).
    const TesskaGroupTest& getEntry(int i) const { return table[i >= 0 && i < kMaxTests ? i : 0]; }
    const int16_t* getRowHeadingIds() const { return rowHeadingIds; }

private:
    TesskaTestGroupController();

    // ---- dispatch (TesskaTestGroupController.cpp) ----------------------------
    int idleEvent();
    int runningEvent();
    int runningOwnEvent();
    // The sub-state of Running (and, inside TestCycle, the cycle's leaf).
    void goRunning(int subState);
    void toIdle();
    // The current event is a test object's answer from another object than
    // the current test (a late answer of one the run stopped).
    bool fromOtherTest() const;
    bool isTestAnswer() const;
    void lateAnswer();

    // ---- the run's start, table and ends -------------------------------------
    void checkParameters();
    void prepareRun();
    void openTable();
    void afterTableShown();
    // No usable live test socket for a powered entry: the run ends with error
    // 22 as a test aborted with it would.
    void noLiveSocket(int entry);
    // The run aborted with `error`: logged, and shown until a key.
    void abortRun(int error);
    void groupEnded(bool passed);
    void groupAborted(int error);
    void leaving();
    // Leaving Running: the cycle's exit, and a test still running is stopped.
    void exitRunning();
    void stopRunningTest();
    void putBackForwardOnly();

    // ---- the table (TesskaTestGroupTable.cpp) --------------------------------
    void buildTable();
    void buildClassI();
    void buildClassII();
    void buildIecLead();
    // A new entry, every field set (none kept from an earlier run); null when full.
    TesskaGroupTest* addEntry();
    void addBondEntry(int type, int duration, int limitMilliOhm, bool extensionLead, int16_t prompt);
    void addInsulationEntry(int applianceClass, int type, int duration, int limit, bool extensionLead, int16_t prompt);
    void addLoadEntry(int applianceClass, int duration, int limit);
    void addLeakageEntry(int duration, int limit);
    void addPolarityEntry();
    void finishTable();
    void prepareParameters(TestParameters& p, int applianceClass, bool extensionLead, int duration);
    bool keypadInternational() const;
    int16_t loadWarningId() const;
    static bool earthBondFitted();
    int16_t titleId() const;

    // ---- the per-test cycle (TesskaTestGroupCycle.cpp) -----------------------
    int cycleEvent();
    int measuringEvent();
    // Enters the cycle for entry currentTest: the start log, then PrepareTest.
    void enterEntry();
    void prepareTest();
    void pauseBeforeTest();
    void startTest();
    void interim(double first, double second, int seconds);
    void pause(int status);
    void resume();
    void warning(int error);
    void testFinished(double value);
    void polarityFinished(int code);
    void setCornerLabel();
    bool isPowered(int kind) const;

    // ---- judging and the next test (TesskaTestGroupJudge.cpp) ---------------
    int judgingEvent();
    void enterJudging();
    void passed();
    void failed();
    void reversePromptAnswer(bool measureAgain);
    void closeReversePrompt();
    void nextTest();
    void startNextOrFinish();

    // ---- the window, the log ----------------------------------------------------
    MoxUiScreen* screen() const;
    // Runs `action` on the run's results window while page 0 is still it.
    void onWindow(const std::function<void(MoxUiTestGroupResultsWindow&)>& action);
    void setRowStatus(int row, int status);
    void showTimer(int secondsLeft);
    void showWarning(const PegRect& rect, uint8_t colour, int16_t textId);
    void clearWarningText();
    void setResultCell(int row, const std::u16string& text);
    void setLine1(const std::u16string& text);
    void setLine1Id(int16_t textId);
    const TesskaGroupTest* entry() const;
    int duration() const;
    bool extensionLeadFlag() const { return isIecLead; }
    const char* testName(int kind) const;
    std::string logParameters(int i) const;
    void logTestStart();
    // The abort row (both logs); none for 0 or 36, nor after a TEST-key
    // abort unless `always` (a stopped test's own error).
    void logAbort(int error, bool always = false);

    // ---- relations and state ------------------------------------------------------
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
    std::atomic<int> runningState{0};
    // The test object stopped last by this run (its late answer is read in Idle).
    OMReactive* stoppedTest = nullptr;
    // A group start that waits for the stopped test object to end.
    bool pendingStart = false;
    // A continuity run of this group was switched to forward only at a pause.
    bool forwardOnlySet = false;
    bool forwardOnlyBefore = false;
    // The current entry's test object was started (its result cell is its own).
    bool entryStarted = false;
    // The running entry's test gave a reading (an interim value or its result).
    bool valueSeen = false;
    // The last pause the current test reported (its answer to a stop repeats it).
    int lastPause = 0;

    // ---- the members of the run ----------------------------------------------------
    int peCheck = 0;
    std::atomic<int> applianceClass{0};
    std::atomic<int> supplyVoltageCode{0};
    std::atomic<bool> groupPassed{false};
    bool reverseLeakage = false;
    int elapsedSeconds = 0;
    std::atomic<bool> isIecLead{false};
    std::atomic<double> resultValue{0.0};
    double interimValue = 0.0;
    int abortLogged = 0;
    bool firstTestOfGroup = true;
    std::atomic<int> poweredTestCount{0};
    std::atomic<int> testCount{0};
    int polarityResult = 0;
    double firstReading = 0.0;
    int shownSeconds = 0;
    int columnCount = 3;
    int rowCount = 0;
    int16_t columnHeadingIds[3] = {txt::Test, txt::Result, txt::Limits};
    int16_t rowHeadingIds[kMaxTests] = {};
    std::atomic<int> skipBond{0};
    SingleTestSupport::InterimRefresh lastRefresh;
    SingleTestSupport::TimerLine timerText;
    std::atomic<int> currentTest{0};
    bool testPassed = false;
    std::atomic<int> groupError{0};
    // A usable live test socket was found when the run was prepared.
    bool liveSocketUsable = false;
    std::atomic<int> rowStatus[kMaxTests] = {};

    // ---- parameter and formatter objects the table points into ------------------------
    BondTestParameters bondParameters;
    InsulationTestParameters insulationParameters;
    PolarityTestParameters polarityParameters;
    OperationTestParameters leakageParameters;
    OperationTestParameters loadParameters;
    MoxContyResultUtil contyFormatter;
    MoxRpeResultUtil rpeFormatter;
    MoxRisoResultUtil risoFormatter;
    MoxVAResultUtil vaFormatter;
    MoxIpeResultUtil ipeFormatter;
    MoxIECResultUtil iecFormatter;

    TesskaGroupTest table[kMaxTests];
};
