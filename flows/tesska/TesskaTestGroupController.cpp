/*
 * Runs a built-in test group from the start request to its verdict, abort or abandonment. A start
 * passes through checkParameters, an optional question about the PE and openTable, then waits for
 * the TEST key, which starts the first entry. rootState_subState tells Idle from Running and
 * runningState holds the step within a run; runningEvent offers an event to that step first and
 * then to runningOwnEvent. Answers of test objects are sorted by sender, so one from a test no
 * longer followed goes to lateAnswer and cannot steer the run. Every end calls exitRunning while
 * runningState is still set, then returns to Idle.
 */
#include "flows/tesska/TesskaTestGroupController.h"

#include <cstdio>

#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "flows/GroupLogText.h"
#include "flows/ServicePortRefusal.h"
#include "measurement/ContinuityTest.h"
#include "measurement/Mains.h"
#include "measurement/MoxTestBase.h"
#include "storage/MoxEventLog.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/windows/MoxUiTestGroupResultsWindow.h"

using namespace SingleTestSupport;

namespace {

MoxInstance<TesskaTestGroupController> singleton;

constexpr int16_t kTextAssetPassed = txt::AssetPassed;
constexpr int16_t kTextAssetFailed = txt::AssetFailed;
constexpr int16_t kTextOverheated = txt::PowerSwitchOverheatedPleaseWait;
constexpr int16_t kTextAllowToCool = txt::TestAbortedPleaseAllowMox;
// A bit mask for userSettings, not a count: settings of 6 (binary 110) have the bit set and ask
// the question, settings of 3 (binary 011) do not.
constexpr int kSettingsPeQuestion = 4;
constexpr int kNoLiveSocket = err::TestFailed;

// Row colours of the table by status.
void paintRow(MoxUiTestGroupResultsWindow& w, int row, int status) {
    const auto r = static_cast<unsigned>(row);
    switch (status) {
        case TesskaTestGroupController::RowPassed:
            w.highlightRowGreen(r);
            break;
        case TesskaTestGroupController::RowFailed:
            w.highlightRowRed(r);
            break;
        case TesskaTestGroupController::RowRunning:
            w.highlightRowYellow(r);
            break;
        // RowPending and any unknown status come out grey, so a row never keeps the colour of its
        // former status.
        default:
            w.highlightRowGrey(r);
            break;
    }
}

}  // namespace

TesskaTestGroupController* TesskaTestGroupController::getInstance() {
    return singleton.get([] { return new TesskaTestGroupController; });
}

void TesskaTestGroupController::resetInstance() {
    singleton.reset();
}

TesskaTestGroupController::TesskaTestGroupController() : MoxController(nullptr) {
    startBehavior();
}

TesskaTestGroupController::~TesskaTestGroupController() {
    itsMoxUiScreen = nullptr;
}

// ------------------------------------------------------------------ dispatch

void TesskaTestGroupController::rootState_entDef() {
    setItsTest(nullptr);
    toIdle();
}

// Only the state is reset. Class, table, groupError and groupPassed keep their values, which lets
// the TEST key repeat the group and lateAnswer recognise an error already reported.
void TesskaTestGroupController::toIdle() {
    runningState = 0;
    rootState_subState = Idle;
    rootState_active = Idle;
}

void TesskaTestGroupController::goRunning(int subState) {
    runningState = subState;
    rootState_subState = Running;
    rootState_active = subState;
}

// GroupEnded, GroupAborted, AbortLogged and Leaving are entered and left within one dispatch, so
// an event normally finds the controller in Idle or Running.
int TesskaTestGroupController::rootState_processEvent() {
    if (rootState_subState == Idle) return idleEvent();
    if (rootState_subState == Running) return runningEvent();
    return eventNotConsumed;
}

