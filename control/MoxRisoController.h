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

#include <atomic>
#include <string>

#include "control/SingleTestSupport.h"
#include "core/MoxController.h"

class MoxUiScreen;
class OMTimeout;

class MoxRisoController : public MoxController {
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
    static constexpr int kPollMs = 10;
    static constexpr unsigned kMaxDuration = 20;

    static MoxRisoController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxRisoController() override;

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

    void rootState_entDef() override;
    int rootState_processEvent() override;
    bool isTimeoutWanted(const OMTimeout* timeout) override;

    // Message line 1 of the results window: the error's text.
    void showErrorNumber(int error) override;
    // Message line 0 of the results window: the UI text (-1 clears it).
    void showTextMessage(short textId) override;

    int getTestSubState() const { return testSubState; }
    int getTestVoltage() const { return testVoltage; }
    int getTestClass() const { return testClass; }
    int getSupplyCode() const { return supplyCode; }
    int getDuration() const { return duration; }
    int getErrorNumber() const { return errorNumber; }
    double getResultValue() const { return resultValue; }

    // Result cell of a resistance in ohms: "< 0.01 M", "> 99.99 M" or
    // "%#.2f M" of megohms (the caller adds the ohm sign).
    static void resultText(double ohms, char* out, size_t size);

private:
    MoxRisoController();

    void enter(int state, int subState = 0);
    void reset();
    void checkParams();
    void paramsError();
    std::string parameters() const;
    void startTest();
    void interim(double shown, double value, int seconds);
    void pause(int code);
    void continueTest();
    void finished(double value);
    void aborted(int error);
    void userAbort();
    void stopTest();
    void pollTestIdle();
    void backToIdle();

    template <class F>
    void onWindow(F&& action);
    void showTimerLine(int elapsed);
    void showInterimLine(double value);
    void showResultCell(double value);
    void clearWarning();
    void setWindowKeys(bool on);
    void setAllResultsKeys(bool on);

    int testVoltage = 0;
    int testClass = 0;
    int supplyCode = 0;
    int duration = 0;
    int interimSeconds = 0;
    int shownSeconds = -1;
    double interimValue = 0.0;
    double resultValue = 0.0;
    int errorNumber = 0;
    bool itsWindow = false;
    SingleTestSupport::InterimRefresh refresh;
    SingleTestSupport::WideText<80> resultWide;
    SingleTestSupport::WideText<30> timerWide;
    OMTimeout* pollTimeout = nullptr;
    std::atomic<int> testSubState{0};
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};
