// Saving a finished test-group run (for its asset, or for one the add-asset
// window names), the label window after a save, and leaving the run to the
// main menu with a warning when its results would be lost.
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "flows/velmor/MoxTestResultRecord.h"
#include "flows/velmor/TestGroupSequence.h"
#include "flows/velmor/VelmorTestGroupController.h"
#include "screens/VelmorUiAddAssetWindow.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/windows/MoxUiTestResultsWindow.h"

using namespace SingleTestSupport;

namespace {

constexpr int16_t kTitleWarning = txt::Warning342;
constexpr int16_t kTitleAlert = txt::Alert;
constexpr int16_t kTitleError = txt::Error345;
constexpr int16_t kTextSaving = txt::SavingPleaseWait;
constexpr int16_t kTextNotSaved = txt::WarningTestResultsWillNot;
constexpr int16_t kTextDatabaseFull = txt::ErrorDatabaseFullUnableTo;
constexpr int16_t kTextDatabaseFailure = txt::ErrorDatabaseFailureUnableTo;
constexpr int kDatabaseFull = 107;

// The add-asset form of this controller, while it is still the screen's page.
VelmorUiAddAssetWindow* addAssetForm(MoxUiScreen* s, const VelmorTestGroupController* controller) {
    return s != nullptr ? dynamic_cast<VelmorUiAddAssetWindow*>(pageWindowOf(s, controller)) : nullptr;
}

// Tells the form whether the save error is on show (its Enter, TEST and Esc
// then answer it), and once it is over, that the form is in use again.
void saveErrorOverForm(MoxUiScreen* s, const VelmorTestGroupController* controller, bool shown, bool resume) {
    if (s == nullptr) return;
    MoxUiScreen::Lock guard(*s);
    VelmorUiAddAssetWindow* form = addAssetForm(s, controller);
    if (form == nullptr) return;
    form->setSaveErrorShown(shown);
    if (resume) form->resumeAfterFailedSave();
}

}  // namespace

void VelmorTestGroupController::enterSaving() {
    leaveActive(Saving, SaveStart);
    saveResult = 0;
    restartAfterSave = false;
    savingFromAssetWindow = false;
    // A scanned asset ID may name the asset the results go to.
    switchScanner(true);
    chooseAsset();
}

void VelmorTestGroupController::switchScanner(bool on) {
    if (scanning == on) return;
    scanning = on;
    OMReactive* scanner = barcodeDriver.load();
    if (scanner == nullptr) return;
    if (on)
        scanner->gen(new EvMoxUsbStartBarcodeScanData());
    else
        scanner->gen(new EvMoxUsbStopBarcodeScanData());
}

void VelmorTestGroupController::chooseAsset() {
    rootState_active = ChooseAsset;
    if (assetIndex != 0) {
        saveNow();
        checkSave();
        return;
    }
    if (MoxUiScreen* s = screen()) {
        MoxUiScreen::Lock guard(*s);
        s->showVelmorAddAssetWindow(this, nullptr, sequence->getTestGroupId());
    }
    setAddAssetTestKey(false);
    rootState_active = AwaitAsset;
}

void VelmorTestGroupController::setAddAssetTestKey(bool enabled) {
    MoxUiScreen* s = screen();
    if (s == nullptr) return;
    MoxUiScreen::Lock guard(*s);
    // Reached through the screen each time: only while it is still our page.
    auto* window = dynamic_cast<VelmorUiAddAssetWindow*>(pageWindowOf(s, this));
    if (window != nullptr) window->setTestKeyEnabled(enabled);
}

bool VelmorTestGroupController::addAssetFormShown() const {
    MoxUiScreen* s = screen();
    if (s == nullptr) return false;
    MoxUiScreen::Lock guard(*s);
    return dynamic_cast<VelmorUiAddAssetWindow*>(pageWindowOf(s, this)) != nullptr;
}

void VelmorTestGroupController::saveNow() {
    popUp(kTextSaving, kTitleAlert, 0, 0);
    saveResult = resultRecord->save(assetIndex);
    // Only a stored run is handled: after a failure it can be saved again,
    // and leaving still warns that it would be lost.
    if (saveResult == 0) resultsHandled = true;
    closePopUp();
}

void VelmorTestGroupController::checkSave() {
    // The save is done (or given up): no more scans.
    switchScanner(false);
    rootState_active = CheckSave;
    if (saveResult != 0) {
        // Over the add-asset form the form's keys answer the error.
        if (savingFromAssetWindow) saveErrorOverForm(screen(), this, true, false);
        popUp(saveResult == kDatabaseFull ? kTextDatabaseFull : kTextDatabaseFailure, kTitleError, 1, 1);
        twoToneAlarm();
        rootState_active = AwaitErrorOk;
        return;
    }
    saveDone();
}

void VelmorTestGroupController::saveDone() {
    rootState_active = SaveDone;
    if (restartAfterSave) {
        leaveActive(Restart);
        enterActive(ChooseSource);
        chooseSource();
        return;
    }
    if (labelAfterSave && assetIndex != 0) {
        if (MoxUiScreen* s = screen()) {
            MoxUiScreen::Lock guard(*s);
            s->showVelmorLabelPrintingWindow(this, assetIndex, labelOption);
        }
        leaveActive(LabelPrinting);
        return;
    }
    enterLeaving();
}