// In Idle the TEST key repeats the group last asked for, since applianceClass and isIecLead keep
// their values between runs.
int TesskaTestGroupController::idleEvent() {
    if (isCurrentEvent(EvTGStart::Id) || isCurrentEvent(EvMoxUiTestOn::Id)) {
        // The group asked for is remembered even when it cannot start now, so
        // that it (not the one before) is what runs next.
        if (isCurrentEvent(EvTGStart::Id)) {
            auto* ev = static_cast<EvTGStart*>(getCurrentEvent());
            applianceClass = ev->applianceClass;
            isIecLead = ev->iecLead;
        }
        // Never two tests on the board. A test object this run stopped (a hot
        // key to another group at a pause) may still be winding down: the
        // start then waits for its last answer.
        if (!mayStartTest("TesskaTestGroupController")) {
            // Only a group request is kept waiting, and only when this controller stopped a test
            // itself. A refused TEST key, or a board held by something else, is not retried later.
            pendingStart = isCurrentEvent(EvTGStart::Id) && stoppedTest != nullptr;
            return eventConsumed;
        }
        pendingStart = false;
        checkParameters();
        return eventConsumed;
    }
    if (isTestAnswer()) {
        lateAnswer();
        // Tested after each late answer, because the first one need not be the last: the waiting
        // start goes ahead only when no test is running any more.
        if (pendingStart && MoxTestBase::running() == nullptr) {
            pendingStart = false;
            checkParameters();
        }
        return eventConsumed;
    }
    // Going back cancels a waiting start, so the group does not open over the menu. The event is
    // still returned as not consumed.
    if (isCurrentEvent(EvMoxUiBack::Id)) pendingStart = false;
    return eventNotConsumed;
}

int TesskaTestGroupController::runningEvent() {
    // An answer of a test object the run no longer follows never steers it.
    if (isTestAnswer() && fromOtherTest()) {
        lateAnswer();
        return eventConsumed;
    }
    const int s = runningState;
    switch (s) {
        case CheckParameters:
            if (isCurrentEvent(EvParamsError::Id)) {
                toIdle();
                return eventConsumed;
            }
            if (isCurrentEvent(EvParamsOkGerman::Id)) {
                // The question needs Esc or OK, so the keys must work before the message is shown.
                KeypadAccess::enableKeys(true);
                if (MoxUiScreen* sc = screen()) {
                    MoxUiScreen::Lock guard(*sc);
                    sc->showTesskaOstrelMessage(this);
                }
                goRunning(PeQuestion);
                return eventConsumed;
            }
            if (isCurrentEvent(EvParamsOk::Id)) {
                openTable();
                return eventConsumed;
            }
            break;
        case PeQuestion:
            if (isCurrentEvent(EvMoxUiEscKey::Id)) {
                // Esc means the bond test is to be left out; OK keeps the 0 set by prepareRun.
                // Both answers go on to the table.
                skipBond = 1;
                openTable();
                return eventConsumed;
            }
            if (isCurrentEvent(EvMoxUiOkKey::Id)) {
                openTable();
                return eventConsumed;
            }
            break;
        case WaitForTestKey:
            if (isCurrentEvent(EvMoxUiTestOn::Id)) {
                // The TEST key has two meanings: here it starts the run, while in the running
                // steps it falls through to runningOwnEvent and aborts it.
                enterEntry();
                return eventConsumed;
            }
            break;
        default:
            // An event the cycle does not consume drops out of the switch, so back, finish and
            // abort work during a test too.
            if (inCycle(s) && cycleEvent() == eventConsumed) return eventConsumed;
            break;
    }
    return runningOwnEvent();
}

int TesskaTestGroupController::runningOwnEvent() {
    if (isCurrentEvent(EvMoxUiMainMenu::Id) || isCurrentEvent(EvMoxUiBack::Id)) {
        // Must come before leaving, which clears runningState: exitRunning needs it to know
        // whether the reverse prompt is open.
        exitRunning();
        leaving();
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestGroupFinished::Id)) {
        exitRunning();
        groupPassed = static_cast<EvTestGroupFinished*>(getCurrentEvent())->flag;
        groupEnded(groupPassed);
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestAborted::Id)) {
        abortRun(static_cast<EvTestAborted*>(getCurrentEvent())->error);
        return eventConsumed;
    }
    // testCount is 0 until the table is built, so the TEST key does nothing at the PE question or
    // with an empty table.
    if (isCurrentEvent(EvMoxUiTestOn::Id) && testCount > 0) {
        exitRunning();
        groupError = kUserAborted;
        // Marks the abort as dealt with: a later logAbort writes nothing for this run unless it is
        // forced.
        abortLogged = 1;
        groupAborted(kUserAborted);
        return eventConsumed;
    }
    return eventNotConsumed;
}

