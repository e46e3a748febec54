/*
 * Runs the main menu as a statechart: it waits for EvMoxUiMainMenu, shows the home pages, opens
 * menus and tests from them, and ends in a system stop on a mains error. rootState_processEvent
 * dispatches by the top state; inside Menus, subStateEvent sees an event first and menusEvent
 * takes what it leaves. Entering a state draws its window or sends a start event to a measurement
 * or test-group controller, and exitMenus undoes what a menu left behind. rootState_subState,
 * menusSubState and rootState_active must change together, and homePageIndex must be set before
 * enterMainMenu draws.
 */
#include "flows/tesska/TesskaMainMenuController.h"

#include <cstdio>

#include "clock/MoxSoftwareVersion.h"
#include "control/MoxFlashController.h"
#include "control/MoxIpeController.h"
#include "control/MoxRcdController.h"
#include "control/MoxRisoController.h"
#include "control/MoxRpeController.h"
#include "control/MoxVAController.h"
#include "core/ErrorNumbers.h"
#include "core/ModelCapabilities.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "core/MoxString.h"
#include "core/MoxSystemFunctions.h"
#include "core/MoxUiLinks.h"
#include "flows/PowerDownWindow.h"
#include "flows/tesska/TesskaTestGroupController.h"
#include "measurement/CleanUp.h"
#include "measurement/Mains.h"
#include "measurement/RelaySelfTest.h"
#include "platform/oxf/OMTimeout.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int kSmallerFamily = 2;
constexpr int16_t kTitleError = txt::Error;
constexpr int16_t kTitleUnavailable = txt::TestUnavailable;
constexpr int16_t kTextUnavailable = txt::ThisFunctionIsNotAvailable;
constexpr int16_t kTitleInformation = txt::Information;
constexpr int16_t kTitleRcdPolarity = txt::RcdPolarityWarning;
constexpr int16_t kTextRcdPolarity = txt::ReverseInstrumentPowerSupplyPolarity;
constexpr int kLanguageRow = 1;  // LanguageSetting in the configuration table
// The model number for which Back from the Rpe test goes to the home pages and not to RpeMenu.
constexpr int kHalvetModel = 1;
constexpr int kContinuity = MoxRpeController::Continuity200mA;

// 1 at program start: the next polarity wait shows its warning.
std::atomic<int16_t> g_rcdPolarityWarning{1};

// Without model capabilities each feature counts as absent, so RpeMenu goes straight to continuity
// and FlashMenu shows the notice.
bool hasFeature(int feature) {
    const ModelCapabilities* model = MoxIdentification::getInstance().getModelCapabilities();
    return model != nullptr && model->hasFeature(feature);
}

MoxInstance<TesskaMainMenuController> singleton;

}  // namespace

TesskaMainMenuController* TesskaMainMenuController::getInstance() {
    return singleton.get([] { return new TesskaMainMenuController; });
}

// The warning flag lives outside the instance, so it has to be put back to 1 separately; otherwise
// the next controller would inherit a warning already shown.
void TesskaMainMenuController::resetInstance() {
    singleton.reset();
    g_rcdPolarityWarning = 1;
}

// True while the next polarity wait will still show its warning; false from the moment
// waitPolarity has shown it until normal polarity is read or startRcd arms it again.
bool TesskaMainMenuController::getRcdPolarityWarning() {
    return g_rcdPolarityWarning != 0;
}

TesskaMainMenuController::TesskaMainMenuController() : MoxController(nullptr) {
    startBehavior();
}

// The pending poll is cancelled so that it cannot come due for a destroyed controller, and the
// shared calibration flag is cleared only if this controller has it set.
TesskaMainMenuController::~TesskaMainMenuController() {
    if (pendingTimeout != nullptr) cancelTimeout(pendingTimeout);
    pendingTimeout = nullptr;
    if (manualCalibrationActive) MoxUiLinks::setManualCalibrationActive(kSmallerFamily, false);
    itsMoxUiScreen = nullptr;
}

// The link is read once, so the pointer tested is the pointer returned. Callers still check the
// result for null.
MoxUiScreen* TesskaMainMenuController::screen() const {
    MoxUiScreen* linked = itsMoxUiScreen;
    return linked != nullptr ? linked : MoxUiScreen::getInstance();
}

