/*
 * Runs the instrument's main menu as a nested state machine: UI, scanner and mains events come in,
 * windows are opened on the screen, and tests are handed to their own controllers by posted
 * events. rootState_processEvent picks the handler of the root state; inside Menus the innermost
 * menu sees an event first and menusOwnEvent takes what it leaves. The enter functions only record
 * the state, so a handler opens the window itself. The home screen or a menu is wound up with
 * leaveHome or leaveMenuState before the next window starts the scanner again. homePage carries
 * the page wanted at the next return home, and barcodeText and assetText carry the identifier that
 * the asset windows start with.
 */
#include "flows/velmor/VelmorMainMenuController.h"

#include <cstdio>

#include "control/MoxFlashController.h"
#include "control/MoxIpeController.h"
#include "control/MoxRcdController.h"
#include "control/MoxRisoController.h"
#include "control/MoxRpeController.h"
#include "control/MoxVAController.h"
#include "control/results/MoxFlashResultUtil.h"
#include "control/results/MoxIECResultUtil.h"
#include "control/results/MoxIpeResultUtil.h"
#include "control/results/MoxRisoResultUtil.h"
#include "control/results/MoxRpeResultUtil.h"
#include "control/results/MoxSubsResultUtil.h"
#include "control/results/MoxTimeResultUtil.h"
#include "control/results/MoxVAResultUtil.h"
#include "control/results/MoxVisualResultUtil.h"
#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/ModelCapabilities.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "core/MoxSystemFunctions.h"
#include "core/MoxUiLinks.h"
#include "flows/PowerDownWindow.h"
#include "flows/velmor/VelmorTestGroupController.h"
#include "measurement/CleanUp.h"
#include "screens/VelmorCurrentSelection.h"
#include "screens/VelmorUiSelfTestWindow.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

MoxInstance<VelmorMainMenuController> singleton;

constexpr int kLargerFamily = 3;
constexpr int kSupervisor = 2;
// homePage is valid from 0 to 3; homeDisplay opens no home window for a number outside that range.
constexpr int kHomePages = 4;
constexpr int16_t kTextError = txt::Error;
constexpr int16_t kTextTestUnavailable = txt::TestUnavailable;
constexpr int16_t kTextNotOnThisModel = txt::ThisFunctionIsNotAvailable;
// Row 1 of the settings: the language.
constexpr int kLanguageRow = 1;
// Query of the asset count at the current client by identifier.
constexpr int kQueryJoined = 12;
constexpr int kCountAssetById = 7;

}  // namespace

VelmorMainMenuController* VelmorMainMenuController::getInstance() {
    return singleton.get([] { return new VelmorMainMenuController; });
}

void VelmorMainMenuController::resetInstance() {
    singleton.reset();
}

// The formatters array owns the objects and formatterTable only points at them, so a table entry
// is valid as long as this controller lives. The table is indexed by test kind minus 1 and by
// subtype 0 to 2.
VelmorMainMenuController::VelmorMainMenuController() : MoxController(nullptr) {
    formatters[0] = std::make_unique<MoxFlashResultUtil>();
    formatters[1] = std::make_unique<MoxIECResultUtil>();
    formatters[2] = std::make_unique<MoxIpeResultUtil>();
    formatters[3] = std::make_unique<MoxRisoResultUtil>();
    formatters[4] = std::make_unique<MoxRpeResultUtil>();
    formatters[5] = std::make_unique<MoxSubsResultUtil>();
    formatters[6] = std::make_unique<MoxTimeResultUtil>();
    formatters[7] = std::make_unique<MoxVAResultUtil>();
    formatters[8] = std::make_unique<MoxVisualResultUtil>();
    const MoxResultUtil* flash = formatters[0].get();
    const MoxResultUtil* iec = formatters[1].get();
    const MoxResultUtil* ipe = formatters[2].get();
    const MoxResultUtil* riso = formatters[3].get();
    const MoxResultUtil* rpe = formatters[4].get();
    const MoxResultUtil* subs = formatters[5].get();
    const MoxResultUtil* time = formatters[6].get();
    const MoxResultUtil* va = formatters[7].get();
    const MoxResultUtil* visual = formatters[8].get();
    // By test kind 1..11; the leakage kind's third subtype is the substitute method.
    const MoxResultUtil* byKind[11] = {visual, rpe, rpe, riso, ipe, va, flash, iec, time, ipe, subs};
    // Every subtype of a kind first gets the same formatter. Kind 4, for example, fills row 3 with
    // riso in all three columns.
    for (int k = 0; k < 11; ++k)
        for (int s = 0; s < 3; ++s) formatterTable[k][s] = byKind[k];
    // Row 4 is kind 5, the leakage kind, and column 2 its third subtype. It has to follow the
    // loop, which would otherwise put ipe back here; columns 0 and 1 keep ipe.
    formatterTable[4][2] = subs;
    // Comes last so that the formatters and their table are complete before the state machine
    // starts.
    startBehavior();
}

// The screen and scanner pointers are only cleared, not deleted. The calibration flag is held in
// MoxUiLinks, outside this object, and would stay set after it if it were not taken back here.
VelmorMainMenuController::~VelmorMainMenuController() {
    itsMoxUiScreen = nullptr;
    itsBarcodeScanner = nullptr;
    MoxUiLinks::setManualCalibrationActive(kLargerFamily, false);
}

// Only notes the page; it is shown by the next homeDisplay. leaveHome sets it back to 0, so a menu
// has to choose its page after the home screen was left.
int VelmorMainMenuController::setHomeWindow(int page) {
    homePage = page;
    return 0;
}

// The screen set for this controller comes first and the common instance is the fallback. The
// callers still test the result for null.
MoxUiScreen* VelmorMainMenuController::screen() const {
    MoxUiScreen* s = itsMoxUiScreen.load();
    return s != nullptr ? s : MoxUiScreen::getInstance();
}

// ------------------------------------------------------------------ dispatch

void VelmorMainMenuController::rootState_entDef() {
    // No window is opened here: until EvMoxUiMainMenuStart arrives, the start-up owns the screen.
    menusState = 0;
    quickTestState = 0;
    rcdState = 0;
    enterRoot(WaitForMainMenu);
}

