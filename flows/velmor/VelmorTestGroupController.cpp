/*
 * Runs a stored group of appliance tests as an event-driven state machine and keeps the results
 * window, result record and event log in step with it. A start event loads the sequence, opens the
 * window, locks the system functions and enters the test cycle; a verdict, abort or mains failure
 * ends it. rootState_subState holds the outer state, and while it is Active a run region and a
 * refresh region live side by side. Normal ends and aborts pass through RunEnded, which waits for
 * the test object to fall idle before unlocking the system. The flags runStarted, runEnded,
 * resultsLocked and resultsHandled then decide which keys work in Idle.
 */
#include "flows/velmor/VelmorTestGroupController.h"

#include <cstdio>

#include "core/ErrorNumbers.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxInstance.h"
#include "drivers/Buzzer.h"
#include "flows/GroupLogText.h"
#include "flows/ServicePortRefusal.h"
#include "flows/velmor/MoxTestResultRecord.h"
#include "flows/velmor/TestGroupSequence.h"
#include "measurement/MoxFlashTest.h"
#include "measurement/MoxTestBase.h"
#include "platform/gui/PegSpreadSheet.h"
#include "platform/oxf/OMHistory.h"
#include "platform/oxf/OMTimeout.h"
#include "screens/VelmorTestGroupResultsWindow.h"
#include "storage/MoxEventLog.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

using namespace SingleTestSupport;

namespace {

MoxInstance<VelmorTestGroupController> singleton;

constexpr int16_t kTextTestResults = txt::TestResults;
constexpr int16_t kTextAssetId = txt::AssetId;
constexpr int16_t kTextTestGroup = txt::TestGroup;
constexpr int16_t kTextAssetPassed = txt::AssetPassed;
constexpr int16_t kTextAssetFailed = txt::AssetFailed;
constexpr int16_t kTitleWarning = txt::Warning342;
constexpr int16_t kTitleAlert = txt::Alert;
constexpr int16_t kTitleError = txt::Error345;
constexpr int16_t kTextOverheated = txt::TestAbortedPowerSwitchOverheated;
constexpr int16_t kTextRetest = txt::ReturnToStartOfFirst;
constexpr uint16_t kPopUpStyle = 4;
constexpr int kTableWidth = 270;

// Row colours by status: light grey, green, red, yellow.
constexpr int kRowColours[4] = {7, 2, 9, 11};

// An empty text gives a static empty literal, so the window gets a real pointer. Otherwise the
// pointer comes from the MoxString's own buffer, so callers keep that string in a named variable
// or member until the call is over.
const PEGCHAR* peg(const MoxString& text) {
    return text.length() > 0 ? reinterpret_cast<const PEGCHAR*>(text.getBuffer()) : u"";
}

MoxString uiString(int16_t id) {
    return MoxString(static_cast<short>(id));
}

}  // namespace

VelmorTestGroupController* VelmorTestGroupController::getInstance() {
    return singleton.get([] { return new VelmorTestGroupController; });
}

void VelmorTestGroupController::resetInstance() {
    singleton.reset();
}

// The sequence and the record are built in the initialiser list, so they exist before
// startBehavior sets the machine going. Keep that call last.
VelmorTestGroupController::VelmorTestGroupController()
    : MoxController(nullptr), sequence(new TestGroupSequence), resultRecord(new MoxTestResultRecord) {
    startBehavior();
}

// The pending timer is cancelled first so that it cannot fire for an object that is gone. Clearing
// resultsWindowOpen turns onWindow into a no-op.
VelmorTestGroupController::~VelmorTestGroupController() {
    cancelPending();
    resultsWindowOpen = false;
    itsMoxUiScreen = nullptr;
}

// ------------------------------------------------------------------ dispatch

void VelmorTestGroupController::rootState_entDef() {
    setItsTest(nullptr);
    enterActive(Idle);
}

bool VelmorTestGroupController::isTimeoutWanted(const OMTimeout* timeout) {
    return takeTimeout(pendingTimeout, timeout);
}

bool VelmorTestGroupController::isTimeout() const {
    return getCurrentEvent() != nullptr && getCurrentEvent()->getId() == OMEvent::TimeoutEventId;
}

// The timed states share the single pendingTimeout, so starting a wait cancels the one before it.
// Two waits cannot be kept side by side.
void VelmorTestGroupController::schedule(long ms) {
    cancelPending();
    pendingTimeout = scheduleTimeout(ms);
}

// May be called with nothing pending. The pointer is cleared so that a second call does not cancel
// the same timeout again.
void VelmorTestGroupController::cancelPending() {
    if (pendingTimeout != nullptr) cancelTimeout(pendingTimeout);
    pendingTimeout = nullptr;
}

int VelmorTestGroupController::rootState_processEvent() {
    if (rootState_subState == Active) return activeEvent();
    return rootEvent();
}

int VelmorTestGroupController::activeEvent() {
    // A result or abort that the linked test object did not send (a stray
    // duplicate, an earlier object's late answer) is never judged.
    if (isTestOutcome() && !fromTest()) return eventConsumed;
    // Run first, then Refresh (while still in Active), then Active's own.
    int taken = runEvent();
    // Refresh is offered the event even when Run took it, since they are parallel regions. The
    // state is tested again because runEvent may have left Active, as EvTestGroupFinished does,
    // and then neither region is live.
    if (rootState_subState == Active && refreshEvent() == eventConsumed) taken = eventConsumed;
    // Active's own transitions are the fallback, so the inner states have priority: Back at a load
    // error is taken by runningEvent and does not reach the abort branch here.
    if (taken == eventNotConsumed && rootState_subState == Active) taken = activeOwnEvent();
    return taken;
}

int VelmorTestGroupController::refreshEvent() {
    // Repaint requests count only after openResultsWindow has set refreshEnabled. Repainting lasts
    // just for the paintRows call, so one found in that state is left unconsumed.
    if (refreshState != Waiting || !isCurrentEvent(EvRefreshScreen::Id) || !refreshEnabled) return eventNotConsumed;
    refreshState = Repainting;
    paintRows();
    refreshState = Waiting;
    return eventConsumed;
}

