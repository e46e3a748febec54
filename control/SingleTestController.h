// The base of the single-test controllers (flash, insulation, bond, leakage,
// load, RCD and lead null): what every run has once, so that each controller
// keeps only its test, its parameters and its result handling.
//
// Held here: the run's fields (duration, values, seconds, error, the
// window's flag, the interim refresh), the entry of a state with the
// sub-state its results window reads, the reset, the idle state's start (one
// single test at a time), the interim reading with the 500 ms refresh rule,
// the measuring state's pauses and interim results, the pause's answer, the
// end of a run, and the wait after an abort until the test object is idle
// again.
//
// A controller answers the hooks:
//   - startRun: what a start in the idle state does (its parameter check);
//     takeStart first stores the start event's parameters;
//   - resetRun: what its own reset clears beyond the shared values;
//   - showInterimLine / showTimerLine: its interim and timer lines;
//   - pause, interimResult, continueTest, finished, aborted, userAbort: what
//     a run's events do (measuringEvent, continueEvent, runEndEvent take
//     them in the states given as RunStates);
//   - testIdle: whether its test object is idle (itsTest's, unless told);
//   - testIdleAgain: where the abort wait ends.
//
// SingleTestResultsController<W> adds the results window of type W.
#pragma once

#include <atomic>

#include "control/SingleTestSupport.h"
#include "core/ErrorNumbers.h"
#include "core/MoxController.h"
#include "platform/kernel/Kernel.h"

class MoxUiScreen;
class OMEvent;
class OMTimeout;

class SingleTestController : public MoxController {
public:
    // Where the results window is looked up: only on the screen linked
    // through setItsMoxUiScreen, or on the window manager's when none is.
    enum class ScreenRule { Linked, LinkedOrWindowManager };
    // The run state and the sub-states the shared events of a measurement
    // move through (0: the controller has none).
    struct RunStates {
        int run;
        int measuring;
        int interim;
        int paused;
        int waitForContinue;
    };
    static constexpr int kPollMs = 10;

    ~SingleTestController() override;

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

    // Reset, then the idle state.
    void rootState_entDef() override;
    // Only the pending poll or limit timeout; it is forgotten as it arrives.
    bool isTimeoutWanted(const OMTimeout* timeout) override;

    int getDuration() const { return duration; }
    int getErrorNumber() const { return errorNumber; }
    double getResultValue() const { return resultValue; }
    // True after an abort until the test object has come back to idle.
    bool isWaitingForTestIdle() const { return waitingForIdle; }

    // The interim line is redrawn when it never was since the reset, or when
    // half a second or more has passed since it was: the whole time between
    // the two clock readings counts, seconds and fraction.
    static bool isRefreshDue(bool refreshed, const Time& last, const Time& now);

protected:
    // `name` goes into the console line of a refused start.
    SingleTestController(const char* name, int idleState, ScreenRule rule, RunStates states = {});

    // The state and its sub-state (0: none); the active state is the
    // sub-state when there is one.
    void enter(int state, int sub = 0);
    int subState() const { return runSubState; }

    // Clears the run's values and the refresh, then resetRun.
    void reset();
    // Reset, then the idle state.
    void toIdle();

    // The idle state: `startId` or TEST starts a run (startRun, after
    // takeStart for `startId`) unless another test object runs.
    int idleEvent(short startId);
    virtual void takeStart(OMEvent& start);
    virtual void startRun() {}
    virtual void resetRun() {}

    // An interim reading: `shown` on the interim line (at most every 500 ms),
    // `value` kept as the result, the timer line when the second changed.
    void interim(double shown, double value, int seconds);
    virtual void showInterimLine(double value);
    virtual void showTimerLine(int elapsed);

    // The measuring sub-state's events: a pause (kept in errorNumber, logged,
    // then `pause` and the wait for the user's answer) and an interim result
    // (through `interimResult`).
    int measuringEvent();
    virtual void pause(int code);
    virtual void interimResult(double shown, double second, int seconds);
    // The pause's answer: OK or TEST runs `continueTest`.
    int continueEvent();
    virtual void continueTest() {}
    // The end of a run: the test's finish or abort, or TEST as a user's abort.
    int runEndEvent();
    virtual void finished(double value);
    virtual void aborted(int error);
    virtual void userAbort() {}

    // After an abort: waits, polling every kPollMs, until testIdle, then
    // testIdleAgain. With lookNow the first look is at once, else after one
    // poll (by then the test has taken the abort and what it answered
    // before is behind us).
    void awaitTestIdle(bool lookNow);
    // The waiting state's events: the poll's timeout, or EvNext when no
    // timeout could be had.
    int waitEvent();
    void cancelPending();
    virtual bool testIdle() const;
    virtual void testIdleAgain() = 0;

    // The screen the results window is looked up on (see ScreenRule).
    MoxUiScreen* resultsScreen() const;

    int duration = 0;
    int interimSeconds = 0;
    int shownSeconds = 0;
    double interimValue = 0.0;
    double resultValue = 0.0;
    int errorNumber = 0;
    // Our results window was opened (it may have been replaced since).
    bool windowShown = false;
    SingleTestSupport::InterimRefresh refresh;
    OMTimeout* pendingTimeout = nullptr;
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};

private:
    void pollTestIdle();
    void schedulePoll();

    const char* const name_;
    const int idleState_;
    const ScreenRule screenRule_;
    const RunStates runStates_;
    bool waitingForIdle = false;
    std::atomic<int> runSubState{0};
};

// A single-test controller with a results window of type W: the window is
// reached only while it is the page this controller opened.
template <class W>
class SingleTestResultsController : public SingleTestController {
public:
    // Message line 1 of the results window: the error's text.
    void showErrorNumber(int error) override {
        const int16_t id = getErrorTextId(error);
        onWindow([id](W& w) { w.setTextMessage1(id); });
    }
    // Message line 0 of the results window: the UI text (-1 clears it).
    void showTextMessage(short textId) override {
        onWindow([textId](W& w) { w.setTextMessage0(static_cast<int>(textId)); });
    }

protected:
    using Window = W;
    using SingleTestController::SingleTestController;

    // Runs `action` on our window under the screen's lock; nothing when it
    // was never opened or is no longer on the screen.
    template <class F>
    void onWindow(F&& action) {
        if (windowShown) SingleTestSupport::withResultsWindow<W>(resultsScreen(), this, action);
    }
    // The window's own keys flag.
    void setWindowKeys(bool on) {
        onWindow([on](W& w) { w.setKeysEnabled(on); });
    }
    // The timer line (message line 0): "Timer" and ": <seconds>s".
    void showTimerSeconds(int seconds) {
        SingleTestSupport::TimerLine line;
        SingleTestSupport::setTimerLine(line, seconds);
        onWindow([&line](W& w) { w.setTextMessage0(line.get()); });
    }
};
