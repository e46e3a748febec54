/*
 * Drives one flash test as a state machine: events arrive in rootState_processEvent, which picks
 * the action by state, and the actions enter the next state. A start goes through the parameter
 * check and the TEST prompt to the running test, which ends in finished or in stopTest. stopTest
 * waits for the test object to become idle before showAbort puts the error on screen. System
 * functions are switched off when the prompt appears, so leavePrompt, finished and showAbort each
 * switch them on again. The shared machinery for pauses, readings and waiting is in the base
 * class.
 */
#include "control/MoxFlashController.h"

#include <cstdio>

#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "measurement/MoxFlashTest.h"
#include "platform/oxf/OMTimeout.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/tesska/TesskaUiFlashResultsWindow.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/windows/MoxUiMessageWindow.h"

namespace {

using namespace SingleTestSupport;

constexpr int16_t kTextPressAndHold = txt::ToCommenceTestingPressAnd;
constexpr int16_t kTextFlashTest = txt::FlashTest;

const PegRect kHighVoltageBox(10, 128, 313, 145);
const PEGCHAR kMilliamps[] = u"mA";

// " < 0.10 ", "> 3 " or "%#.2f " of the current in mA, written into `out`.
void currentText(double amperes, const char* below, const char* above, const char* format, char* out, size_t size) {
    // 0.00005 A is 0.05 mA and gives the text for below; 0.0012 A is 1.2 mA and is formatted as
    // 1.20; 0.0035 A is 3.5 mA and gives the text for above. The format must take exactly one
    // double.
    const double mA = amperes * 1000.0;
    if (mA < 0.1)
        std::snprintf(out, size, "%s", below);
    else if (mA > 3.0)
        std::snprintf(out, size, "%s", above);
    else
        std::snprintf(out, size, format, mA);
}

}  // namespace

namespace {
MoxInstance<MoxFlashController> singleton;
}  // namespace

MoxFlashController* MoxFlashController::getInstance() {
    return singleton.get([] { return new MoxFlashController; });
}

void MoxFlashController::resetInstance() {
    singleton.reset();
}

MoxFlashController::MoxFlashController()
    : SingleTestResultsController("MoxFlashController", Idle, ScreenRule::Linked,
                                  {Running, Measuring, Interim, Paused, WaitForContinue}) {
    reset();
    startBehavior();
}

MoxFlashController::~MoxFlashController() = default;

void MoxFlashController::resultText(double amperes, char* out, size_t size) {
    // At most 77 characters before the unit.
    char value[78];
    currentText(amperes, " < 0.10 ", "> 3 ", "%#.2f ", value, sizeof value);
    std::snprintf(out, size, "%smA", value);
}

// ------------------------------------------------------------------ states

void MoxFlashController::takeStart(OMEvent& start) {
    // The cast is not checked at run time, so only an EvFlashStart may come here; its id is the
    // one Idle hands to idleEvent. The event's flash voltage is a code, kept as the test class: 1
    // for 1500 V, 2 for 3000 V.
    auto& ev = static_cast<EvFlashStart&>(start);
    testClass = ev.flashVoltage;
    supplyCode = ev.supplyVoltage;
}

int MoxFlashController::rootState_processEvent() {
    switch (rootState_subState) {
        case Idle:
            return idleEvent(EvFlashStart::Id);

        case CheckParams:
            if (isCurrentEvent(EvParamsError::Id)) {
                toIdle();
                return eventConsumed;
            }
            if (isCurrentEvent(EvParamsOk::Id)) {
                // Switched off only once the parameters are accepted, so the error path above can
                // go to Idle with nothing to restore.
                disableSystemFunctions(true);
                showPrompt();
                enter(WaitForTestKey);
                return eventConsumed;
            }
            return eventNotConsumed;

        case WaitForTestKey:
            if (isCurrentEvent(EvMoxUiTestOff::Id)) {
                // Releasing TEST before a test has started only shows the prompt again; the state
                // stays the same.
                showPrompt();
                return eventConsumed;
            }
            if (isCurrentEvent(EvMoxUiMainMenu::Id)) {
                leavePrompt(new EvMoxUiMainMenu(), ToMainMenu);
                return eventConsumed;
            }
            if (isCurrentEvent(EvMoxUiBack::Id)) {
                leavePrompt(new EvMoxUiBack(), Back);
                return eventConsumed;
            }
            if (isCurrentEvent(EvTestAborted::Id)) {
                // The power key at the prompt, or the mains lost: nothing
                // runs yet; the prompt must not keep the keys switched off.
                leavePrompt(nullptr, ToMainMenu);
                return eventConsumed;
            }
            if (isCurrentEvent(EvMoxUiTestOn::Id)) {
                logStart();
                enter(StartTest);
                startTest();
                return eventConsumed;
            }
            return eventNotConsumed;

        case Running: {
            // The order of the checks matters. At the pause prompt (10) a released TEST is
            // swallowed before the general rule can take it for an abort. While measuring (9)
            // measuringEvent is asked first, and only a release it leaves over reaches userAbort.
            // What nobody consumed goes to runEndEvent.
            const int sub = subState();
            if (sub == WaitForContinue) {
                // Releasing TEST at the pause prompt is no abort.
                if (isCurrentEvent(EvMoxUiTestOff::Id)) return eventConsumed;
                if (continueEvent() == eventConsumed) return eventConsumed;
            }
            if (sub == Measuring && measuringEvent() == eventConsumed) return eventConsumed;
            // TEST released ends a test held by it as TEST pressed does.
            if (isCurrentEvent(EvMoxUiTestOff::Id)) {
                userAbort();
                return eventConsumed;
            }
            return runEndEvent();
        }

        case WaitForTestIdle:
            return waitEvent();

        case ShowAbort:
        case ToMainMenu:
        case Back:
            // leavePrompt and showAbort post this event themselves right after entering one of
            // these states, so the controller passes through to Idle without the user doing
            // anything.
            if (isCurrentEvent(EvNext::Id)) {
                toIdle();
                return eventConsumed;
            }
            return eventNotConsumed;

        default:
            return eventNotConsumed;
    }
}