int VelmorTestGroupController::runEvent() {
    // The state is read once, so the choice of handler rests on the state in which the event
    // arrived, even if a handler moves on.
    const int s = runState;
    if (s == Idle) return runTopEvent();
    if (inRunning(s) && runningEvent() == eventConsumed) return eventConsumed;
    // Any other state of Run (GroupFinished passes by at once).
    if (rootState_subState == Active && isCurrentEvent(EvTestGroupFinished::Id)) {
        // Reached only when runningEvent did not take the event. The run ends without a verdict:
        // no overall result is set in the record.
        enterRunEnded();
        return eventConsumed;
    }
    return eventNotConsumed;
}

// Handles Idle, which serves both before the first run and after a finished one. An event not
// taken here goes on to activeOwnEvent.
int VelmorTestGroupController::runTopEvent() {
    if (isCurrentEvent(EvTGStartByTGIdx::Id) || isCurrentEvent(EvTGStartByAssetIdx::Id) ||
        isCurrentEvent(EvTGStartByTG::Id)) {
        // Never two tests on the board: another controller's test object runs.
        if (!mayStartTest("VelmorTestGroupController")) return eventConsumed;
        // Set before the load is known to have worked. After a failed load it is resultsLocked,
        // set in quitAfterLoadError, that keeps the repair-code and save keys shut.
        runStarted = true;
        if (isCurrentEvent(EvTGStartByTGIdx::Id)) {
            // Each start event stores its own source and resets the others, because chooseSource
            // later reads these three members to reload the same group for a retest.
            assetIndex = 0;
            testGroupIdText.clear();
            testGroupIndex = static_cast<EvTGStartByTGIdx*>(getCurrentEvent())->testGroupIndex;
            loadError = sequence->loadByTestGroupIndex(testGroupIndex);
            goRun(LoadByIndex);
        } else if (isCurrentEvent(EvTGStartByAssetIdx::Id)) {
            assetIndex = static_cast<EvTGStartByAssetIdx*>(getCurrentEvent())->assetIndex;
            // With a non-zero asset index this text is not consulted on a retest, since
            // chooseSource tests the asset index first.
            testGroupIdText = MoxString(0, "%d");
            testGroupIndex = 0;
            loadError = sequence->loadByAssetIndex(assetIndex);
            goRun(LoadByAsset);
        } else {
            assetIndex = 0;
            testGroupIdText = MoxString(static_cast<EvTGStartByTG*>(getCurrentEvent())->testGroupId);
            testGroupIndex = 0;
            loadError = sequence->loadByTestGroupId(testGroupIdText);
            goRun(LoadById);
        }
        // Carries on within the same dispatch: when it returns, the run stands either in the test
        // cycle or at the load error.
        afterLoad();
        return eventConsumed;
    }
    if (isCurrentEvent(EvMoxUiKeyHK2::Id) && runStarted && !testKeyLatch) {
        leaveActive(RetestRequested);
        // A restart wipes the row states, notes and repair code in initialiseRun. Without
        // resultsHandled set, the operator is therefore asked first.
        if (resultsHandled) {
            leaveActive(Restart);
            enterActive(ChooseSource);
            chooseSource();
            return eventConsumed;
        }
        popUp(kTextRetest, kTitleWarning, 7, 0);
        // Only the leaveActive made from Active recorded the history. These two merely step the
        // root state on to AwaitRetestAnswer, where rootEvent waits for Esc, OK or TEST.
        leaveActive(ConfirmRetest);
        leaveActive(AwaitRetestAnswer);
        return eventConsumed;
    }
    if (isCurrentEvent(EvMoxUiKeyHK3::Id) && runStarted && !resultsLocked) {
        char code[16] = "";
        // A repair code of 0 means none was entered and is shown as an empty field: 12 opens the
        // dialog with "12", 0 with nothing.
        if (repairCode != 0) std::snprintf(code, sizeof code, "%d", repairCode.load());
        const MoxString codeText(code);
        if (MoxUiScreen* s = screen()) s->showVelmorRepairCode(this, false, peg(notes), peg(codeText));
        leaveActive(RepairCodeDialog);
        return eventConsumed;
    }
    const bool hk4 = isCurrentEvent(EvMoxUiKeyHK4::Id);
    const bool hk4Shift = isCurrentEvent(EvMoxUiKeyHK4_Shift::Id);
    const bool hk5 = isCurrentEvent(EvMoxUiKeyHK5::Id);
    if ((hk4 || hk4Shift || hk5) && runStarted && !resultsLocked) {
        // HK5 clears labelAfterSave, while HK4 and shifted HK4 set it with label option 0 and 1.
        // HK5 leaves the earlier option as it was.
        labelAfterSave = !hk5;
        if (!hk5) labelOption = hk4Shift ? 1 : 0;
        enterSaving();
        return eventConsumed;
    }
    // While runEnded is not set, Esc is left unconsumed here and activeOwnEvent treats it as an
    // abort.
    if (isCurrentEvent(EvMoxUiEscKey::Id) && runEnded) {
        mainMenuOnExit = false;
        enterLeaving();
        return eventConsumed;
    }
    return eventNotConsumed;
}

// The cycle's states get the event first; what they leave is tried against the load-error wait and
// the group's end.
int VelmorTestGroupController::runningEvent() {
    const int s = runState;
    if (inCycle(s) && cycleEvent() == eventConsumed) return eventConsumed;
    // Back (the global Esc) at a load error goes to the main menu as OK does: no test runs to abort.
    if (s == WaitAfterError && (isTimeout() || isCurrentEvent(EvMoxUiOkKey::Id) || isCurrentEvent(EvMoxUiTestOn::Id) ||
                                isCurrentEvent(EvMoxUiBack::Id))) {
        quitAfterLoadError();
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestGroupFinished::Id)) {
        groupFinished(static_cast<EvTestGroupFinished*>(getCurrentEvent())->flag);
        return eventConsumed;
    }
    return eventNotConsumed;
}

