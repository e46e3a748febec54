/*
 * Builds a menu that depends on who is logged in and turns one choice into a window change or a
 * log-out. The constructor asks the user manager once which of three item tables fits and creates
 * the menu from it. A click on an item reaches Message() as a signal, which decodes the item id
 * and hands it to select(); select() either calls logOut() or tells the main menu and shows the
 * next window. keysActive_ is the latch they share with keyHandler(): it is cleared just before
 * the page is left, so later clicks and keys find it false and do nothing, the power key excepted.
 */
#include "screens/VelmorUiUserMenuWindow.h"

#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int16_t kTabText = txt::Users;  // "Users"
constexpr int16_t kManageUsersText = txt::ManageUsers;
constexpr int16_t kExpertOptionsText = txt::ExpertOptions;
constexpr int16_t kLoginLogoutText = txt::LoginLogout;
constexpr int16_t kChangePinText = txt::ChangePin;
constexpr int16_t kFailureText = txt::DatabaseOperationFailurePressOk;  // "Database Operation Failure..."
constexpr int16_t kErrorTitle = txt::Error345;
constexpr uint16_t kPopUpStyle = 4;
constexpr int kFailureColours = 1;

// A text id of -1 closes each menu table, which carries no length of its own; a table without this
// last row would be read past its end.
constexpr int kEnd = -1;
constexpr uint16_t kOn = AF_ENABLED;
constexpr uint16_t kOff = 0;

using W = VelmorUiUserMenuWindow;

const PegMenuDescription kSupervisor[] = {{kManageUsersText, W::ManageUsers, kOn, nullptr},
                                          {kExpertOptionsText, W::ExpertOptions, kOn, nullptr},
                                          {kLoginLogoutText, W::LoginLogout, kOn, nullptr},
                                          {kEnd, 0, 0, nullptr}};
// Login / Logout stays in the list but without AF_ENABLED, so the entries keep the same places as
// in the full supervisor menu.
const PegMenuDescription kSoleSupervisor[] = {{kManageUsersText, W::ManageUsers, kOn, nullptr},
                                              {kExpertOptionsText, W::ExpertOptions, kOn, nullptr},
                                              {kLoginLogoutText, W::LoginLogout, kOff, nullptr},
                                              {kEnd, 0, 0, nullptr}};
const PegMenuDescription kUser[] = {{kChangePinText, W::ChangePin, kOn, nullptr},
                                    {kExpertOptionsText, W::ExpertOptions, kOn, nullptr},
                                    {kLoginLogoutText, W::LoginLogout, kOn, nullptr},
                                    {kEnd, 0, 0, nullptr}};

// Looked up afresh at each use, so the page holds no controller pointer of its own.
OMReactive* mainMenu() {
    return MoxControllerRegistry::get(MoxControllerId::VelmorMainMenu);
}

}  // namespace

VelmorUiUserMenuWindow::VelmorUiUserMenuWindow(const PegRect& rect, uint16_t style) : MoxUiMenuWindow(rect, style) {
    setTabTextId(kTabText);
    shape_ = chooseShape();
    // Indexed by Shape, so the order must follow the enum: 0 supervisor, 1 sole supervisor, 2
    // user. A new shape needs its table at the matching place.
    const PegMenuDescription* menus[] = {kSupervisor, kSoleSupervisor, kUser};
    createMenu(menus[shape_], 0, 1, 0, 0);
}

VelmorUiUserMenuWindow::~VelmorUiUserMenuWindow() = default;

// Static, because it runs while the window is still being constructed and needs nothing from it.
// The tests go from the least rights upwards: a failed read or another user type ends in the user
// menu before the PIN is looked at.
VelmorUiUserMenuWindow::Shape VelmorUiUserMenuWindow::chooseShape() {
    MoxUserManager& users = MoxUserManager::getInstance();
    UserRecord user;
    if (users.getCurrentUser(user) != 0 || user.Type != MoxUserManager::TypeSupervisor) return UserMenu;
    // The && chain counts the users only when the supervisor has no PIN. Without a PIN and with a
    // count of 1 the result is the sole supervisor menu; with a count of 2, or with a PIN, it is
    // the full one.
    int32_t count = 0;
    // A count that fails leaves Login / Logout on: the user can always log out.
    if (user.PinHash.length() == 0 && users.countUsers(count) == 0 && count == 1) return SoleSupervisorMenu;
    return SupervisorMenu;
}

