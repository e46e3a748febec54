// Judging a test of a run: the result shown and judged with the entry's
// formatter (the IEC lead's bond with the extension lead's null, for the
// value shown as for the verdict), the row's colour, the reversed-supply
// leakage run, and the next test or the end of the group.
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "flows/tesska/TesskaTestGroupController.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/windows/MoxUiTestGroupResultsWindow.h"

using namespace SingleTestSupport;

namespace {

constexpr int16_t kTextReversePlug = txt::PleaseReverseThePolarityOf;
constexpr int16_t kTitleMessage = txt::Message;
constexpr uint32_t kCloseOkEsc = 3;
constexpr uint16_t kPopUpStyle = 4;

}  // namespace

int TesskaTestGroupController::judgingEvent() {
    const int s = runningState;
    if (s == ReversePrompt) {
        // Esc at the question reaches the results window under it, which
        // reports it as the user's abort (no sender): here it only declines
        // the reversed run.
        const bool windowEsc = isCurrentEvent(EvTestAborted::Id) && getCurrentEvent()->getSender() == nullptr &&
                               static_cast<EvTestAborted*>(getCurrentEvent())->error == kUserAborted;
        if (isCurrentEvent(EvMoxUiEscKey::Id) || windowEsc) {
            reversePromptAnswer(false);
            return eventConsumed;
        }
        if (isCurrentEvent(EvMoxUiOkKey::Id) || isCurrentEvent(EvMoxUiTestOn::Id)) {
            reversePromptAnswer(true);
            return eventConsumed;
        }
        return eventNotConsumed;
    }
    if (isCurrentEvent(EvTestWait::Id)) {
        goRunning(ReversePrompt);
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestContinue::Id)) {
        nextTest();
        return eventConsumed;
    }
    return eventNotConsumed;
}

void TesskaTestGroupController::enterJudging() {
    if (reverseLeakage && firstReading > resultValue) resultValue = firstReading;
    const TesskaGroupTest* e = entry();
    if (e == nullptr) {
        gen(new EvTestGroupFinished(false));
        goRunning(WaitFailEnd);
        return;
    }
    const int row = currentTest;
    const double value = resultValue;
    goRunning(ShowResult);
    showTimer(0);
    setLine1(e->formatter->labelledValueText(value, extensionLeadFlag()));
    setResultCell(row, e->formatter->valueText(value, extensionLeadFlag()));
    goRunning(Judge);
    testPassed = e->formatter->isPass(e->limit, value, extensionLeadFlag());
    goRunning(Decide);
    if (testPassed) {
        setRowStatus(row, RowPassed);
        passed();
        return;
    }
    reverseLeakage = false;
    if (OMReactive* t = getItsTest()) {
        stoppedTest = t;
        t->send(new EvTestAbort(), this);
    }
    setRowStatus(row, RowFailed);
    failed();
}

void TesskaTestGroupController::passed() {
    goRunning(Passed);
    const TesskaGroupTest* e = entry();
    const bool secondRunDue = e != nullptr && e->reverseLeakage && !reverseLeakage;
    if (secondRunDue && MoxIdentification::getInstance().getLeakageHardwareFlag()) {
        reverseLeakage = true;
        firstReading = resultValue;
        goRunning(ReverseMeasure);
        startNextOrFinish();
        return;
    }
    if (secondRunDue) {
        MoxUiTestResultsWindow::setKeysEnabled(true);
        enableSystemFunctions();
        if (MoxUiScreen* sc = screen()) {
            MoxUiScreen::Lock guard(*sc);
            // The question must be seen: one left open would make the screen drop it.
            sc->closePopUp();
            sc->showPopUp(kTextReversePlug, kTitleMessage, kCloseOkEsc, kPopUpStyle, 0);
        }
        reverseLeakage = true;
        goRunning(AskReverse);
        gen(new EvTestWait());
        goRunning(WaitReverseAsk);
        return;
    }
    reverseLeakage = false;
    goRunning(NoReverse);
    gen(new EvTestContinue());
    goRunning(WaitNext);
}

void TesskaTestGroupController::failed() {
    goRunning(Failed);
    gen(new EvTestGroupFinished(false));
    goRunning(WaitFailEnd);
}

void TesskaTestGroupController::closeReversePrompt() {
    disableSystemFunctions(false);
    if (MoxUiScreen* sc = screen()) {
        MoxUiScreen::Lock guard(*sc);
        sc->closePopUp();
    }
}

void TesskaTestGroupController::reversePromptAnswer(bool measureAgain) {
    closeReversePrompt();
    if (measureAgain) {
        reverseLeakage = true;
        firstReading = resultValue;
        goRunning(ReverseMeasure);
        startNextOrFinish();
        return;
    }
    // The first result stands; nothing of the declined run is left to count.
    reverseLeakage = false;
    currentTest = currentTest + 1;
    clearWarningText();
    goRunning(NextTest);
    startNextOrFinish();
}

void TesskaTestGroupController::nextTest() {
    currentTest = currentTest + 1;
    clearWarningText();
    goRunning(NextTest);
    startNextOrFinish();
}

void TesskaTestGroupController::startNextOrFinish() {
    goRunning(StartNextOrFinish);
    if (currentTest >= testCount) {
        gen(new EvTestGroupFinished(true));
        goRunning(AllTestsDone);
        return;
    }
    enterEntry();
}