int VelmorTestGroupController::activeOwnEvent() {
    if (isCurrentEvent(EvMoxUiMainMenu::Id) && runEnded) {
        mainMenuOnExit = true;
        enterLeaving();
        return eventConsumed;
    }
    if (isCurrentEvent(EvMoxMainsError::Id) || isCurrentEvent(EvAbortPowerOffTGC::Id) ||
        isCurrentEvent(EvMoxPowerOff::Id)) {
        mainsDrop();
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestAborted::Id)) {
        // A late answer of a test that no longer runs changes nothing.
        if (!testRunning()) return eventConsumed;
        testAborted(static_cast<EvTestAborted*>(getCurrentEvent())->error);
        return eventConsumed;
    }
    const bool back = isCurrentEvent(EvMoxUiBack::Id);
    // Back aborts only a run really in progress: a test object linked or a prompt of the cycle up.
    if (isCurrentEvent(EvMoxUiEscKey::Id) || (back && (getItsTest() != nullptr || inCycle(runState)))) {
        // Back (the global Esc) during a run stops it as Esc does: the test
        // object is never left running, and a part run is never saved.
        errorNumber = kUserAborted;
        // A flash test has its own prompt on the screen, which must go before the abort shows its
        // message.
        if (isFlash()) closePopUp();
        enterAborting();
        return eventConsumed;
    }
    // Back with no test linked and no cycle state has nothing to stop. It still goes through
    // RunEnded, so the system functions and the results keys are switched on again.
    if (back) {
        enterRunEnded();
        return eventConsumed;
    }
    if (isCurrentEvent(EvMoxUiTestOn::Id) && !runEnded && !testKeyLatch) {
        // The latch makes further TEST presses do nothing while this one is worked off. For an
        // abort it is released when RunEnded hands over to Idle, and a new run clears it too.
        testKeyLatch = true;
        leaveActive(TestKeyPressed);
        if (isFlash()) {
            // The flash test is held by TEST: a new press goes back to it.
            testKeyLatch = false;
            // leaveActive has just saved the run state, so this returns to the very step the flash
            // test was in, with its entry actions repeated.
            resumeFromHistory();
        } else {
            errorNumber = kUserAborted;
            enterAborting();
        }
        return eventConsumed;
    }
    return eventNotConsumed;
}

void VelmorTestGroupController::testAborted(int error) {
    // An abort without an error number writes no log row here and keeps the errorNumber already
    // held, which enterAborting then shows.
    if (error != 0) {
        errorNumber = error;
        // Must come before enterAborting, which sets resultsLocked; logAbort writes nothing once
        // that is set.
        logAbort();
    }
    leaveActive(TestAbortedByObject);
    if (isFlash()) closePopUp();
    leaveActive(AbortPending);
    enterAborting();
}

// Has a case for each root state that waits for an event. The others, such as Restart or
// TestKeyPressed, are passed through within one dispatch and fall to the default.
int VelmorTestGroupController::rootEvent() {
    const int root = rootState_subState;
    switch (root) {
        case RunEnded:
            // RunEnded has inner leaves: the first two wait for the test object. Once
            // finishRunEnded has set the leaf to RunEnded itself, the EvNext it sent leads back to
            // Idle.
            if (rootState_active == AwaitTestIdle || rootState_active == TestIdle) return runEndedEvent();
            if (!isCurrentEvent(EvNext::Id)) return eventNotConsumed;
            testKeyLatch = false;
            // Queued, so it is handled after toIdle has made Active current again. The refresh
            // region is then in Waiting and repaints the rows.
            gen(new EvRefreshScreen());
            toIdle();
            return eventConsumed;
        case AwaitRetestAnswer:
            if (isCurrentEvent(EvMoxUiEscKey::Id)) {
                // Declining keeps the finished results: Idle is entered again without
                // initialiseRun.
                toIdle();
                return eventConsumed;
            }
            if (isCurrentEvent(EvMoxUiOkKey::Id) || isCurrentEvent(EvMoxUiTestOn::Id)) {
                leaveActive(Restart);
                enterActive(ChooseSource);
                chooseSource();
                return eventConsumed;
            }
            return eventNotConsumed;
        case RepairCodeDialog:
            if (isCurrentEvent(EvMoxUiEscKey::Id)) {
                // Leaving the dialog never costs the finished results.
                toIdle();
                return eventConsumed;
            }
            if (isCurrentEvent(EvMoxUiVisualFail::Id)) {
                auto* ev = static_cast<EvMoxUiVisualFail*>(getCurrentEvent());
                repairCodeAnswer(ev->selection, ev->firstText, ev->secondText, false);
                toIdle();
                return eventConsumed;
            }
            return eventNotConsumed;
        case Aborting:
            // Only the overheat pop-up waits for an answer in Aborting. Other aborts go through
            // abortStopTest in the dispatch that began them.
            if (rootState_active == AwaitOverheatAnswer &&
                (isCurrentEvent(EvMoxUiEscKey::Id) || isCurrentEvent(EvMoxUiOkKey::Id))) {
                abortStopTest();
                return eventConsumed;
            }
            return eventNotConsumed;
        case Saving:
            return savingEvent();
        case LabelPrinting:
            if (isCurrentEvent(EvMoxUiMainMenu::Id) || isCurrentEvent(EvMoxUiBack::Id)) {
                mainMenuOnExit = false;
                enterLeaving();
                return eventConsumed;
            }
            return eventNotConsumed;
        case Leaving:
            return leavingEvent();
        default:
            return eventNotConsumed;
    }
}

// ------------------------------------------------------------------ regions

void VelmorTestGroupController::goRun(int state) {
    // The exit actions run before runState changes, because they need both the old and the new
    // state. rootState_active follows the run region only while Active is current; in other root
    // states it belongs to them.
    exitComposites(runState, state);
    runState = state;
    if (rootState_subState == Active) rootState_active = state;
}

// Acts only when a composite is really left, so a step from one measuring state to another keeps
// its timer and warning pop-up. leaveActive passes 0 as the target, for a run region that is left
// altogether.
void VelmorTestGroupController::exitComposites(int from, int to) {
    if (inMeasuring(from) && !inMeasuring(to)) {
        cancelPending();
        if (warningPopUp) closePopUp();
        warningPopUp = false;
        sequence->clearReverseLeakage(currentTest);
    }
    if (inRcdSteps(from) && !inRcdSteps(to)) cancelPending();
    if (from == WaitAfterError && to != WaitAfterError) cancelPending();
}

