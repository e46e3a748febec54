/*
 * Works through a table of RCD trip tests, full or 30 mA, one entry at a time, and stops at the
 * first failure. Each test goes to the RCD test object as EvTestRCDStart with its code, and
 * EvTestRCDStatus brings back the status and trip time. These are judged against the entry's
 * limit, and the verdict decides which event the controller queues for itself: next test, reset
 * request, finish or abort. testIndex, rcdStatus, passed and errorNumber carry the run between
 * those events. Once the RCD test has been started, the run ends by aborting it and waiting until
 * it is idle; only then do the keys and system functions come back.
 */
#include "control/MoxRcdController.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "control/SingleTestSupport.h"
#include "control/results/MoxTimeResultUtil.h"
#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "measurement/Mains.h"
#include "measurement/RCDTest.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/tesska/TesskaUiRcdResultsWindow.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

using namespace SingleTestSupport;
using Window = TesskaUiRcdResultsWindow;
using Entry = MoxRcdController::Entry;

// Any other configured sequence value runs the 30 mA table.
constexpr int kFullSequence = 2;
// Test 1 passes on open; every test, test 1 included, is started only from closed.
constexpr int kStatusClosed = 1;
constexpr int kStatusOpen = 2;

constexpr int16_t kTextAssetFailed = txt::AssetFailed;
constexpr int16_t kTextAssetPassed = txt::AssetPassed;
constexpr int16_t kTextPressTest = txt::PressTestToContinueEsc;
constexpr int16_t kTextFail = txt::Fail;
constexpr int16_t kTextPass = 179;
constexpr int16_t kTextHalfTripLabel = 190;
constexpr int16_t kTextReverseRcd = 198;
constexpr int16_t kTextPolarity = 199;
constexpr int16_t kTextPolarityWarning = 200;
constexpr int16_t kTabPolarityWarning = 201;
constexpr int16_t kTextResetRcd = 202;
constexpr int16_t kTextPassFail = 205;
constexpr int16_t kTextPressTestToStart = 301;
// Also shown for a trip later than the 2.0 limit of test 2, not just for no trip at all.
const char16_t kNoTripCell[] = u"> 2000ms";

// (testCode, needsReset, tripTime, row, textId, limit)
const Entry kFullTable[] = {
    {1, 1, 0.0, 0, 206, 0.0}, {2, 1, 0.0, 1, 189, 2.0},  {4, 0, 0.0, 2, 191, 0.3},
    {5, 1, 0.0, 2, 192, 0.3}, {6, 1, 0.0, 3, 195, 0.04}, {7, 1, 0.0, 3, 196, 0.04},
};
// Test 4 needs a reset here but not in the full table: here it follows test 1, which passes only
// by opening the RCD, while there it follows test 2, which normally leaves it closed.
const Entry k30mATable[] = {
    {1, 1, 0.0, 0, 206, 0.0},
    {4, 1, 0.0, 1, 191, 0.3},
    {5, 1, 0.0, 1, 192, 0.3},
};

// Shared by the start and the abort entry of the log, so both describe the run with the same
// parameters.
std::string logParameters(int sequence) {
    QuickTestParameters p;
    p.testClassUnknown().supply(1).expertMode(true);
    p.text(sequence == kFullSequence ? "Test Type: Full" : "Test Type: 30mA");
    return p.str();
}

}  // namespace

namespace {
MoxInstance<MoxRcdController> singleton;
}  // namespace

MoxRcdController* MoxRcdController::getInstance() {
    return singleton.get([] { return new MoxRcdController; });
}

void MoxRcdController::resetInstance() {
    singleton.reset();
}

// The window is looked up on every use, only while it is still page 0.
MoxRcdController::MoxRcdController()
    : SingleTestResultsController("MoxRcdController", Idle, ScreenRule::LinkedOrWindowManager),
      timeText(std::make_unique<MoxTimeResultUtil>()) {
    startBehavior();
}

MoxRcdController::~MoxRcdController() = default;

// ------------------------------------------------------------------ statechart

