#include "screens/VelmorUiSetupMenuWindow.h"

#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

using W = VelmorUiSetupMenuWindow;

constexpr int16_t kTabText = txt::Setup;
// Soft-key glyphs: test groups, clients, locations, lead null, assets.
constexpr int16_t kSoftKeyLabels[5] = {txt::P, txt::N, txt::O, txt::Q, txt::G};
constexpr int kEnd = -1;
constexpr uint16_t kOn = AF_ENABLED;
constexpr uint16_t kOff = 0;
// The main menu's set-up state, and its language window.
constexpr int kSetupState = 0;
constexpr int kLanguageOption = 5;
constexpr int kItems = 8;

}  // namespace

VelmorUiSetupMenuWindow::VelmorUiSetupMenuWindow(const PegRect& rect, uint16_t style) : MoxUiMenuWindow(rect, style) {
    setTabTextId(kTabText);
    setSoftKeyLabels(kSoftKeyLabels[0], kSoftKeyLabels[1], kSoftKeyLabels[2], kSoftKeyLabels[3], kSoftKeyLabels[4]);
    supervisor_ = currentUserIsSupervisor();
    const uint16_t supervisorOnly = supervisor_ ? kOn : kOff;
    const PegMenuDescription menu[kItems + 1] = {{txt::About, ItemAbout, kOn, nullptr},
                                                 {txt::DefaultSettings, ItemDefaultSettings, supervisorOnly, nullptr},
                                                 {txt::Language, ItemLanguage, kOn, nullptr},
                                                 {txt::SetupDateTime, ItemDateTime, supervisorOnly, nullptr},
                                                 {txt::QuickTestKeys, ItemQuickTestKeys, kOn, nullptr},
                                                 {txt::Company, ItemCompany, kOn, nullptr},
                                                 {txt::Location353, ItemLocation, kOn, nullptr},
                                                 {txt::Client352, ItemClient, kOn, nullptr},
                                                 {kEnd, 0, 0, nullptr}};
    // At the window's corner, exactly as large as its buttons (the menu
    // keeps its own copy of the description).
    createMenu(menu, 0, 1, 0, 0);
}

VelmorUiSetupMenuWindow::~VelmorUiSetupMenuWindow() = default;

bool VelmorUiSetupMenuWindow::currentUserIsSupervisor() {
    UserRecord user;
    // A user that cannot be read is no supervisor.
    return MoxUserManager::getInstance().getCurrentUser(user) == 0 && user.Type == MoxUserManager::TypeSupervisor;
}

OMReactive* VelmorUiSetupMenuWindow::mainMenu() {
    return MoxControllerRegistry::get(MoxControllerId::VelmorMainMenu);
}

int VelmorUiSetupMenuWindow::Message(const PegMessage& msg) {
    if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE &&
        ((msg.wType - FIRST_SIGNAL) & 0xf) == PSF_CLICKED && selectItem((msg.wType - FIRST_SIGNAL) >> 4))
        return 0;
    return MoxUiMenuWindow::Message(msg);
}

bool VelmorUiSetupMenuWindow::selectItem(int item) {
    switch (item) {
        case ItemAbout:
        case ItemDefaultSettings:
        case ItemLanguage:
        case ItemDateTime:
        case ItemQuickTestKeys:
        case ItemCompany:
        case ItemLocation:
        case ItemClient:
            break;
        default:
            return false;
    }
    if (!active_) return true;
    // The supervisor's items are checked again now: the page may be older
    // than the user's rights, and the windows they open do not check.
    if ((item == ItemDefaultSettings || item == ItemDateTime) && !currentUserIsSupervisor()) return true;
    MoxUiScreen* screen = getScreen();
    if (screen == nullptr) return true;
    // An item leaves the keys on: only the soft keys close the page's keys.
    if (item == ItemLanguage) {
        // The main menu shows the language window and replaces this page.
        MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiSetupMenuOption(kLanguageOption));
        return true;
    }
    MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiSetupMenuOption(kSetupState));
    // Each show replaces this window's page: nothing of it is used afterwards.
    switch (item) {
        case ItemAbout:
            screen->showVelmorAboutScreen(nullptr);
            break;
        case ItemDefaultSettings:
            screen->showRestoreDefaultsWindow(nullptr);
            break;
        case ItemDateTime:
            screen->showVelmorSetDateTimeWindow(mainMenu());
            break;
        case ItemQuickTestKeys:
            screen->showVelmorQuickTestConfigWindow(nullptr);
            break;
        case ItemCompany:
            screen->showVelmorCompanyWindow(mainMenu());
            break;
        case ItemLocation:
            screen->showVelmorLocationOptionsWindow(mainMenu());
            break;
        default:
            screen->showVelmorClientOptionsWindow(mainMenu());
            break;
    }
    return true;
}

bool VelmorUiSetupMenuWindow::softKey(int index) {
    MoxUiScreen* screen = getScreen();
    switch (index) {
        case 0: {
            active_ = false;
            const bool supervisor = currentUserIsSupervisor();
            MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiTestGroupMenu());
            // Anyone else may look at the groups, not edit them.
            if (!supervisor)
                MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiTestGroupMain(kViewMode));
            return true;
        }
        case 1:
        case 2:
        case 3:
            if (screen == nullptr) return true;
            active_ = false;
            MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiSetupMenuOption(kSetupState));
            if (index == 1)
                screen->showVelmorSelectClientWindow(mainMenu(), false);
            else if (index == 2)
                screen->showVelmorSelectLocationWindow(mainMenu(), 0, false);
            else
                screen->showNullWindow(MoxControllerRegistry::get(MoxControllerId::Null));
            return true;
        case 4:
            active_ = false;
            MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiEditAsset(nullptr));
            return true;
        default:
            return false;
    }
}

void VelmorUiSetupMenuWindow::keyHandler(const PegMessage& msg) {
    // Once the page has handed over, its keys are gone with it; only the
    // power key still switches the instrument off.
    if (!active_ && msg.iData != MoxUiKeys::Power) return;
    if (msg.iData == MoxUiKeys::TestPressed) return;
    if (active_ && softKey(MoxUiKeys::softKeyIndex(msg.iData))) return;
    MoxUiMenuWindow::keyHandler(msg);
}
