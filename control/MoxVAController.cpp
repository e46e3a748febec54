/*
 * Drives one load test as a small state machine on top of SingleTestController. Each event goes to
 * the idle, run or wait handler; the parameter check answers itself through a queued event before
 * startTest sends the start to OperationTest. The test's answers come back as events, and the base
 * turns them into calls of the hooks here, which write to the results window through onWindow. A
 * finish returns to idle directly, both kinds of abort through stopTest and its wait. supplyCode
 * and duration outlive a run.
 */
#include "control/MoxVAController.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/results/MoxTimeResultUtil.h"
#include "control/results/MoxVAResultUtil.h"
#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "measurement/Mains.h"
#include "measurement/OperationTest.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/tesska/TesskaUiVAResultsWindow.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

using namespace SingleTestSupport;
using Window = TesskaUiVAResultsWindow;

std::string logParameters(int supplyCode) {
    QuickTestParameters p;
    p.testClassUnknown().supply(supplyCode).expertMode(false);
    return p.str();
}

}  // namespace

namespace {
MoxInstance<MoxVAController> singleton;
}  // namespace

MoxVAController* MoxVAController::getInstance() {
    return singleton.get([] { return new MoxVAController; });
}

void MoxVAController::resetInstance() {
    singleton.reset();
}

// The window is looked up on every use: a show call of anyone else replaces
// (and destroys) it, so no pointer is kept across events.
MoxVAController::MoxVAController()
    : SingleTestResultsController("MoxVAController", Idle, ScreenRule::LinkedOrWindowManager,
                                  {Test, Measuring, Interim, Paused, WaitForContinue}),
      vaText(std::make_unique<MoxVAResultUtil>()),
      timeText(std::make_unique<MoxTimeResultUtil>()) {
    // Started here and not in a base constructor, from where a virtual call such as resetRun would
    // not yet reach this class.
    startBehavior();
}

MoxVAController::~MoxVAController() = default;

// ------------------------------------------------------------------ window

void MoxVAController::showTimerLine(int elapsedSeconds) {
    // Counts down from the configured time: duration 10 with 3 seconds elapsed gives 7. An overrun
    // stays positive, and with duration 0 the line shows the elapsed seconds.
    const std::u16string line = timeText->timerText(std::abs(duration - elapsedSeconds));
    onWindow([&](Window& w) { w.setTextMessage0(line.c_str()); });
}

void MoxVAController::showInterimLine(double value) {
    const std::u16string line = vaText->labelledValueText(value);
    onWindow([&](Window& w) { w.setTextMessage1(line.c_str()); });
}

void MoxVAController::showResultCell(double value) {
    const std::u16string cell = vaText->valueText(value);
    onWindow([&](Window& w) { w.setResultValue(cell.c_str()); });
}

void MoxVAController::clearWarningBox() {
    onWindow([](Window& w) { w.setWarningText(-1); });
}

// ------------------------------------------------------------------ statechart

int MoxVAController::rootState_processEvent() {
    // Only these three states wait for events. Finished, Aborted, Stop and BackToIdle are entered
    // and left again within one handler.
    switch (rootState_subState) {
        case Idle:
            return idleEvent(EvVAStart::Id);
        case Test:
            return testEvent();
        case WaitForTestIdle:
            return waitEvent();
        default:
            return eventNotConsumed;
    }
}

void MoxVAController::takeStart(OMEvent& start) {
    // idleEvent calls this for EvVAStart alone, which the cast relies on. TEST skips it and reuses
    // the stored code; before the first EvVAStart that is 0, which checkParams refuses.
    supplyCode = static_cast<EvVAStart&>(start).supplyVoltage;
}

int MoxVAController::testEvent() {
    // The innermost state first: the pause prompt takes TEST for itself.
    if (subStateEvent() == eventConsumed) return eventConsumed;
    return runEndEvent();
}

int MoxVAController::subStateEvent() {
    switch (subState()) {
        case CheckParams:
            if (isCurrentEvent(EvParamsError::Id)) {
                paramsError();
                return eventConsumed;
            }
            if (isCurrentEvent(EvParamsOk::Id)) {
                logStart();
                startTest();
                return eventConsumed;
            }
            return eventNotConsumed;
        case Measuring:
            return measuringEvent();
        case WaitForContinue:
            return continueEvent();
        default:
            return eventNotConsumed;
    }
}

// ------------------------------------------------------------------ actions

void MoxVAController::checkParams() {
    duration = MoxConfiguration::getInstance().getVaTestTime();
    enter(Test, CheckParams);
    // Whole-range checks: a negative code or duration is refused too.
    const bool bad = supplyCode < 1 || supplyCode > 3 || static_cast<unsigned>(duration) > kMaxDurationS;
    // Durations 0 to 60 pass; -1 becomes 4294967295 as unsigned and fails. The verdict is only
    // queued here, and subStateEvent acts on it in CheckParams.
    if (bad)
        gen(new EvParamsError());
    else
        gen(new EvParamsOk());
}

void MoxVAController::paramsError() {
    enter(Test, ParamsError);
    std::printf("MoxVAController: MVA_ParamsError entry\n");
    std::printf("MoxVAController: testSocketVoltage: %d\n", supplyCode);
    std::printf("MoxVAController: durationS: %d\n", duration);
    std::fflush(stdout);
    // Nothing was switched off for a refused start: nothing to give back.
    toIdle();
}