// History is saved only when coming from Active, so a chain of calls keeps the first run state. A
// leaf of 0 makes the root state its own leaf: leaveActive(RunEnded) sets both to RunEnded,
// leaveActive(Aborting, ShowAbort) sets the pair. runState keeps its old value, which mainsDrop
// still reads from RunEnded.
void VelmorTestGroupController::leaveActive(int rootState, int leaf) {
    if (rootState_subState == Active) {
        runHistory.setLastState(runState);
        exitComposites(runState, 0);
    }
    rootState_subState = rootState;
    rootState_active = leaf != 0 ? leaf : rootState;
}

// Only sets the states and puts the refresh region back to Waiting. Entry actions such as timers
// and prompts are the caller's job, as resumeFromHistory shows.
void VelmorTestGroupController::enterActive(int runLeaf) {
    rootState_subState = Active;
    refreshState = Waiting;
    runState = runLeaf;
    rootState_active = runLeaf;
}

void VelmorTestGroupController::toIdle() {
    // With no object linked, fromTest is false, so an answer still in the queue is dropped by
    // activeEvent.
    setItsTest(nullptr);
    enterActive(Idle);
}

void VelmorTestGroupController::resumeFromHistory() {
    const int leaf = runHistory.resume();
    // 0 stands for no remembered state, and nothing is entered then.
    if (leaf == 0) return;
    enterActive(leaf);
    // The entry actions along the way back, again.
    if (inCyclePrepare(leaf)) enterPrepare(leaf);
    if (inPaused(leaf) && isFlash()) closePopUp();
    // Timers cancelled on the way out are started again at their full length. Without this a
    // restored state would wait for a timeout that does not come.
    if (leaf == WarningShown) schedule(kWarningMs);
    if (leaf == PollPolarity) schedule(kPolarityPollMs);
    if (leaf == WaitAfterError) schedule(kLoadErrorMs);
}

// ------------------------------------------------------------------ start and load

void VelmorTestGroupController::chooseSource() {
    // The same group as the last start: its asset first, else its identifier,
    // else its index.
    goRun(ChooseSource);
    // An asset index of 0 counts as none, as does an empty identifier; the group index is what
    // remains and is used without a check. The sequence is loaded afresh, so a retest does not
    // rely on what the last run left in it.
    if (assetIndex != 0) {
        loadError = sequence->loadByAssetIndex(assetIndex);
        goRun(LoadByAsset);
    } else if (testGroupIdText.length() == 0) {
        loadError = sequence->loadByTestGroupIndex(testGroupIndex);
        goRun(LoadByIndex);
    } else {
        loadError = sequence->loadByTestGroupId(testGroupIdText);
        goRun(LoadById);
    }
    afterLoad();
}

void VelmorTestGroupController::afterLoad() {
    // A group without a test would be judged passed with nothing tested.
    if (loadError == 0 && sequence->getCount() <= 0) loadError = TestGroupSequence::kInvalidTestGroup;
    // Nothing of the new run has been set up yet: the window is not opened for it and the system
    // functions are not locked, so quitting needs no unlocking.
    if (loadError != 0) {
        goRun(ShowLoadError);
        showLoadError();
        return;
    }
    // The headings are written by index, so the count is capped at kMaxRows. With more tests than
    // that, the table shows only the first kMaxRows.
    const int n = sequence->getCount() < kMaxRows ? sequence->getCount() : kMaxRows;
    for (int i = 0; i < n; ++i) rowHeadings[i] = sequence->getNameTextId(i);
    rowCount = n;
    columnCount = 3;
    // Has to precede openResultsWindow, which paints from the rowStatus values reset here. Locking
    // comes last, once the window is up.
    initialiseRun();
    goRun(Prepare);
    openResultsWindow();
    goRun(ShowResults);
    lockSystem();
}

// Resets what belongs to a single run, for a first start and a retest alike. A new per-run member
// needs its reset here, or its value carries over.
void VelmorTestGroupController::initialiseRun() {
    resetTest();
    passed = false;
    currentTest = 0;
    resultsHandled = false;
    runEnded = false;
    resultsLocked = false;
    repairKeyShown = true;
    notes.clear();
    repairCode = 0;
    // Makes logTestStart count the group once, at its first logged test.
    firstTestOfGroup = true;
    timerText.clear();
    for (auto& s : rowStatus) s = RowPending;
    resultRecord->clear();
    mainMenuController = MoxControllerRegistry::get(MoxControllerId::VelmorMainMenu);
    // Nothing of an earlier run carries over, even one dropped by a mains failure.
    skipElectricalTests = false;
    testKeyLatch = false;
    retest = false;
    cornerShown = false;
}

void VelmorTestGroupController::openResultsWindow() {
    MoxUiScreen* s = screen();
    if (s != nullptr) {
        MoxUiScreen::Lock guard(*s);
        s->showVelmorTestGroupResultsWindow(this, kTextTestResults, columnHeadings, columnCount, rowHeadings, rowCount);
    }
    // Must be set before the onWindow call below, which does nothing while it is false. It is set
    // even without a screen, so the run goes on with nothing drawn.
    resultsWindowOpen = true;
    refreshEnabled = true;
    const MoxString line2 = uiString(kTextTestGroup) + " " + sequence->getTestGroupId();
    // A run started by asset shows the asset in the tab and the group in the message line; other
    // starts show the group in both. The tab is changed only while this window is the current one.
    tabText = assetIndex != 0 ? uiString(kTextAssetId) + " " + sequence->getAssetId() : line2;
    onWindow([&](VelmorTestGroupResultsWindow& w) {
        w.setTextMessage2(peg(line2));
        if (MoxUiScreen* sc = screen(); sc != nullptr && sc->getCurrentWindow() == &w) sc->setCurrentTabText(tabText);
    });
    writeLimitColumn();
    paintRows();
}

void VelmorTestGroupController::lockSystem() {
    // Both locks outlive this call. finishRunEnded lifts them at a normal end or an abort;
    // mainsDrop lifts only the keys and leaves the system functions to the power-down.
    MoxUiTestResultsWindow::setKeysEnabled(false);
    disableSystemFunctions(false);
    goRun(LockSystem);
    enterPrepare(ShowSupply);
    showSupply();
}

