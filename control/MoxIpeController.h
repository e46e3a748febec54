// Runs one leakage test from the leakage menu to its shown result:
// differential leakage and touch current (OperationTest, types 2 and 3) or
// substitute leakage (MoxSubstituteTest). There is no TEST-hold prompt: the
// test starts as soon as its parameters pass. Where the polarity relay is
// fitted and the user asks for it, a differential or touch measurement is
// repeated with the supply reversed (by the instrument itself, or after a
// pop-up asking the user to turn the plug round) and the larger of the two
// readings is the result.
//
// An abort is shown at once; the controller then waits (10 ms polls) until
// the test object is idle before it gives back keys and system functions and
// accepts a new start.
//
// State numbers (the results window reads them; 6 is the idle state with
// the result shown): 6 idle, 7 running (composite; its sub-state is also the
// active state), 3 finished, 4 reverse set-up, 2 reversal pop-up,
// 23 reversal confirmed, 21 aborted, 5 abort shown (waits for the test to be
// idle), 22 done. Sub-states of 7: 17 parameter check, 19 log start,
// 14 start, 11 measuring, 15 interim, 9 wait answered, 18 paused, 12 pause
// prompt, 13 continued, 8 second-pass prompt in the window, 10 reverse start.
//
// Runs on the framework's main thread; every event is handled there.
#pragma once

#include <string>

#include "control/SingleTestController.h"

class MoxTestBase;
class TesskaUiIpeResultsWindow;

class MoxIpeController : public SingleTestResultsController<TesskaUiIpeResultsWindow> {
public:
    enum State {
        ReversePopUp = 2,
        Finished = 3,
        ReverseSetup = 4,
        AbortShown = 5,
        Idle = 6,
        Running = 7,
        WaitForReverse = 8,
        Wait = 9,
        ReverseStart = 10,
        Measuring = 11,
        WaitForContinue = 12,
        TestContinue = 13,
        Start = 14,
        Interim = 15,
        CheckParams = 17,
        Paused = 18,
        LogStart = 19,
        Aborted = 21,
        Done = 22,
        ReverseConfirmed = 23,
    };
    enum Method { Differential = 1, Touch = 2, Substitute = 3 };
    static constexpr unsigned kMaxDurationS = 60;

    static MoxIpeController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxIpeController() override;

    int rootState_processEvent() override;

    int getRunningSubState() const { return subState(); }
    int getSupplyCode() const { return supplyCode; }
    int getApplianceClass() const { return applianceClass; }
    int getMethod() const { return method; }
    bool isSecondPass() const { return secondPass; }
    double getFirstResult() const { return firstResult; }

    // The texts, as the window shows them (value in amperes).
    static std::string resultText(double value, int method);
    static std::u16string leakageLine(double value, int method);

private:
    MoxIpeController();

    void takeStart(OMEvent& start) override;
    void startRun() override { checkParams(); }
    void resetRun() override {
        duration = 0;
        readingTaken = false;
    }
    void testIdleAgain() override;
    // Through the done state to idle.
    void done();

    int runningEvent();
    int subStateEvent();
    int reversePopUpEvent();

    void checkParams();
    void logStart();
    void logAbort();
    void openWindow();
    void startPass();
    void pause(int code) override;
    void interimResult(double shown, double second, int seconds) override;
    void continueTest() override;
    void finished(double value) override;
    void afterFinish();
    bool secondPassWanted() const;
    void beginSecondPass();
    void aborted(int error) override;
    void userAbort() override;
    void abortDisplay();

    void showTimerLine(int elapsedSeconds) override;
    void showInterimLine(double value) override;
    void showResultCell(double value);
    // After an abort: the last reading, or an empty cell when the run took none.
    void showReadingTaken();
    void showCornerLabel();

    int supplyCode = 0;
    int applianceClass = 0;
    int method = 0;
    bool secondPass = false;
    double firstResult = 0.0;
    MoxTestBase* runningTest = nullptr;
    // The run has reported a reading (resultValue holds it; a first pass's stays).
    bool readingTaken = false;
};
