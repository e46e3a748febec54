// The per-test cycle of a test-group run: availability, the PE question,
// the prompt, the start, repeats and the second socket, the combined
// leakage and load run, recording and advancing.
#include <algorithm>
#include <string>

#include "core/KeypadAccess.h"
#include "core/ModelCapabilities.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "flows/velmor/MoxTestResultRecord.h"
#include "flows/velmor/TestGroupSequence.h"
#include "flows/velmor/VelmorTestGroupController.h"
#include "measurement/BondTest.h"
#include "measurement/ContinuityTest.h"
#include "measurement/Mains.h"
#include "measurement/OperationTest.h"
#include "platform/gui/PegFontTable.h"
#include "screens/VelmorTestGroupResultsWindow.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/texts/MoxUiTexts.h"

using namespace SingleTestSupport;

namespace {

constexpr int16_t kTitleWarning = txt::Warning342;
constexpr int16_t kTextNotAvailable = txt::ThisTestIsNotAvailable;
constexpr int16_t kTextPeQuestion = txt::IsPeMeasurablePressTest;
constexpr int16_t kTextNextSocket = txt::TestNextSocketPressTest;
constexpr int16_t kTextReversePlug = txt::PleaseReverseThePolarityOf;
constexpr int16_t kTextSkipped = txt::Skipped;
constexpr int16_t kTextEarthFault = txt::EarthFault;
constexpr int16_t kTextShortCircuit = txt::ShortCircuit;
constexpr int16_t kTextLToN = txt::LN;
constexpr int16_t kTextNToL = txt::NL;
// These are separate bits of userSettings(), tested with a bitwise and, so a setting of 6 turns on
// both options and a setting of 4 turns on the PE question alone.
constexpr int kSettingsLeakageBothWays = 2;
constexpr int kSettingsPeQuestion = 4;

MoxString uiString(int16_t id) {
    return MoxString(static_cast<short>(id));
}

// The prompt's title names the test: "Warning - <entry name>". The screen
// sized the pop-up for its title id; a longer title widens it about its
// centre, within the screen, and the message is laid out again.
void titlePromptPopUp(MoxUiScreen& screen, int16_t nameId) {
    // The guard is held to the end of the function because the pop-up pointer is fetched once and
    // then used for measuring, resizing and drawing.
    MoxUiScreen::Lock guard(screen);
    MoxUiPopUp* p = screen.getPopUp();
    if (p == nullptr) return;
    std::u16string title = lookupUiText(kTitleWarning);
    title += u" - ";
    title += lookupUiText(nameId);
    p->SetTitle(title.c_str());
    const PegRect r = p->GetReal();
    const PegRect area = screen.GetReal();
    // The extra 16 leaves room around the title text. The next line caps the result below the
    // screen width, so a very long title cannot ask for a box wider than the screen.
    const int wanted = PegFontTable::TextWidth(title.c_str(), PegFontTable::Get(p->GetTitleFont())) + 16;
    const int width = std::min(wanted, static_cast<int>(area.Width()) - 1);
    if (width > r.Width()) {
        // Half of the growth goes to the left. A box at 100 with width 200 that needs 260 moves to
        // 100 - 30 = 70 and ends at 70 + 260 - 1 = 329. The clamp then pulls it back from the
        // right edge first and from the left edge last.
        int left = r.wLeft - (width - r.Width()) / 2;
        left = std::max<int>(area.wLeft, std::min<int>(left, area.wRight - width + 1));
        p->Resize(PegRect(left, r.wTop, left + width - 1, r.wBottom));
        p->Layout();
        screen.Redraw();  // what the narrower, taller box covered shows again
        return;
    }
    p->Redraw();
}

}  // namespace

