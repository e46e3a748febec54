// The larger family's setup menu (page 1 of its home screen): a menu of the
// set-up windows and five soft keys for the test groups (1), the client list
// (2), the location list (3), the lead null (4) and the asset editor (5).
//
// Menu items tell the main menu first (EvMoxUiSetupMenuOption 0, which puts
// it in its set-up state) and then open their window: about, restore
// defaults and the quick-test keys without a controller, date/time, company,
// locations and clients with the main menu. Language is the main menu's own
// (EvMoxUiSetupMenuOption 5). "Default Settings" and "Setup Date/Time" are a
// supervisor's: they are greyed out for other users, and the current user is
// read again when one of them is chosen, so a user who stopped being a
// supervisor since the page was built still cannot open them.
//
// Soft keys: 1 sends EvMoxUiTestGroupMenu (a supervisor gets the editing
// menu) and, for anyone else, EvMoxUiTestGroupMain 4 (the groups, to view);
// 2 and 3 open the client and location lists, 4 the lead null with the null
// controller, 5 sends EvMoxUiEditAsset with no asset. TEST does nothing.
//
// One choice a page: once a soft key or a menu item has acted, the page
// ignores keys and items until the home screen is built again (a key queued
// behind the first would otherwise send a second request); only the power
// key still switches the instrument off.
#pragma once

#include <cstdint>

#include "ui/windows/MoxUiMenuWindow.h"

class OMReactive;

class VelmorUiSetupMenuWindow : public MoxUiMenuWindow {
public:
    // Item ids of the menu's buttons.
    enum Item {
        ItemLanguage = 3,
        ItemQuickTestKeys = 4,
        ItemLocation = 10,
        ItemClient = 11,
        ItemDateTime = 12,
        ItemDefaultSettings = 13,
        ItemAbout = 14,
        ItemCompany = 15,
    };
    // The test-group editor's mode for viewing (what a user who is not a
    // supervisor gets from soft key 1).
    static constexpr int kViewMode = 4;

    VelmorUiSetupMenuWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiSetupMenuWindow() override;

    // The menu's click signals open the chosen window; the rest to the window base.
    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // Whether the user was a supervisor when the page was built.
    bool isSupervisor() const { return supervisor_; }
    bool isActive() const { return active_; }

private:
    static bool currentUserIsSupervisor();
    static OMReactive* mainMenu();
    // True when `item` is one of the menu's.
    bool selectItem(int item);
    bool softKey(int index);

    bool supervisor_ = false;
    bool active_ = true;
};