int VelmorUiUserMenuWindow::Message(const PegMessage& msg) {
    // A signal number is FIRST_SIGNAL plus the item id times 16 plus the signal kind. A click on
    // item 3 arrives as FIRST_SIGNAL + 0x30 + PSF_CLICKED: the low four bits give the kind, the
    // shift by 4 gives back 3. Ids outside 1 to 4 go on to the base class.
    if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE &&
        ((msg.wType - FIRST_SIGNAL) & 0xf) == PSF_CLICKED) {
        const int item = (msg.wType - FIRST_SIGNAL) >> 4;
        if (item >= LoginLogout && item <= ChangePin) {
            select(item);
            return 0;
        }
    }
    return MoxUiMenuWindow::Message(msg);
}

void VelmorUiUserMenuWindow::select(int item) {
    // One choice: a second Enter before the page is replaced does nothing.
    if (!keysActive_) return;
    // Handled before the latch is cleared, since a log-out can fail and must then leave the page
    // usable.
    if (item == LoginLogout) {
        logOut();
        return;
    }
    // Only what the menu offers: the user list to a supervisor, Change PIN to a user.
    if ((item == ManageUsers && shape_ == UserMenu) || (item == ChangePin && shape_ != UserMenu)) return;
    MoxUiScreen* screen = getScreen();
    // Tested before keysActive_ is cleared: without a screen nothing can be shown, and the page
    // must not be left deaf to keys.
    if (screen == nullptr) return;
    keysActive_ = false;
    // Sent before the new window is shown, because the show call replaces this page.
    MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiUserMenuOption());
    // Each show replaces this page: nothing of the window is used afterwards.
    switch (item) {
        case ManageUsers:
            screen->showVelmorManageUserWindow(mainMenu());
            break;
        case ExpertOptions:
            screen->showVelmorExpertOptionsWindow(mainMenu());
            break;
        // Only ChangePin gets here: Message() lets ids 1 to 4 through, and LoginLogout has already
        // returned above.
        default:
            screen->showVelmorChangePinWindow(mainMenu());
            break;
    }
}

void VelmorUiUserMenuWindow::logOut() {
    // Holds the rule a second time, should the item id arrive although its menu entry is disabled.
    if (shape_ == SoleSupervisorMenu) return;
    if (MoxUserManager::getInstance().logout() != 0) {
        // Not logged out: the login would stand over a user still logged in
        // (and the next start would skip it). Said, and the page stays.
        if (MoxUiScreen* screen = getScreen())
            screen->showPopUp(kFailureText, kErrorTitle, MoxUiPopUp::kCloseOnEnter, kPopUpStyle, kFailureColours);
        return;
    }
    // Reached only after logout() has returned 0; on a failure the latch stays set and the user
    // can choose again.
    keysActive_ = false;
    MoxControllerRegistry::send(MoxControllerId::VelmorStartup, new EvMoxUiDrawLogin());
}

void VelmorUiUserMenuWindow::keyHandler(const PegMessage& msg) {
    const int key = msg.iData;
    // The power key works whatever the page has done.
    if (key == MoxUiKeys::Power) {
        MoxUiMenuWindow::keyHandler(msg);
        return;
    }
    if (!keysActive_) return;
    // A softKeyIndex of 0 or more marks a soft key; other keys give a negative value and go on to
    // the menu.
    if (key == MoxUiKeys::TestPressed || key == MoxUiKeys::TestReleased || MoxUiKeys::softKeyIndex(key) >= 0) return;
    MoxUiMenuWindow::keyHandler(msg);
}