// An override, when set, receives the start and Back events in place of the real test-group
// controller.
OMReactive* TesskaMainMenuController::testGroup() const {
    OMReactive* to = testGroupOverride;
    return to != nullptr ? to : TesskaTestGroupController::getInstance();
}

// Ties a timeout to pendingTimeout, the one waitPolarity scheduled last, so that a leftover from
// an earlier wait does not start a second chain of polls.
bool TesskaMainMenuController::isTimeoutWanted(const OMTimeout* timeout) {
    return takeTimeout(pendingTimeout, timeout);
}

// ------------------------------------------------------------------ statechart

void TesskaMainMenuController::rootState_entDef() {
    clearNullConfig();
    menusSubState = 0;
    rootState_subState = WaitForMainMenu;
    rootState_active = WaitForMainMenu;
}

int TesskaMainMenuController::rootState_processEvent() {
    if (getCurrentEvent() == nullptr) return eventNotConsumed;
    // The sender of this request is answered in each top state: mainMenuEvent does it in MainMenu,
    // and this refusal covers the others before the normal dispatch goes on.
    if (rootState_subState != MainMenu && isCurrentEvent(EvMoxStartManCal::Id)) refuseManCal();
    switch (rootState_subState) {
        case WaitForMainMenu:
            if (!isCurrentEvent(EvMoxUiMainMenu::Id)) return eventNotConsumed;
            homePageIndex = HomePageIndex;
            enterMainMenu();
            return eventConsumed;
        case MainMenu:
            return mainMenuEvent();
        case Menus:
            // This must come before subStateEvent, where the same Back would merely step from,
            // say, VATest to VAMenu.
            if (isCurrentEvent(EvMoxUiBack::Id) && powerDownWindowShown(screen())) {
                // Switched on again, or remote-test mode over: the window
                // the menu had is gone; home, as from the main menu.
                exitMenus();
                homePageIndex = HomePageIndex;
                enterMainMenu();
                return eventConsumed;
            }
            // The order decides what Back means: in IpeTest the substate takes it and returns to
            // IpeMenu, while in IpeMenu it is declined here and menusEvent goes home.
            if (subStateEvent() == eventConsumed) return eventConsumed;
            return menusEvent();
        case SystemStop:
            // Nothing more until the instrument is switched off, but the stop
            // screen comes back from under the power-down window (remote-test
            // mode over, or Esc on the "Power Off" window).
            if (isCurrentEvent(EvMoxUiBack::Id) && powerDownWindowShown(screen())) {
                // Entering the stop again with the stored error repeats CleanUp::stopTests as well
                // as the message.
                toSystemStop(mainsErrorNumber);
                return eventConsumed;
            }
            return eventNotConsumed;
        default:
            return eventNotConsumed;
    }
}

void TesskaMainMenuController::refuseManCal() {
    // Not consumed all the same: nothing else changes.
    ShellTestManCal::answer(getCurrentEvent()->getSender(),
                            ShellTestManCal::refusal(rootState_subState == WaitForMainMenu,
                                                     rootState_subState == SystemStop, manualCalibrationActive));
}

// Answers 0 when the event opens no menu, so no menu state may be numbered 0. The set-up option
// and the calibration options are left out because mainMenuEvent accepts them from the home pages,
// while menusEvent must not switch to them from another menu.
int TesskaMainMenuController::menuTarget() const {
    if (isCurrentEvent(EvMoxUiIpeMenu::Id)) return IpeMenu;
    if (isCurrentEvent(EvMoxUiRCDMenu::Id)) return RcdTest;
    if (isCurrentEvent(EvMoxUiInfoWindow::Id)) return Info;
    if (isCurrentEvent(EvMoxUiRISOMenu::Id)) return RisoMenu;
    if (isCurrentEvent(EvMoxUiClassIIMenu::Id)) return ClassIITestGroup;
    if (isCurrentEvent(EvMoxUiRPEMenu::Id)) return RpeMenu;
    if (isCurrentEvent(EvMoxUiFlashMenu::Id)) return FlashMenu;
    if (isCurrentEvent(EvMoxUiVAMenu::Id)) return VAMenu;
    if (isCurrentEvent(EvMoxUiIECMenu::Id)) return IecTestGroup;
    if (isCurrentEvent(EvMoxUiClassIMenu::Id)) return ClassITestGroup;
    return 0;
}