// Keeps the rule that the nested states are 0 outside Menus, so that no old menu is found when
// Menus is entered again. rootState_active holds the innermost state, which is the root state
// itself here.
void VelmorMainMenuController::enterRoot(int state) {
    if (state != Menus) {
        menusState = 0;
        quickTestState = 0;
        rcdState = 0;
    }
    rootState_subState = state;
    rootState_active = state;
}

// Entering a menu other than QuickTest also ends any quick test state beneath it. The scanner, the
// calibration flags and the stored scan are not touched; that is the work of leaveMenuState or of
// the handler.
void VelmorMainMenuController::enterMenus(int sub) {
    if (sub != QuickTest) {
        quickTestState = 0;
        rcdState = 0;
    }
    rootState_subState = Menus;
    menusState = sub;
    rootState_active = sub;
}

// Sets the whole chain Menus, QuickTest and sub, so it can be called from the home screen as well
// as from another quick test. rcdState survives only when sub is RcdTest.
void VelmorMainMenuController::enterQuickTest(int sub) {
    if (sub != RcdTest) rcdState = 0;
    rootState_subState = Menus;
    menusState = QuickTest;
    quickTestState = sub;
    rootState_active = sub;
}

void VelmorMainMenuController::enterRcd(int sub) {
    rootState_subState = Menus;
    menusState = QuickTest;
    quickTestState = RcdTest;
    rcdState = sub;
    rootState_active = sub;
}

// Exactly one root state handles the event. An event returned as not consumed has changed no root
// state here.
int VelmorMainMenuController::rootState_processEvent() {
    if (getCurrentEvent() == nullptr) return eventNotConsumed;
    // The main menu state answers this request itself, so it is left out here; the sender would
    // otherwise get two answers. In the other states the refusal is sent and the event then still
    // goes through the switch.
    if (rootState_subState != MainMenu && isCurrentEvent(EvMoxStartManCal::Id)) refuseManCal();
    switch (rootState_subState) {
        case WaitForMainMenu:
            return waitEvent();
        case MainMenu:
            return mainMenuEvent();
        case BarcodeScanned:
            return barcodeEvent();
        case Menus:
            return menusEvent();
        case SystemStop:
            // No way out, but the stop screen comes back from under the
            // power-down window (remote-test mode over).
            if (isCurrentEvent(EvMoxUiBack::Id) && powerDownWindowShown()) {
                // Repeats the whole stop and not only its message, with the error number kept from
                // the first time.
                mainsStop(mainsErrorNumber);
                return eventConsumed;
            }
            return eventNotConsumed;
        default:
            return eventNotConsumed;
    }
}

// The refusal is chosen from three facts: still waiting for the start, stopped after a mains
// failure, or calibration already open.
void VelmorMainMenuController::refuseManCal() {
    // Not consumed all the same: nothing else changes.
    ShellTestManCal::answer(getCurrentEvent()->getSender(),
                            ShellTestManCal::refusal(rootState_subState == WaitForMainMenu,
                                                     rootState_subState == SystemStop, manualCalibrationActive));
}

int VelmorMainMenuController::waitEvent() {
    if (!isCurrentEvent(EvMoxUiMainMenuStart::Id)) return eventNotConsumed;
    // Set before the forced choice is checked, so that it outlasts that choice. If a client must
    // be chosen first, homeDisplay does not run yet; Back from the choice sets page 0, and the
    // home window opened then still gets the clean flag.
    firstHomeAfterStart = true;
    // The choice has already entered SetupMenu. Going on to enterRoot(MainMenu) would throw that
    // state away while its window is open.
    if (forceSelectionChoice()) return eventConsumed;
    homeDisplay();
    enterRoot(MainMenu);
    return eventConsumed;
}

int VelmorMainMenuController::mainMenuEvent() {
    OMEvent* ev = getCurrentEvent();
    switch (ev->getId()) {
        case EvMoxUiMainMenu::Id:
            // Only the page changes: the home windows are not built again, and their timers and
            // the scanner run on.
            if (MoxUiScreen* s = screen()) s->selectPage(0);
            return eventConsumed;
        case EvMoxUiBack::Id:
            // Over the home pages only the power-down window of remote-test
            // mode is left behind at its end: the home pages come back.
            // Anywhere else (Esc on a home page) nothing changes.
            if (!powerDownWindowShown()) return eventNotConsumed;
            // Also sets homePage to 0, so the home pages come back at the first one.
            leaveHome();
            homeDisplay();
            return eventConsumed;
        case EvMoxStartManCal::Id: {
            // Only from the home page itself: another page may be in use.
            MoxUiScreen* s = screen();
            // Two conditions open the calibration window: page 0 is showing, and the call that
            // answers the sender returns true. The window itself is opened later, when
            // openMenuFromHome handles the posted EvMoxUiManCalOptions.
            const ShellTestManCal::Answer answer =
                s != nullptr && s->getCurrentIndex() == 0 ? ShellTestManCal::Opened : ShellTestManCal::NotHomePage;
            // The remote request waits for this answer.
            if (ShellTestManCal::answer(ev->getSender(), answer) && answer == ShellTestManCal::Opened)
                gen(new EvMoxUiManCalOptions());
            return eventConsumed;
        }
        case EvMoxUiMainMenuStart::Id:
            leaveHome();
            // Unlike the start handled in waitEvent, this one shows page 0 without the clean flag.
            firstHomeAfterStart = false;
            if (forceSelectionChoice()) return eventConsumed;
            homeDisplay();
            return eventConsumed;
        case EvMoxMainsError::Id:
            leaveHome();
            mainsStop(static_cast<EvMoxMainsError*>(ev)->error);
            return eventConsumed;
        case EvMoxUsbBarcodeScanDataAvail::Id: {
            const unsigned short* text = static_cast<EvMoxUsbBarcodeScanDataAvail*>(ev)->text;
            // Nothing scanned: the home screen stays as it is.
            if (text == nullptr || text[0] == 0) return eventConsumed;
            leaveHome();
            barcodeText = MoxString(text);
            haveBarcode = true;
            // The state is entered before scanCheck, because the event scanCheck posts is meant
            // for barcodeEvent.
            enterRoot(BarcodeScanned);
            scanCheck();
            return eventConsumed;
        }
        default:
            // The events that leave the home screen for a menu state.
            if (openAssetWindowFromHome(ev) == eventConsumed) return eventConsumed;
            return openMenuFromHome(ev);
    }
}

