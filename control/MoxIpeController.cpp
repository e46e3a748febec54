/*
 * Runs a leakage measurement as an event-driven state machine: events are dispatched by root state
 * and, inside the running state, by sub-state, to handlers that move the state on and call the
 * matching action. An accepted start goes through checkParams, logStart, openWindow and startPass,
 * which posts a start event to the chosen test object. Finishing a first pass either ends the run
 * or leads through one of two reversal prompts to beginSecondPass, which uses startPass again. The
 * flag secondPass steers how a pass is started, labelled and evaluated, so it must be set before
 * startPass.
 */
#include "control/MoxIpeController.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "core/MoxString.h"
#include "measurement/MoxSubstituteTest.h"
#include "measurement/MoxTestBase.h"
#include "measurement/OperationTest.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/tesska/TesskaUiIpeResultsWindow.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

using namespace SingleTestSupport;
using Window = TesskaUiIpeResultsWindow;

constexpr int kErrorTestFailed = err::TestFailed;
constexpr int16_t kTextPressTest = txt::PressTestToContinueEsc;
constexpr int16_t kTextPleaseWait = txt::PleaseWait;
constexpr int16_t kTextBlank = txt::Space;
constexpr int16_t kTextReversePlug = txt::PleaseReverseThePolarityOf;
constexpr int16_t kTitleMessage = txt::Message;
constexpr int16_t kTextLeakage = txt::Leakage;
constexpr int16_t kLabelLiveToNeutral = txt::LN;
constexpr int16_t kLabelNeutralToLive = txt::NL;
const PegRect kAssetRect(5, 100, 305, 154);
const PegRect kSmallRect(10, 145, 50, 155);

// Bit 1 of the user's settings word: leakage on both supply polarities.
constexpr int32_t kBothPolaritiesBit = 2;
// Each printed text is cut at this many characters.
constexpr size_t kBound = 79;
using Line = WideText<kBound + 1>;

// The names go into the log and the counter name, so a changed word here also changes the counter
// that is addressed. An unknown method gives an empty string, which callers can append without a
// null check.
const char* methodName(int method) {
    switch (method) {
        case MoxIpeController::Differential:
            return "Differential Leakage";
        case MoxIpeController::Touch:
            return "Touch Leakage";
        case MoxIpeController::Substitute:
            return "Substitute Leakage";
        default:
            return "";
    }
}

std::string logParameters(int supplyCode, int applianceClass) {
    QuickTestParameters p;
    p.testClass(applianceClass).supply(supplyCode).expertMode(true);
    return p.str();
}

// Upper display limit in milliamperes. With the 0.0 of an unknown method, valueText shows any
// positive reading as "> 0.00 mA".
double displayRange(int method) {
    switch (method) {
        case MoxIpeController::Differential:
        case MoxIpeController::Substitute:
            return 19.99;
        case MoxIpeController::Touch:
            return 10.0;
        default:
            return 0.0;
    }
}

std::string valueText(double value, int method, const char* lead) {
    const double range = displayRange(method);
    const double m = value * 1000.0;
    char buf[kBound + 1];
    if (m > range)
        std::snprintf(buf, sizeof buf, "%s> %#.2f mA", lead, range);
    else if (m < 0.1)
        std::snprintf(buf, sizeof buf, "%s< 0.10 mA", lead);
    else
        std::snprintf(buf, sizeof buf, "%s%#.2f mA", lead, m);
    return buf;
}

}  // namespace

std::string MoxIpeController::resultText(double value, int method) {
    return valueText(value, method, "");
}

std::u16string MoxIpeController::leakageLine(double value, int method) {
    Line line;
    // The lead separates the label from the number: for 0.0005 A the value part is ": 0.50 mA".
    line.set(kTextLeakage, valueText(value, method, ": ").c_str(), nullptr);
    return line.get();
}

namespace {
MoxInstance<MoxIpeController> singleton;
}  // namespace

MoxIpeController* MoxIpeController::getInstance() {
    // The constructor is private, so the object is made by a lambda written inside this member
    // function; MoxInstance could not construct it itself.
    return singleton.get([] { return new MoxIpeController; });
}

