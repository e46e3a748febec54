// The measuring state of a test-group run: interim values and the timer,
// pauses with their prompts, warnings, wait requests, the visual
// inspection's question, TEST released during a flash test, and the outcome
// of the test handed to the judging.
#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "flows/velmor/MoxTestResultRecord.h"
#include "flows/velmor/TestGroupSequence.h"
#include "flows/velmor/VelmorTestGroupController.h"
#include "measurement/ContinuityTest.h"
#include "screens/VelmorTestGroupResultsWindow.h"
#include "ui/texts/MoxUiTextIds.h"

using namespace SingleTestSupport;

namespace {

// Drives a running test from the events it sends and the keys pressed. measuringEvent dispatches
// on runState, and an event the current state does not take goes on to outcomeEvent, so a result
// can still arrive while a prompt is up. A pause, a warning or the visual question moves to a
// waiting state, and the answer leads back to MeasureRunning or, after Esc on some errors, to a
// failure. errorNumber carries the latest pause or warning code to the key handling and the
// failure text. maxValue and minValue gather the displayed readings and are set before
// testFinished calls selectValue.
constexpr int16_t kTitleWarning = txt::Warning342;
constexpr int16_t kTitleAlert = txt::Alert;
constexpr int16_t kTitleVisual = txt::VisualTest;
constexpr int16_t kTextPleaseWait = txt::PleaseWait;
constexpr int16_t kTextBond10A = txt::Bond10A;
constexpr int16_t kTextBondLimitExceeded = txt::N25ABondLimitExceeded10ABond;
constexpr int16_t kTextVisualQuestion = txt::PressTestToPassAnd;
constexpr int16_t kTextSwitchOn = txt::PleaseEnsureApplianceIsSwitchedOn;
constexpr int16_t kTextShortCircuitWarning = txt::WarningAssetMayBeShortCircuit;
constexpr int16_t kTextEarthUnverified = txt::UnableToVerifyEarthConnection;
constexpr int16_t kTextHvInProgress = txt::HvTestInProgress;
constexpr int16_t kTextPassed = txt::Passed;
constexpr int16_t kTextFailed = txt::Failed;
constexpr int16_t kTextSkipped = txt::Skipped;
constexpr int16_t kTextEarthFault = txt::EarthFault;
constexpr int16_t kTextShortCircuit = txt::ShortCircuit;
constexpr int kBondSaturated = 100;
// Treated like kShortCircuitPause in both places that test for it: the choice of prompt and the
// Esc that stops the test.
constexpr int kShortCircuitWarning = err::MaybeShortCircuit;

MoxString uiString(int16_t id) {
    return MoxString(static_cast<short>(id));
}

}  // namespace

int VelmorTestGroupController::measuringEvent() {
    const int s = runState;
    const bool ok = isCurrentEvent(EvMoxUiOkKey::Id);
    const bool test = isCurrentEvent(EvMoxUiTestOn::Id);
    const bool esc = isCurrentEvent(EvMoxUiEscKey::Id);
    switch (s) {
        case MeasureRunning:
            if (measureRunningEvent() == eventConsumed) return eventConsumed;
            break;
        case WarningShown:
            // Esc cuts the warning short; otherwise the timeout scheduled by warning() ends it.
            if (isTimeout() || esc) {
                leaveWarning();
                return eventConsumed;
            }
            break;
        case Resuming:
            // This EvTestContinue is the controller's own, generated by leaveWarning. The test
            // gets no message, because a warning never paused it.
            if (isCurrentEvent(EvTestContinue::Id) || esc) {
                goRun(MeasureRunning);
                return eventConsumed;
            }
            break;
        case AwaitVisualAnswer:
            if (esc || ok || test) {
                awaitVisualAnswerEvent(ok, esc);
                return eventConsumed;
            }
            break;
        case AwaitErrorAnswer:
            // Esc stops the test for these three errors only. For another one, such as
            // kOpenCircuitPause in normal mode, it stays unconsumed here and the prompt waits for
            // OK or TEST.
            if (esc && (errorNumber == kShortCircuitWarning || errorNumber == kShortCircuitPause ||
                        errorNumber == kEarthPause)) {
                if (OMReactive* t = getItsTest()) t->send(new EvTestAbort(), this);
                goRun(PauseFailing);
                return eventConsumed;
            }
            if (ok || test) {
                logPause(errorNumber);
                acknowledged();
                return eventConsumed;
            }
            break;
        case PauseFailing:
            // A stop the test could not confirm is not a short circuit: Active
            // takes it as the test object's abort.
            if (unexpectedAnswer()) return eventNotConsumed;
            // The failure is reported only once the test has confirmed the abort. The generated
            // event comes back through measuringEvent in AwaitFailure, which has no case of its
            // own, so outcomeEvent picks it up: testFailed for a single test, evaluateMultiResults
            // for a combined one.
            if (isCurrentEvent(EvTestAborted::Id)) {
                if (combined())
                    gen(new EvMultiTestFailed());
                else
                    gen(new EvTestFailed());
                goRun(AwaitFailure);
                return eventConsumed;
            }
            break;
        default:
            break;
    }
    // The outcomes, from any state of Measuring.
    return outcomeEvent();
}