void MoxVAController::logStart() {
    logTestStarted("VA", logParameters(supplyCode), "VelmorQT or TESSKA - VA");
}

void MoxVAController::logAbort() {
    logTestAborted("VA", logParameters(supplyCode), errorNumber);
}

// The window is opened first, since the timer line and the key flag can only be written to an open
// one. The test's answers are queued and handled after this returns, when Measuring is already in
// force.
void MoxVAController::startTest() {
    enter(Test, Start);
    disableSystemFunctions(true);

    const MoxIdentification& id = MoxIdentification::getInstance();
    const bool symbols = id.getKeypadType() == 0;
    int16_t tab = symbols ? txt::VaResult : txt::LoadResult;
    bool sockets[4] = {};
    // Both live test sockets usable: the tab names the one in use.
    if (Mains::getInstance()->getAvailableLiveTestSockets(sockets) == 0 && sockets[1] && sockets[3]) {
        // Supply 2 passes the parameter check but has no socket text here, so its tab becomes
        // Undefined. Unless both sockets are usable, the general text chosen above stays.
        if (supplyCode == 1)
            tab = symbols ? txt::VaResult230VTestSocket : txt::LoadResult230VTestSocket;
        else if (supplyCode == 3)
            tab = symbols ? txt::VaResult110VTestSocket : txt::LoadResult110VTestSocket;
        else
            tab = txt::Undefined;
    }
    const int16_t row = symbols ? txt::Va : txt::Load;
    // Without a screen the test still runs. windowShown must be set before showTimerLine, because
    // onWindow does nothing while it is false.
    if (MoxUiScreen* screen = screenOf(itsMoxUiScreen)) {
        screen->showTesskaVAResultsWindow(this, tab, row);
        windowShown = true;
    }
    MoxUiTestResultsWindow::setKeysEnabled(false);
    showTimerLine(0);
    setItsTest(OperationTest::getInstance());
    OperationTest::getInstance()->gen(new EvTestOperationStart(this, 1, supplyCode, 0, duration, false));
    setWindowKeys(true);
    enter(Test, Started);
    enter(Test, Measuring);
}

void MoxVAController::pause(int code) {
    if (!isAnsweredPause(code)) return;
    KeypadAccess::enableKeys(true);
    onWindow([code](Window& w) { showPausePrompt(w, code); });
}

void MoxVAController::interimResult(double shown, double second, int seconds) {
    // Lets an abort tell a real reading of 0.0 from the 0.0 that reset leaves in resultValue.
    readingTaken = true;
    interim(shown, second, seconds);
}

// Uses resultValue and readingTaken, which the return to idle clears, so it has to run before
// stopTest.
void MoxVAController::showReadingTaken() {
    // The value that stands before the first reading is no measurement.
    if (readingTaken)
        showResultCell(resultValue);
    else
        onWindow([](Window& w) { w.setResultValue(u""); });
}

void MoxVAController::continueTest() {
    KeypadAccess::enableKeys(false);
    showTimerLine(interimSeconds);
    onWindow([](Window& w) {
        w.setTextMessage1(-1);
        w.setWarningText(-1);
    });
    OperationTest::getInstance()->gen(new EvTestContinue());
    setWindowKeys(true);
    enter(Test, Continued);
    enter(Test, Measuring);
}

void MoxVAController::finished(double value) {
    enter(Test, 0);
    resultValue = value;
    // Brings the timer to 0. The final value is then drawn directly, past the 500 ms rule, and
    // toIdle leaves these texts on the window.
    showTimerLine(duration);
    showInterimLine(value);
    showResultCell(value);
    MoxUiTestResultsWindow::setKeysEnabled(true);
    enableSystemFunctions();
    enter(Finished);
    toIdle();
}

void MoxVAController::aborted(int error) {
    enter(Test, 0);
    errorNumber = error;
    logAbort();
    enter(Aborted);
    clearWarningBox();
    showTextMessage(-1);
    if (errorNumber == kOverheated) {
        onWindow([](Window& w) { showOverheated(w); });
    } else {
        showReadingTaken();
        showErrorNumber(errorNumber);
    }
    OperationTest::getInstance()->gen(new EvTestAbort());
    stopTest();
}

void MoxVAController::userAbort() {
    enter(Test, 0);
    // No logAbort in this method: logTestAborted drops kUserAborted anyway.
    errorNumber = kUserAborted;
    showTextMessage(-1);
    clearWarningBox();
    showReadingTaken();
    showErrorNumber(kUserAborted);
    OperationTest::getInstance()->gen(new EvTestAbort());
    stopTest();
}

void MoxVAController::stopTest() {
    // Both states must be entered before the first look. If the test is already idle,
    // awaitTestIdle runs through to Idle at once, and entering the wait afterwards would leave it
    // with no poll to end it.
    enter(Stop);
    enter(WaitForTestIdle);
    // The abort is queued behind what the test may still send; a new start
    // waits until the test object is back in its idle state.
    awaitTestIdle(true);
}

bool MoxVAController::testIdle() const {
    return OperationTest::getInstance()->isIdle();
}

void MoxVAController::testIdleAgain() {
    MoxUiTestResultsWindow::setKeysEnabled(true);
    enableSystemFunctions();
    setWindowKeys(true);
    enter(BackToIdle);
    toIdle();
}
