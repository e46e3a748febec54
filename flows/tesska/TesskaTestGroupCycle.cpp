// The per-test cycle of a run up to the test's outcome: the start log, the
// decision whether the user confirms first (powered tests), the start,
// interim values and the timer, pauses with their prompts, warnings, wait
// requests, and the polarity result.
#include <cstdio>

#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "flows/tesska/TesskaTestGroupController.h"
#include "measurement/BondTest.h"
#include "measurement/ContinuityTest.h"
#include "storage/MoxEventLog.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/windows/MoxUiTestGroupResultsWindow.h"

using namespace SingleTestSupport;

namespace {

// Shared by pause(), resume() and warning(): resume() clears the same area the other two draw in,
// so the three must keep using one rectangle.
const PegRect kPauseWarningRect(10, 145, 313, 196);

constexpr int16_t kTextPressTestToContinue = txt::PressTestToContinueEsc;
constexpr int16_t kTextPleaseWait = txt::PleaseWait;
constexpr int16_t kTextBlank = txt::Space;
constexpr int16_t kTextNoEarth = txt::UnableToVerifyEarthConnectionParallel;
constexpr int16_t kTextNToL = txt::NL;
constexpr int16_t kTextLToN = txt::LN;
constexpr int kShortCircuitWarning = err::MaybeShortCircuit;

}  // namespace

// KindRcd is not powered here, yet prepareTest() counts it together with the powered kinds, so the
// two conditions have to be changed with care.
bool TesskaTestGroupController::isPowered(int kind) const {
    return kind == KindLoad || kind == KindDifferentialLeakage || kind == KindTouchLeakage;
}

// Dispatch works on numeric ranges of the State enum: 14 to 20 go to measuringEvent(), 23 to 33 to
// judgingEvent(). A state added or renumbered without regard to these ranges would get its events
// in the wrong handler. States without a case here leave the event unconsumed.
int TesskaTestGroupController::cycleEvent() {
    const int s = runningState;
    if (s >= MeasuringRunning && s <= InterimShown) return measuringEvent();
    if (s >= ShowResult && s <= ReversePrompt) return judgingEvent();
    const bool ok = isCurrentEvent(EvMoxUiOkKey::Id);
    const bool test = isCurrentEvent(EvMoxUiTestOn::Id);
    switch (s) {
        // Both events come from prepareTest(), which queues exactly one of them before entering
        // this state: setupTest starts at once, EvPauseTest waits for the user first.
        case WaitForSetup:
            if (isCurrentEvent(setupTest::Id)) {
                startTest();
                return eventConsumed;
            }
            if (isCurrentEvent(EvPauseTest::Id)) {
                pauseBeforeTest();
                return eventConsumed;
            }
            break;
        case PausedBeforeTest:
            if (ok || test) {
                startTest();
                return eventConsumed;
            }
            break;
        // polarityFinished() queues EvTestContinue for a pass and has already advanced
        // currentTest, so the next step works on the new index.
        case PolarityDone:
            if (isCurrentEvent(EvTestContinue::Id)) {
                startNextOrFinish();
                return eventConsumed;
            }
            break;
        default:
            break;
    }
    return eventNotConsumed;
}

int TesskaTestGroupController::measuringEvent() {
    const int s = runningState;
    if (s == PausedInTest) {
        if (isCurrentEvent(EvMoxUiOkKey::Id) || isCurrentEvent(EvMoxUiTestOn::Id)) {
            resume();
            return eventConsumed;
        }
        return eventNotConsumed;
    }
    // The other measuring states are passed within a single call that ends in MeasuringRunning or
    // PausedInTest, so a test's answers are taken in MeasuringRunning alone. While paused, only OK
    // or TEST is accepted.
    if (s != MeasuringRunning) return eventNotConsumed;
    if (isCurrentEvent(EvTestFinished::Id)) {
        testFinished(static_cast<EvTestFinished*>(getCurrentEvent())->result);
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestPause::Id)) {
        pause(static_cast<EvTestPause*>(getCurrentEvent())->error);
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestInterimResult::Id)) {
        auto* ev = static_cast<EvTestInterimResult*>(getCurrentEvent());
        interim(ev->value, ev->secondValue, ev->elapsed);
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestPolarityFinished::Id)) {
        polarityFinished(static_cast<EvTestPolarityFinished*>(getCurrentEvent())->result);
        return eventConsumed;
    }
    // The test asks for time and gets diffMeasure as its reply; the controller passes through
    // DiffMeasure and is ready for further answers when this returns.
    if (isCurrentEvent(EvTestWait::Id)) {
        setLine1Id(kTextPleaseWait);
        if (OMReactive* t = getItsTest()) t->send(new diffMeasure(), this);
        goRunning(DiffMeasure);
        goRunning(MeasuringRunning);
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestWarning::Id)) {
        warning(static_cast<EvTestWarning*>(getCurrentEvent())->warning);
        return eventConsumed;
    }
    return eventNotConsumed;
}

// ------------------------------------------------------------------ the entry

void TesskaTestGroupController::enterEntry() {
    logTestStart();
    prepareTest();
}