// Dispatches by runState. Measuring, judging and RCD states go to their own handlers, whose answer
// is returned as it is. The switch below covers the states in which the cycle waits for a key or
// for its own EvContinue. An event that no case takes is reported as not consumed.
int VelmorTestGroupController::cycleEvent() {
    const int s = runState;
    if (inMeasuring(s)) return measuringEvent();
    if (inJudging(s)) return judgingEvent();
    if (inRcdSteps(s)) return rcdEvent();
    const bool ok = isCurrentEvent(EvMoxUiOkKey::Id);
    const bool test = isCurrentEvent(EvMoxUiTestOn::Id);
    const bool esc = isCurrentEvent(EvMoxUiEscKey::Id);
    switch (s) {
        // OK or TEST acknowledges the message and records the entry as skipped. Esc is not
        // consumed here.
        case NotAvailable:
            if (!ok && !test) break;
            skipEntry(ResultSkipped);
            return eventConsumed;
        // Esc means the user leaves this test out. OK or TEST resumes where checkPeQuestion
        // stopped, so the reset has to happen here before the prompt is chosen.
        case PeQuestion:
            if (esc) {
                skipEntry(ResultSkippedByUser);
                return eventConsumed;
            }
            if (ok || test) {
                resetTest();
                choosePrompt();
                return eventConsumed;
            }
            break;
        case AwaitConfirm:
            // A flash test is started by holding TEST only.
            if ((ok && !isKind(TestGroupSequence::KindFlash)) || test) {
                startTest();
                return eventConsumed;
            }
            break;
        case ReversePlug:
            // Reached between the two passes of a leakage test. In a combined run
            // evaluateMultiResults only remembered the first pass's passing results, so they have
            // to be recorded here before advance moves past both rows.
            if (esc && combined()) {
                // The first pass's results stand.
                for (int k = 0; k < 2; ++k) {
                    setRowStatus(currentTest + k, RowPassed);
                    recordText(currentTest + k, ResultPassed, firstPassText[k]);
                    setResultCell(currentTest + k, firstPassText[k]);
                }
                goRun(Keep);
                advance();
                return eventConsumed;
            }
            // socketCount is already 1, so afterPass does not ask for the second pass again but
            // records what the first one left in bestValue.
            if (esc) {
                setItsTest(nullptr);
                afterPass();
                return eventConsumed;
            }
            // The second pass goes through the prompt without resetTest, which keeps socketCount
            // and the values of the first pass.
            if (ok || test) {
                choosePrompt();
                return eventConsumed;
            }
            break;
        // evaluateMultiResults posts this event to itself when both results passed.
        case MultiResults:
            if (!isCurrentEvent(EvContinue::Id)) break;
            multiContinue();
            return eventConsumed;
        default:
            break;
    }
    return eventNotConsumed;
}

// Entering the cycle's Prepare from outside: the supply in message line 1.
void VelmorTestGroupController::enterPrepare(int leaf) {
    goRun(leaf);
    int16_t text = -1;
    switch (sequence->getSupplyVoltage()) {
        case 1:
            text = 1;
            break;
        case 2:
            text = 2;
            break;
        case 3:
            text = 0;
            break;
        default:
            break;
    }
    if (text >= 0) showLine1Id(text);
}

// Decides whether the run goes on. It ends successfully once currentTest has reached the number of
// entries, so with three entries index 3 finishes. With skipElectricalTests set it ends on the
// first call, after row 0 is marked as passed.
void VelmorTestGroupController::showSupply() {
    goRun(ShowSupply);
    if (currentTest >= sequence->getCount() || skipElectricalTests) {
        if (skipElectricalTests) setRowStatus(0, RowPassed);
        gen(new EvTestGroupFinished(true));
        goRun(AllDone);
        return;
    }
    checkAvailable();
}

// An entry that cannot run is not dropped silently: the run waits in NotAvailable until cycleEvent
// gets a key, and only then is the skip recorded.
void VelmorTestGroupController::checkAvailable() {
    goRun(CheckAvailable);
    if (!isAvailable(currentTest)) {
        popUp(kTextNotAvailable, kTitleWarning, 7, 0);
        goRun(NotAvailable);
        return;
    }
    checkPeQuestion();
}

