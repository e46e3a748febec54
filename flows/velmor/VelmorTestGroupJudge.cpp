// Judging a test's outcome in a test-group run: the value that counts, its
// text, the bookkeeping over repeats, passing, the repeat question, lead
// compensation, the repair code of a failed visual inspection and failing.
#include "core/MoxEvents.h"
#include "flows/velmor/MoxTestResultRecord.h"
#include "flows/velmor/TestGroupSequence.h"
#include "flows/velmor/VelmorTestGroupController.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

using namespace SingleTestSupport;

namespace {

constexpr int16_t kTitleAlert = txt::Alert;
constexpr int16_t kTextPassed = txt::Passed;
constexpr int16_t kTextSkipped = txt::Skipped;
constexpr int16_t kTextLeadCompensation = txt::TestFailedDoYouWish;
constexpr int16_t kTextRepeatQuestion = txt::DoYouWishToRepeat;

MoxString uiString(int16_t id) {
    return MoxString(static_cast<short>(id));
}

}  // namespace

// Handles keys and answers while a result is being judged. A case that does not take its event
// breaks out of the switch, so that retry and Esc can still be taken by the shared lead
// compensation check below it.
int VelmorTestGroupController::judgingEvent() {
    const int s = runState;
    const bool ok = isCurrentEvent(EvMoxUiOkKey::Id);
    const bool test = isCurrentEvent(EvMoxUiTestOn::Id);
    const bool esc = isCurrentEvent(EvMoxUiEscKey::Id);
    const bool again = isCurrentEvent(retry::Id);
    switch (s) {
        case RepeatQuestion:
            // Goes back to the prompt without resetTest, so the best and lowest values keep
            // building up. The count left stays at -1, which brings the question up again after
            // the next run.
            if (again) {
                closePopUp();
                enterPrepare(ChoosePrompt);
                choosePrompt();
                return eventConsumed;
            }
            if (esc) {
                // Active takes the Esc sent here and aborts the run.
                setItsTest(nullptr);
                gen(new EvMoxUiEscKey());
                goRun(EscRequested);
                return eventConsumed;
            }
            if (ok || test) {
                // Setting the count to 0 ends the repeats. selectValue then judges the same value
                // again, and with isRepeatOnDemand now false the result is accepted or failed
                // without another question.
                sequence->setRepeatsLeft(currentTest, 0);
                goRun(AcceptResult);
                selectValue();
                return eventConsumed;
            }
            break;
        case RepairCode:
            // Continuing without a choice stores code 0. In both branches the code has to be set
            // before enterFailing, which records the result.
            if (isCurrentEvent(EvContinue::Id)) {
                resultRecord->setNextVisualFailureCode(0);
                enterFailing();
                return eventConsumed;
            }
            if (isCurrentEvent(EvMoxUiVisualFail::Id)) {
                auto* ev = static_cast<EvMoxUiVisualFail*>(getCurrentEvent());
                repairCodeAnswer(ev->selection, ev->firstText, ev->secondText, true);
                enterFailing();
                return eventConsumed;
            }
            break;
        case Offer:
            if (ok || test) {
                if (MoxUiScreen* sc = screen()) sc->showVelmorResistanceCalculator(this);
                goRun(Calculator);
                return eventConsumed;
            }
            break;
        case Calculator:
            if (isCurrentEvent(EvMoxUiResistanceCalc::Id)) {
                // The resistance from the calculator is added to the limit, not taken off the
                // reading. The unchanged value is then judged against the new limit, and a pass
                // goes through selectValue again so that text, cell and row are refreshed.
                sequence->addToLimit(currentTest, static_cast<EvMoxUiResistanceCalc*>(getCurrentEvent())->resistance);
                writeLimitColumn();
                goRun(Recheck);
                if (passes(value))
                    selectValue();
                else
                    enterFailing();
                return eventConsumed;
            }
            break;
        case Finished:
        case ShortCircuit:
        case EscRequested:
            // The stopped test object's own answer: the test is judged
            // already, but a stop it could not confirm is shown at the end.
            if (isCurrentEvent(EvTestAborted::Id)) {
                noteTestAnswer();
                return eventConsumed;
            }
            break;
        default:
            break;
    }
    // Shared by the lead compensation states: retry measures again from the prompt, and Esc
    // declines the offer, which makes the failure final.
    if (inLeadCompensation(s)) {
        if (again) {
            closePopUp();
            enterPrepare(ChoosePrompt);
            choosePrompt();
            return eventConsumed;
        }
        if (esc) {
            enterFailing();
            return eventConsumed;
        }
    }
    return eventNotConsumed;
}