int TesskaMainMenuController::mainMenuEvent() {
    MoxUiScreen* s = screen();
    if (isCurrentEvent(EvMoxUiMainMenu::Id)) {
        // The home key: the home page, and the home pages are built on it from now on.
        homePageIndex = HomePageIndex;
        // The state stays MainMenu, so selecting the page is enough and the home windows are not
        // built again.
        if (s != nullptr) s->selectPage(HomePageIndex);
        return eventConsumed;
    }
    if (isCurrentEvent(EvMoxUiBack::Id)) {
        // Back at home from a window over the home pages (the power-down
        // window after the instrument is switched on again, or after
        // remote-test mode): the home pages come back on the home page.
        homePageIndex = HomePageIndex;
        enterMainMenu();
        return eventConsumed;
    }
    if (isCurrentEvent(EvMoxStartManCal::Id)) {
        // Only from the home page; on another page it is dropped.
        int page = -1;
        // The lock covers just the reading of the index and is released before the answer is sent.
        // Without a screen page stays -1.
        if (s != nullptr) {
            MoxUiScreen::Lock guard(*s);
            page = s->getCurrentIndex();
        }
        // The options are not opened directly: on Opened, and if answer() returns true, the
        // controller sends itself EvMoxUiManCalOptions, which the target selection below turns
        // into ManCalOptions.
        const ShellTestManCal::Answer answer =
            page == HomePageIndex ? ShellTestManCal::Opened : ShellTestManCal::NotHomePage;
        // The remote request waits for this answer.
        if (ShellTestManCal::answer(getCurrentEvent()->getSender(), answer) && answer == ShellTestManCal::Opened)
            gen(new EvMoxUiManCalOptions());
        return eventConsumed;
    }
    if (isCurrentEvent(EvMoxMainsError::Id)) {
        // Leaving the home pages for the stop, for a menu or for a language change ends their
        // window timers before the next window is drawn.
        if (s != nullptr) s->killWindowTimers();
        toSystemStop(static_cast<EvMoxMainsError*>(getCurrentEvent())->error);
        return eventConsumed;
    }
    int target = menuTarget();
    if (target == 0 && isCurrentEvent(EvMoxUiSetupMenuOption::Id)) target = SetupOption;
    if (target == 0 && isCurrentEvent(EvMoxUiManCalOptions::Id)) target = ManCalOptions;
    if (target != 0) {
        if (s != nullptr) s->killWindowTimers();
        enterMenus(target);
        return eventConsumed;
    }
    if (isCurrentEvent(EvMoxUiLanguageSave::Id)) {
        if (s != nullptr) s->killWindowTimers();
        // The language has to change before enterMainMenu, which draws the pages. They are rebuilt
        // even when changeLanguage refuses the value.
        changeLanguage(static_cast<EvMoxUiLanguageSave*>(getCurrentEvent())->language);
        // Rebuilt in the new language, on the setup page it was changed from.
        homePageIndex = SetupPageIndex;
        enterMainMenu();
        return eventConsumed;
    }
    return eventNotConsumed;
}

// Takes the events the current substate declined. Each branch calls exitMenus before anything
// else, because the clean-up depends on the substate still being the old one.
int TesskaMainMenuController::menusEvent() {
    if (isCurrentEvent(EvMoxUiMainMenu::Id) || isCurrentEvent(EvMoxUiBack::Id)) {
        exitMenus();
        homePageIndex = HomePageIndex;
        enterMainMenu();
        return eventConsumed;
    }
    if (isCurrentEvent(EvMoxMainsError::Id)) {
        exitMenus();
        toSystemStop(static_cast<EvMoxMainsError*>(getCurrentEvent())->error);
        return eventConsumed;
    }
    // One menu can replace another without passing through home: EvMoxUiRCDMenu in IpeTest leaves
    // that test and enters RcdTest. In WaitPolarity the same event never gets this far, as
    // subStateEvent consumes it.
    if (const int target = menuTarget(); target != 0) {
        exitMenus();
        enterMenus(target);
        return eventConsumed;
    }
    return eventNotConsumed;
}