// Load, differential leakage, touch leakage and RCD need a live test socket for the sequence's
// supply before anything else is asked. After that, each kind except RCD maps to one model
// capability.
bool VelmorTestGroupController::isAvailable(int i) const {
    const MoxIdentification& id = MoxIdentification::getInstance();
    const int kind = sequence->getKind(i);
    if (kind == TestGroupSequence::KindLoad || kind == TestGroupSequence::KindDifferentialLeakage ||
        kind == TestGroupSequence::KindTouchLeakage || kind == TestGroupSequence::KindRcd) {
        // The call takes an address, so it gets a local copy. The value is not read again
        // afterwards.
        int socket = sequence->getSupplyVoltage();
        if (!Mains::getInstance()->isLiveTestSocketAvailable(&socket)) return false;
        // RCD is answered by the identification alone and never reaches the model lookup, so it
        // does not depend on a model being present.
        if (kind == TestGroupSequence::KindRcd) return id.hasRcd() != 0;
    }
    const ModelCapabilities* model = id.getModelCapabilities();
    // Without a model, each kind that depends on a capability counts as not available.
    if (model == nullptr) return false;
    int feature = 0;
    switch (kind) {
        case TestGroupSequence::KindBond:
            feature = ModelCapabilities::EarthBond;
            break;
        case TestGroupSequence::KindContinuity:
            feature = ModelCapabilities::Continuity;
            break;
        case TestGroupSequence::KindLoad:
            feature = ModelCapabilities::LoadTest;
            break;
        case TestGroupSequence::KindInsulation:
            feature = ModelCapabilities::Insulation;
            break;
        case TestGroupSequence::KindIecPolarity:
            feature = ModelCapabilities::Polarity;
            break;
        case TestGroupSequence::KindDifferentialLeakage:
            feature = ModelCapabilities::DifferentialLeakage;
            break;
        case TestGroupSequence::KindSubstituteLeakage:
            feature = ModelCapabilities::SubstituteLeakage;
            break;
        case TestGroupSequence::KindTouchLeakage:
            feature = ModelCapabilities::TouchCurrent;
            break;
        case TestGroupSequence::KindFlash:
            feature = ModelCapabilities::Flash;
            break;
        case TestGroupSequence::KindVisual:
            feature = ModelCapabilities::VisualInspection;
            break;
        // A kind missing from this switch is reported as not available, so a new kind needs a case
        // here before it can run.
        default:
            return false;
    }
    return model->hasFeature(feature);
}

// The question concerns only bond and continuity tests and is put only when its settings bit is
// on. While it is shown nothing has been reset; cycleEvent does that when the user answers.
void VelmorTestGroupController::checkPeQuestion() {
    goRun(CheckPeQuestion);
    if ((userSettings() & kSettingsPeQuestion) != 0 && isBondOrContinuity()) {
        popUp(kTextPeQuestion, kTitleWarning, 7, 0);
        goRun(PeQuestion);
        return;
    }
    resetTest();
    choosePrompt();
}

// Clears what is gathered over all runs of one entry. It is called once per entry and not between
// repeats or before the second socket, because bestValue, lowestValue, bestPassingValue and
// socketCount must carry over from run to run.
void VelmorTestGroupController::resetTest() {
    goRun(ResetTest);
    interimValue = value = maxValue = minValue = bestValue = bestPassingValue = 0.0;
    previousBestValue = 0.0;
    haveInterim = false;
    // Starts very high so that the first ordinary reading is lower and replaces it; starting at 0
    // would hide the minimum.
    lowestValue = 4294967295.0;
    testTime = shownTime = 0;
    interimShown = false;
    lastDisplayTime = Time{};
    socketCount = 0;
    resultRecorded = false;
    errorNumber = err::Unknown;
}

// An entry without a prompt starts at once, with no key press in between. The repeat question and
// the plug reversal also come back through here.
void VelmorTestGroupController::choosePrompt() {
    goRun(ChoosePrompt);
    if (sequence->needsPrompt(currentTest)) {
        showPromptPopUp();
        awaitConfirm();
        return;
    }
    startTest();
}

void VelmorTestGroupController::showPromptPopUp() {
    const int i = currentTest;
    int16_t message = sequence->getPromptTextId(i);
    // On an extension lead each repeat measures another socket, so the prompt asks for the next
    // one. retest is set when a counted repeat begins and cleared by advance.
    if (retest && isBondOrContinuity() && sequence->isExtensionLead()) message = kTextNextSocket;
    // A flash test's prompt stays up while TEST is held; its end closes it.
    const uint32_t mask = isKind(TestGroupSequence::KindFlash) ? 0 : 7;
    popUp(message, kTitleWarning, mask, sequence->isLeakageStep(i) ? 1 : 0);
    // The title can only be changed once popUp has created the box, since titlePromptPopUp returns
    // without effect when there is none.
    if (MoxUiScreen* s = screen()) titlePromptPopUp(*s, sequence->getNameTextId(i));
    goRun(Prompt);
}