// Tried before openMenuFromHome. An event that is not one of these four comes back untouched, with
// the home screen still running.
int VelmorMainMenuController::openAssetWindowFromHome(OMEvent* ev) {
    switch (ev->getId()) {
        case EvMoxUiEditAsset::Id:
            leaveHome();
            assetText.clear();
            release();
            scannerOnAction();
            if (MoxUiScreen* s = screen()) s->showVelmorEditAssetWindow(this, assetText);
            enterMenus(EditAsset);
            return eventConsumed;
        case EvMoxUiAddAsset::Id:
            leaveHome();
            // identifier() looks at the barcode first and then at assetText. Both are emptied so
            // that the form opens without an identifier.
            forgetBarcode();
            assetText.clear();
            addAssetWindow();
            enterMenus(AddAsset);
            return eventConsumed;
        // Opens the same list window as selectAssetForTest, but with no scanned text and with
        // false as its last argument. The state entered then decides whether assetListEvent
        // accepts a test start or a results view.
        case EvMoxUiSelectAsset::Id:
            leaveHome();
            release();
            scannerOnAction();
            if (MoxUiScreen* s = screen()) s->showVelmorSelectAssetWindow(this, nullptr, false);
            enterMenus(SelectAsset);
            return eventConsumed;
        case EvMoxUiStartTestImmediate::Id:
            leaveHome();
            selectAssetForTest();
            enterMenus(SelectAssetForTest);
            return eventConsumed;
        default:
            return eventNotConsumed;
    }
}

// leaveHome stands in each case and not ahead of the switch, since an event that is not handled
// here must leave the home screen's timers and scanner running.
int VelmorMainMenuController::openMenuFromHome(OMEvent* ev) {
    switch (ev->getId()) {
        case EvTestGroupTest::Id:
            leaveHome();
            // Kept as a member because testGroupManagerRunEvent opens the manager again with the
            // same argument after a run.
            testGroupManagerArgument = static_cast<EvTestGroupTest*>(ev)->action;
            if (MoxUiScreen* s = screen()) s->showVelmorTestGroupManager(this, testGroupManagerArgument);
            enterMenus(TestGroupManager);
            return eventConsumed;
        case EvMoxUiTestGroupMenu::Id:
            // Only a supervisor edits test groups; anyone else stays on the
            // home screen rather than in a menu state without a window.
            if (!supervisor()) return eventConsumed;
            leaveHome();
            release();
            editingMenu();
            enterMenus(TestGroupEditMenu);
            return eventConsumed;
        case EvMoxUiTestGroupMain::Id:
            // From the set-up page: a user who is not a supervisor views the groups.
            leaveHome();
            release();
            scannerOnAction();
            firstEditorPage(static_cast<EvMoxUiTestGroupMain*>(ev)->selection, false);
            enterMenus(TestGroupEditor1);
            return eventConsumed;
        case EvMoxUiSetupMenuOption::Id:
            leaveHome();
            setupOption = static_cast<EvMoxUiSetupMenuOption*>(ev)->option;
            setupOptionAction(setupOption);
            enterMenus(SetupMenu);
            return eventConsumed;
        case EvMoxUiUserMenuOption::Id:
            leaveHome();
            enterMenus(UserMenu);
            return eventConsumed;
        case EvMoxUiManCalOptions::Id:
            leaveHome();
            // Both flags stay up until leaveMenuState takes them down. This one selects the
            // refusal given to a further calibration request; the one in MoxUiLinks is for code
            // outside this controller.
            manualCalibrationActive = true;
            MoxUiLinks::setManualCalibrationActive(kLargerFamily, true);
            release();
            if (MoxUiScreen* s = screen()) s->showManCalOptionsWindow(this);
            // ManCalOptions completes at once.
            enterMenus(ManCalOptions);
            enterMenus(ManCal);
            return eventConsumed;
        case EvMoxQuickTest::Id:
            leaveHome();
            quickTestWindow();
            enterQuickTest(QuickTestMenu);
            return eventConsumed;
        default:
            return eventNotConsumed;
    }
}

// A short state between a scan and the window it leads to. scanCheck posts one of three events:
// EvContinue when the query failed, EvMoxUiAddAsset for an unknown identifier,
// EvMoxUiStartTestImmediate for a known one.
int VelmorMainMenuController::barcodeEvent() {
    if (isCurrentEvent(EvContinue::Id)) {
        homeDisplay();
        enterRoot(MainMenu);
        return eventConsumed;
    }
    // The barcode is kept here, unlike in the home screen's own add, so that the form opens with
    // the scanned identifier filled in.
    if (isCurrentEvent(EvMoxUiAddAsset::Id)) {
        assetText.clear();
        addAssetWindow();
        enterMenus(AddAsset);
        return eventConsumed;
    }
    if (isCurrentEvent(EvMoxUiStartTestImmediate::Id)) {
        selectAssetForTest();
        enterMenus(SelectAssetForTest);
        return eventConsumed;
    }
    // A mains failure while the scan is checked is not lost.
    if (isCurrentEvent(EvMoxMainsError::Id)) {
        mainsStop(static_cast<EvMoxMainsError*>(getCurrentEvent())->error);
        return eventConsumed;
    }
    return eventNotConsumed;
}

int VelmorMainMenuController::menusEvent() {
    if (menusLeafEvent() == eventConsumed) return eventConsumed;
    // A menu that has left Menus while handling the event must not have the common reactions run
    // on top of its new state.
    if (rootState_subState != Menus) return eventNotConsumed;
    return menusOwnEvent();
}