void VelmorTestGroupController::giveUpAsset() {
    setAddAssetTestKey(true);
    popUp(kTextNotSaved, kTitleWarning, 3, 0);
    rootState_active = AwaitDiscardAnswer;
}

int VelmorTestGroupController::savingEvent() {
    const int s = rootState_active;
    const bool ok = isCurrentEvent(EvMoxUiOkKey::Id);
    const bool test = isCurrentEvent(EvMoxUiTestOn::Id);
    const bool back = isCurrentEvent(EvMoxUiBack::Id);
    const bool menu = isCurrentEvent(EvMoxUiMainMenu::Id);
    switch (s) {
        case AwaitAsset:
            if (isCurrentEvent(EvTGCSaveResults::Id) || isCurrentEvent(EvMoxUiStartTest::Id)) {
                if (isCurrentEvent(EvTGCSaveResults::Id)) {
                    assetIndex = static_cast<EvTGCSaveResults*>(getCurrentEvent())->assetIndex;
                } else {
                    assetIndex = static_cast<EvMoxUiStartTest*>(getCurrentEvent())->assetIndex;
                    restartAfterSave = true;
                }
                savingFromAssetWindow = true;
                saveNow();
                checkSave();
                return eventConsumed;
            }
            if (menu || back || isCurrentEvent(EvMoxUiEscKey::Id)) {
                giveUpAsset();
                return eventConsumed;
            }
            break;
        case AwaitDiscardAnswer:
            if (menu) return eventConsumed;
            if (ok) {
                // The results given up: straight out, whatever an earlier save said.
                closePopUp();
                resultsLocked = true;
                resultsHandled = true;
                saveResult = 0;
                restartAfterSave = false;
                switchScanner(false);
                enterLeaving();
                return eventConsumed;
            }
            if (test) {
                closePopUp();
                checkSave();
                return eventConsumed;
            }
            if (back) {
                // Back to the form, the question gone with it.
                setAddAssetTestKey(false);
                closePopUp();
                rootState_active = AwaitAsset;
                return eventConsumed;
            }
            break;
        case AwaitErrorOk:
            if (!ok) break;
            saveErrorOverForm(screen(), this, false, false);
            closePopUp();
            gen(new EvNext());
            rootState_active = AfterError;
            return eventConsumed;
        case AfterError:
            if (!isCurrentEvent(EvNext::Id)) break;
            // Nothing stored: no label and no new run; the results wait to be
            // saved again or given up.
            restartAfterSave = false;
            if (savingFromAssetWindow) {
                // Back at the form: the failed save is behind us.
                assetIndex = 0;
                saveResult = 0;
                savingFromAssetWindow = false;
                setAddAssetTestKey(false);
                saveErrorOverForm(screen(), this, false, true);
                switchScanner(true);
                rootState_active = AwaitAsset;
            } else {
                toIdle();
            }
            return eventConsumed;
        default:
            break;
    }
    return eventNotConsumed;
}

void VelmorTestGroupController::enterLeaving() {
    leaveActive(Leaving, CheckLeave);
    if (resultsLocked || resultsHandled) {
        handOver();
        rootState_active = Left;
        toIdle();
        return;
    }
    popUp(kTextNotSaved, kTitleWarning, 7, 0);
    rootState_active = AwaitLeaveAnswer;
}

int VelmorTestGroupController::leavingEvent() {
    if (rootState_active != AwaitLeaveAnswer) return eventNotConsumed;
    // Back is the Esc of a window under the question (the add-asset form).
    if (isCurrentEvent(EvMoxUiEscKey::Id) || isCurrentEvent(EvMoxUiBack::Id)) {
        closePopUp();
        if (addAssetFormShown()) {
            // Back to the form the question came over: it still answers.
            leaveActive(Saving, AwaitAsset);
            saveResult = 0;
            restartAfterSave = false;
            savingFromAssetWindow = false;
            assetIndex = 0;
            setAddAssetTestKey(false);
            switchScanner(true);
            return eventConsumed;
        }
        // Back to the finished results.
        toIdle();
        return eventConsumed;
    }
    if (isCurrentEvent(EvMoxUiOkKey::Id) || isCurrentEvent(EvMoxUiTestOn::Id)) {
        closePopUp();
        handOver();
        rootState_active = Left;
        toIdle();
        return eventConsumed;
    }
    return eventNotConsumed;
}

void VelmorTestGroupController::handOver() {
    refreshEnabled = false;
    runEnded = false;
    resultsHandled = true;
    runStarted = false;
    OMReactive* menu = mainMenuController != nullptr ? mainMenuController
                                                     : MoxControllerRegistry::get(MoxControllerId::VelmorMainMenu);
    OMEvent* event = mainMenuOnExit ? static_cast<OMEvent*>(new EvMoxUiMainMenu()) : new EvMoxUiBack();
    if (menu != nullptr)
        menu->send(event, this);
    else
        delete event;
    resultsWindowOpen = false;
    MoxUiTestResultsWindow::setKeysEnabled(true);
}