// The measurement menus work in pairs: EvTestContinue leads from menu to test and Back from test
// to menu. For Flash that is FlashMenu, FlashTest, FlashMenu, and a second Back is not consumed
// here, so menusEvent takes it home.
int TesskaMainMenuController::subStateEvent() {
    const bool back = isCurrentEvent(EvMoxUiBack::Id);
    const bool testContinue = isCurrentEvent(EvTestContinue::Id);
    switch (menusSubState.load()) {
        case VAMenu:
            if (!testContinue) return eventNotConsumed;
            enterSubState(VATest);
            return eventConsumed;
        case VATest:
            if (!back) return eventNotConsumed;
            enterSubState(VAMenu);
            return eventConsumed;
        case RisoMenu:
            if (!testContinue) return eventNotConsumed;
            enterSubState(RisoTest);
            return eventConsumed;
        case RisoTest:
            if (!back) return eventNotConsumed;
            enterSubState(RisoMenu);
            return eventConsumed;
        case IpeMenu:
            if (!testContinue) return eventNotConsumed;
            enterSubState(IpeTest);
            return eventConsumed;
        case IpeTest:
            if (!back) return eventNotConsumed;
            enterSubState(IpeMenu);
            return eventConsumed;
        case FlashMenu:
            if (!testContinue) return eventNotConsumed;
            enterSubState(FlashTest);
            return eventConsumed;
        case FlashTest:
            if (!back) return eventNotConsumed;
            enterSubState(FlashMenu);
            return eventConsumed;
        case RpeMenu:
            if (!testContinue) return eventNotConsumed;
            enterSubState(RpeTest);
            return eventConsumed;
        case RpeTest:
            if (!back) return eventNotConsumed;
            // Entering RpeMenu again on a model without the bond test would start the continuity
            // test at once instead of showing a menu.
            if (MoxIdentification::getInstance().getModelNumber() == kHalvetModel) {
                // No menu to go back to: the home screen, on the page it had.
                exitMenus();
                enterMainMenu();
            } else {
                enterSubState(RpeMenu);
            }
            return eventConsumed;
        case Info:
            if (!testContinue) return eventNotConsumed;
            enterSubState(InfoWait);
            return eventConsumed;
        case InfoWait:
            if (!back) return eventNotConsumed;
            enterSubState(Info);
            return eventConsumed;
        case SetupOption:
            // Back is consumed here so that it returns to the set-up page; left to menusEvent, it
            // would lead to the home page.
            if (!back) return eventNotConsumed;
            exitMenus();
            homePageIndex = SetupPageIndex;
            enterMainMenu();
            return eventConsumed;
        case RcdTest:
            // EvWaitPol comes from startRcd, the entry action of this state, when the supply
            // polarity is not normal.
            if (!isCurrentEvent(EvWaitPol::Id)) return eventNotConsumed;
            enterSubState(WaitPolarity);
            return eventConsumed;
        case WaitPolarity:
            if (getCurrentEvent()->getId() == OMEvent::TimeoutEventId) {
                // Only the pending one gets here (isTimeoutWanted), already forgotten.
                pendingTimeout = nullptr;
                // Entering the same state again is the poll: waitPolarity reads the polarity once
                // more and schedules the next timeout.
                enterSubState(WaitPolarity);
                return eventConsumed;
            }
            // waitPolarity sends this event itself once the polarity is normal. The timeout it
            // scheduled in the same pass is still pending and must be cancelled, or it would
            // outlast the state.
            if (isCurrentEvent(EvMoxUiRCDMenu::Id)) {
                cancelTimeout(pendingTimeout);
                pendingTimeout = nullptr;
                enterSubState(RcdTest);
                return eventConsumed;
            }
            return eventNotConsumed;
        case ManCalOptions:
            // The null event was requested on entry by pushNullConfig. popNullConfig withdraws
            // that request before ManCal is entered, which keeps the two calls balanced.
            if (getCurrentEvent()->getId() != OMEvent::NullEventId) return eventNotConsumed;
            popNullConfig();
            setManualCalibrationActive(true);
            enterSubState(ManCal);
            return eventConsumed;
        case ManCal:
            if (!isCurrentEvent(EvMoxUiManCalOptions::Id)) return eventNotConsumed;
            // The flag is off just briefly: entering ManCalOptions sets it again, and its null
            // event then leads back to ManCal.
            setManualCalibrationActive(false);
            enterSubState(ManCalOptions);
            return eventConsumed;
        default:
            return eventNotConsumed;
    }
}

// ------------------------------------------------------------------ entries and exits

void TesskaMainMenuController::enterMainMenu() {
    clearNullConfig();
    menusSubState = 0;
    rootState_subState = MainMenu;
    rootState_active = MainMenu;
    release();
    int count = 0;
    const int* results = RelaySelfTest::getInstance()->getResults(&count);
    if (MoxUiScreen* s = screen()) s->showTesskaHomeWindows(this, results, count, 1, homePageIndex);
}