// ------------------------------------------------------------------ actions

void MoxFlashController::checkParams() {
    // The state is entered before the answer is posted, since only CheckParams handles the two
    // answer events.
    enter(CheckParams);
    // Classes 1 and 2 and supply codes 1 to 3 pass: class 2 with supply 3 goes on to the prompt,
    // class 3 or supply 0 returns to Idle. Later code relies on this, treating a class other than
    // 1 as 3000 V.
    if (testClass <= 0 || testClass >= 3 || supplyCode <= 0 || supplyCode >= 4) {
        std::printf("MoxFlashController: MFC_CheckParams: Error\n");
        std::fflush(stdout);
        gen(new EvParamsError());
    } else {
        gen(new EvParamsOk());
    }
}

void MoxFlashController::showPrompt() {
    MoxUiScreen* screen = itsMoxUiScreen;
    if (screen == nullptr) return;
    MoxUiScreen::Lock guard(*screen);
    screen->showTestMessageWindow(this, kTextFlashTest, kTextPressAndHold);
    // WaitForTestKey handles Back and the main menu, so the prompt gets its back keys although the
    // system functions are off. The cast gives null when window 0 is of another type.
    if (auto* prompt = dynamic_cast<MoxUiMessageWindow*>(screen->getWindow(0))) prompt->setBackKeysEnabled(true);
}

void MoxFlashController::leavePrompt(OMEvent* toMainMenu, int state) {
    if (OMReactive* test = getItsTest()) test->send(new EvTestAbort(), this);
    // A null event means that no menu was asked for, as when the test is aborted at the prompt;
    // the rest of the way out is the same.
    if (toMainMenu != nullptr) sendToFamilyMainMenu(toMainMenu, this);
    enableSystemFunctions();
    enter(state);
    gen(new EvNext());
}

std::string MoxFlashController::parameters() const {
    QuickTestParameters p;
    p.testClass(testClass).supply(supplyCode).expertMode(true);
    p.text(testClass == 1 ? "Test Type: 1500V" : "Test Type: 3000V");
    return p.str();
}

void MoxFlashController::logStart() {
    logTestStarted("Flash", parameters(),
                   testClass == 1 ? "VelmorQT or TESSKA - Flash 1500V" : "VelmorQT or TESSKA - Flash 3000V");
}

void MoxFlashController::logAbort() {
    logTestAborted("Flash", parameters(), errorNumber);
}

void MoxFlashController::startTest() {
    enter(Running, RunEntry);
    const int16_t firstColumn = testClass == 1 ? txt::ClassITest : testClass == 2 ? txt::ClassIiTest : txt::Test;
    int16_t tab = txt::FlashResult;
    if (MoxIdentification::getInstance().getTestSocket110V()) {
        // With a 110 V test socket, supply 1 is titled as the 230 V socket and supply 3 as the 110
        // V socket; supply 2 keeps the plain title.
        if (supplyCode == 1) tab = txt::FlashResult230VTestSocket;
        if (supplyCode == 3) tab = txt::FlashResult110VTestSocket;
    }
    const int16_t row = testClass == 1 ? txt::Flash1500Vac : testClass == 2 ? txt::Flash3000Vac : txt::Undefined;
    if (MoxUiScreen* screen = itsMoxUiScreen) {
        MoxUiScreen::Lock guard(*screen);
        screen->showTesskaFlashResultsWindow(this, firstColumn, tab, row);
        windowShown = true;
    }
    // The window is put up first, as the warning is drawn in it, and the warning is on before the
    // test object is told to start.
    highVoltageWarning(true);
    MoxFlashTest* test = MoxFlashTest::getInstance();
    setItsTest(test);
    test->send(new EvTestFlashStart(this, testClass, supplyCode, duration, false), this);
    enter(Running, RunReady);
    enter(Running, Measuring);
}

