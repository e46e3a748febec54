// Runs the larger family's stored test groups test by test, judges the asset
// and saves the run.
//
// The main menu starts a run with EvTGStartByAssetIdx, EvTGStartByTGIdx or
// EvTGStartByTG. The controller loads the group into its TestGroupSequence,
// opens the test-group results window with one row per test and then, per
// test: checks that the instrument can run it, asks for confirmation, logs
// and counts the start, starts the test object (RCD: step by step), follows
// its pauses, warnings and interim values, judges the outcome with the
// entry's formatter and records it in its MoxTestResultRecord. The first
// failed test ends the group as failed; after the last passed one the asset
// is judged passed. From the finished results window the user saves the run
// (with or without an asset), prints a label, enters a repair code, repeats
// the group or leaves to the main menu.
//
// The statechart is hand-coded and flat, like the single-test controllers':
// the root's current state (getCurrentState) is Active or one of the root
// states outside it; inside Active two regions run side by side, Run (the
// run's leaf state, getRunState, also getActiveState while in Active) and
// Refresh (repaints the row colours on EvRefreshScreen). An event is offered
// to Run, then to Refresh (while still in Active), and, when neither took
// it, to Active's own transitions. Leaving Active keeps Run's leaf as a deep
// history: a TEST press during a flash test leaves Active for a moment and
// comes back to where the flash test was.
//
// Source files: this class's dispatch, start, loading, window and leaving
// of a run (VelmorTestGroupController.cpp); the per-test cycle
// (VelmorTestGroupCycle.cpp); the measuring and judging of a test
// (VelmorTestGroupMeasure.cpp, VelmorTestGroupJudge.cpp); the RCD steps
// (VelmorTestGroupRcd.cpp); saving, label and leaving (VelmorTestGroupSave.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "control/SingleTestSupport.h"
#include "core/MoxController.h"
#include "core/MoxString.h"
#include "platform/oxf/OMHistory.h"
#include "ui/texts/MoxUiTextIds.h"

class MoxResultUtil;
class MoxTestResultRecord;
class MoxUiScreen;
class OMTimeout;
class TestGroupSequence;
class VelmorTestGroupResultsWindow;