// The reactions shared by all menus. A menu overrides one by consuming the event, or steers it by
// setting homePage and returning not consumed. Back in the asset editor, for example, sets page 1
// and backHome here then opens that page.
int VelmorMainMenuController::menusOwnEvent() {
    OMEvent* ev = getCurrentEvent();
    switch (ev->getId()) {
        case EvMoxUiMainMenu::Id:
        case EvMoxUiBack::Id:
            backHome();
            return eventConsumed;
        // The menu is left first because leaveMenuState needs menusState to know what to switch
        // off, and mainsStop clears it when it enters SystemStop.
        case EvMoxMainsError::Id:
            leaveMenuState();
            mainsStop(static_cast<EvMoxMainsError*>(ev)->error);
            return eventConsumed;
        case EvMoxQuickTest::Id:
            leaveMenuState();
            quickTestWindow();
            enterQuickTest(QuickTestMenu);
            return eventConsumed;
        case EvMoxUiMainMenuStart::Id:
            // A new login (after a power off, say) while a menu was open: the
            // start-up has put its own windows up, so the home screen must
            // come back rather than leave the user at them.
            leaveMenuState();
            homePage = 0;
            firstHomeAfterStart = false;
            // Has to come after leaveMenuState, which clears choiceAtStart; a forced choice sets
            // it again.
            if (forceSelectionChoice()) return eventConsumed;
            homeDisplay();
            enterRoot(MainMenu);
            return eventConsumed;
        default:
            return eventNotConsumed;
    }
}

// A state without a case here, such as ManCalOptions, leaves all its events to menusOwnEvent.
int VelmorMainMenuController::menusLeafEvent() {
    OMEvent* ev = getCurrentEvent();
    const short id = ev->getId();
    switch (menusState.load()) {
        case QuickTest:
            return quickTestEvent();
        case ResultsView:
            return resultsViewEvent(id);
        case UserMenu:
            return userMenuEvent(id);
        case TestGroupEditMenu:
            return testGroupEditMenuEvent(ev, id);
        case TestGroupEditor1:
            return testGroupEditor1Event(id);
        case TestGroupEditor2:
            return testGroupEditor2Event(id);
        case TestGroupManager:
            return testGroupManagerEvent(ev, id);
        case TestGroupManagerRun:
            return testGroupManagerRunEvent(id);
        case SelectAssetForTest:
        case SelectAsset:
            return assetListEvent(ev, id);
        case TestGroupRunning:
            return testGroupRunningEvent(id);
        case SetupMenu:
            return setupMenuEvent(ev, id);
        case EditAsset:
            return editAssetEvent(ev, id);
        case AddAsset:
            return addAssetEvent(ev, id);
        case LabelPrinting:
            return labelPrintingEvent(id);
        case ManCal:
            return manCalEvent(id);
        default:
            return eventNotConsumed;
    }
}

// The label key works only when there are result rows; with none it stays unconsumed. Esc returns
// to the asset list, while Back is not handled here and so leads home.
int VelmorMainMenuController::resultsViewEvent(short id) {
    if ((id == EvMoxUiKeyHK5_Shift::Id || id == EvMoxUiKeyHK5::Id) && resultRowCount != 0) {
        labelShiftKey = id == EvMoxUiKeyHK5_Shift::Id ? 1 : 0;
        release();
        if (MoxUiScreen* s = screen()) s->showVelmorLabelPrintingWindow(this, assetIndex, labelShiftKey);
        enterMenus(LabelPrinting);
        return eventConsumed;
    }
    if (id == EvMoxUiEscKey::Id) {
        release();
        scannerOnAction();
        if (MoxUiScreen* s = screen()) s->showVelmorSelectAssetWindow(this, nullptr, false);
        enterMenus(SelectAsset);
        return eventConsumed;
    }
    return eventNotConsumed;
}

// Page 3 is the last home page. Back is consumed here after backHome, so menusOwnEvent does not
// run it a second time.
int VelmorMainMenuController::userMenuEvent(short id) {
    if (id == EvMoxUiBack::Id) {
        homePage = 3;
        backHome();
        return eventConsumed;
    }
    return eventNotConsumed;
}

int VelmorMainMenuController::testGroupEditMenuEvent(OMEvent* ev, short id) {
    if (id == EvMoxUiTestGroupMain::Id) {
        release();
        scannerOnAction();
        firstEditorPage(static_cast<EvMoxUiTestGroupMain*>(ev)->selection, false);
        enterMenus(TestGroupEditor1);
        return eventConsumed;
    }
    // The editor's windows go back to the home screen's set-up page.
    if (id == EvMoxUiBack::Id) homePage = 1;
    // Back is left unconsumed on purpose: menusOwnEvent then runs backHome, which opens the page
    // just set.
    return eventNotConsumed;
}

// Pages 1 and 2 of the editor work on the same editBuffer, so what page 1 changed is there when
// page 2 opens. The scanner runs only on page 1 and is stopped on the way out.
int VelmorMainMenuController::testGroupEditor1Event(short id) {
    if (id == EvMoxUiTestGroupMenu::Id) {
        scannerOffAction();
        // editingMenu opens nothing for a user who is not a supervisor, so such a user is taken to
        // the set-up page and not into a menu state without a window.
        if (!supervisor()) {
            testGroupEditorHome();
            return eventConsumed;
        }
        release();
        editingMenu();
        enterMenus(TestGroupEditMenu);
        return eventConsumed;
    }
    if (id == EvMoxUiEditTestGroup::Id) {
        scannerOffAction();
        release();
        if (MoxUiScreen* s = screen())
            s->showVelmorEditTestGroupWindow2(this, &editBuffer.record, editBuffer.selected, editBuffer.specifications);
        enterMenus(TestGroupEditor2);
        return eventConsumed;
    }
    if (id == EvMoxUiBack::Id) homePage = 1;
    return eventNotConsumed;
}

// There is no scanner to stop here: page 1 stopped it before this page opened. For the same reason
// leaveMenuState has no case for this state.
int VelmorMainMenuController::testGroupEditor2Event(short id) {
    if (id == EvMoxUiTestGroupMain::Id) {
        // Back to page 1 of the group being edited, in the same mode:
        // the buffer stays what the pages made of it.
        release();
        scannerOnAction();
        firstEditorPage(editBuffer.mode, true);
        enterMenus(TestGroupEditor1);
        return eventConsumed;
    }
    if (id == EvMoxUiTestGroupMenu::Id) {
        if (!supervisor()) {
            testGroupEditorHome();
            return eventConsumed;
        }
        release();
        editingMenu();
        enterMenus(TestGroupEditMenu);
        return eventConsumed;
    }
    if (id == EvMoxUiBack::Id) homePage = 1;
    return eventNotConsumed;
}