void MoxIpeController::resetInstance() {
    singleton.reset();
}

// The window is looked up on every use, only while it is still page 0.
MoxIpeController::MoxIpeController()
    : SingleTestResultsController("MoxIpeController", Idle, ScreenRule::LinkedOrWindowManager,
                                  {Running, Measuring, Interim, Paused, WaitForContinue}) {
    startBehavior();
}

MoxIpeController::~MoxIpeController() = default;

// ------------------------------------------------------------------ window

void MoxIpeController::showTimerLine(int elapsedSeconds) {
    // Counts down to zero: with a duration of 10, elapsed 0 shows 10 and elapsed 10 shows 0.
    // Beyond the end it counts up again instead of going negative, so 12 shows 2, and with a
    // duration of 0 it simply shows the elapsed seconds.
    showTimerSeconds(std::abs(duration - elapsedSeconds));
}

void MoxIpeController::showInterimLine(double value) {
    const std::u16string line = leakageLine(value, method);
    onWindow([&](Window& w) { w.setTextMessage1(line.c_str()); });
}

void MoxIpeController::showResultCell(double value) {
    Line cell;
    cell.set(resultText(value, method).c_str());
    onWindow([&](Window& w) { w.setResultValue(cell.get()); });
}

void MoxIpeController::showCornerLabel() {
    const MoxString label(static_cast<short>(secondPass ? kLabelNeutralToLive : kLabelLiveToNeutral));
    onWindow([&](Window& w) { w.setCornerLabel(label); });
}

// ------------------------------------------------------------------ statechart

void MoxIpeController::done() {
    enter(Done);
    toIdle();
}

int MoxIpeController::rootState_processEvent() {
    // Finished, ReverseSetup, ReverseConfirmed, Aborted and Done have no case because the call
    // that enters one of them also leaves it; no event is dispatched while they are active.
    switch (rootState_subState) {
        case Idle:
            return idleEvent(EvIpeStart::Id);
        case Running:
            return runningEvent();
        case ReversePopUp:
            return reversePopUpEvent();
        case AbortShown:
            return waitEvent();
        default:
            return eventNotConsumed;
    }
}

void MoxIpeController::takeStart(OMEvent& start) {
    // The cast relies on idleEvent having been given EvIpeStart::Id. The values are stored
    // unchecked; checkParams judges them afterwards.
    auto& e = static_cast<EvIpeStart&>(start);
    supplyCode = e.supplyVoltage;
    applianceClass = e.applianceClass;
    method = e.leakageMethod;
}

int MoxIpeController::runningEvent() {
    // The sub-state has first refusal. An EvTestAborted during WaitForReverse is therefore taken
    // there and does not reach runEndEvent.
    if (subStateEvent() == eventConsumed) return eventConsumed;
    return runEndEvent();
}

int MoxIpeController::subStateEvent() {
    switch (subState()) {
        case CheckParams:
            if (isCurrentEvent(EvParamsError::Id)) {
                // Nothing was switched off for a refused start.
                toIdle();
                return eventConsumed;
            }
            if (isCurrentEvent(EvParamsOk::Id)) {
                logStart();
                openWindow();
                return eventConsumed;
            }
            return eventNotConsumed;
        case Measuring:
            if (measuringEvent() == eventConsumed) return eventConsumed;
            if (isCurrentEvent(EvTestWait::Id)) {
                // Wait is only passed through: the test object is answered at once with
                // diffMeasure, and the state returns to Measuring to receive what follows.
                enter(Running, Wait);
                onWindow([](Window& w) { w.setTextMessage1(kTextPleaseWait); });
                if (OMReactive* test = getItsTest()) test->gen(new diffMeasure());
                enter(Running, Measuring);
                return eventConsumed;
            }
            return eventNotConsumed;
        case WaitForContinue:
            return continueEvent();
        case WaitForReverse:
            // The first pass is complete here, and finished has already given back keys and system
            // functions. So the run just ends with its result left in place, without abortDisplay
            // or the wait for the test.
            if (isCurrentEvent(EvTestAborted::Id)) {
                onWindow([](Window& w) {
                    w.setWarningText(kTextBlank);
                    w.setTextMessage1(kTextBlank);
                });
                done();
                return eventConsumed;
            }
            if (isCurrentEvent(EvMoxUiOkKey::Id) || isCurrentEvent(EvMoxUiTestOn::Id)) {
                onWindow([](Window& w) {
                    w.setWarningText(kTextBlank);
                    w.setTextMessage1(kTextBlank);
                });
                beginSecondPass();
                return eventConsumed;
            }
            return eventNotConsumed;
        default:
            return eventNotConsumed;
    }
}