bool TesskaTestGroupController::isTestAnswer() const {
    const OMEvent* e = getCurrentEvent();
    // An event without a sender is not judged by its origin. An EvTestAborted of that kind
    // therefore reaches runningOwnEvent and ends the run.
    if (e == nullptr || e->getSender() == nullptr) return false;
    return isCurrentEvent(EvTestFinished::Id) || isCurrentEvent(EvTestAborted::Id) ||
           isCurrentEvent(EvTestPolarityFinished::Id) || isCurrentEvent(EvTestPause::Id) ||
           isCurrentEvent(EvTestInterimResult::Id) || isCurrentEvent(EvTestWait::Id) ||
           isCurrentEvent(EvTestWarning::Id);
}

// Call it only after isTestAnswer, which has made sure that there is a current event. With no test
// followed, every answer counts as foreign.
bool TesskaTestGroupController::fromOtherTest() const {
    const void* sender = getCurrentEvent()->getSender();
    OMReactive* test = getItsTest();
    if (test == nullptr) return true;
    if (sender == static_cast<const void*>(test)) return false;
    // The sender is a bare address, and the same object can have different addresses as OMReactive
    // and as MoxTestBase, so both are compared before the answer is called foreign.
    const auto* base = dynamic_cast<const MoxTestBase*>(test);
    return base == nullptr || sender != static_cast<const void*>(base);
}

void TesskaTestGroupController::lateAnswer() {
    // A stopped test that could not confirm its safe state (or was stopped
    // by something else) says so here: that is shown and logged, never dropped.
    if (!isCurrentEvent(EvTestAborted::Id)) return;
    const int error = static_cast<EvTestAborted*>(getCurrentEvent())->error;
    // Nothing new is left out: no error, the expected reply to a stop, the error the run already
    // ended with, or the reason of the last pause.
    if (error == 0 || error == kUserAborted || error == groupError || error == lastPause) return;
    if (rootState_subState == Running) {
        // A new run is under way: its window is not this answer's.
        logAbort(error, true);
        return;
    }
    // Remembered so that the same error arriving again is filtered out above and not shown twice.
    groupError = error;
    logAbort(error, true);
    if (serviceport::refusedForIt(error))
        showRefusalNumber(error);
    else
        showErrorNumber(error);
}

// ------------------------------------------------------------------ start of a run

void TesskaTestGroupController::checkParameters() {
    goRunning(CheckParameters);
    const bool bondOff = MoxConfiguration::getInstance().getCiRpeTime() == kTestOff;
    const int cls = applianceClass;
    // Only classes 1 and 2 are accepted, for an IEC lead as well. With 0 or 3 the run goes back to
    // Idle before prepareRun has touched the earlier results.
    if (cls <= 0 || cls > 2) {
        gen(new EvParamsError());
        return;
    }
    // Has to run before the next test, since it sets peCheck. The question is asked only if the
    // bond test has not been switched off in the configuration.
    prepareRun();
    if (peCheck == 1 && !bondOff)
        gen(new EvParamsOkGerman());
    else
        gen(new EvParamsOk());
}

void TesskaTestGroupController::prepareRun() {
    reverseLeakage = false;
    resultValue = 0.0;
    interimValue = 0.0;
    elapsedSeconds = 0;
    shownSeconds = 0;
    lastRefresh.reset();

    peCheck = 0;
    abortLogged = 0;
    firstTestOfGroup = true;
    if (!isIecLead && applianceClass == 1 && (userSettings() & kSettingsPeQuestion) != 0) peCheck = 1;

    groupPassed = false;
    currentTest = 0;
    skipBond = 0;
    poweredTestCount = 0;
    testCount = 0;
    polarityResult = 0;
    timerText.clear();
    // Nothing of an earlier run's tests carries over into this one.
    setItsTest(nullptr);
    stoppedTest = nullptr;
    entryStarted = false;
    valueSeen = false;
    lastPause = 0;
    forwardOnlySet = false;
    for (auto& r : rowStatus) r = RowPending;

    bool sockets[4] = {};
    liveSocketUsable = false;
    if (Mains::getInstance()->getAvailableLiveTestSockets(sockets) == 0) {
        // The 110 V socket is looked at first: 110 V with 230 V gives code 1, 110 V without it
        // gives 3, 230 V alone 1 and 120 V alone 2. If the query fails or finds none, the old code
        // stays and liveSocketUsable remains false, which afterTableShown checks.
        if (sockets[Mains::Socket110V]) {
            supplyVoltageCode = sockets[Mains::Socket230V] ? 1 : 3;
            liveSocketUsable = true;
        } else if (sockets[Mains::Socket230V]) {
            supplyVoltageCode = 1;
            liveSocketUsable = true;
        } else if (sockets[Mains::Socket120V]) {
            supplyVoltageCode = 2;
            liveSocketUsable = true;
        }
    }
    // Cleared so that lateAnswer does not take an error of this run for one already reported in
    // the last.
    groupError = 0;
}

