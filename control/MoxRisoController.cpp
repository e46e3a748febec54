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
#include "ui/windows/MoxUiTestResultsWindow.h"

namespace {

using namespace SingleTestSupport;

constexpr int16_t kTextIns = 248;

const PEGCHAR kOhm[] = u"\u03a9";

void resistanceText(double ohms, const char* below, const char* above, const char* format, char* out, size_t size) {
    if (ohms < 10000.0)
        std::snprintf(out, size, "%s", below);
    else if (ohms > 99990000.0)
        std::snprintf(out, size, "%s", above);
    else
        std::snprintf(out, size, format, ohms / 1000.0 / 1000.0);
}

}  // namespace

template <class F>
void MoxRisoController::onWindow(F&& action) {
    if (itsWindow) withResultsWindow<TesskaUiRisoResultsWindow>(itsMoxUiScreen, this, action);
}

namespace {
MoxInstance<MoxRisoController> singleton;
}  // namespace

MoxRisoController* MoxRisoController::getInstance() {
    return singleton.get([] { return new MoxRisoController; });
}

void MoxRisoController::resetInstance() {
    singleton.reset();
}

MoxRisoController::MoxRisoController() : MoxController(nullptr) {
    reset();
    startBehavior();
}

MoxRisoController::~MoxRisoController() {
    if (pollTimeout != nullptr) cancelTimeout(pollTimeout);
    pollTimeout = nullptr;
    itsWindow = false;
    itsMoxUiScreen = nullptr;
}

void MoxRisoController::resultText(double ohms, char* out, size_t size) {
    // At most 78 characters before the ohm sign.
    resistanceText(ohms, "< 0.01 M", "> 99.99 M", "%#.2f M", out, size < 79 ? size : 79);
}

// ------------------------------------------------------------------ states

void MoxRisoController::enter(int state, int subState) {
    testSubState = subState;
    rootState_subState = state;
    rootState_active = subState != 0 ? subState : state;
}

void MoxRisoController::rootState_entDef() {
    reset();
    enter(Idle);
}

bool MoxRisoController::isTimeoutWanted(const OMTimeout* timeout) {
    return takeTimeout(pollTimeout, timeout);
}

void MoxRisoController::reset() {
    resultValue = 0.0;
    interimValue = 0.0;
    interimSeconds = 0;
    shownSeconds = 0;
    refresh.reset();
    resultWide.clear();
    timerWide.clear();
}

int MoxRisoController::rootState_processEvent() {
    switch (rootState_subState) {
        case Idle:
            if ((isCurrentEvent(EvRisoStart::Id) || isCurrentEvent(EvMoxUiTestOn::Id)) &&
                !SingleTestSupport::mayStartTest("MoxRisoController"))
                return eventConsumed;
            if (isCurrentEvent(EvRisoStart::Id)) {
                auto* ev = static_cast<EvRisoStart*>(getCurrentEvent());
                testVoltage = ev->testVoltage;
                testClass = ev->applianceClass;
                supplyCode = ev->supplyVoltage;
                checkParams();
                return eventConsumed;
            }
            if (isCurrentEvent(EvMoxUiTestOn::Id)) {
                checkParams();
                return eventConsumed;
            }
            return eventNotConsumed;

        case Test: {
            const int sub = testSubState;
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
            if (sub == Measuring) {
                if (isCurrentEvent(EvTestPause::Id)) {
                    pause(static_cast<EvTestPause*>(getCurrentEvent())->error);
                    return eventConsumed;
                }
                if (isCurrentEvent(EvTestInterimResult::Id)) {
                    auto* ev = static_cast<EvTestInterimResult*>(getCurrentEvent());
                    interim(ev->value, ev->secondValue, ev->elapsed);
                    return eventConsumed;
                }
            }
            if (sub == WaitForContinue && (isCurrentEvent(EvMoxUiOkKey::Id) || isCurrentEvent(EvMoxUiTestOn::Id))) {
                continueTest();
                return eventConsumed;
            }
            // Nothing runs while the parameters are checked: only their answer counts.
            if (sub == CheckParams) return eventNotConsumed;
            if (isCurrentEvent(EvTestFinished::Id)) {
                finished(static_cast<EvTestFinished*>(getCurrentEvent())->result);
                return eventConsumed;
            }
            if (isCurrentEvent(EvTestAborted::Id)) {
                aborted(static_cast<EvTestAborted*>(getCurrentEvent())->error);
                return eventConsumed;
            }
            if (isCurrentEvent(EvMoxUiTestOn::Id)) {
                userAbort();
                return eventConsumed;
            }
            return eventNotConsumed;
        }

        case WaitForTestIdle:
            if (getCurrentEvent()->getId() == OMEvent::TimeoutEventId || isCurrentEvent(EvNext::Id)) {
                pollTestIdle();
                return eventConsumed;
            }
            return eventNotConsumed;

        default:
            return eventNotConsumed;
    }
}