// While the pop-up is shown the root state is no longer Running, so neither subStateEvent nor
// runEndEvent is consulted. An abort or a confirming key has to be handled here, and each path
// closes the pop-up itself.
int MoxIpeController::reversePopUpEvent() {
    MoxUiScreen* screen = screenOf(itsMoxUiScreen);
    if (isCurrentEvent(EvTestAborted::Id)) {
        if (screen != nullptr) screen->closePopUp();
        setWindowKeys(true);
        done();
        return eventConsumed;
    }
    if (isCurrentEvent(EvMoxUiOkKey::Id) || isCurrentEvent(EvMoxUiTestOn::Id)) {
        if (screen != nullptr) screen->closePopUp();
        enter(ReverseConfirmed);
        beginSecondPass();
        return eventConsumed;
    }
    return eventNotConsumed;
}

// ------------------------------------------------------------------ actions

void MoxIpeController::checkParams() {
    // Read afresh for every run and before the check, because it is checked too. The unsigned
    // comparison refuses a negative time with a single test: -1 becomes a huge number, above 60,
    // while 0 passes.
    duration = MoxConfiguration::getInstance().getIpeTestTime();
    enter(Running, CheckParams);
    // Whole ranges: negative codes are refused as well as too large ones.
    const bool ok = supplyCode >= 1 && supplyCode <= 3 && applianceClass >= 1 && applianceClass <= 2 &&
                    method >= Differential && method <= Substitute && static_cast<unsigned>(duration) <= kMaxDurationS;
    // The verdict is posted to this controller itself; subStateEvent picks it up in CheckParams
    // and either opens the window or returns to idle.
    if (ok)
        gen(new EvParamsOk());
    else
        gen(new EvParamsError());
}

void MoxIpeController::logStart() {
    enter(Running, LogStart);
    // A method outside the three has no counter of its own.
    const std::string counter = std::string("VelmorQT or TESSKA - ") + methodName(method);
    const bool known = method >= Differential && method <= Substitute;
    logTestStarted(methodName(method), logParameters(supplyCode, applianceClass), known ? counter.c_str() : nullptr);
}

void MoxIpeController::logAbort() {
    logTestAborted(methodName(method), logParameters(supplyCode, applianceClass), errorNumber);
}

void MoxIpeController::openWindow() {
    // Undone by enableSystemFunctions in finished or, after an abort, in testIdleAgain. A new way
    // out of a run has to do the same.
    disableSystemFunctions(true);
    const MoxIdentification& id = MoxIdentification::getInstance();
    const bool symbols = id.getKeypadType() == 0;
    const int16_t first = applianceClass == 1 ? txt::ClassITest : applianceClass == 2 ? txt::ClassIiTest : txt::Test;
    int16_t tab = symbols ? txt::IpeResult : txt::LeakageResult;
    // Only instruments with the 110 V socket name the socket in the tab: supply code 1 gives the
    // 230 V text and code 3 the 110 V text. Code 2 keeps the general title chosen above.
    if (id.getTestSocket110V()) {
        if (supplyCode == 1)
            tab = symbols ? txt::IpeResult230VTestSocket : txt::LeakageResult230VTestSocket;
        else if (supplyCode == 3)
            tab = symbols ? txt::IpeResult110VTestSocket : txt::LeakageResult110VTestSocket;
    }
    int16_t row = symbols ? txt::Ipe : txt::Leakage;
    switch (method) {
        case Differential:
            row = symbols ? txt::IpeDifferential : txt::LeakageDifferential;
            break;
        case Touch:
            row = symbols ? txt::IpeTouchCurrent : txt::LeakageTouch;
            break;
        case Substitute:
            row = symbols ? txt::IpeSubstitute : txt::LeakageSubstitute;
            break;
        default:
            break;
    }
    if (MoxUiScreen* screen = screenOf(itsMoxUiScreen)) {
        screen->showTesskaIpeResultsWindow(this, first, tab, row);
        windowShown = true;
    }
    MoxUiTestResultsWindow::setKeysEnabled(false);
    showTimerLine(0);
    secondPass = false;
    startPass();
}