bool VelmorTestGroupController::passes(double v) const {
    return sequence->isPass(currentTest, v);
}

// Picks the value that counts before anything is shown. Flash takes its maximum and insulation its
// minimum, and both overwrite value, so the later pass check uses that extreme too. Other kinds
// keep the last reading.
void VelmorTestGroupController::selectValue() {
    goRun(SelectSource);
    displayValue = skipElectricalTests ? 0.0 : value;
    if (isKind(TestGroupSequence::KindFlash)) {
        value = displayValue = maxValue;
        goRun(TakeMaximum);
    } else if (isKind(TestGroupSequence::KindInsulation)) {
        value = displayValue = minValue;
        goRun(TakeMinimum);
    } else if (isBondOrContinuity() && sequence->getRepeatsLeft(currentTest) != 0) {
        // While repeats remain, including -1, the display shows the highest passing value unless
        // the current reading is higher. With a best of 0.12, a reading of 0.09 shows 0.12 and one
        // of 0.20 shows 0.20. A best of 0.0 means that no run has passed yet.
        goRun(ChooseDisplay);
        if (bestPassingValue != 0.0 && bestPassingValue < value)
            displayValue = value;
        else if (bestPassingValue != 0.0)
            displayValue = bestPassingValue;
        else
            displayValue = value;
    }
    resultTextValue();
    showTextState();
}

void VelmorTestGroupController::resultTextValue() {
    if (skipElectricalTests)
        lastResultText = uiString(currentTest == 0 ? kTextPassed : kTextSkipped);
    else
        lastResultText = valueText(currentTest, displayValue);
}

// Updates the figures kept over the repeats. bestValue is the highest reading whether it passed or
// not, bestPassingValue the highest that passed, and lowestValue the lowest of all. With a limit
// of 0.20, readings of 0.10 and 0.30 leave bestValue at 0.30 and bestPassingValue at 0.10.
void VelmorTestGroupController::showTextState() {
    goRun(ShowText);
    auto lowerLowest = [this] {
        if (value < lowestValue) {
            lowestValue = value;
            goRun(LowerLowest);
        }
    };
    // Returns true only when it raised the value, and it has then already called lowerLowest. The
    // callers do that themselves only on false, so the minimum is checked once per run.
    auto raiseBestPassing = [&] {
        if (value >= bestPassingValue && passes(value)) {
            bestPassingValue = value;
            goRun(RaiseBestPassing);
            lowerLowest();
            return true;
        }
        return false;
    };
    if (value >= bestValue) {
        // 0.0 marks the first run, which sets both figures without a comparison.
        if (bestValue == 0.0) {
            bestValue = previousBestValue = value;
        } else if (skipElectricalTests) {
            value = bestValue = previousBestValue = 0.0;
        } else {
            if (passes(value)) previousBestValue = bestValue;
            bestValue = value;
        }
        goRun(RaiseBest);
        // A reading below bestValue still has to be tried as a passing value: after 0.10 passed
        // and 0.30 failed, a passing 0.15 raises bestPassingValue although bestValue stays at
        // 0.30.
        if (!raiseBestPassing()) lowerLowest();
    } else if (!raiseBestPassing()) {
        lowerLowest();
    }
    goRun(SelectDone);
    showResultState();
}

void VelmorTestGroupController::showResultState() {
    const int i = currentTest;
    if (!isKind(TestGroupSequence::KindFlash)) showTimer(0);
    if (!skipElectricalTests) showLabelledValue(i, displayValue);
    setResultCell(i, lastResultText);
    goRun(ShowResult);
    // The verdict uses value, the current run's reading, and not displayValue, which may come from
    // an earlier run.
    if (passes(value) || skipElectricalTests) {
        setRowStatus(i, RowPassed);
        passedState();
        return;
    }
    // Only bond and continuity tests get a second chance after a failure; other kinds fail at
    // once.
    if (!isBondOrContinuity()) {
        enterFailing();
        return;
    }
    // Compensation is offered only while the limit has not been adjusted. After that, a failure
    // leads to the repeat question or to the end of the run.
    if (!sequence->isLimitAdjusted()) {
        setRowStatus(i, RowFailed);
        popUp(kTextLeadCompensation, kTitleAlert, 7, 0);
        goRun(Offer);
        return;
    }
    if (isRepeatOnDemand(i)) {
        // Failed for now: the row says so while the user decides.
        setRowStatus(i, RowFailed);
        repeatQuestion();
        return;
    }
    enterFailing();
}