// Follows showPromptPopUp, which leaves the state at Prompt. Keys start the test only from
// AwaitConfirm, so a caller that shows the prompt must also call this.
void VelmorTestGroupController::awaitConfirm() {
    KeypadAccess::enableKeypadInterrupt(true);
    KeypadAccess::enableTestKeyInterrupt(true);
    goRun(AwaitConfirm);
}

// True when a leakage test has to be measured in both polarities: the relay is fitted, the
// settings bit is on and the current entry is a differential or touch leakage. The answer depends
// on the current entry, so it must be asked before currentTest moves on.
bool VelmorTestGroupController::secondSocketMode() const {
    return MoxIdentification::getInstance().getRelayFitted() && (userSettings() & kSettingsLeakageBothWays) != 0 &&
           (isKind(TestGroupSequence::KindDifferentialLeakage) || isKind(TestGroupSequence::KindTouchLeakage));
}

void VelmorTestGroupController::startTest() {
    const int i = currentTest;
    goRun(StartTest);
    // A combined leakage gets the load's duration here, before the timer shows it.
    sequence->getParameters(i);
    // From here on the test object belongs to the current run: logging sends it the start event,
    // and enterFailing stops it as long as it is still set.
    setItsTest(sequence->getTestObject(i));
    testAnswer = 0;
    pauseError = 0;
    // In a combined run the entry after the current one is measured at the same time, so both rows
    // are shown as running.
    const bool both = combined();
    setRowStatus(i, RowRunning);
    if (both) setRowStatus(i + 1, RowRunning);
    if (both) OperationTest::getInstance()->setInterimResults(true);
    if (secondSocketMode()) {
        // The label tells the passes apart: the first pass has socketCount 0 and shows L to N, the
        // second has 1 and shows N to L. cornerShown remembers that a label is up, so a later test
        // outside this mode clears it once.
        const MoxString corner = uiString(socketCount == 0 ? kTextLToN : kTextNToL);
        onWindow([&](VelmorTestGroupResultsWindow& w) { w.setCornerLabel(corner); });
        cornerShown = true;
    } else if (cornerShown) {
        onWindow([](VelmorTestGroupResultsWindow& w) { w.setCornerLabel(MoxString()); });
        cornerShown = false;
    }
    // Times start again with each run, whereas the values gathered over the repeats are left
    // alone.
    testTime = shownTime = 0;
    showTimer(sequence->getDuration(i));
    if (isKind(TestGroupSequence::KindBond)) BondTest::getInstance()->setRelayCheck(true);
    if (isKind(TestGroupSequence::KindContinuity)) {
        // Forward-only is one run's answer to an unverified earth; it never
        // carries over into this one.
        ContinuityTest::getInstance()->setForwardOnly(false);
        ContinuityTest::getInstance()->setRelayCheck(true);
    }
    logTestStart();
    logging();
}

// An RCD test is driven by its own chain of steps and gets no EvTestStart here. For the other
// kinds the start event goes out first, and then the state passes through Started to
// MeasureRunning.
void VelmorTestGroupController::logging() {
    goRun(Logging);
    if (isKind(TestGroupSequence::KindRcd)) {
        enterRcdSteps();
        return;
    }
    if (OMReactive* test = getItsTest()) test->send(new EvTestStart(this, sequence->getParameters(currentTest)), this);
    goRun(Started);
    goRun(MeasureRunning);
}

// Decides what follows a passed run, in fixed order: repeats, then the second socket, then
// recording and the next entry. passedState uses up its own repeats before it calls here, while a
// combined run arrives from multiContinue with its count untouched.
void VelmorTestGroupController::afterPass() {
    const int i = currentTest;
    goRun(AfterPass);
    const int left = sequence->getRepeatsLeft(i);
    if (left >= 1) {
        // With two repeats left, the first pass lowers the count to 1, the second to 0, and the
        // third falls through, which makes three runs. A count of 0 or -1 takes no repeat here.
        sequence->setRepeatsLeft(i, left - 1);
        retest = true;
        goRun(Repeat);
        showPromptPopUp();
        awaitConfirm();
        return;
    }
    if (secondSocketMode() && socketCount < 1) {
        // Counted before the second pass is prepared, so that startTest shows the other polarity
        // and the next arrival here goes on to recording instead of looping.
        ++socketCount;
        goRun(SecondSocket);
        secondSocket();
        return;
    }
    // evaluateMultiResults has already recorded both rows of a combined run, and resultRecorded
    // marks a single test that is done as well. Recording again would add a duplicate, and the
    // flag is cleared for the next entry.
    if (!combined() && !resultRecorded) recordResult(ResultPassed);
    resultRecorded = false;
    goRun(RecordDone);
    advance();
}