void VelmorTestGroupController::showLoadError() {
    // The message stays until OK, TEST, Back or the kLoadErrorMs timeout, whichever comes first;
    // runningEvent sends them all to quitAfterLoadError.
    popUp(getErrorTextId(loadError), kTitleError, 0, 0);
    goRun(WaitAfterError);
    schedule(kLoadErrorMs);
}

void VelmorTestGroupController::quitAfterLoadError() {
    cancelPending();
    runEnded = true;
    resultsLocked = true;
    resultsHandled = true;
    // Closed on every way out, not only on the timeout.
    closePopUp();
    // Comes back in a later dispatch to activeOwnEvent, which accepts it only with runEnded set,
    // hence the flags above. It then leads to Leaving with mainMenuOnExit set.
    gen(new EvMoxUiMainMenu());
    goRun(Quitting);
}

// Passes through Judge, the verdict and OfferActions in one call. The soft keys are laid out here,
// but they stay disabled until finishRunEnded, as the test object may not be idle yet.
void VelmorTestGroupController::groupFinished(bool verdict) {
    goRun(Judge);
    passed = verdict;
    onWindow([](VelmorTestGroupResultsWindow& w) { w.setTextMessage0(-1); });
    // The verdict is the record's overall result; a record without one is never saved.
    resultRecord->setOverallResult(verdict ? MoxTestResultRecord::kPassed : MoxTestResultRecord::kFailed);
    showLine1Id(verdict ? kTextAssetPassed : kTextAssetFailed);
    goRun(verdict ? ShowPassed : ShowFailed);
    onWindow([this](VelmorTestGroupResultsWindow& w) {
        w.setColumnWidths(kTableWidth, static_cast<unsigned>(columnCount));
        w.setSoftKeysKeys245(repairKeyShown);
    });
    refreshSoftKeys();
    goRun(OfferActions);
    enterRunEnded();
}

// Common end of finished, aborted and backed-out runs. The system functions stay locked until the
// test object reports idle, which is polled every kTestIdlePollMs.
void VelmorTestGroupController::enterRunEnded() {
    leaveActive(RunEnded);
    closePopUp();
    waitingForTestIdle = true;
    if (!testIdle()) {
        rootState_active = AwaitTestIdle;
        schedule(kTestIdlePollMs);
        return;
    }
    // Idle already: its last answer may still be queued behind us.
    rootState_active = TestIdle;
    // EvNext joins the end of the queue, so an EvTestAborted already waiting is read first and
    // testAnswer is known before finishRunEnded looks at it.
    gen(new EvNext());
}

int VelmorTestGroupController::runEndedEvent() {
    if (isCurrentEvent(EvMoxMainsError::Id) || isCurrentEvent(EvAbortPowerOffTGC::Id) ||
        isCurrentEvent(EvMoxPowerOff::Id)) {
        // The power-down controller owns the system functions now.
        waitingForTestIdle = false;
        cancelPending();
        mainsDrop();
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestAborted::Id)) {
        // Consumed in either case, but only the linked object's answer is noted.
        if (fromTest()) noteTestAnswer();
        return eventConsumed;
    }
    if (rootState_active == AwaitTestIdle && isTimeout()) {
        pollTestIdle();
        return eventConsumed;
    }
    if (rootState_active == TestIdle && isCurrentEvent(EvNext::Id)) {
        finishRunEnded();
        return eventConsumed;
    }
    return eventNotConsumed;
}

void VelmorTestGroupController::pollTestIdle() {
    // This timeout has already fired. It is forgotten rather than cancelled, since schedule would
    // otherwise cancel it again.
    pendingTimeout = nullptr;
    if (!testIdle()) {
        schedule(kTestIdlePollMs);
        return;
    }
    rootState_active = TestIdle;
    gen(new EvNext());
}

void VelmorTestGroupController::finishRunEnded() {
    cancelPending();
    rootState_active = RunEnded;
    waitingForTestIdle = false;
    // An error that arrived during the wait is shown before the keys come back, so results it has
    // just locked are not offered for saving.
    if (testAnswer != 0) showStopError(testAnswer);
    testAnswer = 0;
    enableSystemFunctions();
    // The class-wide byte back on, so later results windows are not left without keys.
    MoxUiTestResultsWindow::setKeysEnabled(true);
    runEnded = true;
    // When the electrical tests were skipped, row 0 is painted as passed. The flag is used up here
    // so that it acts on one run only.
    if (skipElectricalTests) {
        skipElectricalTests = false;
        setRowStatus(0, RowPassed);
    }
    // The second EvNext of the ending. With the leaf now RunEnded, rootEvent takes it as the step
    // back to Idle.
    gen(new EvNext());
}

// Callers set errorNumber first, since it decides the path here. resultsLocked then bars saving
// and repair codes for the stopped run.
void VelmorTestGroupController::enterAborting() {
    leaveActive(Aborting, ShowAbort);
    onWindow([this](VelmorTestGroupResultsWindow& w) {
        w.setColumnWidths(kTableWidth, static_cast<unsigned>(columnCount));
        w.setSoftKeysKey2();
    });
    refreshSoftKeys();
    resultsLocked = true;
    // The overheat path ends here for now: the pop-up carries the message, and abortStopTest runs
    // when rootEvent gets Esc or OK.
    if (errorNumber == kOverheated) {
        popUp(kTextOverheated, kTitleAlert, 3, 0);
        rootState_active = AwaitOverheatAnswer;
        return;
    }
    // A run stopped during an open-circuit pause is shown as aborted by the user, not as a
    // measuring error.
    if (errorNumber == kOpenCircuitPause) errorNumber = kUserAborted;
    showErrorNumber(errorNumber);
    if (resultsWindowOpen && currentTest < rowCount) setRowStatus(currentTest, RowFailed);
    abortStopTest();
}

void VelmorTestGroupController::abortStopTest() {
    rootState_active = AbortStopTest;
    // The test object's abort path takes the safe state; the run ends once
    // the object is idle and its answer read (an unconfirmed safe state is shown).
    OMReactive* test = getItsTest();
    // The abort goes only to an object still at work; an idle one has nothing to stop, and
    // enterRunEnded then goes on without polling.
    if (test != nullptr && !testIdle()) test->send(new EvTestAbort(), this);
    rootState_active = AwaitStop;
    enterRunEnded();
}