// ------------------------------------------------------------------ actions

void MoxRisoController::checkParams() {
    duration = MoxConfiguration::getInstance().getRisoTestTime();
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
    enter(Test, ParamsError);
    std::printf("MoxRISOController: MRISO_ParamsError entry\n");
    std::printf("MoxRISOController: applianceClass: %d\n", testClass);
    std::printf("MoxRISOController: testVoltage: %d\n", testVoltage);
    std::fflush(stdout);
    reset();
    enter(Idle);
}

std::string MoxRisoController::parameters() const {
    QuickTestParameters p;
    p.testClass(testClass).supply(supplyCode).expertMode(true);
    p.text(testVoltage == 2 ? "Test Type: 500V" : "Test Type: 250V");
    return p.str();
}

void MoxRisoController::startTest() {
    enter(Test, StartTest);
    disableSystemFunctions(true);
    const bool intKeypad = MoxIdentification::getInstance().getKeypadType() == 0;
    const int16_t firstColumn = testClass == 1 ? 211 : testClass == 2 ? 212 : 210;
    int16_t tab = 262;
    if (MoxIdentification::getInstance().getTestSocket110V()) {
        if (supplyCode == 1) tab = intKeypad ? 260 : 261;
        if (supplyCode == 3) tab = intKeypad ? 258 : 259;
    }
    int16_t row = 304;
    if (testVoltage == 1) row = intKeypad ? 235 : 236;
    if (testVoltage == 2) row = intKeypad ? 237 : 238;
    if (MoxUiScreen* screen = itsMoxUiScreen) {
        MoxUiScreen::Lock guard(*screen);
        screen->showTesskaRisoResultsWindow(this, firstColumn, tab, row);
        itsWindow = true;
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

void MoxRisoController::interim(double shown, double value, int seconds) {
    enter(Test, Interim);
    interimValue = shown;
    resultValue = value;
    interimSeconds = seconds;
    if (refresh.due()) showInterimLine(shown);
    if (interimSeconds != shownSeconds) {
        shownSeconds = interimSeconds;
        showTimerLine(interimSeconds);
    }
    enter(Test, Measuring);
}

void MoxRisoController::pause(int code) {
    errorNumber = code;
    enter(Test, Paused);
    logPause(code);
    if (isAnsweredPause(code)) {
        KeypadAccess::enableKeys(true);
        onWindow([code](TesskaUiRisoResultsWindow& w) { showPausePrompt(w, code); });
    }
    enter(Test, WaitForContinue);
}

void MoxRisoController::continueTest() {
    KeypadAccess::enableKeys(false);
    showTimerLine(interimSeconds);
    clearWarning();
    onWindow([](TesskaUiRisoResultsWindow& w) { w.setTextMessage1(-1); });
    InsulationTest::getInstance()->send(new EvTestContinue(), this);
    setWindowKeys(true);
    enter(Test, Continued);
    enter(Test, Measuring);
}

void MoxRisoController::finished(double value) {
    enter(Finished);
    resultValue = value;
    showTimerLine(duration);
    showInterimLine(value);
    showResultCell(value);
    setAllResultsKeys(true);
    enableSystemFunctions();
    setItsTest(nullptr);
    reset();
    enter(Idle);
}

void MoxRisoController::aborted(int error) {
    errorNumber = error;
    enter(Aborted);
    std::printf("EvInsulationTestAborted in MoxPkg::MoxControllerPkg: test_status%d\n", error);
    std::fflush(stdout);
    logTestAborted("Insulation", parameters(), error);
    clearWarning();
    onWindow([](TesskaUiRisoResultsWindow& w) { w.setTextMessage0(-1); });
    showResultCell(resultValue);
    showErrorNumber(errorNumber);
    stopTest();
}

void MoxRisoController::userAbort() {
    errorNumber = kUserAborted;
    enter(Stop);
    clearWarning();
    onWindow([](TesskaUiRisoResultsWindow& w) { w.setTextMessage0(-1); });
    showResultCell(resultValue);
    showErrorNumber(errorNumber);
    stopTest();
}

void MoxRisoController::stopTest() {
    InsulationTest::getInstance()->send(new EvTestAbort(), this);
    enter(Stop);
    enter(WaitForTestIdle);
    // The first look comes after one poll: by then the test has taken our
    // abort, and any answer it gave is behind us.
    pollTimeout = scheduleTimeout(kPollMs);
    if (pollTimeout == nullptr) gen(new EvNext());
}

void MoxRisoController::pollTestIdle() {
    if (!InsulationTest::getInstance()->isIdle()) {
        pollTimeout = scheduleTimeout(kPollMs);
        if (pollTimeout == nullptr) gen(new EvNext());
        return;
    }
    if (pollTimeout != nullptr) cancelTimeout(pollTimeout);
    pollTimeout = nullptr;
    backToIdle();
}

void MoxRisoController::backToIdle() {
    setAllResultsKeys(true);
    enableSystemFunctions();
    setWindowKeys(true);
    setItsTest(nullptr);
    enter(BackToIdle);
    reset();
    enter(Idle);
}

// ------------------------------------------------------------------ window

void MoxRisoController::showErrorNumber(int error) {
    const int16_t id = getErrorTextId(error);
    onWindow([id](TesskaUiRisoResultsWindow& w) { w.setTextMessage1(id); });
}

void MoxRisoController::showTextMessage(short textId) {
    onWindow([textId](TesskaUiRisoResultsWindow& w) { w.setTextMessage0(static_cast<int>(textId)); });
}

void MoxRisoController::showTimerLine(int elapsed) {
    setTimerLine(timerWide, std::abs(duration - elapsed));
    onWindow([this](TesskaUiRisoResultsWindow& w) { w.setTextMessage0(timerWide.get()); });
}

void MoxRisoController::showInterimLine(double value) {
    char narrow[79];
    resistanceText(value, " : < 0.01 M", " : > 99.99 M", " : %#.2f M", narrow, sizeof narrow);
    resultWide.set(kTextIns, narrow, kOhm);
    onWindow([this](TesskaUiRisoResultsWindow& w) { w.setTextMessage1(resultWide.get()); });
}

void MoxRisoController::showResultCell(double value) {
    char narrow[80];
    resultText(value, narrow, sizeof narrow);
    resultWide.set(narrow, kOhm);
    onWindow([this](TesskaUiRisoResultsWindow& w) { w.setResultValue(resultWide.get()); });
}

void MoxRisoController::clearWarning() {
    onWindow([](TesskaUiRisoResultsWindow& w) { w.setWarningText(-1); });
}

void MoxRisoController::setWindowKeys(bool on) {
    onWindow([on](TesskaUiRisoResultsWindow& w) { w.setKeysEnabled(on); });
}

void MoxRisoController::setAllResultsKeys(bool on) {
    // Class-wide: every results window's key handler.
    MoxUiTestResultsWindow::setKeysEnabled(on);
}