class VelmorTestGroupController : public MoxController {
public:
    enum State {
        // ---- the root ------------------------------------------------------
        Active = 1,
        RunEnded = 2,
        TestKeyPressed = 3,
        TestAbortedByObject = 4,
        AbortPending = 5,
        RetestRequested = 6,
        ConfirmRetest = 7,
        AwaitRetestAnswer = 8,
        Restart = 9,
        RepairCodeDialog = 10,
        Aborting = 11,
        Saving = 12,
        LabelPrinting = 13,
        Leaving = 14,
        // ---- Refresh region ---------------------------------------------------
        Waiting = 15,
        Repainting = 16,
        // ---- Run region -------------------------------------------------------
        Idle = 20,
        // Running: 21..199
        ChooseSource = 21,
        LoadByIndex = 22,
        LoadById = 23,
        LoadByAsset = 24,
        ShowLoadError = 26,
        WaitAfterError = 27,
        Quitting = 28,
        Prepare = 30,
        ShowResults = 31,
        LockSystem = 32,
        // TestCycle: 40..199; its Prepare: 40..69
        ShowSupply = 41,
        CheckAvailable = 42,
        CheckPeQuestion = 43,
        NotAvailable = 44,
        PeQuestion = 45,
        ResetTest = 46,
        ChoosePrompt = 47,
        Prompt = 48,
        AwaitConfirm = 49,
        StartTest = 50,
        AfterPass = 51,
        Repeat = 52,
        SecondSocket = 53,
        ReversePlug = 54,
        Keep = 55,
        RecordDone = 56,
        Advance = 57,
        AllDone = 58,
        Logging = 70,
        Started = 71,
        // Measuring: 80..109; its Paused: 95..109
        MeasureRunning = 80,
        ShowInterim = 81,
        ExitFlash = 82,
        WaitRequested = 83,
        Measure = 84,
        Warning = 85,
        WarningShown = 86,
        Resuming = 87,
        VisualPrompt = 88,
        AwaitVisualAnswer = 89,
        ResumeVisualPass = 90,
        ResumeVisualPassSkip = 91,
        ResumeVisualFail = 92,
        ChooseErrorPrompt = 95,
        ErrorShown = 96,
        AwaitErrorAnswer = 97,
        Acknowledged = 98,
        Continue = 99,
        Resumed = 100,
        PauseFailing = 101,
        AwaitFailure = 102,
        // Judging: 110..169; its LeadCompensation 134..136, Failing 140..146
        SelectSource = 110,
        TakeMaximum = 111,
        TakeMinimum = 112,
        ChooseDisplay = 113,
        ShowText = 117,
        RaiseBest = 118,
        RaiseBestPassing = 119,
        LowerLowest = 120,
        SelectDone = 121,
        ShowResult = 122,
        Passed = 123,
        UseBestPassing = 124,
        RepeatNext = 125,
        RepeatQuestion = 126,
        AcceptResult = 127,
        PolarityResult = 128,
        VisualResult = 129,
        RepairCode = 130,
        RcdResult = 131,
        ShortCircuit = 132,
        EscRequested = 133,
        Offer = 134,
        Calculator = 135,
        Recheck = 136,
        FailStopTest = 140,
        AbortTest = 141,
        CleanUpRcd = 142,
        MarkFailed = 143,
        Alarm = 144,
        RecordFailure = 145,
        Finished = 146,
        MultiResults = 170,
        // RcdSteps: 180..199
        ReadPolarity = 180,
        CheckPolarity = 181,
        ReversePolarity = 182,
        PollPolarity = 183,
        AwaitReset = 184,
        ResetDone = 185,
        AwaitStep = 186,
        StepDone = 187,
        Judged = 188,
        RcdFailed = 189,
        // GroupFinished: 200..209
        Judge = 200,
        ShowPassed = 201,
        ShowFailed = 202,
        OfferActions = 203,
        // ---- inside the root states -------------------------------------------
        ShowAbort = 210,
        AwaitOverheatAnswer = 212,
        AbortStopTest = 213,
        AwaitStop = 214,
        // RunEnded waits for the test object to be idle (polled), then one
        // more turn of the queue so its last answer is read before the end.
        AwaitTestIdle = 215,
        TestIdle = 216,
        SaveStart = 220,
        ChooseAsset = 221,
        AwaitAsset = 223,
        AwaitDiscardAnswer = 225,
        CheckSave = 227,
        AwaitErrorOk = 228,
        AfterError = 230,
        SaveDone = 231,
        CheckLeave = 240,
        AwaitLeaveAnswer = 242,
        Left = 243,
    };

    // Row status of the results table.
    enum RowStatus { RowPending = 0, RowPassed = 1, RowFailed = 2, RowRunning = 3 };
    // Result codes of a recorded test.
    enum Recorded { ResultPassed = 1, ResultFailed = 2, ResultSkipped = 3, ResultSkippedByUser = 9 };

    static constexpr int kMaxRows = 10;
    static constexpr long kLoadErrorMs = 1000;
    static constexpr long kWarningMs = 2000;
    static constexpr long kPolarityPollMs = 200;
    // How often a stopped test object is asked whether it is idle again.
    static constexpr long kTestIdlePollMs = 10;
    // Interim values are shown at most this often; only those shown count for
    // the test's highest and lowest value.
    static constexpr int64_t kInterimDisplayMs = 170;