int16_t TesskaTestGroupController::titleId() const {
    if (isIecLead) return keypadInternational() ? txt::IecLead142 : txt::ExtensionIecResults;
    const bool classI = applianceClass == 1;
    // Without a 110 V test socket there is no voltage to tell apart, so the title names the class
    // alone.
    if (!MoxIdentification::getInstance().getTestSocket110V()) return classI ? txt::ClassIResults : txt::ClassIiResults;
    // The reading's error is not looked at: an unreadable supply counts as low.
    double volts = 0.0;
    Mains::getInstance()->getInputRMSVoltage(&volts);
    // A reading of 230 V picks the 230 V title and 115 V the 110 V one; exactly 180 V still counts
    // as low.
    if (volts > 180.0) return classI ? txt::ClassIResults230VTest : txt::ClassIiResults230VTest;
    return classI ? txt::ClassIResults110VTest : txt::ClassIiResults110VTest;
}

void TesskaTestGroupController::openTable() {
    const int16_t title = titleId();
    buildTable();
    // Keys stay off while the window is opened and filled, so that no key event comes from a
    // half-drawn table.
    KeypadAccess::enableKeys(false);
    if (MoxUiScreen* sc = screen()) {
        MoxUiScreen::Lock guard(*sc);
        sc->showTestGroupResultsWindow(this, title, columnHeadingIds, columnCount, rowHeadingIds, rowCount);
    }
    const int n = testCount;
    onWindow([this, n](MoxUiTestGroupResultsWindow& w) {
        for (int i = 0; i < n; ++i) {
            // Held in a named string, because setResultData gets a pointer into it that must stay
            // valid during the call.
            const std::u16string limit = table[i].formatter->limitText(table[i].limit);
            w.setResultData(static_cast<unsigned>(i), 2, limit.c_str());
        }
        // table[0] belongs to this run only if there is at least one entry. Its warning and prompt
        // are shown before the TEST key is pressed.
        if (n > 0) {
            w.showWarningBox(table[0].warningRect);
            w.setWarningTextColour(9);
            w.setWarningText(table[0].warningTextId);
            w.setTextMessage1(static_cast<int>(table[0].promptTextId));
        }
    });
    KeypadAccess::enableKeys(true);
    goRunning(TableShown);
    // Runs in the same dispatch and decides what follows TableShown: an abort, staying with an
    // empty table, or waiting for the TEST key.
    afterTableShown();
}

void TesskaTestGroupController::afterTableShown() {
    // A powered test never runs on a supply code left from an earlier run:
    // without a usable live test socket the run ends before anything is on.
    if (!liveSocketUsable) {
        for (int i = 0; i < testCount; ++i) {
            // Entries that need no live socket are passed over, so a table made up only of those
            // still runs. Otherwise the first powered or RCD entry is blamed: at index 2, row 2
            // turns red.
            if (!isPowered(table[i].kind) && table[i].kind != KindRcd) continue;
            noLiveSocket(i);
            return;
        }
    }
    if (testCount <= 0) return;  // the empty table stays until back or main menu
    // Undone by enableSystemFunctions at each end of a run. The ends reached before this line,
    // such as going back at the PE question, call that too.
    disableSystemFunctions(false);
    goRunning(WaitForTestKey);
}

void TesskaTestGroupController::noLiveSocket(int entry) {
    currentTest = entry;
    abortRun(kNoLiveSocket);
}

void TesskaTestGroupController::abortRun(int error) {
    // Set before anything else, so that a late answer with the same error is recognised as already
    // reported.
    groupError = error;
    exitRunning();
    // The error stays in the results window until the user leaves it (Esc,
    // home, a hot key) or repeats the run: sending the main menu back here
    // took the window away as soon as it was drawn (no live test socket).
    logAbort(error);
    rootState_subState = AbortLogged;
    rootState_active = AbortLogged;
    groupAborted(error);
}

// ------------------------------------------------------------------ ends of a run

void TesskaTestGroupController::exitRunning() {
    if (runningState == ReversePrompt) closeReversePrompt();
    putBackForwardOnly();
}

