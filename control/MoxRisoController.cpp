/*
 * Carries an insulation-resistance run from its start event to a result or an error in the results
 * window. takeStart stores the request, checkParams answers itself with an event, and startTest
 * then opens the window and hands the measurement to InsulationTest. While that object measures,
 * rootState_processEvent passes its events to the base class's helpers, and the overrides below
 * turn them into texts, prompts and key locks. A finished run goes straight to Idle, while an
 * aborted one first waits in WaitForTestIdle until InsulationTest is idle, so that a new start
 * cannot overlap the old measurement.
 */
#include "control/MoxRisoController.h"

#include <cstdio>
#include <cstdlib>

#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "measurement/InsulationTest.h"
#include "platform/oxf/OMTimeout.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/tesska/TesskaUiRisoResultsWindow.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/windows/MoxUiTestResultsWindow.h"

namespace {

using namespace SingleTestSupport;

constexpr int16_t kTextIns = txt::Ins248;

const PEGCHAR kOhm[] = u"\u03a9";

// Compares the unrounded ohms, then prints megohms: 9,999 ohms gives the "below" text, 2,500,000
// ohms gives 2.50, and 99,990,000 ohms is still printed as 99.99. The format must take exactly one
// double.
void resistanceText(double ohms, const char* below, const char* above, const char* format, char* out, size_t size) {
    if (ohms < 10000.0)
        std::snprintf(out, size, "%s", below);
    else if (ohms > 99990000.0)
        std::snprintf(out, size, "%s", above);
    else
        std::snprintf(out, size, format, ohms / 1000.0 / 1000.0);
}

}  // namespace

namespace {
MoxInstance<MoxRisoController> singleton;
}  // namespace

MoxRisoController* MoxRisoController::getInstance() {
    // The constructor is private; the lambda may call it because it stands inside a member
    // function.
    return singleton.get([] { return new MoxRisoController; });
}

void MoxRisoController::resetInstance() {
    singleton.reset();
}

// The base class serves controllers with different state numbers (Idle is 5 here but 4 in
// MoxRcdController), so the numbers it works with are handed over.
MoxRisoController::MoxRisoController()
    : SingleTestResultsController("MoxRisoController", Idle, ScreenRule::Linked,
                                  {Test, Measuring, Interim, Paused, WaitForContinue}) {
    // Both calls stand in this constructor and not in the base's, so that virtual calls made from
    // them reach the overrides of this class.
    reset();
    startBehavior();
}

MoxRisoController::~MoxRisoController() = default;

void MoxRisoController::resultText(double ohms, char* out, size_t size) {
    // At most 78 characters before the ohm sign.
    resistanceText(ohms, "< 0.01 M", "> 99.99 M", "%#.2f M", out, size < 79 ? size : 79);
}

// ------------------------------------------------------------------ states

void MoxRisoController::resetRun() {
    // Only what belongs to one run is cleared. With readingTaken false, an abort before the first
    // reading leaves the result cell empty instead of showing an old value.
    resultWide.clear();
    readingTaken = false;
}

void MoxRisoController::takeStart(OMEvent& start) {
    // The cast is valid only for an EvRisoStart. The values are copied because the log entries and
    // the window texts need them long after this event; their ranges are judged in checkParams.
    auto& ev = static_cast<EvRisoStart&>(start);
    testVoltage = ev.testVoltage;
    testClass = ev.applianceClass;
    supplyCode = ev.supplyVoltage;
}

int MoxRisoController::rootState_processEvent() {
    switch (rootState_subState) {
        case Idle:
            return idleEvent(EvRisoStart::Id);

        case Test: {
            // Read once, so a handler that changes the sub-state cannot make a later comparison
            // match for the same event.
            const int sub = subState();
            if (sub == CheckParams) {
                if (isCurrentEvent(EvParamsError::Id)) {
                    paramsError();
                    return eventConsumed;
                }
                if (isCurrentEvent(EvParamsOk::Id)) {
                    logTestStarted("Insulation", parameters(),
                                   testVoltage == 2 ? "VelmorQT or TESSKA - Insulation 500V"
                                                    : "VelmorQT or TESSKA - Insulation 250V");
                    startTest();
                    return eventConsumed;
                }
            }
            if (sub == Measuring && measuringEvent() == eventConsumed) return eventConsumed;
            if (sub == WaitForContinue && continueEvent() == eventConsumed) return eventConsumed;
            // Nothing runs while the parameters are checked: only their answer counts.
            if (sub == CheckParams) return eventNotConsumed;
            // Reached in the other sub-states too, and when the measuring or continue helper did
            // not take the event.
            return runEndEvent();
        }

        case WaitForTestIdle:
            return waitEvent();

        // Finished, Stop, Aborted and BackToIdle are entered and left within one action, so they
        // need no event handling of their own.
        default:
            return eventNotConsumed;
    }
}