// Takes the events that count only while the measurement runs. An interim value that arrives
// during a prompt or a warning does not get here, so it is neither shown nor counted for the
// extremes.
int VelmorTestGroupController::measureRunningEvent() {
    // Letting go of TEST matters only to a flash test, which is told to exit. The state then
    // returns to MeasureRunning, where the test's outcome is awaited as usual.
    if (isCurrentEvent(EvMoxUiTestOff::Id) && isFlash()) {
        getItsTest()->send(new EvExitFlashTest(), this);
        goRun(ExitFlash);
        goRun(MeasureRunning);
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
    // The test gets diffMeasure as its answer straight away. The user has nothing to acknowledge,
    // so the states up to MeasureRunning are passed within this one event.
    if (isCurrentEvent(EvTestWait::Id)) {
        showLine1Id(kTextPleaseWait);
        goRun(WaitRequested);
        if (OMReactive* t = getItsTest()) t->send(new diffMeasure(), this);
        goRun(Measure);
        goRun(MeasureRunning);
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestWarning::Id)) {
        warning(static_cast<EvTestWarning*>(getCurrentEvent())->warning);
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestPauseVisual::Id)) {
        popUp(kTextVisualQuestion, kTitleVisual, 7, 0);
        goRun(VisualPrompt);
        goRun(AwaitVisualAnswer);
        return eventConsumed;
    }
    return eventNotConsumed;
}

// Called only for Esc, OK or TEST, so the last branch means TEST. Esc answers the test with 0, a
// fail. OK and TEST both answer with 1, a pass, but OK also sets skipElectricalTests, which
// visualFinished reads later to mark the remaining rows as skipped.
void VelmorTestGroupController::awaitVisualAnswerEvent(bool ok, bool esc) {
    OMReactive* t = getItsTest();
    if (esc) {
        if (t != nullptr) t->send(new EvTestResumeVisual(0), this);
        goRun(ResumeVisualFail);
    } else if (ok) {
        skipElectricalTests = true;
        setRowStatus(0, RowPassed);
        if (t != nullptr) t->send(new EvTestResumeVisual(1), this);
        goRun(ResumeVisualPassSkip);
    } else {
        skipElectricalTests = false;
        if (t != nullptr) t->send(new EvTestResumeVisual(1), this);
        goRun(ResumeVisualPass);
    }
    goRun(MeasureRunning);
}

