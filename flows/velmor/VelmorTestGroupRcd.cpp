// The RCD steps of a test-group run: the supply polarity, the reset prompts,
// one trip test per step with its limit, the first failure ending the steps.
#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "flows/velmor/TestGroupSequence.h"
#include "flows/velmor/VelmorTestGroupController.h"
#include "measurement/Mains.h"
#include "measurement/RCDTest.h"
#include "ui/texts/MoxUiTextIds.h"

using namespace SingleTestSupport;

namespace {

// Takes a test object through a table of trip tests and reduces them to one result row.
// enterRcdSteps copies the table into rcdSteps, and checkPolarity holds the steps back until the
// supply polarity is normal. rcdEvent then moves through AwaitReset, AwaitStep and StepDone: start
// code 0 goes out with the reset prompt, the step's own code starts its test, judgeStep sets
// rcdPass, and judged picks the next step or the end. Texts and limit wait in fields until
// leaveRcdSteps writes them, just before rcdResult is called.
constexpr int16_t kTitleAlert = txt::Alert;
constexpr int16_t kTextResetSchuko = txt::PleaseResetTheRcdIf;
constexpr int16_t kTextReset = txt::PleaseResetTheRcdPress;
constexpr int16_t kTextReversePolarity = txt::ReverseInstrumentPowerSupplyPolarityTo;
constexpr int16_t kTextBlank = txt::Space;
constexpr int16_t kTextFailed = txt::Failed;
constexpr int16_t kTextTestButton = txt::TestButton;
constexpr int16_t kTextOver2000ms = txt::N2000ms;
constexpr int16_t kTextUnder300ms = txt::N300ms;
constexpr int16_t kTextUnder40ms = txt::N40ms;
constexpr int kIncorrectRcdState = 79;
constexpr int kPolarityNormal = 1;
constexpr int kDeviceOff = 2;

// testCode, needsReset, tripTime, prompt, limit (s).
constexpr int kFullSteps = 6;
constexpr int kShortSteps = 3;
// Both tables share one unnamed struct, which lets enterRcdSteps pick a row from either with a
// single conditional. The trip time is not in the rows; it starts at 0.0 in the copy. Code 4 needs
// a reset in the short table, where it follows code 1, which passes only with the device off. In
// the full table it follows code 2, which normally leaves the RCD closed.
const struct {
    int testCode;
    int needsReset;
    int16_t prompt;
    double limit;
} kFull[kFullSteps] = {{1, 1, 678, 0.0}, {2, 1, 189, 2.0},  {4, 0, 191, 0.3},
                       {5, 1, 192, 0.3}, {6, 1, 195, 0.04}, {7, 1, 196, 0.04}},
  kShort[kShortSteps] = {{1, 1, 678, 0.0}, {4, 1, 191, 0.3}, {5, 1, 192, 0.3}};

MoxString uiString(int16_t id) {
    return MoxString(static_cast<short>(id));
}

}  // namespace

void VelmorTestGroupController::enterRcdSteps() {
    value = 0.0;
    rcdIndex = 0;
    rcdPass = true;
    rcdStatus = 0;
    rcdValueText.clear();
    rcdResultText.clear();
    rcdLimit = 0.0;
    const TestParameters* p = sequence->getParameters(currentTest);
    // The kind is checked before the cast. Missing parameters, another kind or a mode other than 2
    // all lead to the short table.
    const bool full = p != nullptr && p->getKind() == TestParameters::Rcd &&
                      static_cast<const RcdTestParameters*>(p)->getRcdMode() == 2;
    rcdStepCount = full ? kFullSteps : kShortSteps;
    for (int k = 0; k < rcdStepCount; ++k) {
        const auto& row = full ? kFull[k] : kShort[k];
        rcdSteps[k] = RcdStep{row.testCode, row.needsReset, 0.0, row.prompt, row.limit};
    }
    RCDTest::getInstance()->setRelayCheck(true);
    goRun(ReadPolarity);
    readPolarity();
    checkPolarity();
}

void VelmorTestGroupController::readPolarity() {
    // Starts at 0, which is not kPolarityNormal, so a call that writes nothing counts as wrong
    // polarity.
    int polarity = 0;
    Mains::getInstance()->getMainsPolarity(&polarity);
    mainsPolarity = polarity;
}