void TesskaTestGroupController::putBackForwardOnly() {
    // Forward only is the paused continuity run's own answer: later runs
    // (of this group or a single test) measure both directions again.
    if (!forwardOnlySet) return;
    // Cleared before the setting is restored, so a second call does nothing. What is put back is
    // the value from before the run, not simply off.
    forwardOnlySet = false;
    ContinuityTest::getInstance()->setForwardOnly(forwardOnlyBefore);
}

void TesskaTestGroupController::stopRunningTest() {
    auto* test = dynamic_cast<MoxTestBase*>(getItsTest());
    // The cast also gives null when no test is set. An idle test is not told to stop and is not
    // recorded in stoppedTest.
    if (test == nullptr || test->isIdle()) return;
    // Lets idleEvent hold back a new group until this test has given its last answer.
    stoppedTest = test;
    test->send(new EvTestAbort(), this);
}

void TesskaTestGroupController::groupEnded(bool passedRun) {
    rootState_subState = GroupEnded;
    rootState_active = GroupEnded;
    runningState = 0;
    onWindow([passedRun](MoxUiTestGroupResultsWindow& w) {
        w.setWarningText(-1);
        w.setTextMessage0(-1);
        // The verdict replaces the prompt in the lower line. The window stays open, and from Idle
        // the TEST key can run the group again.
        w.setTextMessage1(static_cast<int>(passedRun ? kTextAssetPassed : kTextAssetFailed));
    });
    MoxUiTestResultsWindow::setKeysEnabled(true);
    enableSystemFunctions();
    toIdle();
}

void TesskaTestGroupController::groupAborted(int error) {
    rootState_subState = GroupAborted;
    rootState_active = GroupAborted;
    runningState = 0;
    const int row = currentTest;
    // currentTest may stand one past the last entry: with 5 entries and index 5 there is no row to
    // fill or colour, but the error is still shown.
    const bool rowInTable = row >= 0 && row < testCount;
    onWindow([](MoxUiTestGroupResultsWindow& w) { w.setWarningText(-1); });
    showTextMessage(-1);
    // Overheating is not a failure of the appliance: the user is told to wait, and the row is not
    // marked as failed.
    if (error == kOverheated) {
        onWindow([](MoxUiTestGroupResultsWindow& w) {
            w.setTextMessage0(static_cast<int>(kTextOverheated));
            w.setTextMessage1(static_cast<int>(kTextAllowToCool));
        });
    } else {
        // Only a test that gave a reading has a value to show: a start that
        // was refused shows why, not a reading of a test that never ran.
        if (rowInTable && entryStarted && valueSeen)
            setResultCell(row, table[row].formatter->valueText(resultValue, extensionLeadFlag()));
        if (serviceport::refusedForIt(error))
            showRefusalNumber(error);
        else
            showErrorNumber(error);
        if (rowInTable) setRowStatus(row, RowFailed);
    }
    // A test still running is stopped; one that has ended (its start refused,
    // its own abort) has nothing left to stop, and its safe state taken again
    // would switch off what another program (the service shell) holds on.
    stopRunningTest();
    MoxUiTestResultsWindow::setKeysEnabled(true);
    enableSystemFunctions();
    toIdle();
}

// Writes nothing to the window, since the user is leaving it, and gives no verdict; groupPassed
// stays false from prepareRun.
void TesskaTestGroupController::leaving() {
    rootState_subState = Leaving;
    rootState_active = Leaving;
    runningState = 0;
    // Leaving never leaves a test object running (a hot key at a pause).
    stopRunningTest();
    MoxUiTestResultsWindow::setKeysEnabled(true);
    enableSystemFunctions();
    toIdle();
}

// ------------------------------------------------------------------ window

MoxUiScreen* TesskaTestGroupController::screen() const {
    return screenOf(itsMoxUiScreen);
}

MoxUiWindow* TesskaTestGroupController::getItsResultsWindow() const {
    return pageWindowOf(screen(), this);
}

// Several callers pass actions that capture locals by reference, so an action has to run before
// this returns and must not be queued.
void TesskaTestGroupController::onWindow(const std::function<void(MoxUiTestGroupResultsWindow&)>& action) {
    withResultsWindow<MoxUiTestGroupResultsWindow>(screen(), this, action);
}

void TesskaTestGroupController::showRefusalNumber(int error) {
    const MoxString line = serviceport::numberText(error);
    onWindow([&line](MoxUiTestGroupResultsWindow& w) {
        // Uses the overload that takes text, because the number is composed at run time;
        // showErrorNumber passes a text id instead.
        w.setTextMessage1(reinterpret_cast<const PEGCHAR*>(line.getBuffer()));
    });
}