// ------------------------------------------------------------------ actions

void MoxRisoController::checkParams() {
    duration = MoxConfiguration::getInstance().getRisoTestTime();
    // Entered before the answer is posted, so that the event finds CheckParams. Accepted are class
    // 1 or 2, supply 1 to 3, voltage 1 (250 V) or 2 (500 V) and a duration of 0 to 20.
    enter(Test, CheckParams);
    // Negative values fail the unsigned comparison as well.
    if (testClass <= 0 || testClass >= 3 || supplyCode <= 0 || supplyCode >= 4 || testVoltage <= 0 ||
        testVoltage >= 3 || static_cast<unsigned>(duration) > kMaxDuration) {
        std::printf("MoxRISOController: MRISO_CheckParams: Error\n");
        std::fflush(stdout);
        gen(new EvParamsError());
    } else {
        gen(new EvParamsOk());
    }
}

void MoxRisoController::paramsError() {
    // Nothing has to be undone here: the window, the key locks and the block on system functions
    // come only with startTest.
    enter(Test, ParamsError);
    std::printf("MoxRISOController: MRISO_ParamsError entry\n");
    std::printf("MoxRISOController: applianceClass: %d\n", testClass);
    std::printf("MoxRISOController: testVoltage: %d\n", testVoltage);
    std::fflush(stdout);
    toIdle();
}

std::string MoxRisoController::parameters() const {
    QuickTestParameters p;
    p.testClass(testClass).supply(supplyCode).expertMode(true);
    p.text(testVoltage == 2 ? "Test Type: 500V" : "Test Type: 250V");
    return p.str();
}

// Keys and system functions are locked and the window is up before the measurement is requested,
// so the first answer already finds a window to write to.
void MoxRisoController::startTest() {
    enter(Test, StartTest);
    disableSystemFunctions(true);
    const bool intKeypad = MoxIdentification::getInstance().getKeypadType() == 0;
    const int16_t firstColumn = testClass == 1 ? txt::ClassITest : testClass == 2 ? txt::ClassIiTest : txt::Test;
    int16_t tab = txt::RisoResult;
    // Only units with the 110 V socket name the socket in the tab, and only for supply codes 1 and
    // 3. Supply code 2 keeps the plain RisoResult text even there.
    if (MoxIdentification::getInstance().getTestSocket110V()) {
        if (supplyCode == 1) tab = intKeypad ? txt::RisoResult230VTestSocket : txt::InsulationResult230VTestSocket;
        if (supplyCode == 3) tab = intKeypad ? txt::RisoResult110VTestSocket : txt::InsulationResult110VTestSocket;
    }
    int16_t row = txt::Undefined;
    if (testVoltage == 1) row = intKeypad ? txt::Riso250V : txt::Ins250V;
    if (testVoltage == 2) row = intKeypad ? txt::Riso500V : txt::Ins500V;
    // Without a screen the run goes on unseen. The lock is held just while the window is created.
    if (MoxUiScreen* screen = itsMoxUiScreen) {
        MoxUiScreen::Lock guard(*screen);
        screen->showTesskaRisoResultsWindow(this, firstColumn, tab, row);
        windowShown = true;
    }
    setAllResultsKeys(false);
    showTimerLine(0);
    InsulationTest* test = InsulationTest::getInstance();
    setItsTest(test);
    test->send(new EvTestInsulationStart(this, supplyCode, testVoltage, testClass, duration, false), this);
    setWindowKeys(true);
    enter(Test, RunEntry);
    enter(Test, Measuring);
}

void MoxRisoController::pause(int code) {
    // The keypad opens only for a pause the user can answer; continueTest locks it again.
    if (isAnsweredPause(code)) {
        KeypadAccess::enableKeys(true);
        onWindow([code](Window& w) { showPausePrompt(w, code); });
    }
}

