// Runs the load (VA) test from its menu to its shown result: checks the
// supply code and the configured duration, logs and counts the start, opens
// the load results window, starts OperationTest (type 1), follows its pauses
// and interim values, shows the final VA or the error of an abort, and waits
// in its idle state (5) with the result on screen, where TEST repeats the
// test with the same supply.
//
// After an abort the test object is polled every 10 ms until it is idle
// again; only then are keys and system functions given back and a new start
// accepted.
//
// State numbers (the results window reads them): 5 idle, 6 test (composite;
// its sub-state is also the active state), 3 finished, 19 aborted, 4 stop,
// 2 waiting for the test to be idle, 20 back to idle. Sub-states of 6:
// 15 parameter check, 11 parameters refused, 17 start, 10 started,
// 7 measuring, 12 interim, 16 paused, 8 pause prompt, 9 continued.
//
// Runs on the framework's main thread; every event is handled there.
#pragma once

#include <memory>

#include "control/SingleTestController.h"

class MoxVAResultUtil;
class MoxTimeResultUtil;
class TesskaUiVAResultsWindow;

class MoxVAController : public SingleTestResultsController<TesskaUiVAResultsWindow> {
public:
    enum State {
        WaitForTestIdle = 2,
        Finished = 3,
        Stop = 4,
        Idle = 5,
        Test = 6,
        Measuring = 7,
        WaitForContinue = 8,
        Continued = 9,
        Started = 10,
        ParamsError = 11,
        Interim = 12,
        CheckParams = 15,
        Paused = 16,
        Start = 17,
        Aborted = 19,
        BackToIdle = 20,
    };
    // Longest duration (VaTestTime, seconds) a start accepts.
    static constexpr unsigned kMaxDurationS = 60;

    static MoxVAController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxVAController() override;

    int rootState_processEvent() override;

    // The sub-state of the test state (0 outside it).
    int getTestSubState() const { return subState(); }
    int getSupplyCode() const { return supplyCode; }

private:
    MoxVAController();

    void takeStart(OMEvent& start) override;
    void startRun() override { checkParams(); }
    void resetRun() override { readingTaken = false; }
    void testIdleAgain() override;
    bool testIdle() const override;

    int testEvent();
    int subStateEvent();

    void checkParams();
    void paramsError();
    void logStart();
    void logAbort();
    void startTest();
    void pause(int code) override;
    void interimResult(double shown, double second, int seconds) override;
    void continueTest() override;
    void finished(double value) override;
    void aborted(int error) override;
    void userAbort() override;
    void stopTest();

    void showTimerLine(int elapsedSeconds) override;
    void showInterimLine(double value) override;
    void showResultCell(double value);
    // After an abort: the last reading, or an empty cell when the run took none.
    void showReadingTaken();
    void clearWarningBox();

    int supplyCode = 0;
    std::unique_ptr<MoxVAResultUtil> vaText;
    std::unique_ptr<MoxTimeResultUtil> timeText;
    // The run has reported a reading (resultValue holds it).
    bool readingTaken = false;
};