void TesskaTestGroupController::showErrorNumber(int error) {
    const int16_t id = getErrorTextId(error);
    onWindow([id](MoxUiTestGroupResultsWindow& w) { w.setTextMessage1(static_cast<int>(id)); });
}

void TesskaTestGroupController::showTextMessage(short textId) {
    onWindow([textId](MoxUiTestGroupResultsWindow& w) { w.setTextMessage0(static_cast<int>(textId)); });
}

void TesskaTestGroupController::setRowStatus(int row, int status) {
    // Checked against the size of the array and not testCount, so rowStatus is never written out
    // of bounds.
    if (row < 0 || row >= kMaxTests) return;
    // Stored apart from the window, so the status is kept even when there is no window to colour.
    rowStatus[row] = status;
    onWindow([row, status](MoxUiTestGroupResultsWindow& w) { paintRow(w, row, status); });
}

void TesskaTestGroupController::showTimer(int secondsLeft) {
    setTimerLine(timerText, secondsLeft);
    onWindow([this](MoxUiTestGroupResultsWindow& w) { w.setTextMessage0(timerText.get()); });
}

void TesskaTestGroupController::showWarning(const PegRect& rect, uint8_t colour, int16_t textId) {
    onWindow([&rect, colour, textId](MoxUiTestGroupResultsWindow& w) {
        w.showWarningBox(rect);
        w.setWarningTextColour(colour);
        w.setWarningText(static_cast<int>(textId));
    });
}

void TesskaTestGroupController::clearWarningText() {
    onWindow([](MoxUiTestGroupResultsWindow& w) { w.setWarningText(-1); });
}

void TesskaTestGroupController::setResultCell(int row, const std::u16string& text) {
    // Column 1 holds the measured value; openTable fills column 2 with the limit.
    onWindow(
        [row, &text](MoxUiTestGroupResultsWindow& w) { w.setResultData(static_cast<unsigned>(row), 1, text.c_str()); });
}

void TesskaTestGroupController::setLine1(const std::u16string& text) {
    onWindow([&text](MoxUiTestGroupResultsWindow& w) { w.setTextMessage1(text.c_str()); });
}

void TesskaTestGroupController::setLine1Id(int16_t textId) {
    onWindow([textId](MoxUiTestGroupResultsWindow& w) { w.setTextMessage1(static_cast<int>(textId)); });
}

// Null when currentTest is outside the table, as after the last entry, so callers must check
// before using it.
const TesskaTestGroupController::TesskaGroupTest* TesskaTestGroupController::entry() const {
    const int i = currentTest;
    return i >= 0 && i < testCount ? &table[i] : nullptr;
}

int TesskaTestGroupController::duration() const {
    const TesskaGroupTest* e = entry();
    return e != nullptr && e->parameters != nullptr ? e->parameters->getDuration() : 0;
}

// ------------------------------------------------------------------ log

const char* TesskaTestGroupController::testName(int kind) const {
    switch (kind) {
        case KindBond:
            return "Earth Bond";
        case KindContinuity:
            return "Earth Continuity";
        case KindLoad:
            return "VA";
        case KindInsulation:
            return "Insulation";
        case KindRcd:
            return "RCD";
        case KindIecPolarity:
            return "IEC Polarity";
        case KindDifferentialLeakage:
            return "Differential Leakage";
        case KindSubstituteLeakage:
            return "Substitute Leakage";
        case KindTouchLeakage:
            return "Touch Leakage";
        case KindFlash:
            return "Flash";
        default:
            // The two log methods take null as nothing to record and return without writing.
            return nullptr;
    }
}

namespace {

// The code behind a test-type part: bond current, insulation voltage, RCD
// mode or flash voltage.
int typeCode(const TestParameters* p) {
    // The parameters' own kind decides the cast, so getKind has to match the real class of the
    // object. Null and kinds without variants give 0, which is never taken for the first variant.
    if (p == nullptr) return 0;
    switch (p->getKind()) {
        case TestParameters::Bond:
            return static_cast<const BondTestParameters*>(p)->getTestCurrent();
        case TestParameters::Insulation:
            return static_cast<const InsulationTestParameters*>(p)->getTestVoltage();
        case TestParameters::Rcd:
            return static_cast<const RcdTestParameters*>(p)->getRcdMode();
        case TestParameters::Flash:
            return static_cast<const FlashTestParameters*>(p)->getFlashVoltage();
        default:
            return 0;
    }
}

}  // namespace