// With the leakage hardware flag set the sequence is switched to reverse leakage and the normal
// prompt is enough. Otherwise the user has to turn the plug, and the run waits in ReversePlug.
void VelmorTestGroupController::secondSocket() {
    if (socketCount == 1 && MoxIdentification::getInstance().getLeakageHardwareFlag()) {
        sequence->setReverseLeakage(currentTest);
        showPromptPopUp();
        awaitConfirm();
        return;
    }
    popUp(kTextReversePlug, kTitleWarning, 7, 0);
    goRun(ReversePlug);
}

void VelmorTestGroupController::advance() {
    goRun(Advance);
    // A combined run covers the leakage and the load row, so from entry 3 it goes on to 5; a
    // single test goes on to 4.
    currentTest = currentTest + (combined() ? 2 : 1);
    retest = false;
    if (skipElectricalTests) setRowStatus(0, RowPassed);
    // enterPrepare refreshes the supply message first; showSupply then checks whether another
    // entry is left.
    enterPrepare(ShowSupply);
    showSupply();
}

void VelmorTestGroupController::skipEntry(int result) {
    const MoxString skipped = uiString(kTextSkipped);
    // An unavailable combined entry takes its load row with it, because advance steps over both. A
    // skip chosen by the user writes only the current row.
    const int rows = result == ResultSkipped && combined() ? 2 : 1;
    for (int k = 0; k < rows; ++k) {
        recordText(currentTest + k, result, skipped);
        setResultCell(currentTest + k, skipped);
    }
    advance();
}

// Takes the result of a combined run. The pairs must point to OperationTest::MultiResult entries,
// since the void pointer gives no type check. Null or an empty list means that there are no
// values, and both rows fail with a text chosen from errorNumber.
void VelmorTestGroupController::evaluateMultiResults(const void* pairs, int count) {
    const int i = currentTest;
    goRun(MultiResults);
    if (pairs == nullptr || count <= 0) {
        const MoxString text = uiString(errorNumber == kEarthPause ? kTextEarthFault : kTextShortCircuit);
        for (int k = 0; k < 2 && i + k < sequence->getCount(); ++k) {
            recordText(i + k, ResultFailed, text);
            setResultCell(i + k, text);
            setRowStatus(i + k, RowFailed);
        }
        lastResultText = text;
        twoToneAlarm();
        gen(new EvTestGroupFinished(false));
        return;
    }
    const auto* results = static_cast<const OperationTest::MultiResult*>(pairs);
    bool allPassed = true;
    for (int k = 0; k < count && k < 2; ++k) {
        // The row comes from the kind and not from the position, so the two results may arrive in
        // either order.
        const int row = results[k].kind == TestGroupSequence::KindLoad ? i + 1 : i;
        if (row >= sequence->getCount()) continue;
        const double v = results[k].value;
        const MoxString text = valueText(row, v);
        setResultCell(row, text);
        if (!sequence->isPass(row, v)) {
            allPassed = false;
            setRowStatus(row, RowFailed);
            recordText(row, ResultFailed, text);
            // The loop goes on after a failure so that the other result is still judged and shown.
            continue;
        }
        setRowStatus(row, RowPassed);
        // In the first of two passes the row is shown but not recorded, since the second pass may
        // still be worse.
        if (secondSocketMode() && socketCount == 0) {
            firstPassText[row - i] = text;
            firstPassValue[row - i] = v;
        } else if (secondSocketMode()) {
            // The higher value counts as the worse one. If the first pass gave 0.40 and the second
            // 0.25, the text for 0.40 is recorded and put back into the cell. With equal values
            // the second text is used.
            const MoxString& worse = firstPassValue[row - i] > v ? firstPassText[row - i] : text;
            recordText(row, ResultPassed, worse);
            setResultCell(row, worse);
        } else {
            recordText(row, ResultPassed, text);
            lastResultText = text;
        }
    }
    if (allPassed) {
        // The state is MultiResults at this point, so cycleEvent picks this event up and calls
        // multiContinue.
        gen(new EvContinue());
        return;
    }
    twoToneAlarm();
    gen(new EvTestGroupFinished(false));
}

