/*
 * Measures protective-earth resistance, either as a 10 A or 25 A bond test on BondTest or as a
 * continuity test on ContinuityTest, and shows the reading less the lead null. After checkParams
 * has answered itself with an event, startByFamily opens the window and either starts the
 * measurement at once or leaves the run at a prompt until TEST is pressed. The test object in use
 * is linked with setItsTest, and continue and abort requests go through that link, so it must be
 * set before the measurement is requested and kept until the run is over. A finished run returns
 * to Idle directly; an aborted one stays in Aborted until the test object is idle.
 */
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
#include "ui/texts/MoxUiTextIds.h"

namespace {

using namespace SingleTestSupport;

constexpr int16_t kTextAttachProbe = txt::AttachProbeAndPressTest;
constexpr int16_t kTextRpe = txt::Rpe;
constexpr int16_t kTextBond = txt::Bond;
constexpr int16_t kTextContinuity = txt::Continuity;
// Upper ends of the display in ohms; a higher corrected value is shown as "> 19.99" or "> 1.99".
constexpr double kContinuityBound = 19.99;
constexpr double kBondBound = 1.99;

const PEGCHAR kOhm[] = u"\u03a9";

// Subtracts the lead null for the text only; resultValue keeps the uncorrected reading. With a
// lead null of 0.10, a reading of 0.35 shows 0.25, and one of 0.05 is raised from below zero to 0
// and shows "< 0.01". The bound is compared before rounding, so a corrected 1.992 in a bond test
// shows "> 1.99".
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

namespace {
MoxInstance<MoxRpeController> singleton;
}  // namespace

MoxRpeController* MoxRpeController::getInstance() {
    return singleton.get([] { return new MoxRpeController; });
}

void MoxRpeController::resetInstance() {
    singleton.reset();
}

MoxRpeController::MoxRpeController()
    : SingleTestResultsController("MoxRpeController", Idle, ScreenRule::Linked,
                                  {Test, Measuring, Interim, Paused, WaitForContinue}) {
    // The run's values are cleared before the state machine starts, so that its first state finds
    // them in order.
    reset();
    startBehavior();
}

MoxRpeController::~MoxRpeController() = default;

bool MoxRpeController::canCheckProtectiveEarth() {
    const ModelCapabilities* model = MoxIdentification::getInstance().getModelCapabilities();
    // Missing model data counts as "cannot check", which leads a continuity run to the probe
    // prompt instead of an immediate start.
    return model != nullptr && model->hasFeature(ModelCapabilities::EarthBond);
}

void MoxRpeController::resultText(double ohms, bool continuity, char* out, size_t size) {
    // At most 78 characters before the ohm sign.
    resistanceText(ohms, continuity, "", out, size < 79 ? size : 79);
}

// ------------------------------------------------------------------ states

void MoxRpeController::takeStart(OMEvent& start) {
    // Both ways in, from Idle and from the probe prompt, must have matched EvRpeStart first,
    // because the cast is unchecked. The duration is not part of the event; checkParams reads it
    // from the settings.
    bondCurrent = static_cast<EvRpeStart&>(start).testCurrent;
}

// A sub-state that does not take the event breaks out of the inner switch, so that Back and the
// end-of-run events are still tried. CheckParams returns by itself and lets neither through.
int MoxRpeController::rootState_processEvent() {
    switch (rootState_subState) {
        case Idle:
            return idleEvent(EvRpeStart::Id);

        case Test: {
            const int sub = subState();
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
                    // startByFamily has posted one of these two events. EvContyPause means nothing
                    // is measuring yet, so the keypad is opened for TEST.
                    if (isCurrentEvent(EvContyPause::Id)) {
                        KeypadAccess::enableKeys(true);
                        enter(Test, WaitForProbe);
                        return eventConsumed;
                    }
                    // Comes for bond runs as well as continuity runs: the measurement has already
                    // been requested, and only the sub-state has to follow.
                    if (isCurrentEvent(EvDoConty::Id)) {
                        enter(Test, Measuring);
                        return eventConsumed;
                    }
                    break;
                case WaitForProbe:
                    if (isCurrentEvent(EvMoxUiTestOn::Id)) {
                        // The keypad was opened for the prompt and is locked again before current
                        // can flow.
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
                        // The new current replaces the old one, and the run passes through
                        // CheckParams again like a start from Idle. System functions were released
                        // just before because openWindow blocks them anew.
                        takeStart(*getCurrentEvent());
                        reset();
                        checkParams();
                        return eventConsumed;
                    }
                    break;
                case Measuring:
                    if (measuringEvent() == eventConsumed) return eventConsumed;
                    // A warning does not end the run; the measurement goes on behind the warning
                    // box.
                    if (isCurrentEvent(EvTestWarning::Id)) {
                        warning(static_cast<EvTestWarning*>(getCurrentEvent())->warning);
                        return eventConsumed;
                    }
                    break;
                case WaitForContinue:
                    if (continueEvent() == eventConsumed) return eventConsumed;
                    break;
                default:
                    break;
            }
            if (isCurrentEvent(EvMoxUiBack::Id)) {
                // At the probe prompt no measurement has been requested, so the run can be left at
                // once, without an abort and without waiting.
                if (testIdle()) {
                    enableSystemFunctions();
                    setItsTest(nullptr);
                    toIdle();
                } else {
                    // A measurement is on: it is stopped like any user's abort.
                    userAbort();
                }
                return eventConsumed;
            }
            return runEndEvent();
        }

        // The wait for the test object takes place in this state itself, so a new start is not
        // taken before it is over.
        case Aborted:
            return waitEvent();

        default:
            return eventNotConsumed;
    }
}