// A test start is passed on by group name to the test-group controller, and TestGroupManagerRun
// waits for its Back. A new EvTestGroupTest only opens the manager again with another argument;
// the state stays.
int VelmorMainMenuController::testGroupManagerEvent(OMEvent* ev, short id) {
    if (id == EvStartTGMTest::Id) {
        const unsigned short* name = static_cast<EvStartTGMTest*>(ev)->testGroupName;
        VelmorTestGroupController::getInstance()->gen(new EvTGStartByTG(name));
        enterMenus(TestGroupManagerRun);
        return eventConsumed;
    }
    if (id == EvTestGroupTest::Id) {
        testGroupManagerArgument = static_cast<EvTestGroupTest*>(ev)->action;
        if (MoxUiScreen* s = screen()) s->showVelmorTestGroupManager(this, testGroupManagerArgument);
        return eventConsumed;
    }
    if (id == EvMoxUiAddAsset::Id) {
        forgetBarcode();
        assetText.clear();
        addAssetWindow();
        enterMenus(AddAsset);
        return eventConsumed;
    }
    if (id == EvMoxUiBack::Id) {
        backHome();
        return eventConsumed;
    }
    return eventNotConsumed;
}

int VelmorMainMenuController::testGroupManagerRunEvent(short id) {
    if (id == EvMoxUiBack::Id) {
        if (MoxUiScreen* s = screen()) s->showVelmorTestGroupManager(this, testGroupManagerArgument);
        enterMenus(TestGroupManager);
        return eventConsumed;
    }
    return eventNotConsumed;
}

// SelectAssetForTest and SelectAsset: the asset list, opened to start a test
// on an asset or to view an asset's results.
int VelmorMainMenuController::assetListEvent(OMEvent* ev, short id) {
    // Only the results list chooses page 2. Back from the list opened for a test falls through
    // with homePage untouched.
    if (id == EvMoxUiBack::Id && menusState == SelectAsset) {
        // The results view was asked for from the data-transfer page: back there.
        setHomeWindow(2);
        return eventNotConsumed;
    }
    if (id == EvMoxUiEditAsset::Id) {
        scannerOffAction();
        forgetBarcode();
        takeAssetText(static_cast<EvMoxUiEditAsset*>(ev)->assetId);
        release();
        scannerOnAction();
        if (MoxUiScreen* s = screen()) s->showVelmorEditAssetWindow(this, assetText);
        enterMenus(EditAsset);
        return eventConsumed;
    }
    if (id == EvMoxUiAddAsset::Id) {
        scannerOffAction();
        // Without this an earlier scan would win over the asset just chosen, because
        // addAssetWindow takes its text from identifier(), which prefers the barcode.
        forgetBarcode();
        takeAssetText(static_cast<EvMoxUiAddAsset*>(ev)->assetId);
        addAssetWindow();
        enterMenus(AddAsset);
        return eventConsumed;
    }
    // The two lists share one window, so the state is checked along with the event: a test starts
    // only from SelectAssetForTest, and results open only from SelectAsset.
    if (menusState == SelectAssetForTest && id == EvMoxUiStartTest::Id) {
        auto* start = static_cast<EvMoxUiStartTest*>(ev);
        scannerOffAction();
        forgetBarcode();
        testGroupStart(start->assetIndex, start->selection);
        enterMenus(TestGroupRunning);
        return eventConsumed;
    }
    if (menusState == SelectAsset && id == EvMoxUiViewTestResults::Id) {
        auto* view = static_cast<EvMoxUiViewTestResults*>(ev);
        scannerOffAction();
        forgetBarcode();
        // Stored before the results window is opened. Label printing started from that window uses
        // the same index.
        assetIndex = view->assetIndex;
        takeAssetText(view->assetId);
        retestCode = view->retestFrequency;
        release();
        resultsView();
        enterMenus(ResultsView);
        return eventConsumed;
    }
    return eventNotConsumed;
}

// Back leads to the asset list even if the test was started from the add or edit form. The keys
// are off only while the windows change; selectAssetForTest switches them on again at its end.
int VelmorMainMenuController::testGroupRunningEvent(short id) {
    if (id == EvMoxUiBack::Id) {
        keysOff();
        selectAssetForTest();
        enterMenus(SelectAssetForTest);
        return eventConsumed;
    }
    return eventNotConsumed;
}

int VelmorMainMenuController::setupMenuEvent(OMEvent* ev, short id) {
    if (id == EvMoxUiSetupMenuOption::Id) {
        setupOption = static_cast<EvMoxUiSetupMenuOption*>(ev)->option;
        setupOptionAction(setupOption);
        return eventConsumed;
    }
    if (id == EvMoxUiLanguageSave::Id) {
        int language = static_cast<EvMoxUiLanguageSave*>(ev)->language;
        MoxConfiguration& config = MoxConfiguration::getInstance();
        config.setLanguageSetting(language);
        int row = kLanguageRow;
        config.save(row);
        // Leaves by the same path as the user's own Back, so a choice forced at the start also
        // ends correctly after a save.
        gen(new EvMoxUiBack());
        return eventConsumed;
    }
    if (id == EvMoxUiBack::Id) {
        // A choice forced at the start ends on the home page, as the start
        // would have; its statistics, gathered before the choice, are
        // gathered again (a page with the start's clean pending does not ask).
        if (choiceAtStart) VelmorUiSelfTestWindow::wakeDbThread();
        // Read before the flag is cleared here and in leaveMenuState: a forced choice ends on page
        // 0, one opened from the set-up page goes back to page 1.
        homePage = choiceAtStart ? 0 : 1;
        choiceAtStart = false;
        backHome();
        return eventConsumed;
    }
    return eventNotConsumed;
}

int VelmorMainMenuController::editAssetEvent(OMEvent* ev, short id) {
    if (id == EvMoxUiBack::Id) {
        // The asset editor is a set-up page's form: back to the set-up page.
        setHomeWindow(1);
        return eventNotConsumed;
    }
    if (id == EvMoxUiAddAsset::Id) {
        scannerOffAction();
        takeAssetText(static_cast<EvMoxUiAddAsset*>(ev)->assetId);
        forgetBarcode();
        addAssetWindow();
        enterMenus(AddAsset);
        return eventConsumed;
    }
    if (id == EvMoxUiStartTest::Id) {
        auto* start = static_cast<EvMoxUiStartTest*>(ev);
        scannerOffAction();
        testGroupStart(start->assetIndex, start->selection);
        enterMenus(TestGroupRunning);
        return eventConsumed;
    }
    return eventNotConsumed;
}