    static VelmorTestGroupController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~VelmorTestGroupController() override;

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }
    // The barcode reader, switched on while a run is being saved (the
    // add-asset form then takes a scanned asset ID).
    void setItsBarcodeScanner(OMReactive* scanner) { barcodeDriver = scanner; }

    void rootState_entDef() override;
    int rootState_processEvent() override;
    bool isTimeoutWanted(const OMTimeout* timeout) override;

    // Message line 2 of the run's results window: the error's text; nothing
    // when the results window is no longer on the screen.
    void showErrorNumber(int error) override;

    // Read-outs (any thread).
    int getRunState() const { return runState; }
    int getRefreshState() const { return refreshState; }
    int getRowStatus(int row) const { return row >= 0 && row < kMaxRows ? rowStatus[row].load() : -1; }
    int getRowCount() const { return rowCount; }
    int getCurrentTest() const { return currentTest; }
    int getErrorNumber() const { return errorNumber; }
    int getLoadError() const { return loadError; }
    int getSaveResult() const { return saveResult; }
    bool isRunEnded() const { return runEnded; }
    bool isResultsLocked() const { return resultsLocked; }
    bool isResultsHandled() const { return resultsHandled; }
    bool isPassed() const { return passed; }
    int getAssetIndex() const { return assetIndex; }
    int getRepairCode() const { return repairCode; }
    int getLabelOption() const { return labelOption; }
    bool getMainMenuOnExit() const { return mainMenuOnExit; }
    // The run has ended but waits for its test object to be idle.
    bool isWaitingForTestIdle() const { return waitingForTestIdle; }
    // The run's sequence and record (owned; read them only while the run waits).
    TestGroupSequence& getSequence() { return *sequence; }
    MoxTestResultRecord& getResultRecord() { return *resultRecord; }