// The index is not checked here; callers make sure that it lies within the table. Kinds without
// variants go into the text as Other.
std::string TesskaTestGroupController::logParameters(int i) const {
    grouplog::TestKind kind = grouplog::TestKind::Other;
    switch (table[i].kind) {
        case KindBond:
            kind = grouplog::TestKind::Bond;
            break;
        case KindInsulation:
            kind = grouplog::TestKind::Insulation;
            break;
        case KindRcd:
            kind = grouplog::TestKind::Rcd;
            break;
        case KindFlash:
            kind = grouplog::TestKind::Flash;
            break;
        default:
            break;
    }
    return grouplog::parameters("Tesska Group - Test Class: ", isIecLead, applianceClass, supplyVoltageCode.load(),
                                expertModeOn(), kind, typeCode(table[i].parameters) == 1);
}

void TesskaTestGroupController::logTestStart() {
    const int i = currentTest;
    if (i < 0 || i >= testCount) return;
    const int kind = table[i].kind;
    const char* name = testName(kind);
    if (name == nullptr) return;
    // Code 1 is the first variant of a type: 10 A bond, 250 V insulation, 30 mA RCD or 1500 V
    // flash. Every other code is counted as the second, so a bond with code 2 goes under 25A.
    const bool first = typeCode(table[i].parameters) == 1;
    const char* counter = nullptr;
    switch (kind) {
        case KindBond:
            counter = first ? "TESSKA Group - Earth Bond 10A" : "TESSKA Group - Earth Bond 25A";
            break;
        case KindContinuity:
            counter = "TESSKA Group - Earth Continuity";
            break;
        case KindLoad:
            counter = "TESSKA Group - VA";
            break;
        case KindInsulation:
            counter = first ? "TESSKA Group - Insulation 250V" : "TESSKA Group - Insulation 500V";
            break;
        case KindRcd:
            counter = first ? "TESSKA Group - RCD 30mA" : "TESSKA Group - RCD Full";
            break;
        case KindIecPolarity:
            counter = "TESSKA Group - IEC Polarity";
            break;
        case KindDifferentialLeakage:
            counter = "TESSKA Group - Differential Leakage";
            break;
        case KindSubstituteLeakage:
            counter = "TESSKA Group - Substitute Leakage";
            break;
        case KindTouchLeakage:
            counter = "TESSKA Group - Touch Leakage";
            break;
        case KindFlash:
            counter = first ? "TESSKA Group - Flash 1500V" : "TESSKA Group - Flash 3000V";
            break;
        default:
            break;
    }
    MoxEventLog& log = MoxEventLog::getInstance();
    if (counter != nullptr) log.incrementCounter(MoxString(counter), false);
    // The group is counted at its first test and not when the table opens, so a run left before
    // that does not count. A run of 5 tests adds 5 to the tests counter and 1 to this one.
    if (firstTestOfGroup) {
        log.incrementCounter(MoxString("TESSKA - Test Group Tests"), false);
        firstTestOfGroup = false;
    }
    log.incrementCounter(MoxString(kTestsCounter), false);
    const std::string message = std::string("Test Started - ") + name;
    log.write(MoxEventLog::GeneralLog, true, 0, MoxString(message.c_str()), MoxString(logParameters(i).c_str()));
}

// An abort by the user is no fault and is not logged, even when forced. The always flag only
// overrides abortLogged, which lateAnswer needs after the user has stopped a run.
void TesskaTestGroupController::logAbort(int error, bool always) {
    if (error == 0 || error == kUserAborted || (abortLogged == 1 && !always)) return;
    // A start refused while the service shell holds the outputs is no hazard to log.
    if (serviceport::refusedForIt(error)) return;
    int i = currentTest;
    // With 4 entries and index 4 the abort is logged against entry 3. With an empty table this
    // gives -1 and the next check returns.
    if (i >= testCount) i = testCount - 1;  // past the last entry: the last one ran
    if (i < 0) return;
    const char* name = testName(table[i].kind);
    if (name == nullptr) return;
    MoxEventLog::getInstance().write(MoxEventLog::BothLogs, true, error, MoxString(name),
                                     MoxString(logParameters(i).c_str()));
}