// Back is not handled here. It reaches menusOwnEvent, and leaveMenuState then stops the scanner
// and drops the scan that filled the form.
int VelmorMainMenuController::addAssetEvent(OMEvent* ev, short id) {
    if (id == EvMoxUiStartTest::Id) {
        auto* start = static_cast<EvMoxUiStartTest*>(ev);
        scannerOffAction();
        forgetBarcode();
        testGroupStart(start->assetIndex, start->selection);
        enterMenus(TestGroupRunning);
        return eventConsumed;
    }
    return eventNotConsumed;
}

// Back goes to the asset list and not to the results view from which the printing was opened.
int VelmorMainMenuController::labelPrintingEvent(short id) {
    if (id == EvMoxUiBack::Id) {
        release();
        scannerOnAction();
        if (MoxUiScreen* s = screen()) s->showVelmorSelectAssetWindow(this, nullptr, false);
        enterMenus(SelectAsset);
        return eventConsumed;
    }
    return eventNotConsumed;
}

int VelmorMainMenuController::manCalEvent(short id) {
    if (id == EvMoxUiManCalOptions::Id) {
        manualCalibrationActive = true;
        MoxUiLinks::setManualCalibrationActive(kLargerFamily, true);
        release();
        if (MoxUiScreen* s = screen()) s->showManCalOptionsWindow(this);
        enterMenus(ManCalOptions);
        enterMenus(ManCal);
        return eventConsumed;
    }
    return eventNotConsumed;
}

int VelmorMainMenuController::quickTestEvent() {
    if (quickTestLeafEvent() == eventConsumed) return eventConsumed;
    // QuickTest itself consumes nothing: the rest goes to Menus.
    return eventNotConsumed;
}

int VelmorMainMenuController::quickTestLeafEvent() {
    OMEvent* ev = getCurrentEvent();
    const short id = ev->getId();
    // Copied once, since the enter functions change quickTestState while the event is being
    // handled, and testMenuEvent works out the next state from this value.
    const int sub = quickTestState;
    switch (sub) {
        case QuickTestMenu:
            return quickTestMenuEvent(ev, id);
        case VAMenu:
        case RpeMenu:
        case RisoMenu:
        case IpeMenu:
        case FlashMenu:
            return testMenuEvent(sub, id);
        case VATest:
        case RpeTest:
            // These two tests were started straight from the quick test menu and have no menu of
            // their own here to go back to. The insulation, leakage and flash tests below return
            // to theirs.
            if (id == EvMoxUiBack::Id) {
                quickTestWindow();
                enterQuickTest(QuickTestMenu);
                return eventConsumed;
            }
            return eventNotConsumed;
        case RisoTest:
            if (id == EvMoxUiBack::Id) {
                release();
                if (MoxUiScreen* s = screen()) s->showVelmorRisoMenuWindow(MoxRisoController::getInstance());
                enterQuickTest(RisoMenu);
                return eventConsumed;
            }
            return eventNotConsumed;
        case IpeTest:
            if (id == EvMoxUiBack::Id) {
                release();
                if (MoxUiScreen* s = screen()) s->showVelmorIpeMenuWindow(MoxIpeController::getInstance());
                enterQuickTest(IpeMenu);
                return eventConsumed;
            }
            return eventNotConsumed;
        case FlashTest:
            if (id == EvMoxUiBack::Id) {
                release();
                flashMenu();
                enterQuickTest(FlashMenu);
                return eventConsumed;
            }
            return eventNotConsumed;
        case RcdTest:
            if (rcdEvent() == eventConsumed) return eventConsumed;
            // Reached with Back only when rcdState is not RcdRunning; while the test runs,
            // rcdEvent has already consumed it.
            if (id == EvMoxUiBack::Id) {
                quickTestWindow();
                enterQuickTest(QuickTestMenu);
                return eventConsumed;
            }
            return eventNotConsumed;
        default:
            return eventNotConsumed;
    }
}

int VelmorMainMenuController::quickTestMenuEvent(OMEvent* ev, short id) {
    switch (id) {
        case EvMoxUiIpeMenu::Id:
            release();
            if (MoxUiScreen* s = screen()) s->showVelmorIpeMenuWindow(MoxIpeController::getInstance());
            enterQuickTest(IpeMenu);
            return eventConsumed;
        case EvMoxUiRCDMenu::Id:
            release();
            MoxRcdController::getInstance()->gen(new EvRcdStart(true));
            enterRcd(RcdRunning);
            return eventConsumed;
        case EvMoxUiRISOMenu::Id:
            release();
            if (MoxUiScreen* s = screen()) s->showVelmorRisoMenuWindow(MoxRisoController::getInstance());
            enterQuickTest(RisoMenu);
            return eventConsumed;
        case EvMoxUiFlashMenu::Id:
            release();
            flashMenu();
            enterQuickTest(FlashMenu);
            return eventConsumed;
        case EvMoxUiVAMenu::Id:
            release();
            // The load menu is the smaller family's window, which
            // tells that family's main menu of the start: this one
            // goes to the test state at once.
            gen(new EvTestContinue());
            if (MoxUiScreen* s = screen()) s->showTesskaVAMenuWindow(MoxVAController::getInstance());
            // The EvTestContinue posted above is handled after this event, when the state is
            // already VAMenu; testMenuEvent then moves on to VATest.
            enterQuickTest(VAMenu);
            return eventConsumed;
        case EvMoxUiRPETest::Id:
            rpeSelection = static_cast<EvMoxUiRPETest*>(ev)->testCurrent;
            release();
            // No menu window is opened for this test, so the posted event takes the state from
            // RpeMenu to RpeTest right after this one. The current chosen goes to the test's
            // controller in EvRpeStart.
            gen(new EvTestContinue());
            MoxRpeController::getInstance()->gen(new EvRpeStart(rpeSelection));
            enterQuickTest(RpeMenu);
            return eventConsumed;
        case EvMoxUiBack::Id:
            leaveMenuState();
            if (MoxUiScreen* s = screen()) s->setQuickTestKeyEnabled(true);
            homeDisplay();
            enterRoot(MainMenu);
            return eventConsumed;
        default:
            return eventNotConsumed;
    }
}