// On normal polarity the first reset prompt goes up here, so the needsReset of step 0 is never
// consulted. Otherwise the polarity is read again at once, and polled if it is still wrong. Each
// time it turns normal, one more reading must confirm it, or the prompt comes back.
void VelmorTestGroupController::checkPolarity() {
    goRun(CheckPolarity);
    if (mainsPolarity == kPolarityNormal) {
        if (OMReactive* t = getItsTest()) t->send(new EvTestRCDStart(this, 0), this);
        resetPrompt();
        goRun(AwaitReset);
        return;
    }
    popUp(kTextReversePolarity, kTitleAlert, 2, 0);
    goRun(ReversePolarity);
    readPolarity();
    goRun(PollPolarity);
    if (mainsPolarity == kPolarityNormal) {
        closePopUp();
        readPolarity();
        checkPolarity();
        return;
    }
    schedule(kPolarityPollMs);
}

void VelmorTestGroupController::resetPrompt() {
    popUp(MoxIdentification::getInstance().getSchukoFitted() ? kTextResetSchuko : kTextReset, kTitleAlert, 6, 0);
}

void VelmorTestGroupController::stepPrompt() {
    popUp(rcdSteps[rcdIndex].promptTextId, kTitleAlert, 6, 0);
}

int VelmorTestGroupController::rcdEvent() {
    const int s = runState;
    switch (s) {
        case PollPolarity:
            if (!isTimeout()) break;
            readPolarity();
            if (mainsPolarity == kPolarityNormal) {
                cancelPending();
                closePopUp();
                readPolarity();
                checkPolarity();
            } else {
                schedule(kPolarityPollMs);
            }
            return eventConsumed;
        case AwaitReset:
            if (isCurrentEvent(EvTestRCDStatus::Id)) {
                // Only the status is taken from this answer to start code 0; it is no trip test,
                // so its trip time is not stored.
                rcdStatus = static_cast<EvTestRCDStatus*>(getCurrentEvent())->status;
                closePopUp();
                goRun(ResetDone);
                if (OMReactive* t = getItsTest()) t->send(new EvTestRCDStart(this, rcdSteps[rcdIndex].testCode), this);
                stepPrompt();
                goRun(AwaitStep);
                return eventConsumed;
            }
            if (isCurrentEvent(RCDManualFail::Id)) {
                rcdManualFail();
                return eventConsumed;
            }
            break;
        case AwaitStep:
            if (isCurrentEvent(EvTestRCDStatus::Id)) {
                auto* ev = static_cast<EvTestRCDStatus*>(getCurrentEvent());
                // Status 2 is what code 1 is meant to end with, so there it goes on to be judged.
                // With code 4, for example, it aborts the test with error 79.
                if (ev->status == kDeviceOff && rcdSteps[rcdIndex].testCode != 1) {
                    // Found open when its current was to flow: no trip test
                    // was made, so there is no verdict, only the RCD's state.
                    closePopUp();
                    testAborted(kIncorrectRcdState);
                    return eventConsumed;
                }
                rcdStatus = ev->status;
                rcdSteps[rcdIndex].tripTime = ev->tripTime;
                gen(new EvTestContinue());
                goRun(StepDone);
                return eventConsumed;
            }
            if (isCurrentEvent(RCDManualFail::Id)) {
                rcdManualFail();
                return eventConsumed;
            }
            break;
        case StepDone:
            if (!isCurrentEvent(EvTestContinue::Id)) break;
            closePopUp();
            judgeStep();
            // Must come between the two calls: judgeStep reads the finished step at rcdIndex,
            // while judged expects it at rcdIndex - 1 and the next one at rcdIndex.
            ++rcdIndex;
            judged();
            return eventConsumed;
        case RcdFailed:
            // The result waits until the test has confirmed the abort sent by rcdManualFail.
            if (!isCurrentEvent(EvTestAborted::Id) || unexpectedAnswer()) break;
            leaveRcdSteps();
            rcdResult();
            return eventConsumed;
        default:
            break;
    }
    return eventNotConsumed;
}

