// The larger family's users page (page 3 of its home screen): the logged-in
// user's own actions as a menu, chosen once, when the page is built:
//
//   supervisor       Manage Users, Expert Options, Login / Logout
//   sole supervisor  the same with Login / Logout disabled (a supervisor
//                    without a PIN who is the only user: logging out would
//                    only log the same user in again)
//   user             Change PIN, Expert Options, Login / Logout
//
// Anyone who is not a supervisor, and anyone the user manager cannot read,
// gets the user menu: the user list is offered to supervisors only.
//
// Login / Logout logs the user out (MoxUserManager::logout) and asks the
// start-up controller for the login window (EvMoxUiDrawLogin); a log-out the
// user database refuses is said in a pop-up (333 "Database Operation
// Failure") and the user stays logged in. Manage Users, Expert Options and
// Change PIN tell the main menu (EvMoxUiUserMenuOption, so that Esc in those
// windows comes back to this page) and open their window for it.
//
// The page acts on one choice only: after it the menu and the keys (but the
// power key) do nothing until the window manager replaces the page. TEST and
// the soft keys are dropped; the other keys go to the menu window base.
#pragma once

#include <cstdint>

#include "ui/windows/MoxUiMenuWindow.h"

class VelmorUiUserMenuWindow : public MoxUiMenuWindow {
public:
    // Menu item ids.
    enum Item { LoginLogout = 1, ManageUsers = 2, ExpertOptions = 3, ChangePin = 4 };
    enum Shape { SupervisorMenu = 0, SoleSupervisorMenu, UserMenu };

    VelmorUiUserMenuWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiUserMenuWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    Shape getShape() const { return shape_; }
    bool areKeysActive() const { return keysActive_; }

private:
    static Shape chooseShape();
    void select(int item);
    void logOut();

    Shape shape_ = UserMenu;
    bool keysActive_ = true;
};