// VAMenu, RpeMenu, RisoMenu, IpeMenu and FlashMenu (`sub`): a single test's
// menu before its test.
int VelmorMainMenuController::testMenuEvent(int sub, short id) {
    // The step to sub + 1 relies on the numbering of the states. A constant put between RisoMenu
    // and RisoTest, for example, would send this into the wrong state.
    if (id == EvTestContinue::Id) {
        // The test state follows its menu state.
        enterQuickTest(sub + 1);
        return eventConsumed;
    }
    if (id == EvMoxUiBack::Id) {
        quickTestWindow();
        enterQuickTest(QuickTestMenu);
        return eventConsumed;
    }
    return eventNotConsumed;
}

// Passes Back on to the RCD controller, which runs the test on its own, and opens the quick test
// window at once without waiting for a reply.
int VelmorMainMenuController::rcdEvent() {
    if (rcdState == RcdRunning && isCurrentEvent(EvMoxUiBack::Id)) {
        // The RCD controller leaves its test first (an idle one ignores it).
        MoxRcdController::getInstance()->gen(new EvMoxUiBack());
        enterRcd(RcdLeaving);
        // RcdLeaving completes at once.
        quickTestWindow();
        enterQuickTest(QuickTestMenu);
        return eventConsumed;
    }
    return eventNotConsumed;
}

// ------------------------------------------------------------------ named actions

void VelmorMainMenuController::homeDisplay() {
    // Opens the home windows at homePage and switches the scanner and keys on. The caller sets
    // homePage first and enters MainMenu itself.
    release();
    scannerOnAction();
    MoxUiScreen* s = screen();
    if (s != nullptr) s->setQuickTestKeyEnabled(true);
    const int page = homePage;
    if (s != nullptr && page >= 0 && page < kHomePages) {
        // True only for page 0 at the first display after the start. Start, page 0: true. Back to
        // page 0 later: false, because the flag is cleared below. First display on page 3: false
        // as well, and the flag is used up.
        const bool clean = page == 0 && firstHomeAfterStart;
        lastCleanPending = clean;
        s->showVelmorHomeWindows(this, 0, 0, true, page, clean);
    }
    firstHomeAfterStart = false;
    keysOn();
}

bool VelmorMainMenuController::forceSelectionChoice() {
    // A stored current client or location that is gone (the power cut
    // between a deletion and the choice it forces) is chosen again first,
    // before the home screen shows an empty location.
    const int option = VelmorCurrentSelection::forcedSetupOption();
    // 0 means there is nothing to choose; no state has changed yet and the caller goes on to the
    // home screen.
    if (option == 0) return false;
    release();
    choiceAtStart = true;
    setupOption = option;
    setupOptionAction(option);
    enterMenus(SetupMenu);
    // The keys are normally switched on by homeDisplay, which a forced choice puts off, so it is
    // done here; the user could not choose otherwise.
    keysOn();
    return true;
}

bool VelmorMainMenuController::powerDownWindowShown() {
    // The leading :: is needed: without it the name would mean this member, which takes no
    // argument.
    return ::powerDownWindowShown(screen());
}

// Must run before the next window calls scannerOnAction, or it would switch that window's scanner
// off again.
void VelmorMainMenuController::leaveHome() {
    if (MoxUiScreen* s = screen()) s->killWindowTimers();
    scannerOffAction();
    homePage = 0;
}

// Undoes what the current menu switched on, judged by menusState, so it has to be called before an
// enter function changes that state. homePage is left alone, since a menu may just have chosen the
// page to return to.
void VelmorMainMenuController::leaveMenuState() {
    switch (menusState.load()) {
        case TestGroupEditor1:
        case EditAsset:
            scannerOffAction();
            break;
        case SelectAssetForTest:
        case SelectAsset:
        case AddAsset:
            scannerOffAction();
            forgetBarcode();
            break;
        case QuickTest:
            quickTestState = 0;
            rcdState = 0;
            break;
        case ManCalOptions:
        case ManCal:
            manualCalibrationActive = false;
            MoxUiLinks::setManualCalibrationActive(kLargerFamily, false);
            break;
        default:
            break;
    }
    menusState = 0;
    // A handler that still needs this flag, as setupMenuEvent does, has to read it before calling
    // here.
    choiceAtStart = false;
    release();
}

void VelmorMainMenuController::release() {
    // The power-down controller no longer reports a mains failure to a
    // controller whose work is over.
    MoxSystemFunctions::get().registerController(nullptr);
}

void VelmorMainMenuController::keysOn() {
    KeypadAccess::enableKeypadInterrupt(true);
    KeypadAccess::enableTestKeyInterrupt(true);
}

void VelmorMainMenuController::keysOff() {
    KeypadAccess::enableKeypadInterrupt(false);
    KeypadAccess::enableTestKeyInterrupt(false);
}

// scannerOn records what is wanted even when no scanner is present. The pointer is loaded once, so
// the null test and the post use the same object.
void VelmorMainMenuController::scannerOnAction() {
    scannerOn = true;
    if (OMReactive* scanner = itsBarcodeScanner.load()) scanner->gen(new EvMoxUsbStartBarcodeScanData());
}

void VelmorMainMenuController::scannerOffAction() {
    scannerOn = false;
    if (OMReactive* scanner = itsBarcodeScanner.load()) scanner->gen(new EvMoxUsbStopBarcodeScanData());
}

// The quick test key is off while this window is up; homeDisplay enables it again.
void VelmorMainMenuController::quickTestWindow() {
    MoxUiScreen* s = screen();
    if (s == nullptr) return;
    s->setQuickTestKeyEnabled(false);
    s->showVelmorQuickTestWindow(this);
}

// A model without the flash feature, or one whose capabilities cannot be read, gets a message
// instead. The callers enter FlashMenu either way, and Back from there leads to the quick test
// menu.
void VelmorMainMenuController::flashMenu() {
    MoxUiScreen* s = screen();
    if (s == nullptr) return;
    const ModelCapabilities* caps = MoxIdentification::getInstance().getModelCapabilities();
    if (caps != nullptr && caps->hasFeature(ModelCapabilities::Flash))
        s->showVelmorFlashMenuWindow(MoxFlashController::getInstance());
    else
        s->showMessageWindow(this, kTextTestUnavailable, kTextNotOnThisModel, nullptr);
}