void MoxIpeController::startPass() {
    enter(Running, secondPass ? ReverseStart : Start);
    // True only if the instrument swaps the supply itself. When the user turns the plug, the
    // second pass is started exactly like the first.
    const bool reversed = secondPass && MoxIdentification::getInstance().getLeakageHardwareFlag();
    switch (method) {
        case Differential:
        case Touch:
            onWindow([](Window& w) {
                w.showWarningBox(kAssetRect);
                w.setWarningText(kTextBlank);
            });
            runningTest = OperationTest::getInstance();
            // Recorded before the start event is posted, since continueTest and abortDisplay reach
            // the running test through getItsTest.
            setItsTest(runningTest);
            // Method numbers are not test types: Differential (1) starts type 2 and Touch (2)
            // starts type 3.
            runningTest->gen(new EvTestOperationStart(this, method == Differential ? 2 : 3, supplyCode, applianceClass,
                                                      duration, reversed));
            break;
        case Substitute:
            runningTest = MoxSubstituteTest::getInstance();
            setItsTest(runningTest);
            runningTest->gen(new EvTestSubstituteStart(this, supplyCode, applianceClass, duration, reversed));
            break;
        default:
            // The parameter check keeps this out; should it get here, the
            // run ends as an abort rather than wait for a test never started.
            std::printf("Invalid Ipe test selected\n");
            std::fflush(stdout);
            gen(new EvTestAborted(kErrorTestFailed));
            break;
    }
    setWindowKeys(true);
    showCornerLabel();
    enter(Running, Measuring);
}

void MoxIpeController::pause(int code) {
    if (!isAnsweredPause(code)) return;
    // The user needs the keys to answer the prompt; continueTest locks them again.
    KeypadAccess::enableKeys(true);
    onWindow([code](Window& w) {
        // This window draws its short-circuit warning in a box of its own.
        if (code == kShortCircuitPause)
            w.showShortCircuitWarning();
        else
            showPausePrompt(w, code);
    });
}

void MoxIpeController::interimResult(double shown, double second, int seconds) {
    // Cleared by resetRun but not between passes, so an abort in the second pass can still show a
    // value from the first.
    readingTaken = true;
    interim(shown, second, seconds);
}

void MoxIpeController::showReadingTaken() {
    // The value that stands before the first reading is no measurement.
    if (readingTaken)
        showResultCell(resultValue);
    else
        onWindow([](Window& w) { w.setResultValue(u""); });
}

void MoxIpeController::continueTest() {
    enter(Running, TestContinue);
    std::printf("MIpe_TestContinue entry\n");
    std::fflush(stdout);
    KeypadAccess::enableKeys(false);
    showTimerLine(0);
    // errorNumber still names the pause being answered. The earth warning has a box of its own,
    // which must be cleared in addition to the small one.
    const bool earth = errorNumber == kEarthPause;
    onWindow([&](Window& w) {
        w.setTextMessage1(-1);
        w.showWarningBox(kSmallRect);
        w.setWarningText(-1);
        if (earth) {
            w.showWarningBox(kWarningBox);
            w.setWarningText(-1);
        }
    });
    // The earth warning's box covered the corner label.
    if (earth) showCornerLabel();
    if (OMReactive* test = getItsTest()) test->gen(new EvTestContinue());
    setWindowKeys(true);
    enter(Running, Measuring);
}