// ------------------------------------------------------------------ actions

void MoxRpeController::checkParams() {
    // Read anew for each run, so a changed setting counts from the next start. Accepted currents
    // are the codes 1 to 3, and the duration may be 0 up to kMaxDuration.
    duration = MoxConfiguration::getInstance().getRpeTestTime();
    enter(Test, CheckParams);
    // Negative values fail the unsigned comparison as well.
    if (bondCurrent <= 0 || bondCurrent >= 4 || static_cast<unsigned>(duration) > kMaxDuration)
        gen(new EvParamsError());
    else
        gen(new EvParamsOk());
}

void MoxRpeController::paramsError() {
    // No system functions need releasing: a start from Idle has not blocked them yet, and a
    // restart from the probe prompt has already released them.
    enter(Test, ParamsError);
    std::printf("MoxRpeController: MRpe_ParamsError entry\n");
    std::printf("MoxRpeController: bondCurrent: %d\n", bondCurrent);
    std::printf("MoxRpeController: durationS: %d\n", duration);
    std::fflush(stdout);
    toIdle();
}

// Class 1 and supply 0 are fixed for this test. A continuity run adds no test type text, since
// only the two bond currents have one.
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
    const int16_t row = bondCurrent == Bond10A   ? txt::N10AmpEarthBond
                        : bondCurrent == Bond25A ? txt::N25AmpEarthBond
                        : continuity()           ? txt::N200mAContinuity
                                                 : txt::Undefined;
    // The run also works without a screen, just without a window. The lock covers only the
    // window's creation, and windowShown records that there is one.
    if (MoxUiScreen* screen = itsMoxUiScreen) {
        MoxUiScreen::Lock guard(*screen);
        screen->showTesskaRpeResultsWindow(this, row, continuity() ? 1 : 0);
        windowShown = true;
    }
    showTimerLine(0);
}

// Family 3 waits at the probe prompt whatever the current. On the other families a bond test
// starts at once, and a continuity test starts at once only if the model can check the protective
// earth; otherwise it waits for TEST too.
void MoxRpeController::startByFamily() {
    enter(Test, StartTest);
    // Forward-only is one continuity run's answer to an unverified earth;
    // it never carries over into this one.
    ContinuityTest::getInstance()->setForwardOnly(false);
    bool waitForProbe = false;
    if (MoxIdentification::getInstance().getFamily() == 3) {
        openWindow();
        onWindow([](Window& w) { w.setTextMessage1(kTextAttachProbe); });
        waitForProbe = true;
    } else {
        openWindow();
        const bool peCheck = canCheckProtectiveEarth();
        if (!peCheck) onWindow([](Window& w) { w.setTextMessage1(kTextAttachProbe); });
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
    // The event is queued and handled after this function returns, by which time WaitForStart has
    // been entered. The cast is needed because the two event pointers have no common type of their
    // own.
    gen(waitForProbe ? static_cast<OMEvent*>(new EvContyPause()) : new EvDoConty());
    setWindowKeys(true);
    enter(Test, WaitForStart);
}

// Used when TEST is pressed at the probe prompt. The current has passed checkParams by then, so
// whatever is not continuity is a bond test.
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
    // Set for each run, as in startBond, so that a skip left over from another use of the shared
    // test object does not apply here.
    test->setRelayCheck(true);
    test->send(new EvTestContinuityStart(this, duration, false), this);
}