void TesskaMainMenuController::enterMenus(int subState) {
    rootState_subState = Menus;
    enterSubState(subState);
}

// Must run while menusSubState still names the state being left, since that decides whether a poll
// is cancelled and whether the calibration flag goes off. Both checks would miss if the substate
// were cleared first.
void TesskaMainMenuController::exitMenus() {
    if (menusSubState == WaitPolarity) {
        cancelTimeout(pendingTimeout);
        pendingTimeout = nullptr;
    }
    if (menusSubState == ManCalOptions || menusSubState == ManCal) setManualCalibrationActive(false);
    // ManCalOptions may be left before its null event was taken, so a request still standing is
    // dropped here.
    clearNullConfig();
    menusSubState = 0;
    // None of them answers: they only drop what they had open.
    testGroup()->gen(new EvMoxUiBack());
    // Back goes to these controllers whichever menu was open. It is sent before a following
    // enterMenus sends its own start event, so an old run is told to end ahead of the new start.
    MoxRcdController::getInstance()->gen(new EvMoxUiBack());
    MoxRpeController::getInstance()->gen(new EvMoxUiBack());
    release();
}

// The state variables are set before the entry action, because some actions send this controller
// an event (EvTestContinue, EvWaitPol) that has to meet the new state.
void TesskaMainMenuController::enterSubState(int subState) {
    menusSubState = subState;
    rootState_subState = Menus;
    rootState_active = subState;
    MoxUiScreen* s = screen();
    switch (subState) {
        case IpeMenu:
            release();
            if (s != nullptr) s->showTesskaIpeMenuWindow(MoxIpeController::getInstance());
            break;
        case RisoMenu:
            release();
            if (s != nullptr) s->showTesskaRisoMenuWindow(MoxRisoController::getInstance());
            break;
        case VAMenu:
            release();
            if (s != nullptr) s->showTesskaVAMenuWindow(MoxVAController::getInstance());
            break;
        case RpeMenu:
            release();
            if (hasFeature(ModelCapabilities::EarthBond)) {
                if (s != nullptr) s->showTesskaRpeMenuWindow(MoxRpeController::getInstance());
            } else {
                // No bond test to choose: the continuity test starts at once.
                MoxRpeController::getInstance()->gen(new EvRpeStart(kContinuity));
                // menusSubState is already RpeMenu, so this event moves it on to RpeTest, as a
                // choice in the menu window would.
                gen(new EvTestContinue());
            }
            break;
        case FlashMenu:
            release();
            // Without the feature the state is FlashMenu all the same, with the notice in place of
            // the menu; Back then goes home through menusEvent.
            if (hasFeature(ModelCapabilities::Flash)) {
                if (s != nullptr) s->showTesskaFlashMenuWindow(MoxFlashController::getInstance());
            } else {
                showNotAvailable();
            }
            break;
        case RcdTest:
            startRcd();
            break;
        case WaitPolarity:
            waitPolarity();
            break;
        case Info: {
            release();
            // The text has to be built before getVersionText is read on the next line.
            MoxSoftwareVersion::buildVersionText();
            const MoxString text(MoxSoftwareVersion::getVersionText());
            if (s != nullptr) s->showMessageWindow(this, kTitleInformation, -1, &text);
            break;
        }
        case ClassITestGroup:
            release();
            testGroup()->gen(new EvTGStart(1, false));
            break;
        case ClassIITestGroup:
            release();
            testGroup()->gen(new EvTGStart(2, false));
            break;
        case IecTestGroup:
            release();
            testGroup()->gen(new EvTGStart(1, true));
            break;
        case ManCalOptions:
            setManualCalibrationActive(true);
            release();
            if (s != nullptr) s->showManCalOptionsWindow(this);
            // Clearing first leaves exactly one null request, matching the single popNullConfig in
            // subStateEvent.
            clearNullConfig();
            pushNullConfig();
            break;
        default:
            // The test states, SetupOption, InfoWait and ManCal have no entry action.
            break;
    }
}