void MoxRcdController::resetRun() {
    // The sequence is read afresh for each run, so a changed configuration takes effect at the
    // next reset.
    sequence = MoxConfiguration::getInstance().getRcdTestSequence();
    const Entry* from = sequence == kFullSequence ? kFullTable : k30mATable;
    testCount =
        sequence == kFullSequence ? static_cast<int>(std::size(kFullTable)) : static_cast<int>(std::size(k30mATable));
    // The run works on a copy because trip times are written into it; copying again clears those
    // of the previous run. Slots past testCount are blanked: the 30 mA table fills three, the full
    // one six.
    for (int i = 0; i < kMaxTests; ++i) table[i] = i < testCount ? from[i] : Entry{};
    testIndex = 0;
    rcdStatus = 0;
    passed = false;
    errorNumber = err::Unknown;
}

int MoxRcdController::rootState_processEvent() {
    switch (rootState_subState) {
        case Idle:
            return idleEvent(EvRcdStart::Id);
        case Global:
            return globalEvent();
        case TestFinished:
        case ShowAbort:
        case Back:
            return waitEvent();
        default:
            return eventNotConsumed;
    }
}

// The sub-state gets the event first, so a key it is waiting for is used there. Only what it
// leaves over can count as menu or back, and the rest goes on to the handling of the run's end.
int MoxRcdController::globalEvent() {
    if (subStateEvent() == eventConsumed) return eventConsumed;
    if (isCurrentEvent(EvMoxUiMainMenu::Id) || isCurrentEvent(EvMoxUiBack::Id)) {
        leave();
        return eventConsumed;
    }
    return runEndEvent();
}

// LogStart, DisableSystemFunctions, StartMonitoring and Continued have no case: each is entered
// and left again within the handling of a single event.
int MoxRcdController::subStateEvent() {
    switch (subState()) {
        case WaitForTestKey:
            return onWaitForTestKey();
        case PolarityChecked:
            return onPolarityChecked();
        case AwaitReset:
            return onAwaitReset();
        case WaitForContinue:
            return onWaitForContinue();
        case Measuring:
            return onMeasuring();
        case CheckResult:
            return onCheckResult();
        default:
            return eventNotConsumed;
    }
}

int MoxRcdController::onWaitForTestKey() {
    if (isCurrentEvent(EvMoxUiTestOn::Id)) {
        logStart();
        enter(Global, LogStart);
        std::printf("MoxRcdController::Log_Start_of_Test_handleEvent: MRCDC_DisableSystemFunctions entry\n");
        std::fflush(stdout);
        MoxUiTestResultsWindow::setKeysEnabled(false);
        disableSystemFunctions(true);
        enter(Global, DisableSystemFunctions);
        // The check only queues its answer, EvRCDgo or EvRCDPolFail. It is handled after this
        // event, when PolarityChecked is already the current sub-state.
        polarityCheck();
        enter(Global, PolarityChecked);
        return eventConsumed;
    }
    return eventNotConsumed;
}

int MoxRcdController::onPolarityChecked() {
    if (isCurrentEvent(EvRCDgo::Id)) {
        resetPrompt(true);
        return eventConsumed;
    }
    // No wait for the test object is needed here: it is first started by resetPrompt, which runs
    // only after EvRCDgo. Keys and system functions, switched off on TEST, are therefore given
    // back directly.
    if (isCurrentEvent(EvRCDPolFail::Id)) {
        MoxUiTestResultsWindow::setKeysEnabled(true);
        enableSystemFunctions();
        enter(Back);
        toIdle();
        return eventConsumed;
    }
    return eventNotConsumed;
}

int MoxRcdController::onAwaitReset() {
    if (isCurrentEvent(EvTestPause::Id)) {
        errorNumber = static_cast<EvTestPause*>(getCurrentEvent())->error;
        if (errorNumber == kEarthPause) {
            logPause(errorNumber);
            // Only the first test stops for the operator on an earth pause. He has then answered
            // it once for the run, so later tests resume without a prompt.
            if (testIndex != 0) {
                // Later tests go on by themselves.
                if (OMReactive* test = getItsTest()) test->gen(new EvTestContinue());
                // Queued for the controller itself: WaitForContinue, entered below, takes it and
                // goes straight back to AwaitReset.
                gen(new EvTestContinue());
            } else {
                KeypadAccess::enableKeys(true);
                onWindow([](Window& w) {
                    w.setTextMessage0(-1);
                    w.setTextMessage1(kTextPressTest);
                    w.setTextMessage2(-1);
                });
                earthWarning(true);
            }
        }
        enter(Global, WaitForContinue);
        return eventConsumed;
    }
    // The detection started by resetPrompt answers here. startTest goes ahead only when the status
    // is closed, and otherwise ends the run with an error.
    if (isCurrentEvent(EvTestRCDStatus::Id)) {
        rcdStatus = static_cast<EvTestRCDStatus*>(getCurrentEvent())->status;
        startTest("MoxRcdController::MRCDC_AwaitReset_handleEvent");
        return eventConsumed;
    }
    return eventNotConsumed;
}