// No linked object, or one that is not a MoxTestBase, counts as idle. Otherwise the polling in
// RunEnded would have no end for it.
bool VelmorTestGroupController::testIdle() const {
    auto* test = dynamic_cast<MoxTestBase*>(getItsTest());
    return test == nullptr || test->isIdle();
}

bool VelmorTestGroupController::fromTest() const {
    const OMEvent* e = getCurrentEvent();
    OMReactive* test = getItsTest();
    if (e == nullptr || test == nullptr) return false;
    const void* sender = e->getSender();
    // The sender is a bare address. An object with several base classes can have a different
    // address for each, so it is compared both as OMReactive and as MoxTestBase.
    if (sender == static_cast<const void*>(test)) return true;
    const auto* base = dynamic_cast<const MoxTestBase*>(test);
    return base != nullptr && sender == static_cast<const void*>(base);
}

bool VelmorTestGroupController::isTestOutcome() const {
    return isCurrentEvent(EvTestFinished::Id) || isCurrentEvent(EvTestPolarityFinished::Id) ||
           isCurrentEvent(EvTestFinishedvisual::Id) || isCurrentEvent(EvTestAborted::Id) ||
           isCurrentEvent(EvMultiTestFinished::Id);
}

// Sorts out answers that merely confirm the stop. After Esc errorNumber is kUserAborted, so an
// answer of 0 or kUserAborted is expected, while a different error is reported unless it equals
// pauseError.
bool VelmorTestGroupController::unexpectedAnswer() const {
    if (!isCurrentEvent(EvTestAborted::Id) || !fromTest()) return false;
    const int error = static_cast<EvTestAborted*>(getCurrentEvent())->error;
    return error != 0 && error != kUserAborted && error != errorNumber && error != pauseError;
}

void VelmorTestGroupController::noteTestAnswer() {
    // The first unexpected error is kept; later ones do not replace it.
    if (testAnswer == 0 && unexpectedAnswer()) testAnswer = static_cast<EvTestAborted*>(getCurrentEvent())->error;
}

void VelmorTestGroupController::showStopError(int error) {
    errorNumber = error;
    // Calls writeAbortLog directly, because after an abort resultsLocked is already set and
    // logAbort would drop the row.
    writeAbortLog();
    // Applies to a run already judged as well: an error during the final stop bars its results
    // from being saved, even after a pass.
    resultsLocked = true;
    onWindow([this](VelmorTestGroupResultsWindow& w) {
        w.setColumnWidths(kTableWidth, static_cast<unsigned>(columnCount));
        w.setSoftKeysKey2();
    });
    refreshSoftKeys();
    showErrorNumber(error);
    if (currentTest < rowCount) setRowStatus(currentTest, RowFailed);
}

void VelmorTestGroupController::mainsDrop() {
    // The power-down controller owns what follows; the run is dropped, but
    // its test is stopped and what it measured can never be saved.
    if (inRunning(runState) || testRunning()) {
        auto* test = dynamic_cast<MoxTestBase*>(getItsTest());
        if (test != nullptr && !test->isIdle()) test->send(new EvTestAbort(), this);
        // Used for the power-off events and for a mains error that carries no number.
        int error = kUserAborted;
        if (isCurrentEvent(EvMoxMainsError::Id) && static_cast<EvMoxMainsError*>(getCurrentEvent())->error != 0)
            error = static_cast<EvMoxMainsError*>(getCurrentEvent())->error;
        errorNumber = error;
        // Set here because this path does not go through finishRunEnded.
        runEnded = true;
        resultsLocked = true;
        skipElectricalTests = false;
        MoxUiTestResultsWindow::setKeysEnabled(true);
        // The run's question goes with it (the flash prompt has no key to
        // close it); the window says the run was stopped, as an abort does.
        // The system functions stay as the power-down controller left them.
        closePopUp();
        onWindow([this](VelmorTestGroupResultsWindow& w) {
            w.setColumnWidths(kTableWidth, static_cast<unsigned>(columnCount));
            w.setSoftKeysKey2();
        });
        refreshSoftKeys();
        showErrorNumber(error);
        if (currentTest < rowCount) setRowStatus(currentTest, RowFailed);
    }
    // goRun runs the exit actions of the state being dropped, such as cancelling its timer. toIdle
    // alone would overwrite runState without them.
    goRun(Idle);
    toIdle();
}

void VelmorTestGroupController::repairCodeAnswer(int code, const MoxString& notesText, const MoxString& codeText,
                                                 bool fromVisual) {
    MoxString number(codeText);
    // An empty field becomes 0, the value the dialog treats as no code: "12" is stored as 12 and
    // shown again, an empty text as 0 and shown empty.
    const int entered = codeText.length() > 0 ? static_cast<int>(number.toLong()) : 0;
    repairCode = entered;
    notes = notesText;
    // The selection is recorded as a visual failure code only when the answer comes from the
    // visual inspection; the repair-code dialog passes false.
    if (fromVisual) resultRecord->setNextVisualFailureCode(code);
    resultRecord->setRepairCode(notes, entered);
}

// ------------------------------------------------------------------ window

void VelmorTestGroupController::onWindow(const std::function<void(VelmorTestGroupResultsWindow&)>& action) {
    // Callers need no check of their own, since the action is dropped until a window has been
    // opened. Several of them capture locals by reference, so the action must run before this
    // returns and must not be stored.
    if (resultsWindowOpen) withResultsWindow<VelmorTestGroupResultsWindow>(screen(), this, action);
}

MoxUiScreen* VelmorTestGroupController::screen() const {
    return screenOf(itsMoxUiScreen);
}

void VelmorTestGroupController::showErrorNumber(int error) {
    // Errors from the service port are shown as a composed line with their number, the rest
    // through a text id. Both use the second message line, replacing the group's name there.
    if (serviceport::refusedForIt(error)) {
        const MoxString line = serviceport::numberText(error);
        onWindow([&line](VelmorTestGroupResultsWindow& w) {
            w.setTextMessage2(reinterpret_cast<const PEGCHAR*>(line.getBuffer()));
        });
        return;
    }
    const int16_t id = getErrorTextId(error);
    onWindow([id](VelmorTestGroupResultsWindow& w) { w.setTextMessage2(static_cast<int>(id)); });
}

