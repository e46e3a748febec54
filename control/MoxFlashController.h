// Runs the flash (dielectric strength) test from its menu to its shown
// result, and is the pattern the other single-test controllers follow:
// parameter check, a "press and hold TEST" prompt, the start row and
// counters, the results window, the test object with its pauses and interim
// readings, and the result or the abort's error on screen. Idle with the
// result shown, a TEST press runs the same test again.
//
// The results window reads the state numbers (getCurrentState: 7 idle with
// the result, 5 the TEST prompt; getActiveState: 10 the pause prompt inside
// the running state 8), so they are fixed.
//
// With no duration the test runs for as long as TEST is held: releasing it
// ends the test as a user's abort (36), shown with the last current.
//
// Every way out of a test switches the system functions on again. After
// an abort the controller waits, polling every 10 ms, until the test object
// is idle, so a late answer of the old run can never reach a new one.
#pragma once

#include <string>

#include "control/SingleTestController.h"

class TesskaUiFlashResultsWindow;

class MoxFlashController : public SingleTestResultsController<TesskaUiFlashResultsWindow> {
public:
    enum State {
        WaitForTestIdle = 2,
        ToMainMenu = 3,
        ShowAbort = 4,
        WaitForTestKey = 5,
        StopTest = 6,
        Idle = 7,
        Running = 8,
        Measuring = 9,
        WaitForContinue = 10,
        Continued = 11,
        RunEntry = 12,
        Interim = 13,
        Paused = 15,
        RunReady = 16,
        CheckParams = 17,
        StartTest = 19,
        Aborted = 20,
        Back = 21,
        Finished = 22,
    };

    static MoxFlashController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxFlashController() override;

    int rootState_processEvent() override;

    // The running state's sub-state (0 outside it).
    int getRunningSubState() const { return subState(); }
    int getTestClass() const { return testClass; }
    int getSupplyCode() const { return supplyCode; }

    // Texts of the results window (for the other controllers' tests too).
    // Result cell of a current in amperes: " < 0.10 ", "> 3 " or "%#.2f " of mA, then "mA".
    static void resultText(double amperes, char* out, size_t size);

private:
    MoxFlashController();

    void takeStart(OMEvent& start) override;
    void startRun() override { checkParams(); }
    void resetRun() override {
        resultWide.clear();
        readingTaken = false;
    }
    void testIdleAgain() override { showAbort(); }

    void checkParams();
    void showPrompt();
    void logStart();
    void logAbort();
    void startTest();
    void pause(int code) override;
    void interimResult(double shown, double second, int seconds) override;
    void continueTest() override;
    void finished(double value) override;
    void aborted(int error) override;
    void userAbort() override { stopTest(SingleTestSupport::kUserAborted); }
    void stopTest(int error);
    void showAbort();
    void leavePrompt(OMEvent* toMainMenu, int state);

    // Window actions; each does nothing while our results window is not on the screen.
    void highVoltageWarning(bool on);
    void earthWarning(bool on);
    // With no duration the line counts the seconds up.
    void showTimerLine(int elapsed) override;
    void showInterimLine(double value) override;
    void showResultCell(double value);
    // After an abort: the last reading, or an empty cell when the run took none.
    void showReadingTaken();

    std::string parameters() const;

    int testClass = 0;
    int supplyCode = 0;
    SingleTestSupport::WideText<80> resultWide;
    // The run has reported a reading (resultValue holds it).
    bool readingTaken = false;
};