void TesskaTestGroupController::prepareTest() {
    goRunning(PrepareTest);
    const TesskaGroupTest* e = entry();
    if (e == nullptr) {
        // Nothing left to run (a table shorter than its index): the group is done.
        gen(new EvTestGroupFinished(true));
        goRunning(AllTestsDone);
        return;
    }
    // Everything the previous entry left behind is reset here, so an old reading or pause cannot
    // be taken for this one's. With shownSeconds at 0, an interim value at second 0 does not
    // redraw the full time shown below.
    entryStarted = false;
    valueSeen = false;
    lastPause = 0;
    resultValue = 0.0;
    interimValue = 0.0;
    elapsedSeconds = 0;
    shownSeconds = 0;
    lastRefresh.reset();
    groupError = 1;
    showTimer(duration());
    setLine1Id(-1);

    const bool powered = isPowered(e->kind);
    // The reversed leakage run is the same test again: it was confirmed
    // already (with the leakage hardware it follows at once, without it the
    // user answered the question to reverse the plug).
    if (reverseLeakage) {
        // The event is queued, so it is handled after the state change on the next line;
        // WaitForSetup must be current by then or it would find no taker. Returning here also
        // keeps the repeated run out of poweredTestCount.
        gen(new setupTest());
        goRunning(WaitForSetup);
        return;
    }
    // The count is 0 until a powered or RCD entry comes. A load test followed by a leakage test
    // gives n = 1, then n = 2, and both show their warning and wait. An RCD entry coming second
    // also gives n = 2 but is not powered, so it starts without waiting, even with confirmFirst
    // set.
    if (powered || e->kind == KindRcd) poweredTestCount = poweredTestCount + 1;
    const int n = poweredTestCount;
    if (n == 1 || (n > 1 && powered)) {
        showWarning(e->warningRect, 9, e->warningTextId);
        gen(new EvPauseTest());
    } else if (e->confirmFirst && n <= 1) {
        gen(new EvPauseTest());
    } else {
        gen(new setupTest());
    }
    goRunning(WaitForSetup);
}

void TesskaTestGroupController::pauseBeforeTest() {
    // Keys are enabled while the user has to answer; startTest() disables them again.
    KeypadAccess::enableKeys(true);
    if (MoxIdentification::getInstance().getTestSocket110V()) setLine1Id(kTextPressTestToContinue);
    goRunning(PausedBeforeTest);
}

void TesskaTestGroupController::startTest() {
    const TesskaGroupTest* e = entry();
    if (e == nullptr || e->test == nullptr) return;
    KeypadAccess::enableKeys(false);
    // Must come before the start is sent: pausing, resuming and the wait reply all reach the
    // running test through getItsTest().
    setItsTest(e->test);
    entryStarted = true;
    setRowStatus(currentTest, RowRunning);
    // Removes the warning prepareTest() may have put up for the confirmation.
    onWindow([](MoxUiTestGroupResultsWindow& w) { w.setWarningText(static_cast<int>(kTextBlank)); });
    if (e->kind == KindDifferentialLeakage) {
        // With the leakage hardware the instrument swaps the supply itself, so the test is told
        // through its parameters. testFinished() clears the flag again because the parameter
        // object is reused by later runs.
        if (reverseLeakage && MoxIdentification::getInstance().getLeakageHardwareFlag())
            e->parameters->setReverseLeakage(true);
        setCornerLabel();
    }
    // The relay check guards the bond current; one cleared by another
    // controller for its own run never reaches this test. Forward only is a
    // continuity run's own answer to an unverified earth.
    if (e->test == BondTest::getInstance()) BondTest::getInstance()->setRelayCheck(true);
    if (e->test == ContinuityTest::getInstance()) {
        ContinuityTest::getInstance()->setRelayCheck(true);
        ContinuityTest::getInstance()->setForwardOnly(false);
    }
    // Sent after all flags are set, so the test starts with them in place. The event carries a
    // pointer to the parameters, which belong to this controller, so they must not be rebuilt
    // while the test runs.
    e->test->send(new EvTestStart(this, e->parameters), this);
    goRunning(TestStarted);
    goRunning(MeasuringRunning);
}

void TesskaTestGroupController::setCornerLabel() {
    const MoxString label(static_cast<short>(reverseLeakage ? kTextNToL : kTextLToN));
    // The label is captured by reference, so onWindow() has to run the action before this method
    // returns.
    onWindow([&label](MoxUiTestGroupResultsWindow& w) { w.setCornerLabel(label); });
}

// ------------------------------------------------------------------ measuring

void TesskaTestGroupController::interim(double first, double second, int seconds) {
    // The first value is the one displayed; the second is kept as resultValue until testFinished()
    // replaces it. Both are stored on every call, even when the display refresh is skipped.
    goRunning(InterimShown);
    valueSeen = true;
    interimValue = first;
    resultValue = second;
    elapsedSeconds = seconds;
    // At most about twice a second, measured in whole time.
    if (const TesskaGroupTest* e = entry(); e != nullptr && lastRefresh.due())
        setLine1(e->formatter->labelledValueText(interimValue, extensionLeadFlag()));
    // Redraws only when the second changes: with a duration of 10, elapsed 3 shows 7, and a
    // further value at second 3 leaves the timer alone.
    if (elapsedSeconds != shownSeconds) {
        shownSeconds = elapsedSeconds;
        showTimer(duration() - elapsedSeconds);
    }
    goRunning(MeasuringRunning);
}