// Ends the steps without a verdict from judgeStep, so it fills in the same texts and the limit of
// -1.0 that a failed code 1 gets.
void VelmorTestGroupController::rcdManualFail() {
    rcdPass = false;
    rcdValueText = uiString(kTextFailed);
    rcdResultText = uiString(kTextTestButton);
    rcdLimit = -1.0;
    closePopUp();
    if (OMReactive* t = getItsTest()) t->send(new EvTestAbort(), this);
    goRun(RcdFailed);
}

void VelmorTestGroupController::judgeStep() {
    const RcdStep& step = rcdSteps[rcdIndex];
    const double t = step.tripTime;
    const MoxString text = valueText(currentTest, t);
    if (step.testCode == 1)
        showLine1Id(kTextBlank);
    else
        showLine1(text);
    // Both bounds are strict. With a limit of 0.3, a time of 0.25 passes, while 0.3 fails, and so
    // does 0.0, which means no trip.
    const bool tripped = t > 0.0 && t < step.limit;
    switch (step.testCode) {
        case 1:
            // Judged by the device's state alone; the trip time plays no part.
            rcdPass = rcdStatus == kDeviceOff;
            if (!rcdPass) {
                rcdValueText = uiString(kTextFailed);
                rcdResultText = uiString(kTextTestButton);
                rcdLimit = -1.0;
            }
            break;
        case 2:
            // Half the rated current must not trip it.
            rcdPass = t == 0.0 || t > step.limit;
            // With the limit of 2.0, times of 0.0 and 2.5 pass, while 1.2 and exactly 2.0 fail.
            if (!rcdPass) {
                rcdValueText = text;
                rcdResultText = uiString(kTextOver2000ms);
                rcdLimit = 2000.0;
            }
            break;
        case 4:
            rcdPass = tripped;
            // Stored on a pass too, unlike in the other steps. If codes 5 to 7 pass, the row
            // therefore ends up with the trip time of code 4 and a limit of 300.0; a later failure
            // replaces both.
            rcdValueText = text;
            rcdResultText = uiString(kTextUnder300ms);
            rcdLimit = 300.0;
            break;
        case 5:
            rcdPass = tripped;
            if (!rcdPass) {
                rcdValueText = text;
                rcdResultText = uiString(kTextUnder300ms);
                rcdLimit = 300.0;
            }
            break;
        case 6:
        case 7:
            rcdPass = tripped;
            if (!rcdPass) {
                rcdValueText = text;
                rcdResultText = uiString(kTextUnder40ms);
                rcdLimit = 40.0;
            }
            break;
        default:
            // No verdict for a step we do not know: never a pass.
            rcdPass = false;
            // The early return keeps this error from being cleared by the last line.
            errorNumber = kIncorrectRcdState;
            return;
    }
    errorNumber = 0;
}

void VelmorTestGroupController::judged() {
    goRun(Judged);
    OMReactive* t = getItsTest();
    // A passing step that tripped (half the current, after its limit) left
    // the RCD open: the next step waits for its reset too.
    const bool leftOpen = rcdIndex > 0 && rcdSteps[rcdIndex - 1].tripTime != 0.0;
    // The index is checked first, so that no step past the last one is read.
    if (rcdIndex < rcdStepCount && (rcdSteps[rcdIndex].needsReset != 0 || leftOpen) && rcdPass) {
        if (t != nullptr) t->send(new EvTestRCDStart(this, 0), this);
        resetPrompt();
        goRun(AwaitReset);
        return;
    }
    if (rcdIndex >= rcdStepCount || !rcdPass) {
        leaveRcdSteps();
        rcdResult();
        return;
    }
    // Reached only after a pass that left the RCD closed, before a step without needsReset; in
    // these tables that is code 4 after code 2.
    if (t != nullptr) t->send(new EvTestRCDStart(this, rcdSteps[rcdIndex].testCode), this);
    stepPrompt();
    goRun(AwaitStep);
}

void VelmorTestGroupController::leaveRcdSteps() {
    goRun(RcdResult);
    setResultCell(currentTest, rcdValueText);
    setLimitCell(currentTest, rcdResultText);
    lastResultText = rcdValueText;
    // This limit is in milliseconds, while the limits in the steps are in seconds: 0.3 there is
    // 300.0 here.
    sequence->setLimit(currentTest, rcdLimit);
}
