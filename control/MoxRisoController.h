// Runs the insulation-resistance test at 250 V or 500 V from its menu to its
// shown result. The flash controller's flow without its TEST prompt: the
// test starts once the parameters pass, its duration comes from the
// settings (RisoTestTime, read at every start), pauses show texts by their
// code, TEST pressed during the test stops it as a user's abort, TEST
// released does nothing, and the results window (not this controller)
// hands over to the main menu.
//
// State numbers read by the results window: getCurrentState 5 is the idle
// state with the result shown; inside the test state 6 getActiveState gives
// the sub-state (8 the pause prompt).
//
// After an abort the error shows at once; the controller then waits,
// polling every 10 ms, until the insulation test is idle before it takes a
// new start, and switches the system functions on again.
#pragma once

#include <string>

#include "control/SingleTestController.h"

class TesskaUiRisoResultsWindow;

class MoxRisoController : public SingleTestResultsController<TesskaUiRisoResultsWindow> {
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
        RunEntry = 10,
        ParamsError = 11,
        Interim = 12,
        Unused13 = 13,
        CheckParams = 14,
        Paused = 15,
        StartTest = 16,
        Aborted = 17,
        BackToIdle = 18,
    };
    static constexpr unsigned kMaxDuration = 20;

    static MoxRisoController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxRisoController() override;

    int rootState_processEvent() override;

    int getTestSubState() const { return subState(); }
    int getTestVoltage() const { return testVoltage; }
    int getTestClass() const { return testClass; }
    int getSupplyCode() const { return supplyCode; }

    // Result cell of a resistance in ohms: "< 0.01 M", "> 99.99 M" or
    // "%#.2f M" of megohms (the caller adds the ohm sign).
    static void resultText(double ohms, char* out, size_t size);

private:
    MoxRisoController();

    void takeStart(OMEvent& start) override;
    void startRun() override { checkParams(); }
    void resetRun() override;
    void testIdleAgain() override { backToIdle(); }
    bool testIdle() const override;

    void checkParams();
    void paramsError();
    std::string parameters() const;
    void startTest();
    void pause(int code) override;
    void interimResult(double shown, double second, int seconds) override;
    void continueTest() override;
    void finished(double value) override;
    void aborted(int error) override;
    void userAbort() override;
    void stopTest();
    void backToIdle();

    void showTimerLine(int elapsed) override;
    void showInterimLine(double value) override;
    void showResultCell(double value);
    // After an abort: the last reading, or an empty cell when the run took none.
    void showReadingTaken();
    void clearWarning();
    void setAllResultsKeys(bool on);

    int testVoltage = 0;
    int testClass = 0;
    int supplyCode = 0;
    SingleTestSupport::WideText<80> resultWide;
    // The run has reported a reading (resultValue holds it).
    bool readingTaken = false;
};