void MoxRisoController::interimResult(double shown, double second, int seconds) {
    readingTaken = true;
    interim(shown, second, seconds);
}

void MoxRisoController::showReadingTaken() {
    // The value that stands before the first reading is no measurement.
    if (readingTaken)
        showResultCell(resultValue);
    else
        onWindow([](Window& w) { w.setResultValue(u""); });
}

// The countdown resumes from the last interim reading, and the prompt is removed before the test
// object is told to go on.
void MoxRisoController::continueTest() {
    KeypadAccess::enableKeys(false);
    showTimerLine(interimSeconds);
    clearWarning();
    onWindow([](Window& w) { w.setTextMessage1(-1); });
    InsulationTest::getInstance()->send(new EvTestContinue(), this);
    setWindowKeys(true);
    enter(Test, Continued);
    enter(Test, Measuring);
}

// The measurement has ended by itself, so there is neither an EvTestAbort nor a wait. Passing the
// full duration brings the timer line to 0.
void MoxRisoController::finished(double value) {
    enter(Finished);
    resultValue = value;
    showTimerLine(duration);
    showInterimLine(value);
    showResultCell(value);
    setAllResultsKeys(true);
    enableSystemFunctions();
    setItsTest(nullptr);
    toIdle();
}

void MoxRisoController::aborted(int error) {
    errorNumber = error;
    enter(Aborted);
    std::printf("EvInsulationTestAborted in MoxPkg::MoxControllerPkg: test_status%d\n", error);
    std::fflush(stdout);
    logTestAborted("Insulation", parameters(), error);
    clearWarning();
    onWindow([](Window& w) { w.setTextMessage0(-1); });
    showReadingTaken();
    showErrorNumber(errorNumber);
    stopTest();
}

// Shows the same as aborted, with kUserAborted as the error, but writes no log entry.
void MoxRisoController::userAbort() {
    errorNumber = kUserAborted;
    enter(Stop);
    clearWarning();
    onWindow([](Window& w) { w.setTextMessage0(-1); });
    showReadingTaken();
    showErrorNumber(errorNumber);
    stopTest();
}

void MoxRisoController::stopTest() {
    InsulationTest::getInstance()->send(new EvTestAbort(), this);
    enter(Stop);
    // The waiting state is entered before polling begins, so that the poll's timeout is handled by
    // waitEvent. Keys and system functions stay locked until backToIdle.
    enter(WaitForTestIdle);
    awaitTestIdle(false);
}

bool MoxRisoController::testIdle() const {
    return InsulationTest::getInstance()->isIdle();
}

void MoxRisoController::backToIdle() {
    setAllResultsKeys(true);
    enableSystemFunctions();
    setWindowKeys(true);
    setItsTest(nullptr);
    enter(BackToIdle);
    toIdle();
}

// ------------------------------------------------------------------ window

void MoxRisoController::showTimerLine(int elapsed) {
    // Turns elapsed into remaining seconds: 10 set and 4 elapsed shows 6. The absolute value keeps
    // an overrun positive, so 12 elapsed shows 2.
    showTimerSeconds(std::abs(duration - elapsed));
}

void MoxRisoController::showInterimLine(double value) {
    char narrow[79];
    resistanceText(value, " : < 0.01 M", " : > 99.99 M", " : %#.2f M", narrow, sizeof narrow);
    resultWide.set(kTextIns, narrow, kOhm);
    onWindow([this](Window& w) { w.setTextMessage1(resultWide.get()); });
}

void MoxRisoController::showResultCell(double value) {
    char narrow[80];
    resultText(value, narrow, sizeof narrow);
    resultWide.set(narrow, kOhm);
    onWindow([this](Window& w) { w.setResultValue(resultWide.get()); });
}

void MoxRisoController::clearWarning() {
    onWindow([](Window& w) { w.setWarningText(-1); });
}

// Switched off in startTest and on again in finished and backToIdle. A new way to end a run must
// switch it on too, or the other results windows stay without keys.
void MoxRisoController::setAllResultsKeys(bool on) {
    // Class-wide: every results window's key handler.
    MoxUiTestResultsWindow::setKeysEnabled(on);
}