void VelmorTestGroupController::popUp(int16_t messageId, int16_t titleId, uint32_t mask, int colour) {
    MoxUiScreen* s = screen();
    if (s == nullptr) return;
    // One lock covers closing and showing, so no other holder of it can put up a pop-up in
    // between.
    MoxUiScreen::Lock guard(*s);
    // A question must be seen: one left open would make the screen drop it.
    s->closePopUp();
    s->showPopUp(messageId, titleId, mask, kPopUpStyle, colour);
}

void VelmorTestGroupController::popUp(const MoxString& message, int16_t titleId, uint32_t mask, int colour) {
    MoxUiScreen* s = screen();
    if (s == nullptr) return;
    MoxUiScreen::Lock guard(*s);
    s->closePopUp();
    s->showPopUp(message, titleId, mask, kPopUpStyle, colour);
}

void VelmorTestGroupController::closePopUp() {
    if (MoxUiScreen* s = screen()) s->closePopUp();
}

void VelmorTestGroupController::refreshSoftKeys() {
    MoxUiScreen* s = screen();
    if (s == nullptr || !resultsWindowOpen) return;
    MoxUiScreen::Lock guard(*s);
    // The keys are redrawn only when a results window of this controller is found, so another
    // window's keys are left alone.
    if (resultsWindowOf<VelmorTestGroupResultsWindow>(s, this) != nullptr) s->refreshSoftKeys(true);
}

// Rows outside 0 to kMaxRows - 1 are ignored. A row from rowCount upwards is stored but not
// painted, as paintRows stops at rowCount.
void VelmorTestGroupController::setRowStatus(int row, int status) {
    if (row < 0 || row >= kMaxRows) return;
    rowStatus[row] = static_cast<uint8_t>(status);
    paintRows();
}

// Repaints the whole table from rowStatus, so it also serves a refresh after a dialog. The mask in
// the colour lookup keeps the index within the four entries of kRowColours, whose order must match
// the status values.
void VelmorTestGroupController::paintRows() {
    const int n = rowCount;
    onWindow([this, n](VelmorTestGroupResultsWindow& w) {
        // Each row in its status colour; the table selects one row at a
        // time, so the colours are the rows' own as well.
        if (PegSpreadSheet* table = w.getResultsTable())
            for (int r = 0; r < n; ++r) table->SetRowColors(r, kRowColours[rowStatus[r] & 3], -1);
        for (int r = 0; r < n; ++r) {
            switch (rowStatus[r]) {
                case RowPassed:
                    w.highlightRowGreen(static_cast<unsigned>(r));
                    break;
                case RowFailed:
                    w.highlightRowRed(static_cast<unsigned>(r));
                    break;
                case RowRunning:
                    w.highlightRowYellow(static_cast<unsigned>(r));
                    break;
                default:
                    w.highlightRowGrey(static_cast<unsigned>(r));
                    break;
            }
        }
    });
}

// Results go to column 1 and limits to column 2, counted from 0.
void VelmorTestGroupController::setResultCell(int row, const MoxString& text) {
    onWindow([&](VelmorTestGroupResultsWindow& w) { w.setResultData(static_cast<unsigned>(row), 1, peg(text)); });
}

void VelmorTestGroupController::setResultCell(int row, int16_t textId) {
    onWindow([&](VelmorTestGroupResultsWindow& w) {
        w.setResultData(static_cast<unsigned>(row), 1, static_cast<int>(textId));
    });
}

void VelmorTestGroupController::setLimitCell(int row, const MoxString& text) {
    onWindow([&](VelmorTestGroupResultsWindow& w) { w.setResultData(static_cast<unsigned>(row), 2, peg(text)); });
}

void VelmorTestGroupController::writeLimitColumn() {
    for (int i = 0; i < rowCount; ++i) setLimitCell(i, MoxString(sequence->getLimitText(i).c_str()));
}

void VelmorTestGroupController::showTimer(int seconds) {
    setTimerLine(timerText, seconds);
    onWindow([this](VelmorTestGroupResultsWindow& w) { w.setMessage0Text(timerText.get()); });
}

void VelmorTestGroupController::showLine1(const MoxString& text) {
    onWindow([&](VelmorTestGroupResultsWindow& w) { w.setMessage1Text(text); });
}

void VelmorTestGroupController::showLine1Id(int16_t textId) {
    onWindow([textId](VelmorTestGroupResultsWindow& w) { w.setMessage1TextId(textId); });
}

// Without a formatter for the row the message line stays as it is; valueText returns an empty text
// in that case. The extension-lead setting is passed on because it is part of the formatting.
void VelmorTestGroupController::showLabelledValue(int row, double v) {
    const MoxResultUtil* f = sequence->getFormatter(row);
    if (f == nullptr) return;
    showLine1(MoxString(f->labelledValueText(v, sequence->isExtensionLead()).c_str()));
}

MoxString VelmorTestGroupController::valueText(int row, double v) const {
    const MoxResultUtil* f = sequence->getFormatter(row);
    if (f == nullptr) return MoxString();
    return MoxString(f->valueText(v, sequence->isExtensionLead()).c_str());
}

void VelmorTestGroupController::twoToneAlarm() {
    Buzzer_Beep(523, 100);
    Buzzer_Wait();
    Buzzer_Beep(261, 66);
    Buzzer_Wait();
}

// ------------------------------------------------------------------ the test

bool VelmorTestGroupController::isKind(int kind) const {
    // The range is checked first, so once currentTest has passed the last test no kind matches and
    // getKind is not asked for a missing entry.
    return currentTest < sequence->getCount() && sequence->getKind(currentTest) == kind;
}

bool VelmorTestGroupController::isFlash() const {
    // Goes by the object linked now, not by the kind in the sequence, so it is false once the test
    // is unlinked, even when the current entry is a flash test.
    return getItsTest() != nullptr && getItsTest() == MoxFlashTest::getInstance();
}

bool VelmorTestGroupController::isBondOrContinuity() const {
    return isKind(TestGroupSequence::KindBond) || isKind(TestGroupSequence::KindContinuity);
}