void MoxFlashController::pause(int code) {
    // Only the earth pause frees the keypad, takes the high voltage warning down and shows a
    // prompt; other codes just switch the window's keys on. continueTest puts the keypad and the
    // warning back.
    if (code == kEarthPause) {
        KeypadAccess::enableKeys(true);
        highVoltageWarning(false);
        onWindow([](Window& w) { showPausePrompt(w, kEarthPause); });
    }
    setWindowKeys(true);
}

void MoxFlashController::interimResult(double shown, double, int seconds) {
    // The current is both shown and kept.
    readingTaken = true;
    interim(shown, shown, seconds);
}

void MoxFlashController::aborted(int error) {
    // Set before logAbort, which reads it. stopTest sets it again because userAbort goes there
    // directly, without passing through here.
    errorNumber = error;
    enter(Aborted);
    logAbort();
    stopTest(errorNumber);
}

void MoxFlashController::continueTest() {
    KeypadAccess::enableKeys(false);
    onWindow([](Window& w) { w.setTextMessage1(-1); });
    earthWarning(false);
    // As in startTest, the warning is on before the test object is told to go on.
    highVoltageWarning(true);
    if (OMReactive* test = getItsTest()) test->send(new EvTestContinue(), this);
    enter(Running, Continued);
    enter(Running, Measuring);
}

void MoxFlashController::finished(double value) {
    enter(Finished);
    resultValue = value;
    showTimerLine(0);
    showInterimLine(value);
    showResultCell(value);
    highVoltageWarning(false);
    enableSystemFunctions();
    // The run is over by itself, so the test object is let go without an abort or a wait, unlike
    // in stopTest.
    setItsTest(nullptr);
    toIdle();
}

void MoxFlashController::stopTest(int error) {
    errorNumber = error;
    enter(StopTest);
    // The test object stays linked while the controller waits for it to become idle; showAbort
    // lets it go afterwards.
    if (OMReactive* test = getItsTest()) test->send(new EvTestAbort(), this);
    enter(WaitForTestIdle);
    awaitTestIdle(false);
}

void MoxFlashController::showAbort() {
    highVoltageWarning(false);
    earthWarning(false);
    // Overheating has its own display and leaves the result cell alone; other errors show the last
    // reading together with their number.
    if (errorNumber == kOverheated) {
        onWindow([](Window& w) { showOverheated(w); });
    } else {
        showReadingTaken();
        showErrorNumber(errorNumber);
    }
    setWindowKeys(true);
    enableSystemFunctions();
    setItsTest(nullptr);
    enter(ShowAbort);
    gen(new EvNext());
}

// ------------------------------------------------------------------ window

void MoxFlashController::highVoltageWarning(bool on) {
    onWindow([on](Window& w) {
        w.showWarningBox(kHighVoltageBox);
        w.displayWarning(on);
    });
}

void MoxFlashController::earthWarning(bool on) {
    onWindow([on](Window& w) { showEarthWarning(w, on); });
}

void MoxFlashController::showTimerLine(int elapsed) {
    // With no duration this counts up: 0 + 7 shows 7. finished passes 0, which shows the duration
    // itself.
    showTimerSeconds(duration + elapsed);
}

void MoxFlashController::showInterimLine(double value) {
    char narrow[78];
    currentText(value, " :  < 0.10 ", " :  > 3 ", " :  %#.2f ", narrow, sizeof narrow);
    // showResultCell uses the same buffer, so the text has to be handed to the window before the
    // next set replaces it.
    resultWide.set(kTextFlashTest, narrow, kMilliamps);
    onWindow([this](Window& w) { w.setTextMessage1(resultWide.get()); });
}

// Without the flag, a value of 0 would appear as " < 0.10 mA" and look like a real reading.
void MoxFlashController::showReadingTaken() {
    // The value that stands before the first reading is no measurement.
    if (readingTaken)
        showResultCell(resultValue);
    else
        onWindow([](Window& w) { w.setResultValue(u""); });
}

void MoxFlashController::showResultCell(double value) {
    // Holds the longest text resultText can make: 77 characters of value, 2 of unit and the
    // closing 0.
    char narrow[80];
    resultText(value, narrow, sizeof narrow);
    resultWide.set(narrow);
    onWindow([this](Window& w) { w.setResultValue(resultWide.get()); });
}