int VelmorTestGroupController::outcomeEvent() {
    if (isCurrentEvent(EvTestFinished::Id)) {
        testFinished(static_cast<EvTestFinished*>(getCurrentEvent())->result);
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestPolarityFinished::Id)) {
        polarityFinished(static_cast<EvTestPolarityFinished*>(getCurrentEvent())->result);
        return eventConsumed;
    }
    if (isCurrentEvent(EvMultiTestFinished::Id) && combined()) {
        auto* ev = static_cast<EvMultiTestFinished*>(getCurrentEvent());
        evaluateMultiResults(ev->results, static_cast<int>(ev->count));
        return eventConsumed;
    }
    // No results come with this event, so evaluateMultiResults has to accept a null pointer with a
    // count of 0.
    if (isCurrentEvent(EvMultiTestFailed::Id)) {
        evaluateMultiResults(nullptr, 0);
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestFinishedvisual::Id)) {
        visualFinished(static_cast<EvTestFinishedvisual*>(getCurrentEvent())->outcome);
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestFailed::Id)) {
        testFailed();
        return eventConsumed;
    }
    return eventNotConsumed;
}

// The first argument feeds the display and the extremes; the second becomes value, which
// testFinished later replaces with the final reading.
void VelmorTestGroupController::interim(double shown, double result, int seconds) {
    goRun(ShowInterim);
    interimValue = shown;
    value = result;
    testTime = seconds;
    Time now{};
    // Without a clock reading the interval cannot be checked: the first value is still shown, but
    // later ones are held back until the clock answers.
    const bool clock = GetClockTime(AddressSpaceClock, &now) == Success;
    // Only a value that is shown counts for the highest and the lowest: one
    // that comes less than the display interval after the last shown one
    // (a short peak between two) is neither. The interval is true elapsed
    // time, so readings more than a second apart are never taken as close.
    if (!interimShown || (clock && InterimRefresh::elapsedMs(lastDisplayTime, now) >= kInterimDisplayMs)) {
        // The first counted reading sets both extremes. Readings of 0.30, 0.20 and 0.50 give a
        // minimum of 0.20 and a maximum of 0.50; starting from 0 would leave the minimum at 0.
        if (!haveInterim) {
            maxValue = minValue = interimValue;
            haveInterim = true;
        } else {
            if (interimValue > maxValue) maxValue = interimValue;
            if (interimValue < minValue) minValue = interimValue;
        }
        if (!skipElectricalTests) showLabelledValue(combined() ? currentTest + 1 : currentTest.load(), interimValue);
        if (clock) lastDisplayTime = now;
        interimShown = true;
    }
    // Several values may carry the same time, so the timer is redrawn only on a change. With a
    // duration of 10, a time of 3 shows 7; in a flash test the sign is turned and it shows 13.
    if (testTime != shownTime) {
        shownTime = testTime;
        const int elapsed = isFlash() ? -testTime : testTime;
        showTimer(sequence->getDuration(currentTest) - elapsed);
    }
    goRun(MeasureRunning);
}

// pauseError keeps the code of the pause apart from errorNumber, which a later warning overwrites.
// A flash test's pop-up has to go before the prompt opens; acknowledged puts one up again.
void VelmorTestGroupController::pause(int error) {
    errorNumber = error;
    pauseError = error;
    goRun(ChooseErrorPrompt);
    if (isFlash()) closePopUp();
    chooseErrorPrompt();
}

void VelmorTestGroupController::chooseErrorPrompt() {
    const int error = errorNumber;
    // In expert mode an open circuit is logged and resumed at once, as if OK had been pressed.
    // This check must stay ahead of the plain open-circuit branch, which would prompt in either
    // mode.
    if (error == kOpenCircuitPause && sequence->isExpertMode(currentTest)) {
        logPause(error);
        acknowledged();
        return;
    }
    if (error == kOpenCircuitPause) {
        popUp(kTextSwitchOn, kTitleAlert, 7, 0);
    } else if (error == kShortCircuitWarning || error == kShortCircuitPause) {
        popUp(kTextShortCircuitWarning, kTitleAlert, 7, 1);
    } else if (error == kEarthPause) {
        // Set only when the continuity test is the one paused, and before the prompt, so that it
        // already holds when the answer resumes the test.
        if (getItsTest() == ContinuityTest::getInstance()) ContinuityTest::getInstance()->setForwardOnly(true);
        popUp(kTextEarthUnverified, kTitleAlert, 7, 0);
    } else {
        popUp(getErrorTextId(error), kTitleAlert, 7, 0);
    }
    goRun(ErrorShown);
    goRun(AwaitErrorAnswer);
}