// Lets go of the finished test object before afterPass, which may start the next pass or move to
// another entry.
void VelmorTestGroupController::multiContinue() {
    setItsTest(nullptr);
    if (skipElectricalTests) setRowStatus(0, RowPassed);
    enterPrepare(AfterPass);
    afterPass();
}

// ------------------------------------------------------------------ recording

namespace {

// The kinds whose runs the user may repeat: the others run once even with a
// stored repetition of -1.
bool repeatableOnDemand(int kind) {
    return kind == TestGroupSequence::KindFlash || kind == TestGroupSequence::KindInsulation ||
           kind == TestGroupSequence::KindBond || kind == TestGroupSequence::KindContinuity;
}

}  // namespace

// Looks at the count left, so it turns false once the user ends the repeats and the count is set
// to 0. loadedOnDemand looks at the stored repetition instead and still answers true then.
bool VelmorTestGroupController::isRepeatOnDemand(int i) const {
    return sequence->getRepeatsLeft(i) == -1 && repeatableOnDemand(sequence->getKind(i));
}

bool VelmorTestGroupController::loadedOnDemand(int i) const {
    return sequence->getRepeats(i) == -1 && repeatableOnDemand(sequence->getKind(i));
}

// Chooses the text to record, with writeCell telling the caller whether the window cell must be
// updated too. A skipped test returns first because it has no measured value.
MoxString VelmorTestGroupController::resultText(int result, bool* writeCell) {
    const int i = currentTest;
    const int kind = sequence->getKind(i);
    *writeCell = false;
    if (result == ResultSkipped || result == ResultSkippedByUser) return uiString(kTextSkipped);
    MoxString text;
    if (loadedOnDemand(i)) {
        // Repeated on demand: the worst of its runs (the question that ended
        // the repeats has set the count left to 0 by now). A passed bond or
        // continuity test has its highest passing value in bestValue here.
        text = valueText(i, kind == TestGroupSequence::KindInsulation ? lowestValue : bestValue);
    } else if (kind != TestGroupSequence::KindRcd && kind != TestGroupSequence::KindIecPolarity &&
               kind != TestGroupSequence::KindVisual) {
        // For a test not repeated on demand, insulation records its lowest reading and the other
        // measured kinds their highest. RCD, polarity and visual tests have no such value and use
        // the last text shown.
        text = valueText(i, kind == TestGroupSequence::KindInsulation ? minValue : bestValue);
    } else {
        text = lastResultText;
        if (skipElectricalTests) setRowStatus(0, RowPassed);
    }
    if (secondSocketMode()) {
        // bestValue spans both polarities because nothing is reset between them. With 0.30 in the
        // first pass and 0.20 in the second, 0.30 is recorded, and the cell showing 0.20 has to be
        // rewritten.
        text = valueText(i, bestValue);
        *writeCell = true;
    }
    return text;
}

void VelmorTestGroupController::recordResult(int result) {
    bool writeCell = false;
    const MoxString text = resultText(result, &writeCell);
    recordText(currentTest, result, text);
    if (writeCell) setResultCell(currentTest, text);
}

// A row outside the sequence is ignored, so callers that write a pair of rows need no check of
// their own here.
void VelmorTestGroupController::recordText(int row, int result, const MoxString& text) {
    if (row < 0 || row >= sequence->getCount()) return;
    const int repeats = sequence->getRepeats(row);
    const bool skipped = result == ResultSkipped || result == ResultSkippedByUser;
    // The stored number counts runs, not repeats: two repeats give 3. A skipped test or one
    // repeated on demand is stored as 1.
    const int number = skipped || repeats == -1 ? 1 : repeats + 1;
    double limit = sequence->getLimit(row);
    // The insulation limit is recorded in millionths of the sequence's unit, so 2000000 becomes
    // 2.0.
    if (sequence->getKind(row) == TestGroupSequence::KindInsulation) limit /= 1000000.0;
    // Bounded by the record; a refused result changes nothing stored.
    resultRecord->addResult(text, number, result, sequence->getSubtype(row), limit, sequence->getSpecIndex(row));
}