// The order matters: the state changes first, then the tests are stopped, and the message comes
// last, so that a missing screen cannot keep the outputs from being dealt with.
void TesskaMainMenuController::toSystemStop(int error) {
    // Kept so that the stop can be entered again with the same error after a power-down window has
    // covered it.
    mainsErrorNumber = error;
    clearNullConfig();
    menusSubState = 0;
    rootState_subState = SystemStop;
    rootState_active = SystemStop;
    // The instrument stops here: nothing may stay energised, and nothing is
    // tested on it again until it starts anew.
    if (CleanUp::stopTests(error, CleanUp::safeStateConfirmed()) != 0)
        std::printf("TesskaMainMenuController: safe state not confirmed at the system stop\n");
    std::fflush(stdout);
    MoxUiScreen* s = screen();
    if (s == nullptr) return;
    const int16_t textId = getErrorTextId(error);
    if (textId >= 0) {
        s->showSystemStopMessage(nullptr, kTitleError, textId, nullptr, error);
    } else {
        // A number without a text of its own still says what stopped the instrument.
        const MoxString text(getErrorText(error));
        s->showSystemStopMessage(nullptr, kTitleError, textId, &text, error);
    }
}

// ------------------------------------------------------------------ actions

void TesskaMainMenuController::release() {
    // Registering null takes away whichever controller was registered, so that none stays
    // registered once its test or menu has been left.
    MoxSystemFunctions::get().registerController(nullptr);
}

void TesskaMainMenuController::showNotAvailable() {
    if (MoxUiScreen* s = screen()) s->showMessageWindow(this, kTitleUnavailable, kTextUnavailable);
}

// With reversed polarity the path is EvWaitPol, WaitPolarity, one warning, then a poll every
// kPolarityPollMs. Once normal polarity is read, EvMoxUiRCDMenu enters RcdTest again, and this
// method checks the polarity afresh before it sends EvRcdStart.
void TesskaMainMenuController::startRcd() {
    if (MoxIdentification::getInstance().getRcd() == 0) {
        showNotAvailable();
        return;
    }
    // Armed on each attempt, so a wait that follows shows its warning even if an earlier wait was
    // left with the flag at 0.
    g_rcdPolarityWarning = 1;
    int polarity = 0;
    Mains::getInstance()->getMainsPolarity(&polarity);
    if (polarity != Mains::PolarityNormal) {
        gen(new EvWaitPol());
        return;
    }
    release();
    MoxRcdController::getInstance()->gen(new EvRcdStart(false));
}

void TesskaMainMenuController::waitPolarity() {
    // The flag limits the message to the first pass; later polls find 0 and do not draw the window
    // again.
    if (g_rcdPolarityWarning == 1) {
        if (MoxUiScreen* s = screen()) s->showMessageWindow(this, kTitleRcdPolarity, kTextRcdPolarity);
        g_rcdPolarityWarning = 0;
    }
    // While the power-down controller runs the instrument on battery there
    // is no supply to read.
    if (!MoxSystemFunctions::get().heldOff()) {
        int polarity = 0;
        Mains::getInstance()->getMainsPolarity(&polarity);
        if (polarity == Mains::PolarityNormal) {
            g_rcdPolarityWarning = 1;
            gen(new EvMoxUiRCDMenu());
        }
    }
    // Scheduled even when normal polarity was just found; the handler of EvMoxUiRCDMenu cancels
    // it.
    pendingTimeout = scheduleTimeout(kPolarityPollMs);
}

void TesskaMainMenuController::changeLanguage(int language) {
    // A language outside 1..6 is neither taken nor saved (the one in force stays).
    if (language < 1 || language > 6) return;
    MoxConfiguration& config = MoxConfiguration::getInstance();
    int value = language;
    // A setting that is refused is not saved either, and nothing is printed.
    if (config.setLanguageSetting(value) != 0) return;
    int row = kLanguageRow;
    // A failed save is reported on the console only; the setting made above is not taken back.
    const int saved = config.save(row);
    if (saved == 0)
        std::printf("TesskaMainMenuController:TesskaMMC_MainMenu_handleEvent: Language changed OK\n");
    else
        std::printf("TesskaMainMenuController:TesskaMMC_MainMenu_handleEvent: Language change ERROR: %d\n", saved);
    std::fflush(stdout);
}

// The member and the shared flag must change together: refuseManCal and the destructor rely on the
// member, while code outside this controller is told through MoxUiLinks.
void TesskaMainMenuController::setManualCalibrationActive(bool active) {
    manualCalibrationActive = active;
    MoxUiLinks::setManualCalibrationActive(kSmallerFamily, active);
}