// The common way on after a pause, whether a key was pressed or expert mode skipped the prompt.
// The timer shows the full duration again until an interim value brings a new time.
void VelmorTestGroupController::acknowledged() {
    goRun(Acknowledged);
    showTimer(sequence->getDuration(currentTest));
    if (isFlash()) popUp(kTextHvInProgress, kTitleWarning, 0, 1);
    goRun(Continue);
    if (OMReactive* t = getItsTest()) t->send(new EvTestContinue(), this);
    goRun(Resumed);
    goRun(MeasureRunning);
}

void VelmorTestGroupController::warning(int code) {
    errorNumber = code;
    if (code == kBondSaturated) {
        // The bond test goes on at 10 A: the row and the saved subtype say so.
        sequence->setSubtype(currentTest, 1);
        rowHeadings[currentTest] = kTextBond10A;
        // The row is copied out of currentTest so that the lambda keeps this row, whenever
        // onWindow runs it.
        const unsigned row = static_cast<unsigned>(currentTest.load());
        onWindow([row](VelmorTestGroupResultsWindow& w) { w.setRowHeading(row, kTextBond10A); });
        popUp(kTextBondLimitExceeded, kTitleWarning, 0, 0);
    } else {
        popUp(getErrorTextId(code), kTitleWarning, 0, 0);
    }
    warningPopUp = true;
    goRun(Warning);
    goRun(WarningShown);
    schedule(kWarningMs);
}

void VelmorTestGroupController::leaveWarning() {
    // Needed when Esc comes before the timeout: left pending, it would arrive in a later state and
    // could end the next warning early.
    cancelPending();
    closePopUp();
    warningPopUp = false;
    gen(new EvTestContinue());
    goRun(Resuming);
}

void VelmorTestGroupController::testFinished(double result) {
    value = result;
    if (isFlash()) closePopUp();
    // A test that sent no interim value is judged by its final one.
    if (!haveInterim) {
        maxValue = minValue = result;
        haveInterim = true;
    }
    selectValue();
}

void VelmorTestGroupController::polarityFinished(int code) {
    polarityCode = code;
    lastResultText = MoxString(MoxIECResultUtil::polarityText(code).c_str());
    goRun(PolarityResult);
    setResultCell(currentTest, lastResultText);
    polarityResult();
}

void VelmorTestGroupController::visualFinished(unsigned char verdict) {
    visualVerdict = verdict;
    lastResultText = uiString(verdict != 0 ? kTextPassed : kTextFailed);
    goRun(VisualResult);
    setResultCell(currentTest, lastResultText);
    if (!skipElectricalTests) {
        visualResult();
        return;
    }
    // Passed and the electrical tests skipped: this one recorded once, the rest as skipped.
    if (!resultRecorded) {
        recordResult(ResultPassed);
        resultRecorded = true;
    }
    const MoxString skipped = uiString(kTextSkipped);
    // Starts after the current row, which has its own result: with test 0 current and a count of
    // 4, rows 1 to 3 are marked.
    for (int r = currentTest + 1; r < sequence->getCount(); ++r) {
        setResultCell(r, skipped);
        recordText(r, ResultSkipped, skipped);
    }
    selectValue();
}

void VelmorTestGroupController::testFailed() {
    // After an Esc on a pause, errorNumber still holds that pause's code. kEarthPause gives the
    // earth-fault text, any other code the short-circuit text.
    const MoxString text = uiString(errorNumber == kEarthPause ? kTextEarthFault : kTextShortCircuit);
    goRun(ShortCircuit);
    recordText(currentTest, ResultFailed, text);
    showTimer(0);
    showLabelledValue(currentTest, 0.0);
    setRowStatus(currentTest, RowFailed);
    setResultCell(currentTest, text);
    lastResultText = text;
    twoToneAlarm();
    gen(new EvTestGroupFinished(false));
}