// Asked anew at each call, so a change of user counts at once. If the current user cannot be read,
// the answer is no, and the record is not looked at.
bool VelmorMainMenuController::supervisor() {
    UserRecord user;
    return MoxUserManager::getInstance().getCurrentUser(user) == 0 && user.Type == kSupervisor;
}

void VelmorMainMenuController::editingMenu() {
    if (!supervisor()) return;
    if (MoxUiScreen* s = screen()) s->showVelmorEditTestGroupManagerWindow(this);
}

// Anyone but a supervisor gets the view mode, whatever was asked for. The window works on
// addresses inside editBuffer, so its changes are there for page 2; keep is true only on the way
// back from page 2.
void VelmorMainMenuController::firstEditorPage(int mode, bool keep) {
    editBuffer.mode = supervisor() ? mode : TestGroupRules::ModeView;
    editBuffer.keep = keep;
    if (MoxUiScreen* s = screen())
        s->showVelmorEditTestGroupWindow1(this, &editBuffer.mode, &editBuffer.record, editBuffer.selected,
                                          editBuffer.specifications, editBuffer.keep);
}

void VelmorMainMenuController::testGroupEditorHome() {
    homePage = 1;
    backHome();
}

// The order matters: leaveMenuState needs the old menusState, and enterRoot clears it. The keys
// are off while the windows change, and homeDisplay switches them on last.
void VelmorMainMenuController::backHome() {
    leaveMenuState();
    keysOff();
    homeDisplay();
    enterRoot(MainMenu);
}

// The numbers come from the set-up page's event and also from
// VelmorCurrentSelection::forcedSetupOption, so both must keep to this list. Another number opens
// nothing.
void VelmorMainMenuController::setupOptionAction(int option) {
    MoxUiScreen* s = screen();
    if (s == nullptr) return;
    switch (option) {
        case 1:
            s->showVelmorClientAddWindow(this, true);
            break;
        case 2:
            s->showVelmorEditLocationWindow(this, -1, false, true);
            break;
        case 3:
            s->showVelmorSelectClientWindow(this, true);
            break;
        case 4:
            s->showVelmorSelectLocationWindow(this, 0, true);
            break;
        case 5:
            s->showLanguageWindow(this);
            break;
        default:
            break;
    }
}

void VelmorMainMenuController::scanCheck() {
    // The identifier is a value of the query, quoted by the storage layer:
    // whatever the scanner sends never becomes part of the statement.
    DatabaseQuery q;
    q.kind = kQueryJoined;
    q.subKind = kCountAssetById;
    // Points at the member and copies nothing, so barcodeText must not change before countRows has
    // returned.
    q.value = &barcodeText;
    int32_t count = 0;
    // The result decides the event posted below: an error code goes home, a count of 0 opens the
    // add form, and a count of 1 or more opens the asset list with the scanned text.
    const int32_t r =
        MoxDatabaseManager::getInstance().countRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q, &count, true);
    if (r != 0)
        gen(new EvContinue());
    else if (count > 0)
        gen(new EvMoxUiStartTestImmediate());
    else
        gen(new EvMoxUiAddAsset(nullptr));
}

// Just one of the two numbers may be non-zero. (5, 0) starts by asset index and (0, 5) by test
// group index; (0, 0) and (5, 5) post no start.
void VelmorMainMenuController::testGroupStart(int asset, int group) {
    assetIndex = asset;
    testGroupIndex = group;
    if (asset != 0 && group == 0)
        VelmorTestGroupController::getInstance()->gen(new EvTGStartByAssetIdx(asset));
    else if (asset == 0 && group != 0)
        VelmorTestGroupController::getInstance()->gen(new EvTGStartByTGIdx(group));
}

void VelmorMainMenuController::mainsStop(int error) {
    // Kept for the SystemStop state, which runs this again when the power-down window goes away.
    mainsErrorNumber = error;
    // The instrument stops here: nothing may stay energised, and nothing is
    // tested on it again until it starts anew.
    if (CleanUp::stopTests(error, CleanUp::safeStateConfirmed()) != 0)
        std::printf("VelmorMainMenuController: safe state not confirmed at the system stop\n");
    if (MoxUiScreen* s = screen()) {
        // The lock covers both calls, so the pop-up is closed and the stop message shown as one
        // step. The tests were stopped before the screen is touched.
        MoxUiScreen::Lock guard(*s);
        s->closePopUp();
        s->showSystemStopMessage(nullptr, kTextError, getErrorTextId(error), nullptr, error);
    }
    // Whatever had the keys off when the supply failed, the power key must
    // still switch the stopped instrument off; nothing else here answers.
    KeypadAccess::enableKeys(true);
    keysOn();
    // rootState_processEvent offers no way out of this state.
    enterRoot(SystemStop);
}

void VelmorMainMenuController::selectAssetForTest() {
    release();
    scannerOnAction();
    // Null when there is no scan, and the list then opens without a preset text. The pointer leads
    // into barcodeText itself, so the scan has to be kept until the window has been opened.
    const PEGCHAR* scanned =
        haveBarcode && barcodeText.length() > 0 ? reinterpret_cast<const PEGCHAR*>(barcodeText.getBuffer()) : nullptr;
    if (MoxUiScreen* s = screen()) s->showVelmorSelectAssetWindow(this, scanned, true);
    keysOn();
}

// The identifier shown comes from identifier(), so callers set or clear the barcode and assetText
// first.
void VelmorMainMenuController::addAssetWindow() {
    release();
    scannerOnAction();
    if (MoxUiScreen* s = screen())
        s->showVelmorAddAssetWindow(this, reinterpret_cast<const PEGCHAR*>(identifier()), MoxString());
}

// A scan wins over an asset chosen earlier, and null means neither is there. The pointer belongs
// to one of the two members and must be used before that text is changed or cleared.
const unsigned short* VelmorMainMenuController::identifier() const {
    if (haveBarcode && barcodeText.length() > 0) return barcodeText.getBuffer();
    if (assetText.length() > 0) return assetText.getBuffer();
    return nullptr;
}

void VelmorMainMenuController::forgetBarcode() {
    haveBarcode = false;
    barcodeText.clear();
}

// An event without an identifier clears the text, so that the form does not open with the one of
// the asset before.
void VelmorMainMenuController::takeAssetText(const MoxString* text) {
    if (text != nullptr)
        assetText = *text;
    else
        assetText.clear();
}
