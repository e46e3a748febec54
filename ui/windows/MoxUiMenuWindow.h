// The base of every program window whose content is a vertical menu: the
// set-up pages, the single-test menus (through the test options panel), the
// lead-null window. It holds one MoxUiMenu, built from a menu description
// in the menu font (35) for the top level and its submenus, sized to its
// buttons and placed at an offset inside the window:
//
//   const PegMenuDescription kSetup[] = {{299, 1, 0x8000, nullptr},
//                                        {300, 2, 0x8000, nullptr},
//                                        {-1, 0, 0, nullptr}};
//   TesskaUiSetupMenuWindow(const PegRect& r, uint16_t style) : MoxUiMenuWindow(r, style) {
//       createMenu(kSetup, 0, 1, 0, 35);
//   }
//
// The menu's selection signals (128 + 16 x button id + 4) reach the deriving
// window's Message; it acts on them, usually with an event to its
// controller. The menu hands the window Esc and Left at its top level (as
// they are with pass keys on, as Up with them off), the quick-test and power
// keys, and lets the global keys go up to the window; what the window does
// not use goes on to the window base and the window manager.
#pragma once

#include <cstdint>

#include "platform/gui/PegMenuDescription.h"
#include "ui/screen/MoxUiWindow.h"

class MoxUiMenu;

class MoxUiMenuWindow : public MoxUiWindow {
public:
    static constexpr int kMenuFont = 35;

    // No menu until createMenu.
    MoxUiMenuWindow(const PegRect& rect, uint16_t style);
    ~MoxUiMenuWindow() override;

    // Builds the menu from `description` (null: no menu) and adds it, drawn,
    // with its top-left corner at the window's top-left + (xOffset, yOffset),
    // exactly as large as its buttons need. Pass keys 0, or any other value
    // for on. A menu built before is destroyed first.
    void createMenu(const PegMenuDescription* description, int shortcutMode, int passKeys, int xOffset, int yOffset);
    // The menu, or null before createMenu or after one with no description.
    MoxUiMenu* getMenu() const { return menu_; }
    // Every key to the window base; deriving windows take theirs first.
    void keyHandler(const PegMessage& msg) override;
    // Forgets the menu; the kit destroys it with the window.
    void dropMenu() { menu_ = nullptr; }

private:
    MoxUiMenu* menu_ = nullptr;
};
