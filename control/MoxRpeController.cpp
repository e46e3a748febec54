#include "control/MoxRpeController.h"

#include <cstdio>
#include <cstdlib>

#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/ModelCapabilities.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "measurement/BondTest.h"
#include "measurement/ContinuityTest.h"
#include "platform/oxf/OMTimeout.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/tesska/TesskaUiRpeResultsWindow.h"

namespace {

using namespace SingleTestSupport;

constexpr int16_t kTextAttachProbe = 5;
constexpr int16_t kTextRpe = 239;
constexpr int16_t kTextBond = 240;
constexpr int16_t kTextContinuity = 468;
constexpr double kContinuityBound = 19.99;
constexpr double kBondBound = 1.99;

const PEGCHAR kOhm[] = u"\u03a9";

void resistanceText(double ohms, bool continuity, const char* prefix, char* out, size_t size) {
    double corrected = ohms - MoxConfiguration::getInstance().getLeadNull();
    if (corrected < 0.0) corrected = 0.0;
    const double bound = continuity ? kContinuityBound : kBondBound;
    if (corrected < 0.01)
        std::snprintf(out, size, "%s< 0.01 ", prefix);
    else if (corrected > bound)
        std::snprintf(out, size, "%s> %#.2f ", prefix, bound);
    else
        std::snprintf(out, size, "%s%#.2f ", prefix, corrected);
}

}  // namespace

template <class F>
void MoxRpeController::onWindow(F&& action) {
    if (itsWindow) withResultsWindow<TesskaUiRpeResultsWindow>(itsMoxUiScreen, this, action);
}

namespace {
MoxInstance<MoxRpeController> singleton;
}  // namespace

MoxRpeController* MoxRpeController::getInstance() {
    return singleton.get([] { return new MoxRpeController; });
}

void MoxRpeController::resetInstance() {
    singleton.reset();
}

MoxRpeController::MoxRpeController() : MoxController(nullptr) {
    reset();
    startBehavior();
}

MoxRpeController::~MoxRpeController() {
    if (pollTimeout != nullptr) cancelTimeout(pollTimeout);
    pollTimeout = nullptr;
    itsWindow = false;
    itsMoxUiScreen = nullptr;
}

bool MoxRpeController::canCheckProtectiveEarth() {
    const ModelCapabilities* model = MoxIdentification::getInstance().getModelCapabilities();
    return model != nullptr && model->hasFeature(ModelCapabilities::EarthBond);
}

void MoxRpeController::resultText(double ohms, bool continuity, char* out, size_t size) {
    // At most 78 characters before the ohm sign.
    resistanceText(ohms, continuity, "", out, size < 79 ? size : 79);
}

// ------------------------------------------------------------------ states

void MoxRpeController::enter(int state, int subState) {
    testSubState = subState;
    rootState_subState = state;
    rootState_active = subState != 0 ? subState : state;
}

void MoxRpeController::rootState_entDef() {
    reset();
    enter(Idle);
}

bool MoxRpeController::isTimeoutWanted(const OMTimeout* timeout) {
    return takeTimeout(pollTimeout, timeout);
}

void MoxRpeController::reset() {
    resultValue = 0.0;
    interimValue = 0.0;
    interimSeconds = 0;
    shownSeconds = 0;
    refresh.reset();
    resultWide.clear();
    timerWide.clear();
}