int MoxRcdController::onWaitForContinue() {
    // The operator's answer must also resume the test object. The EvTestContinue branch below only
    // changes the state, because onAwaitReset has already resumed the test object on that path.
    if (isCurrentEvent(EvMoxUiOkKey::Id) || isCurrentEvent(EvMoxUiTestOn::Id)) {
        KeypadAccess::enableKeys(false);
        earthWarning(false);
        onWindow([](Window& w) { w.setTextMessage1(kTextResetRcd); });
        // Must follow the reset text: on the first test with a Schuko socket it replaces message 1
        // with the polarity text.
        schukoTexts();
        if (OMReactive* test = getItsTest()) test->gen(new EvTestContinue());
        enter(Global, Continued);
        enter(Global, AwaitReset);
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestContinue::Id)) {
        enter(Global, AwaitReset);
        return eventConsumed;
    }
    return eventNotConsumed;
}

int MoxRcdController::onMeasuring() {
    // A pause in the middle of a measurement is answered at once, without asking the operator.
    if (isCurrentEvent(EvTestPause::Id)) {
        if (OMReactive* test = getItsTest()) test->gen(new EvTestContinue());
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestRCDStatus::Id)) {
        auto* e = static_cast<EvTestRCDStatus*>(getCurrentEvent());
        measured(e->status, e->tripTime);
        return eventConsumed;
    }
    // With no answer the trip time is still the table's 0 and rcdStatus still closed, so test 1
    // fails for not opening and tests 4 to 7 fail for not tripping.
    if (getCurrentEvent()->getId() == OMEvent::TimeoutEventId) {
        // Only the pending one gets here (isTimeoutWanted). Judged as
        // it stands: the trip time and status it already has.
        enter(Global, CheckResult);
        errorNumber = checkResult();
        afterJudging();
        return eventConsumed;
    }
    return eventNotConsumed;
}

// Both events come from afterJudging. A reset request goes through a new status detection and
// AwaitReset; the next-test event skips them, since the RCD is then known to be closed.
int MoxRcdController::onCheckResult() {
    if (isCurrentEvent(EvRCDControllerResetRequest::Id)) {
        resetPrompt(true);
        return eventConsumed;
    }
    if (isCurrentEvent(EvRCDControllerNextTest::Id)) {
        startTest("MoxRcdController::MRCDC_CheckResult_handleEvent");
        return eventConsumed;
    }
    return eventNotConsumed;
}

// ------------------------------------------------------------------ actions

void MoxRcdController::openTest() {
    std::printf("MRCDC_Global entry\n");
    std::fflush(stdout);
    enter(Global, 0);
    reset();
    MoxUiScreen* screen = screenOf(itsMoxUiScreen);
    if (screen != nullptr) {
        screen->showTesskaRcdResultsWindow(this);
        windowShown = true;
    }
    sequence = MoxConfiguration::getInstance().getRcdTestSequence();
    const int full = sequence == kFullSequence;
    // Column 2 holds the row captions, column 1 the results. The rows must match the row field of
    // the tables: text 193 captions tests 4 and 5, which are row 2 in the full table but row 1 in
    // the 30 mA one.
    onWindow([&](Window& w) {
        w.setResultData(0, 2, kTextPassFail);
        if (full) {
            w.setResultData(1, 2, 188);
            w.setResultData(2, 2, 193);
            w.setResultData(3, 2, 187);
        } else {
            w.setResultData(1, 2, 193);
        }
    });
    setItsTest(RCDTest::getInstance());
    RCDTest::getInstance()->setRelayCheck(true);
    onWindow([](Window& w) { w.setTextMessage1(kTextPressTestToStart); });
    enter(Global, WaitForTestKey);
}