void MoxRpeController::pause(int code) {
    // Only the earth pause opens the keypad and shows a prompt. Forward-only is set before the
    // user can continue, so it is in force when the measurement resumes, and startByFamily clears
    // it for the next run.
    if (code == kEarthPause) {
        // Only the continuity run that paused measures forward only.
        if (getItsTest() == ContinuityTest::getInstance()) ContinuityTest::getInstance()->setForwardOnly(true);
        KeypadAccess::enableKeys(true);
        onWindow([](Window& w) { showPausePrompt(w, kEarthPause); });
    }
}

void MoxRpeController::warning(int code) {
    // Shares errorNumber with the abort path, so a later abort replaces the warning's code.
    errorNumber = code;
    // Passed through only: the sub-state is back at Measuring before the next event, so that
    // further readings are still taken.
    enter(Warning);
    const int16_t text = getErrorTextId(code);
    onWindow([text](Window& w) {
        w.showWarningBox(kWarningBox);
        w.setWarningTextColour(0);
        w.setWarningText(text);
    });
    enter(Test, Measuring);
}

void MoxRpeController::interimResult(double shown, double second, int seconds) {
    // From here on an abort shows the last reading instead of an empty cell.
    readingTaken = true;
    interim(shown, second, seconds);
}

void MoxRpeController::showReadingTaken() {
    // The value that stands before the first reading is no measurement.
    if (readingTaken)
        showResultCell(resultValue);
    else
        onWindow([](Window& w) { w.setResultValue(u""); });
}

// The countdown picks up at the last interim reading. The prompt and the earth warning are removed
// first, then the linked test object, bond or continuity, is told to go on.
void MoxRpeController::continueTest() {
    KeypadAccess::enableKeys(false);
    showTimerLine(interimSeconds);
    onWindow([](Window& w) { w.setTextMessage1(-1); });
    earthWarning(false);
    if (OMReactive* test = getItsTest()) test->send(new EvTestContinue(), this);
    setWindowKeys(true);
    enter(Test, Continued);
    enter(Test, Measuring);
}

void MoxRpeController::finished(double value) {
    enter(Finished);
    resultValue = value;
    // The full duration as elapsed time brings the countdown to 0, even if the last interim
    // reading came earlier.
    showTimerLine(duration);
    showInterimLine(value);
    showResultCell(value);
    enableSystemFunctions();
    setItsTest(nullptr);
    toIdle();
}

void MoxRpeController::aborted(int error) {
    errorNumber = error;
    enter(Aborted);
    logTestAborted(continuity() ? "Continuity" : "Earth Bond", parameters(), error);
    earthWarning(false);
    // Overheating has a display of its own, which takes the place of both the reading and the
    // error number.
    if (errorNumber == kOverheated) {
        onWindow([](Window& w) { showOverheated(w); });
    } else {
        showReadingTaken();
        showErrorNumber(errorNumber);
    }
    // Sent through the link, which therefore stays set until backToIdle clears it.
    if (OMReactive* test = getItsTest()) test->send(new EvTestAbort(), this);
    // No new start until the test object is idle and its late answers are
    // behind us; the first look comes after one poll.
    awaitTestIdle(false);
}

// Releases what openWindow blocked and drops the link to the test object. startByFamily also uses
// it to leave a run for which it started no measurement.
void MoxRpeController::backToIdle() {
    enableSystemFunctions();
    setWindowKeys(true);
    setItsTest(nullptr);
    enter(BackToIdle);
    toIdle();
}

// ------------------------------------------------------------------ window

void MoxRpeController::showTimerLine(int elapsed) {
    // A duration of 5 with 2 seconds elapsed shows 3; the absolute value keeps an overrun from
    // showing a negative number.
    showTimerSeconds(std::abs(duration - elapsed));
}

void MoxRpeController::showInterimLine(double value) {
    int16_t label = kTextBond;
    // Keypad type 0 uses one label for both kinds of test; the other types tell bond and
    // continuity apart. A corrected 0.25 ohms reads as the label, ": 0.25 " and the ohm sign.
    if (MoxIdentification::getInstance().getKeypadType() == 0)
        label = kTextRpe;
    else if (continuity())
        label = kTextContinuity;
    char narrow[79];
    resistanceText(value, continuity(), ": ", narrow, sizeof narrow);
    resultWide.set(label, narrow, kOhm);
    onWindow([this](Window& w) { w.setTextMessage1(resultWide.get()); });
}

void MoxRpeController::showResultCell(double value) {
    char narrow[80];
    // Has the same correction and bounds as the interim line but no label or colon, so the two
    // agree for the same value.
    resultText(value, continuity(), narrow, sizeof narrow);
    resultWide.set(narrow, kOhm);
    onWindow([this](Window& w) { w.setResultValue(resultWide.get()); });
}

void MoxRpeController::earthWarning(bool on) {
    onWindow([on](Window& w) { showEarthWarning(w, on); });
}