private:
    VelmorTestGroupController();

    // ---- dispatch (VelmorTestGroupController.cpp) --------------------------
    int activeEvent();
    int runEvent();
    int refreshEvent();
    int activeOwnEvent();
    int runTopEvent();
    int runningEvent();
    int rootEvent();
    bool isTimeout() const;
    // Run's leaf; the composites' exit actions run when their range is left.
    void goRun(int state);
    // Leaves Active for a root state, keeping Run's leaf as the deep history.
    void leaveActive(int rootState, int leaf = 0);
    // Back into Active with Run in `runLeaf` and Refresh waiting.
    void enterActive(int runLeaf);
    void toIdle();
    void resumeFromHistory();
    void exitComposites(int from, int to);
    void schedule(long ms);
    void cancelPending();

    static bool inRunning(int s) { return s >= 21 && s <= 199; }
    static bool inCycle(int s) { return s >= 40 && s <= 199; }
    static bool inCyclePrepare(int s) { return s >= 40 && s <= 69; }
    static bool inMeasuring(int s) { return s >= 80 && s <= 109; }
    static bool inPaused(int s) { return s >= 95 && s <= 109; }
    static bool inJudging(int s) { return s >= 110 && s <= 169; }
    static bool inLeadCompensation(int s) { return s >= 134 && s <= 136; }
    static bool inRcdSteps(int s) { return s >= 180 && s <= 199; }

    // ---- the run's start, loading and end ----------------------------------
    void chooseSource();
    void afterLoad();
    void initialiseRun();
    void openResultsWindow();
    void lockSystem();
    void showLoadError();
    void quitAfterLoadError();
    void groupFinished(bool verdict);
    // The run ends once its test object is idle and its last answer read;
    // only then are the system functions on again.
    void enterRunEnded();
    int runEndedEvent();
    void pollTestIdle();
    void finishRunEnded();
    bool testIdle() const;
    // The current event was sent by the linked test object.
    bool fromTest() const;
    // The current event is a test object's outcome (or abort) answer.
    bool isTestOutcome() const;
    // The test's EvTestAborted carries an error the run does not show yet
    // (a safe state it could not confirm, say).
    bool unexpectedAnswer() const;
    void noteTestAnswer();
    // The test could not stop as asked: its error shown, logged, the run locked.
    void showStopError(int error);
    // The run ends as the test's abort with `error` ends it (0: nothing logged).
    void testAborted(int error);
    void enterAborting();
    void abortStopTest();
    void mainsDrop();
    void repairCodeAnswer(int code, const MoxString& notesText, const MoxString& codeText, bool fromVisual);

    // ---- the per-test cycle (VelmorTestGroupCycle.cpp) ---------------------
    int cycleEvent();
    void enterPrepare(int leaf);
    void showSupply();
    void checkAvailable();
    bool isAvailable(int i) const;
    void checkPeQuestion();
    void resetTest();
    void choosePrompt();
    void showPromptPopUp();
    void awaitConfirm();
    void startTest();
    void logging();
    void afterPass();
    void secondSocket();
    void advance();
    void skipEntry(int result);
    void evaluateMultiResults(const void* pairs, int count);
    void multiContinue();
    // Recording a result of entry `row` (current + 0 or + 1).
    void recordResult(int result);
    void recordText(int row, int result, const MoxString& text);
    MoxString resultText(int result, bool* writeCell);

    // ---- measuring and judging (VelmorTestGroupMeasure.cpp, ...Judge.cpp) --
    // Measuring's sub-states: the switch over them, then the test's outcomes.
    int measuringEvent();
    int measureRunningEvent();
    // The answer (ESC, OK or TEST) to the visual inspection's question.
    void awaitVisualAnswerEvent(bool ok, bool esc);
    // A test's outcome, taken in any state of Measuring.
    int outcomeEvent();
    int judgingEvent();
    void interim(double shown, double result, int seconds);
    void pause(int error);
    void chooseErrorPrompt();
    void acknowledged();
    void warning(int code);
    void leaveWarning();
    void testFinished(double result);
    void polarityFinished(int code);
    void visualFinished(unsigned char verdict);
    void testFailed();
    void selectValue();
    void showTextState();
    void showResultState();
    void passedState();
    void leaveJudgingToAfterPass();
    void repeatQuestion();
    void polarityResult();
    void visualResult();
    void rcdResult();
    void enterFailing();
    void resultTextValue();
    bool passes(double v) const;
    // Entry i asks after each run whether to repeat it (its repeats left are -1).
    bool isRepeatOnDemand(int i) const;
    // Entry i was loaded to repeat on demand: its record is the worst of its runs.
    bool loadedOnDemand(int i) const;

    // ---- RCD steps (VelmorTestGroupRcd.cpp) ---------------------------------
    struct RcdStep {
        int testCode;
        int needsReset;
        double tripTime;
        int16_t promptTextId;
        double limit;
    };
    int rcdEvent();
    void enterRcdSteps();
    void readPolarity();
    void checkPolarity();
    void resetPrompt();
    void stepPrompt();
    void judgeStep();
    void judged();
    void leaveRcdSteps();
    void rcdManualFail();

    // ---- saving and leaving (VelmorTestGroupSave.cpp) ----------------------
    int savingEvent();
    int leavingEvent();
    void enterSaving();
    void chooseAsset();
    void saveNow();
    void checkSave();
    void saveDone();
    void giveUpAsset();
    void enterLeaving();
    void handOver();
    void setAddAssetTestKey(bool enabled);
    // Barcode reading on or off for the saving form; each switch is sent once.
    void switchScanner(bool on);
    // Our add-asset form is the screen's page.
    bool addAssetFormShown() const;

    // ---- the window and the log ----------------------------------------------
    // Runs `action` on the run's results window while page 0 is still it.
    void onWindow(const std::function<void(VelmorTestGroupResultsWindow&)>& action);
    MoxUiScreen* screen() const;
    void popUp(int16_t messageId, int16_t titleId, uint32_t mask, int colour);
    void popUp(const MoxString& message, int16_t titleId, uint32_t mask, int colour);
    void closePopUp();
    void refreshSoftKeys();
    void setRowStatus(int row, int status);
    void paintRows();
    void setResultCell(int row, const MoxString& text);
    void setResultCell(int row, int16_t textId);
    void setLimitCell(int row, const MoxString& text);
    void writeLimitColumn();
    void showTimer(int seconds);
    void showLine1(const MoxString& text);
    void showLine1Id(int16_t textId);
    void showLabelledValue(int row, double v);
    void twoToneAlarm();
    int testTypeCode(int i);
    std::string logParameters(int i);
    const char* testName(int i) const;
    void logTestStart();
    void logAbort();
    void writeAbortLog();
    MoxString valueText(int row, double v) const;
    bool isFlash() const;
    bool isKind(int kind) const;
    bool isBondOrContinuity() const;
    bool combined() const;
    bool secondSocketMode() const;
    bool testRunning() const;

    // ---- relations ---------------------------------------------------------------
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
    std::unique_ptr<TestGroupSequence> sequence;
    std::unique_ptr<MoxTestResultRecord> resultRecord;
    OMReactive* mainMenuController = nullptr;
    std::atomic<OMReactive*> barcodeDriver{nullptr};
    bool scanning = false;
    // The run's results window is open (it is reached through the screen each
    // time, and only while page 0 is still it).
    bool resultsWindowOpen = false;
    OMTimeout* pendingTimeout = nullptr;

    // ---- the regions ---------------------------------------------------------------
    OMStateWord runState{Idle};
    OMStateWord refreshState{Waiting};
    OMHistory runHistory;

    // ---- the run ------------------------------------------------------------------
    std::atomic<int> assetIndex{0};
    int testGroupIndex = 0;
    MoxString testGroupIdText;
    std::atomic<int> currentTest{0};
    std::atomic<int> errorNumber{0};
    std::atomic<int> loadError{0};
    std::atomic<int> saveResult{0};
    std::atomic<uint8_t> rowStatus[kMaxRows] = {};
    bool restartAfterSave = false;
    bool runStarted = true;
    std::atomic<bool> runEnded{false};
    std::atomic<bool> resultsLocked{false};
    std::atomic<bool> resultsHandled{false};
    bool testKeyLatch = false;
    std::atomic<bool> passed{false};
    bool labelAfterSave = false;
    std::atomic<int> labelOption{0};
    std::atomic<bool> mainMenuOnExit{false};
    bool refreshEnabled = false;
    std::atomic<int> repairCode{0};
    MoxString notes;
    bool repairKeyShown = true;
    bool firstTestOfGroup = true;
    // Whether the save came from the add-asset window (a failed save goes back there).
    bool savingFromAssetWindow = false;
    MoxString tabText;
    int16_t columnHeadings[3] = {txt::Test, txt::Result, txt::Limits};
    int16_t rowHeadings[kMaxRows] = {};
    std::atomic<int> rowCount{0};
    int columnCount = 3;

    // ---- the test ------------------------------------------------------------------
    double value = 0.0;
    double maxValue = 0.0;
    double minValue = 0.0;
    bool haveInterim = false;
    double interimValue = 0.0;
    double bestValue = 0.0;
    double previousBestValue = 0.0;
    double bestPassingValue = 0.0;
    double lowestValue = 4294967295.0;
    double displayValue = 0.0;
    int testTime = 0;
    int shownTime = 0;
    bool interimShown = false;
    Time lastDisplayTime{};
    int socketCount = 0;
    bool retest = false;
    bool resultRecorded = false;
    bool skipElectricalTests = false;
    bool warningPopUp = false;
    // An error the stopped test answered with that the run does not show yet.
    int testAnswer = 0;
    // The last pause the test reported (its answer to a stop may repeat it).
    int pauseError = 0;
    std::atomic<bool> waitingForTestIdle{false};
    bool cornerShown = false;
    MoxString lastResultText;
    MoxString firstPassText[2];
    double firstPassValue[2] = {0.0, 0.0};
    int polarityCode = 0;
    unsigned char visualVerdict = 0;
    SingleTestSupport::TimerLine timerText;

    // ---- RCD steps ------------------------------------------------------------------
    RcdStep rcdSteps[6] = {};
    int rcdStepCount = 0;
    int rcdIndex = 0;
    int rcdStatus = 0;
    bool rcdPass = false;
    int mainsPolarity = 0;
    MoxString rcdResultText;
    MoxString rcdValueText;
    double rcdLimit = 0.0;
};