void MoxRcdController::logStart() {
    logTestStarted("RCD", logParameters(sequence),
                   sequence == kFullSequence ? "VelmorQT or TESSKA - RCD Full" : "VelmorQT or TESSKA - RCD 30mA");
}

void MoxRcdController::logAbort() {
    logTestAborted("RCD", logParameters(sequence), errorNumber);
}

void MoxRcdController::polarityCheck() {
    int polarity = 0;
    // A return of 0 means the polarity was read. A failed read takes the same way as a reversed
    // one.
    if (Mains::getInstance()->getMainsPolarity(&polarity) == 0 && polarity == Mains::PolarityNormal) {
        gen(new EvRCDgo());
        return;
    }
    // Reversed, or unreadable: nothing goes to the RCD test.
    MoxUiScreen* screen = screenOf(itsMoxUiScreen);
    if (screen != nullptr) screen->showMessageWindow(this, kTabPolarityWarning, kTextPolarityWarning, nullptr);
    // The results window is gone with that show call.
    windowShown = false;
    gen(new EvRCDPolFail());
}

void MoxRcdController::schukoTexts() {
    // Only before the first test: once that has passed, the polarity hint is not shown again in
    // the run.
    if (!MoxIdentification::getInstance().getSchukoFitted() || testIndex != 0) return;
    onWindow([](Window& w) {
        w.setTextMessage2(kTextResetRcd);
        w.setTextMessage0(kTextReverseRcd);
        w.setTextMessage1(kTextPolarity);
    });
}

void MoxRcdController::resetPrompt(bool startDetection) {
    enter(Global, StartMonitoring);
    if (startDetection) {
        // Code 0 is not in either table: it asks for the RCD's status only, and the answer is
        // taken in AwaitReset.
        if (OMReactive* test = getItsTest()) test->gen(new EvTestRCDStart(this, 0));
    }
    onWindow([](Window& w) {
        w.setTextMessage1(kTextResetRcd);
        w.setTextMessage2(-1);
    });
    schukoTexts();
    enter(Global, AwaitReset);
}

void MoxRcdController::earthWarning(bool on) {
    onWindow([&](Window& w) { showEarthWarning(w, on); });
}

// Precondition: rcdStatus holds the RCD's present status, from a detection or set by afterJudging.
// If it is not closed, no current is requested and an abort is queued instead.
void MoxRcdController::startTest(const char* where) {
    Entry& e = table[testIndex];
    enter(Global, Measuring);
    if (rcdStatus == kStatusClosed) {
        onWindow([&](Window& w) {
            w.highlightRowYellow(static_cast<unsigned>(e.row));
            switch (e.testCode) {
                case 1:
                case 2:
                    w.setTextMessage0(-1);
                    w.setTextMessage1(e.textId);
                    w.setTextMessage2(-1);
                    break;
                case 4:
                case 5:
                case 6:
                case 7:
                    // Message 0 is left alone: it may show the trip time of the test just passed,
                    // which checkResult put there, and the operator can read it during this one.
                    w.setTextMessage1(-1);
                    w.setTextMessage2(-1);
                    break;
                default:
                    std::printf("MoxRcdController::displayInitialInformation: Invalid RCD test: %d\n", e.testCode);
                    std::fflush(stdout);
                    break;
            }
        });
        if (OMReactive* test = getItsTest()) test->gen(new EvTestRCDStart(this, e.testCode));
    } else {
        std::printf("%sMOX_ERROR_RCD_STATE\n", where);
        std::fflush(stdout);
        errorNumber = kErrorRcdState;
        gen(new EvTestAborted(kErrorRcdState));
    }
    // The old timeout goes first so that only one is ever pending. It is set on the error path
    // too; measured, finished, userAbort, aborted and leave each cancel it.
    cancelPending();
    pendingTimeout = scheduleTimeout(kMeasureTimeoutMs);
}