int MoxRpeController::rootState_processEvent() {
    switch (rootState_subState) {
        case Idle:
            if ((isCurrentEvent(EvRpeStart::Id) || isCurrentEvent(EvMoxUiTestOn::Id)) &&
                !SingleTestSupport::mayStartTest("MoxRpeController"))
                return eventConsumed;
            if (isCurrentEvent(EvRpeStart::Id)) {
                bondCurrent = static_cast<EvRpeStart*>(getCurrentEvent())->testCurrent;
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
            switch (sub) {
                case CheckParams:
                    // Nothing runs while the parameters are checked: only their answer counts.
                    if (isCurrentEvent(EvParamsError::Id)) {
                        paramsError();
                        return eventConsumed;
                    }
                    if (isCurrentEvent(EvParamsOk::Id)) {
                        logStart();
                        startByFamily();
                        return eventConsumed;
                    }
                    return eventNotConsumed;
                case WaitForStart:
                    if (isCurrentEvent(EvContyPause::Id)) {
                        KeypadAccess::enableKeys(true);
                        enter(Test, WaitForProbe);
                        return eventConsumed;
                    }
                    if (isCurrentEvent(EvDoConty::Id)) {
                        enter(Test, Measuring);
                        return eventConsumed;
                    }
                    break;
                case WaitForProbe:
                    if (isCurrentEvent(EvMoxUiTestOn::Id)) {
                        KeypadAccess::enableKeys(false);
                        startMeasurement();
                        setWindowKeys(true);
                        enter(Test, Started);
                        enter(Test, Measuring);
                        return eventConsumed;
                    }
                    if (isCurrentEvent(EvRpeStart::Id)) {
                        // The user left the prompt through the window manager
                        // (nothing measured yet) and chose a test again.
                        enableSystemFunctions();
                        bondCurrent = static_cast<EvRpeStart*>(getCurrentEvent())->testCurrent;
                        reset();
                        checkParams();
                        return eventConsumed;
                    }
                    break;
                case Measuring:
                    if (isCurrentEvent(EvTestPause::Id)) {
                        pause(static_cast<EvTestPause*>(getCurrentEvent())->error);
                        return eventConsumed;
                    }
                    if (isCurrentEvent(EvTestInterimResult::Id)) {
                        auto* ev = static_cast<EvTestInterimResult*>(getCurrentEvent());
                        interim(ev->value, ev->secondValue, ev->elapsed);
                        return eventConsumed;
                    }
                    if (isCurrentEvent(EvTestWarning::Id)) {
                        warning(static_cast<EvTestWarning*>(getCurrentEvent())->warning);
                        return eventConsumed;
                    }
                    break;
                case WaitForContinue:
                    if (isCurrentEvent(EvMoxUiOkKey::Id) || isCurrentEvent(EvMoxUiTestOn::Id)) {
                        continueTest();
                        return eventConsumed;
                    }
                    break;
                default:
                    break;
            }
            if (isCurrentEvent(EvTestFinished::Id)) {
                finished(static_cast<EvTestFinished*>(getCurrentEvent())->result);
                return eventConsumed;
            }
            if (isCurrentEvent(EvTestAborted::Id)) {
                abort(static_cast<EvTestAborted*>(getCurrentEvent())->error);
                return eventConsumed;
            }
            if (isCurrentEvent(EvMoxUiBack::Id)) {
                if (testIdle()) {
                    enableSystemFunctions();
                    setItsTest(nullptr);
                    reset();
                    enter(Idle);
                } else {
                    // A measurement is on: it is stopped like any user's abort.
                    abort(kUserAborted);
                }
                return eventConsumed;
            }
            if (isCurrentEvent(EvMoxUiTestOn::Id)) {
                abort(kUserAborted);
                return eventConsumed;
            }
            return eventNotConsumed;
        }

        case Aborted:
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

void MoxRpeController::checkParams() {
    duration = MoxConfiguration::getInstance().getRpeTestTime();
    enter(Test, CheckParams);
    // Negative values fail the unsigned comparison as well.
    if (bondCurrent <= 0 || bondCurrent >= 4 || static_cast<unsigned>(duration) > kMaxDuration)
        gen(new EvParamsError());
    else
        gen(new EvParamsOk());
}

void MoxRpeController::paramsError() {
    enter(Test, ParamsError);
    std::printf("MoxRpeController: MRpe_ParamsError entry\n");
    std::printf("MoxRpeController: bondCurrent: %d\n", bondCurrent);
    std::printf("MoxRpeController: durationS: %d\n", duration);
    std::fflush(stdout);
    reset();
    enter(Idle);
}

std::string MoxRpeController::parameters() const {
    QuickTestParameters p;
    p.testClass(1).supply(0).expertMode(false);
    if (bondCurrent == Bond10A) p.text("<--> Test Type: 10A");
    if (bondCurrent == Bond25A) p.text("<--> Test Type: 25A");
    return p.str();
}

void MoxRpeController::logStart() {
    const char* counter = bondCurrent == Bond10A   ? "VelmorQT or TESSKA - Earth Bond 10A"
                          : bondCurrent == Bond25A ? "VelmorQT or TESSKA - Earth Bond 25A"
                                                   : "VelmorQT or TESSKA - Continuity";
    logTestStarted(continuity() ? "Continuity" : "Earth Bond", parameters(), counter);
}

void MoxRpeController::openWindow() {
    disableSystemFunctions(true);
    const int16_t row = bondCurrent == Bond10A ? 213 : bondCurrent == Bond25A ? 214 : continuity() ? 221 : 304;
    if (MoxUiScreen* screen = itsMoxUiScreen) {
        MoxUiScreen::Lock guard(*screen);
        screen->showTesskaRpeResultsWindow(this, row, continuity() ? 1 : 0);
        itsWindow = true;
    }
    showTimerLine(0);
}

void MoxRpeController::startByFamily() {
    enter(Test, StartTest);
    // Forward-only is one continuity run's answer to an unverified earth;
    // it never carries over into this one.
    ContinuityTest::getInstance()->setForwardOnly(false);
    bool waitForProbe = false;
    if (MoxIdentification::getInstance().getFamily() == 3) {
        openWindow();
        onWindow([](TesskaUiRpeResultsWindow& w) { w.setTextMessage1(kTextAttachProbe); });
        waitForProbe = true;
    } else {
        openWindow();
        const bool peCheck = canCheckProtectiveEarth();
        if (!peCheck) onWindow([](TesskaUiRpeResultsWindow& w) { w.setTextMessage1(kTextAttachProbe); });
        if (bondCurrent == Bond10A || bondCurrent == Bond25A) {
            startBond();
        } else if (continuity()) {
            if (peCheck)
                startContinuity();
            else
                waitForProbe = true;
        } else {
            // The check lets no other code through; should one come, nothing is left running.
            std::printf("Invalid bond current selected\n");
            std::fflush(stdout);
            backToIdle();
            return;
        }
    }
    gen(waitForProbe ? static_cast<OMEvent*>(new EvContyPause()) : new EvDoConty());
    setWindowKeys(true);
    enter(Test, WaitForStart);
}

void MoxRpeController::startMeasurement() {
    if (continuity())
        startContinuity();
    else
        startBond();
}

void MoxRpeController::startBond() {
    BondTest* test = BondTest::getInstance();
    setItsTest(test);
    // The relay check guards the high current; a skip asked for by another
    // controller (the lead null) and never used must not reach this test.
    test->setRelayCheck(true);
    test->send(new EvTestBondStart(this, duration, bondCurrent, false), this);
}

void MoxRpeController::startContinuity() {
    ContinuityTest* test = ContinuityTest::getInstance();
    setItsTest(test);
    test->setRelayCheck(true);
    test->send(new EvTestContinuityStart(this, duration, false), this);
}

void MoxRpeController::interim(double shown, double value, int seconds) {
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

void MoxRpeController::pause(int code) {
    errorNumber = code;
    enter(Test, Paused);
    logPause(code);
    if (code == kEarthPause) {
        // Only the continuity run that paused measures forward only.
        if (getItsTest() == ContinuityTest::getInstance()) ContinuityTest::getInstance()->setForwardOnly(true);
        KeypadAccess::enableKeys(true);
        onWindow([](TesskaUiRpeResultsWindow& w) { showPausePrompt(w, kEarthPause); });
    }
    enter(Test, WaitForContinue);
}

void MoxRpeController::warning(int code) {
    errorNumber = code;
    enter(Warning);
    const int16_t text = getErrorTextId(code);
    onWindow([text](TesskaUiRpeResultsWindow& w) {
        w.showWarningBox(kWarningBox);
        w.setWarningTextColour(0);
        w.setWarningText(text);
    });
    enter(Test, Measuring);
}

void MoxRpeController::continueTest() {
    KeypadAccess::enableKeys(false);
    showTimerLine(interimSeconds);
    onWindow([](TesskaUiRpeResultsWindow& w) { w.setTextMessage1(-1); });
    earthWarning(false);
    if (OMReactive* test = getItsTest()) test->send(new EvTestContinue(), this);
    setWindowKeys(true);
    enter(Test, Continued);
    enter(Test, Measuring);
}

void MoxRpeController::finished(double value) {
    enter(Finished);
    resultValue = value;
    showTimerLine(duration);
    showInterimLine(value);
    showResultCell(value);
    enableSystemFunctions();
    setItsTest(nullptr);
    reset();
    enter(Idle);
}

void MoxRpeController::abort(int error) {
    errorNumber = error;
    enter(Aborted);
    logTestAborted(continuity() ? "Continuity" : "Earth Bond", parameters(), error);
    earthWarning(false);
    if (errorNumber == kOverheated) {
        onWindow([](TesskaUiRpeResultsWindow& w) { showOverheated(w); });
    } else {
        showResultCell(resultValue);
        showErrorNumber(errorNumber);
    }
    if (OMReactive* test = getItsTest()) test->send(new EvTestAbort(), this);
    // No new start until the test object is idle and its late answers are
    // behind us; the first look comes after one poll.
    waitingForIdle = true;
    pollTimeout = scheduleTimeout(kPollMs);
    if (pollTimeout == nullptr) gen(new EvNext());
}

bool MoxRpeController::testIdle() const {
    auto* test = dynamic_cast<MoxTestBase*>(getItsTest());
    return test == nullptr || test->isIdle();
}

void MoxRpeController::pollTestIdle() {
    if (!testIdle()) {
        pollTimeout = scheduleTimeout(kPollMs);
        if (pollTimeout == nullptr) gen(new EvNext());
        return;
    }
    if (pollTimeout != nullptr) cancelTimeout(pollTimeout);
    pollTimeout = nullptr;
    waitingForIdle = false;
    backToIdle();
}

void MoxRpeController::backToIdle() {
    enableSystemFunctions();
    setWindowKeys(true);
    setItsTest(nullptr);
    enter(BackToIdle);
    reset();
    enter(Idle);
}

// ------------------------------------------------------------------ window

void MoxRpeController::showErrorNumber(int error) {
    const int16_t id = getErrorTextId(error);
    onWindow([id](TesskaUiRpeResultsWindow& w) { w.setTextMessage1(id); });
}

void MoxRpeController::showTextMessage(short textId) {
    onWindow([textId](TesskaUiRpeResultsWindow& w) { w.setTextMessage0(static_cast<int>(textId)); });
}

void MoxRpeController::showTimerLine(int elapsed) {
    setTimerLine(timerWide, std::abs(duration - elapsed));
    onWindow([this](TesskaUiRpeResultsWindow& w) { w.setTextMessage0(timerWide.get()); });
}

void MoxRpeController::showInterimLine(double value) {
    int16_t label = kTextBond;
    if (MoxIdentification::getInstance().getKeypadType() == 0)
        label = kTextRpe;
    else if (continuity())
        label = kTextContinuity;
    char narrow[79];
    resistanceText(value, continuity(), ": ", narrow, sizeof narrow);
    resultWide.set(label, narrow, kOhm);
    onWindow([this](TesskaUiRpeResultsWindow& w) { w.setTextMessage1(resultWide.get()); });
}

void MoxRpeController::showResultCell(double value) {
    char narrow[80];
    resultText(value, continuity(), narrow, sizeof narrow);
    resultWide.set(narrow, kOhm);
    onWindow([this](TesskaUiRpeResultsWindow& w) { w.setResultValue(resultWide.get()); });
}

void MoxRpeController::earthWarning(bool on) {
    onWindow([on](TesskaUiRpeResultsWindow& w) { showEarthWarning(w, on); });
}

void MoxRpeController::setWindowKeys(bool on) {
    onWindow([on](TesskaUiRpeResultsWindow& w) { w.setKeysEnabled(on); });
}