void TesskaTestGroupController::pause(int status) {
    groupError = status;
    lastPause = status;
    std::printf("testStatus =%d\n", status);
    std::fflush(stdout);
    logPause(status);
    goRunning(PauseRequested);
    const TesskaGroupTest* e = entry();
    // An open circuit waits for the user unless the entry has continueOnOpenCircuit set; a status
    // not listed here never waits.
    const bool waits = status == kEarthPause || status == kShortCircuitPause || status == kShortCircuitWarning ||
                       (status == kOpenCircuitPause && e != nullptr && !e->continueOnOpenCircuit);
    if (!waits) {
        // A pause the user need not answer goes on at once, as if OK was pressed.
        gen(new EvMoxUiOkKey());
        // The queued OK is handled in this state and leads to resume(), so the test gets its
        // EvTestContinue by the same path as after a real key press.
        goRunning(PausedInTest);
        return;
    }
    KeypadAccess::enableKeys(true);
    // Only the continuity run that paused measures forward only from here;
    // it is put back when that test ends.
    if (getItsTest() == ContinuityTest::getInstance() && !forwardOnlySet) {
        forwardOnlyBefore = ContinuityTest::getInstance()->getForwardOnly();
        forwardOnlySet = true;
        ContinuityTest::getInstance()->setForwardOnly(true);
    }
    switch (status) {
        case kEarthPause:
            showWarning(kPauseWarningRect, 0, kTextNoEarth);
            showTextMessage(-1);
            setLine1Id(kTextPressTestToContinue);
            break;
        case kShortCircuitPause:
            onWindow([](MoxUiTestGroupResultsWindow& w) {
                w.showWarningBox(kPauseWarningRect);
                w.setWarningTextColour(9);
                // The text is looked up under kShortCircuitWarning, not under the pause status.
                w.setWarningText(static_cast<int>(getErrorTextId(kShortCircuitWarning)));
                // Red as it is set; black again for later warnings.
                w.setWarningTextColour(0);
                w.setTextMessage0Red(-1);
            });
            setLine1Id(kTextPressTestToContinue);
            break;
        default:
            showTextMessage(getErrorTextId(status));
            setLine1Id(kTextPressTestToContinue);
            break;
    }
    goRunning(PausedInTest);
}

void TesskaTestGroupController::resume() {
    KeypadAccess::enableKeys(false);
    // Shows the full duration again; it stays until an interim value reports a second that differs
    // from shownSeconds.
    showTimer(duration());
    setLine1Id(-1);
    showWarning(kPauseWarningRect, 0, -1);
    const TesskaGroupTest* e = entry();
    if (e != nullptr && e->kind == KindDifferentialLeakage) setCornerLabel();
    // This answers the test's EvTestPause.
    if (OMReactive* t = getItsTest()) t->send(new EvTestContinue(), this);
    goRunning(Resuming);
    goRunning(MeasuringRunning);
}

// Unlike a pause, a warning needs no answer: nothing is sent to the test and measuring goes on,
// while groupError keeps the number.
void TesskaTestGroupController::warning(int error) {
    groupError = error;
    showWarning(kPauseWarningRect, 0, getErrorTextId(error));
    goRunning(WarningShown);
    goRunning(MeasuringRunning);
}

void TesskaTestGroupController::testFinished(double value) {
    resultValue = value;
    valueSeen = true;
    const TesskaGroupTest* e = entry();
    // Only the flag in the parameters is cleared; the member reverseLeakage is still set when
    // judging begins.
    if (e != nullptr && e->kind == KindDifferentialLeakage && reverseLeakage) e->parameters->setReverseLeakage(false);
    // Done before judging, which can lead on to the next test.
    putBackForwardOnly();
    goRunning(TestFinished);
    enterJudging();
}

// Polarity is judged here from its code and does not pass through enterJudging(). A pass queues
// the step to the next test; a failure aborts the test object and ends the whole group as failed,
// so later entries are not run.
void TesskaTestGroupController::polarityFinished(int code) {
    polarityResult = code;
    putBackForwardOnly();
    goRunning(PolarityDone);
    const int row = currentTest;
    setResultCell(row, MoxIECResultUtil::polarityText(code));
    if (MoxIECResultUtil::isPolarityPass(code)) {
        setRowStatus(row, RowPassed);
        gen(new EvTestContinue());
    } else {
        if (OMReactive* t = getItsTest()) {
            stoppedTest = t;
            t->send(new EvTestAbort(), this);
        }
        setRowStatus(row, RowFailed);
        gen(new EvTestGroupFinished(false));
    }
    // Advanced last, after the cell and row status are written through row. The events queued
    // above are handled later and see the new index: after row 0, currentTest is 1.
    currentTest = row + 1;
}