void MoxRcdController::measured(int status, double tripTime) {
    // Cancelled before judging, so that a late timeout cannot judge the same test a second time.
    cancelPending();
    if (status == kStatusOpen && table[testIndex].testCode != 1) {
        // Found open when its current was to flow: the test could not be
        // made, and "no trip" would pass the half-current test.
        std::printf("MoxRcdController::MRCDC_Measuring_handleEvent MOX_ERROR_RCD_STATE\n");
        std::fflush(stdout);
        errorNumber = kErrorRcdState;
        gen(new EvTestAborted(kErrorRcdState));
        return;
    }
    rcdStatus = status;
    table[testIndex].tripTime = tripTime;
    enter(Global, CheckResult);
    errorNumber = checkResult();
    afterJudging();
}

bool MoxRcdController::passes(const Entry& entry, int status) {
    const double t = entry.tripTime;
    switch (entry.testCode) {
        case 1:
            return status == kStatusOpen;
        case 2:
            return !(t != 0.0 && t <= entry.limit);
        case 4:
        case 5:
        case 6:
        case 7:
            return t != 0.0 && t < entry.limit;
        default:
            return false;
    }
}

// Shows and judges the current entry. The verdict is left in passed; the return value is 0 for a
// failed test as well, and kErrorRcdState only for an unknown test code. Callers store it in
// errorNumber, where afterJudging looks for it.
int MoxRcdController::checkResult() {
    Entry& e = table[testIndex];
    const double t = e.tripTime;
    const unsigned row = static_cast<unsigned>(e.row);
    switch (e.testCode) {
        case 1: {
            passed = passes(e, rcdStatus);
            onWindow([&](Window& w) {
                w.setResultData(row, 1, passed ? kTextPass : kTextFail);
                if (passed)
                    w.highlightRowGreen(row);
                else
                    w.highlightRowRed(row);
            });
            return 0;
        }
        case 2: {
            std::printf("MoxRcdController::checkResult: tripTime: %f\n", t);
            std::fflush(stdout);
            if (!passes(e, rcdStatus)) {
                // Half the rated current must not trip it.
                const std::u16string cell = timeText->timeText(t);
                const std::u16string line = timeText->labelledTimeText(kTextHalfTripLabel, t);
                onWindow([&](Window& w) {
                    w.setResultData(row, 1, cell.c_str());
                    w.highlightRowRed(row);
                    w.setTextMessage0(line.c_str());
                });
                passed = false;
            } else {
                onWindow([&](Window& w) {
                    w.setResultData(row, 1, kNoTripCell);
                    w.highlightRowGreen(row);
                });
                passed = true;
            }
            return 0;
        }
        case 4:
        case 5:
        case 6:
        case 7: {
            std::printf("MoxRcdController::checkResult: tripTime: %f\n", t);
            std::fflush(stdout);
            if (passes(e, rcdStatus)) {
                const std::u16string line = timeText->labelledTripTimeText(e.textId, t);
                onWindow([&](Window& w) { w.setTextMessage0(line.c_str()); });
                passed = true;
                // The 180 degree test shows the larger of the pair in the row.
                if (e.testCode == 5 || e.testCode == 7) {
                    // In both tables the entry before test 5 or 7 is its partner, 4 or 6, in the
                    // same row. With 0.021 and then 0.018 the row shows 0.021. It turns green only
                    // now, since the first of a pair leaves it yellow.
                    const double prev = testIndex > 0 ? table[testIndex - 1].tripTime : 0.0;
                    const std::u16string cell = timeText->valueText(std::max(t, prev));
                    onWindow([&](Window& w) {
                        w.setResultData(row, 1, cell.c_str());
                        w.highlightRowGreen(row);
                    });
                }
                return 0;
            }
            // Too slow, or no trip at all: a trip at or after the limit is no
            // trip within the limit, and says "No Trip".
            const std::u16string line = timeText->labelledTripTimeText(e.textId, 0);
            // Only the display is given 0: after a trip at 0.35 against a limit of 0.3 the table
            // still holds 0.35.
            const std::u16string cell = timeText->valueText(0);
            onWindow([&](Window& w) {
                w.setTextMessage0(line.c_str());
                w.setResultData(row, 1, cell.c_str());
                w.highlightRowRed(row);
            });
            passed = false;
            return 0;
        }
        default:
            std::printf("MoxRcdController::checkResult: Invalid RCD test: %d\n", e.testCode);
            std::fflush(stdout);
            return kErrorRcdState;
    }
}