bool VelmorTestGroupController::combined() const {
    return sequence->isCombinedLeakage(currentTest);
}

bool VelmorTestGroupController::testRunning() const {
    return getItsTest() != nullptr && !runEnded;
}

// ------------------------------------------------------------------ log

const char* VelmorTestGroupController::testName(int i) const {
    // The null return for other kinds is a signal: logTestStart then neither logs nor counts,
    // while writeAbortLog writes an empty name.
    switch (sequence->getKind(i)) {
        case TestGroupSequence::KindBond:
            return "Earth Bond";
        case TestGroupSequence::KindContinuity:
            return "Earth Continuity";
        case TestGroupSequence::KindLoad:
            return "VA";
        case TestGroupSequence::KindInsulation:
            return "Insulation";
        case TestGroupSequence::KindRcd:
            return "RCD";
        case TestGroupSequence::KindIecPolarity:
            return "IEC Polarity";
        case TestGroupSequence::KindDifferentialLeakage:
            return "Differential Leakage";
        case TestGroupSequence::KindSubstituteLeakage:
            return "Substitute Leakage";
        case TestGroupSequence::KindTouchLeakage:
            return "Touch Leakage";
        case TestGroupSequence::KindFlash:
            return "Flash";
        default:
            return nullptr;
    }
}

int VelmorTestGroupController::testTypeCode(int i) {
    // The code behind the test-type part of a log row and the counter's name: bond current,
    // insulation voltage, RCD mode or flash voltage (0 for other kinds).
    const TestParameters* p = sequence->getParameters(i);
    if (p == nullptr) return 0;
    // The kind tells which derived class p points to, and the casts below rely on it. A parameter
    // kind without a case is logged as type 0.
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

std::string VelmorTestGroupController::logParameters(int i) {
    const TestParameters none;
    const TestParameters* p = sequence->getParameters(i);
    // A test without parameters is logged with the values of a default-constructed set, so the row
    // keeps its usual form.
    if (p == nullptr) p = &none;
    grouplog::TestKind kind = grouplog::TestKind::Other;
    switch (sequence->getKind(i)) {
        case TestGroupSequence::KindBond:
            kind = grouplog::TestKind::Bond;
            break;
        case TestGroupSequence::KindInsulation:
            kind = grouplog::TestKind::Insulation;
            break;
        case TestGroupSequence::KindRcd:
            kind = grouplog::TestKind::Rcd;
            break;
        case TestGroupSequence::KindFlash:
            kind = grouplog::TestKind::Flash;
            break;
        default:
            break;
    }
    return grouplog::parameters("Velmor Group - Test Class: ", p->getExtensionLead(), p->getApplianceClass(),
                                p->getSupplyVoltage(), expertModeOn(), kind, testTypeCode(i) == 1);
}

void VelmorTestGroupController::logTestStart() {
    const int i = currentTest;
    const char* name = testName(i);
    if (name == nullptr) return;  // the visual inspection is neither logged nor counted
    // Type code 1 picks the first name of a pair: bond 10A, insulation 250V, RCD 30mA, flash
    // 1500V. Other values, including the 0 of missing parameters, pick the second. The counter
    // names must stay as they are for counts to add up under one name.
    const bool first = testTypeCode(i) == 1;
    const char* counter = nullptr;
    switch (sequence->getKind(i)) {
        case TestGroupSequence::KindBond:
            counter = first ? "VELMOR - Earth Bond 10A" : "VELMOR - Earth Bond 25A";
            break;
        case TestGroupSequence::KindContinuity:
            counter = "VELMOR - Earth Continuity";
            break;
        case TestGroupSequence::KindLoad:
            counter = "VELMOR - VA";
            break;
        case TestGroupSequence::KindInsulation:
            counter = first ? "VELMOR - Insulation 250V" : "VELMOR - Insulation 500V";
            break;
        case TestGroupSequence::KindRcd:
            counter = first ? "VELMOR - RCD 30mA" : "VELMOR - RCD Full";
            break;
        case TestGroupSequence::KindIecPolarity:
            counter = "VELMOR - IEC Polarity";
            break;
        case TestGroupSequence::KindDifferentialLeakage:
            counter = "VELMOR - Differential Leakage";
            break;
        case TestGroupSequence::KindSubstituteLeakage:
            counter = "VELMOR - Substitute Leakage";
            break;
        case TestGroupSequence::KindTouchLeakage:
            counter = "VELMOR - Touch Leakage";
            break;
        case TestGroupSequence::KindFlash:
            counter = first ? "VELMOR - Flash 1500V" : "VELMOR - Flash 3000V";
            break;
        default:
            break;
    }
    MoxEventLog& log = MoxEventLog::getInstance();
    if (counter != nullptr) log.incrementCounter(MoxString(counter), false);
    // A group that logs a bond and then an insulation test raises each test's own counter once,
    // the overall test counter twice and the group counter once.
    if (firstTestOfGroup) {
        log.incrementCounter(MoxString("VELMOR - Test Group Tests"), false);
        firstTestOfGroup = false;
    }
    log.incrementCounter(MoxString("VELMOR - Tests"), false);
    const std::string message = std::string("Test Started - ") + name;
    log.write(MoxEventLog::GeneralLog, true, 0, MoxString(message.c_str()), MoxString(logParameters(i).c_str()));
}

void VelmorTestGroupController::logAbort() {
    // Once the results are locked the stop has been dealt with, so a further abort adds no second
    // row.
    if (resultsLocked) return;
    writeAbortLog();
}

void VelmorTestGroupController::writeAbortLog() {
    // A stop by the user and an abort without an error are ordinary endings and leave no row.
    if (errorNumber == kUserAborted || errorNumber == 0) return;
    // A start refused while the service shell holds the outputs is no hazard to log.
    if (serviceport::refusedForIt(errorNumber)) return;
    // Past the last test there is no entry to take the name and parameters from.
    if (currentTest >= sequence->getCount()) return;
    const char* name = testName(currentTest);
    const std::string parameters = logParameters(currentTest);
    MoxEventLog::getInstance().write(MoxEventLog::BothLogs, true, errorNumber, MoxString(name != nullptr ? name : ""),
                                     MoxString(parameters.c_str()));
}