void VelmorTestGroupController::repeatQuestion() {
    popUp(kTextRepeatQuestion, kTitleAlert, 7, 0);
    goRun(RepeatQuestion);
}

// Common path for a passed test of each kind. The open repeat question comes first, then counted
// repeats, and only a test with no runs left is handed to afterPass.
void VelmorTestGroupController::passedState() {
    const int i = currentTest;
    goRun(Passed);
    if (isRepeatOnDemand(i)) {
        repeatQuestion();
        return;
    }
    const int left = sequence->getRepeatsLeft(i);
    if (left >= 1) {
        sequence->setRepeatsLeft(i, left - 1);
        retest = true;
        goRun(RepeatNext);
        enterPrepare(Prompt);
        showPromptPopUp();
        awaitConfirm();
        return;
    }
    // For a bond or continuity test bestValue may hold a higher reading that failed. It is
    // replaced below before afterPass is called, because the recorded text is taken from it.
    if (!isBondOrContinuity() || left != 0) {
        leaveJudgingToAfterPass();
        return;
    }
    // A bond or continuity test shows the highest passing value of its runs.
    bestValue = bestPassingValue;
    setRowStatus(i, RowPassed);
    showLabelledValue(i, bestValue);
    setResultCell(i, valueText(i, bestValue));
    goRun(UseBestPassing);
    setItsTest(nullptr);
    enterPrepare(AfterPass);
    afterPass();
}

void VelmorTestGroupController::leaveJudgingToAfterPass() {
    setItsTest(nullptr);
    if (skipElectricalTests) setRowStatus(0, RowPassed);
    enterPrepare(AfterPass);
    afterPass();
}

// Polarity is judged by its code instead of a measured value, so it bypasses selectValue and the
// figures kept over repeats.
void VelmorTestGroupController::polarityResult() {
    if (MoxIECResultUtil::isPolarityPass(polarityCode)) {
        setRowStatus(currentTest, RowPassed);
        passedState();
        return;
    }
    enterFailing();
}

// Any verdict other than 0 passes. A failure is not recorded yet: the run waits in RepairCode
// until judgingEvent has an answer, so that the repair code is set first.
void VelmorTestGroupController::visualResult() {
    if (visualVerdict != 0) {
        setRowStatus(currentTest, RowPassed);
        passedState();
        return;
    }
    repairKeyShown = false;
    if (MoxUiScreen* sc = screen()) sc->showVelmorRepairCode(this, true, u"", u"");
    goRun(RepairCode);
}

void VelmorTestGroupController::rcdResult() {
    goRun(RcdResult);
    if (rcdPass) {
        setRowStatus(currentTest, RowPassed);
        passedState();
        return;
    }
    enterFailing();
}

// The one way to a final failure. The test object is stopped before the row, alarm and record are
// handled, and the finish event comes last, when the result is already stored. The object stays
// attached, and its EvTestAborted answer is still taken in Finished.
void VelmorTestGroupController::enterFailing() {
    const int i = currentTest;
    goRun(FailStopTest);
    if (OMReactive* test = getItsTest()) {
        // Whatever the object's state, its end is the safe state.
        if (isKind(TestGroupSequence::KindRcd)) {
            test->send(new EvTestRCDCleanUp(), this);
            goRun(CleanUpRcd);
        } else {
            test->send(new EvTestAbort(), this);
            goRun(AbortTest);
        }
    }
    setRowStatus(i, RowFailed);
    goRun(MarkFailed);
    twoToneAlarm();
    goRun(Alarm);
    recordResult(ResultFailed);
    goRun(RecordFailure);
    gen(new EvTestGroupFinished(false));
    goRun(Finished);
}