// Chooses how the run goes on: abort on an unknown code, the next entry after a pass, otherwise
// the end. Each choice is queued as an event, so the caller must already have entered CheckResult
// and set errorNumber.
void MoxRcdController::afterJudging() {
    if (errorNumber == kErrorRcdState) {
        gen(new EvTestAborted(kErrorRcdState));
        return;
    }
    if (passed && testIndex < testCount - 1) {
        // A passing test that tripped (half the current, after its limit)
        // left the RCD open: the next one waits for its reset too.
        const bool leftOpen = table[testIndex].tripTime != 0.0;
        ++testIndex;
        // In the full table test 4 needs no reset. If test 2 passed with trip time 0, test 4
        // starts directly; if it passed with 2.1, the RCD is open and a reset is requested first.
        if (table[testIndex].needsReset != 1 && !leftOpen) {
            // No detection runs on this path, and startTest refuses anything but closed.
            rcdStatus = kStatusClosed;
            gen(new EvRCDControllerNextTest());
        } else {
            gen(new EvRCDControllerResetRequest());
        }
        return;
    }
    // Reached after a failure or after the last entry. The event's 0.0 is not used, as finished
    // takes the verdict from passed.
    if (OMReactive* test = getItsTest()) test->gen(new EvTestAbort());
    gen(new EvTestFinished(0.0));
}

void MoxRcdController::finished(double) {
    cancelPending();
    enter(Global, 0);
    std::printf("MRCDC_TestFinished entry\n");
    std::fflush(stdout);
    // A failed test is never followed by another, so passed is true here only if every test of the
    // table passed.
    onWindow([&](Window& w) { w.setTextMessage1(passed ? kTextAssetPassed : kTextAssetFailed); });
    waitForTestIdle(TestFinished);
}

void MoxRcdController::userAbort() {
    cancelPending();
    enter(Global, 0);
    // Set before abortDisplay, which picks its text by this number.
    errorNumber = kUserAborted;
    abortDisplay();
}

void MoxRcdController::aborted(int error) {
    cancelPending();
    enter(Global, 0);
    // Set before logAbort and abortDisplay, which both read it.
    errorNumber = error;
    std::printf("EvTestAborted MoxRcdController: test_status: %d\n", error);
    std::fflush(stdout);
    logAbort();
    enter(Aborted);
    abortDisplay();
}

void MoxRcdController::abortDisplay() {
    // The test object is stopped before the window is touched, so the stop does not depend on a
    // window being there.
    if (OMReactive* test = getItsTest()) test->gen(new EvTestAbort());
    // testIndex is a valid entry at all times, so an abort before the first measurement marks row
    // 0.
    const unsigned row = static_cast<unsigned>(table[testIndex].row);
    onWindow([&](Window& w) {
        w.setTextMessage0(-1);
        w.setTextMessage1(-1);
        w.setTextMessage2(-1);
    });
    earthWarning(false);
    onWindow([&](Window& w) { w.highlightRowRed(row); });
    if (errorNumber == kOverheated) {
        onWindow([](Window& w) { showOverheated(w); });
    } else {
        showErrorNumber(errorNumber);
    }
    waitForTestIdle(ShowAbort);
}

void MoxRcdController::leave() {
    cancelPending();
    // Read before the next line clears the sub-state. In WaitForTestKey nothing has been started,
    // so there is nothing to abort.
    const bool started = subState() != WaitForTestKey;
    enter(Global, 0);
    if (started) {
        // Left with the test at work (Esc or home from the window, or the
        // main menu moving on): the RCD socket must not stay live.
        if (OMReactive* test = getItsTest()) test->gen(new EvTestAbort());
    }
    waitForTestIdle(Back);
}

void MoxRcdController::waitForTestIdle(int state) {
    // The state is entered before the wait begins, because testIdleAgain looks at it.
    enter(state);
    awaitTestIdle(true);
}

bool MoxRcdController::testIdle() const {
    return RCDTest::getInstance()->isIdle();
}

// The common end of finished, aborted and left runs. Keys and system functions return only here,
// once the RCD test is idle, so no new test can be started from the keys while it is still winding
// down. A run ended by leave is already in Back and does not enter it twice.
void MoxRcdController::testIdleAgain() {
    MoxUiTestResultsWindow::setKeysEnabled(true);
    enableSystemFunctions();
    if (rootState_subState != Back) enter(Back);
    toIdle();
}
