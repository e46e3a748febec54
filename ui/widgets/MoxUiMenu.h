// The program's vertical menu: the kit menu with the keypad's rules.
//
// The keys that act whatever is shown (TEST, the soft keys, home and, on the
// smaller family, the letter hot keys) go up to the window and the window
// manager instead of moving the highlight. Esc and Left step out of a
// submenu; at the top level they go to the owning window, as they are (pass
// keys on) or as an Up key (pass keys off), so a form moves its focus on.
// The quick-test and power keys go to the owning window. A menu that loses
// the focus shows no highlighted item.
//
// The description is the program's (entries ended by text id -1, see
// MoxUiMenuEntries); the menu keeps its own copy.
#pragma once

#include "platform/gui/PegMenu.h"
#include "ui/widgets/MoxUiMenuEntries.h"

class PegMenuButton;

class MoxUiMenu : private MoxUiMenuEntries, public PegMenu {
public:
    // Shortcut mode is kept as given (the program always uses 0); any pass
    // keys value other than 0 counts as 1.
    MoxUiMenu(const PegMenuDescription* description, uint16_t style, int shortcutMode, int passKeys);

    int getShortcutMode() const { return shortcutMode_; }
    int getPassKeys() const { return passKeys_; }

    // The highlighted button, searching open submenus first; null when no
    // button is highlighted.
    PegMenuButton* getSelectedButton() const;

    int Message(const PegMessage& msg) override;
    // The key operation behind Message for the keys the menu uses.
    int KeyDown(const PegMessage& msg) override;

    // The smaller family's letter hot keys (single-test menus and info).
    static bool isHotKeyLetter(int key);

private:
    static bool passesUp(int key);
    // Hands `msg` as key `key` to the owning window; the menu has used it.
    int toOwner(const PegMessage& msg, int key);

    int shortcutMode_;
    int passKeys_;
};