void MoxIpeController::finished(double value) {
    enter(Running, 0);
    // After two passes the larger reading counts: 0.0004 A followed by 0.0007 A gives 0.0007 A,
    // shown as "0.70 mA".
    resultValue = secondPass ? std::max(firstResult, value) : value;
    showTimerLine(duration);
    showInterimLine(resultValue);
    showResultCell(resultValue);
    // Keys and system functions come back even if a second pass follows, so they work during the
    // reversal prompt; beginSecondPass takes them away again.
    MoxUiTestResultsWindow::setKeysEnabled(true);
    enableSystemFunctions();
    enter(Finished);
    afterFinish();
}

bool MoxIpeController::secondPassWanted() const {
    // The settings word is tested for one bit only: 3 & 2 is 2 and asks for the second pass, 1 & 2
    // is 0 and does not.
    return method != Substitute && MoxIdentification::getInstance().getRelayFitted() &&
           (userSettings() & kBothPolaritiesBit) != 0;
}

void MoxIpeController::afterFinish() {
    // A finished second pass always ends the run here, so there are at most two passes.
    if (secondPass || !secondPassWanted()) {
        secondPass = false;
        done();
        return;
    }
    const MoxIdentification& id = MoxIdentification::getInstance();
    if (id.getLeakageHardwareFlag()) {
        // The instrument reverses the supply itself: ask in the window.
        const int16_t warning = id.getTestSocket110V()   ? txt::AssetWillOperateEnsureOnlyOne
                                : id.getPECheckDefault() ? txt::BothSocketsWillBeLive
                                                         : txt::AssetWillOperateEnsureAsset;
        // Built here rather than by showCornerLabel, because secondPass is still false and that
        // method would draw the label of the first pass.
        const MoxString label(static_cast<short>(kLabelNeutralToLive));
        onWindow([&](Window& w) {
            w.showWarningAt(kAssetRect, warning);
            w.setCornerLabel(label);
            w.setTextMessage1(kTextPressTest);
        });
        enter(ReverseSetup);
        // Back into Running, because the keys that confirm the reversal are handled by
        // subStateEvent under WaitForReverse.
        enter(Running, WaitForReverse);
        return;
    }
    // The user turns the plug round.
    if (MoxUiScreen* screen = screenOf(itsMoxUiScreen)) screen->showPopUp(kTextReversePlug, kTitleMessage, 0, 4, 0);
    enter(ReversePopUp);
}

void MoxIpeController::beginSecondPass() {
    secondPass = true;
    // Saved before the new pass starts, because its readings replace resultValue while finished
    // still needs the first one for the comparison.
    firstResult = resultValue;
    disableSystemFunctions(true);
    MoxUiTestResultsWindow::setKeysEnabled(false);
    showTimerLine(0);
    startPass();
}

void MoxIpeController::userAbort() {
    enter(Running, 0);
    // Unlike aborted, this path writes no log entry before the display.
    errorNumber = kUserAborted;
    abortDisplay();
}

void MoxIpeController::aborted(int error) {
    enter(Running, 0);
    // Must be set first: logAbort and abortDisplay both read it.
    errorNumber = error;
    logAbort();
    enter(Aborted);
    abortDisplay();
}

void MoxIpeController::abortDisplay() {
    enter(Running, 0);
    onWindow([](Window& w) {
        showEarthWarning(w, false);
        w.setTextMessage0(-1);
    });
    // Overheating has a display of its own; other errors show the last reading, if there is one,
    // together with the error number.
    if (errorNumber == kOverheated) {
        onWindow([](Window& w) { showOverheated(w); });
    } else {
        showReadingTaken();
        showErrorNumber(errorNumber);
    }
    if (OMReactive* test = getItsTest()) test->gen(new EvTestAbort());
    secondPass = false;
    // No key acts until the test object is idle again.
    setWindowKeys(false);
    // The state is set before the wait begins, because waitEvent is reached only from AbortShown.
    enter(AbortShown);
    awaitTestIdle(true);
}

void MoxIpeController::testIdleAgain() {
    // Gives back what openWindow or beginSecondPass and abortDisplay had locked, before done makes
    // the controller ready for the next start.
    MoxUiTestResultsWindow::setKeysEnabled(true);
    enableSystemFunctions();
    setWindowKeys(true);
    done();
}
