// A vertical menu built from a description: a column of menu buttons, each
// optionally with a submenu that opens to its right. Up and Down move the
// highlight, Enter activates, Right opens a submenu and enters it, Left and
// Esc leave a submenu (at the top level they go to the parent). A top menu
// that gets the focus with nothing highlighted highlights its first
// selectable button. A menu is never wider than the screen.
#pragma once

#include "platform/gui/PegMenuDescription.h"
#include "platform/gui/PegThing.h"

class PegMenuButton;

class PegMenu : public PegThing {
public:
    // count < 0: the description ends with PEG_MENU_END. A rectangle smaller
    // than the menu needs grows to its minimum size from the top-left corner.
    PegMenu(const PegRect& rect, const PegMenuDescription* description, int count = -1, uint16_t style = FF_RAISED,
            PegMenuButton* parentButton = nullptr);
    // A submenu destroyed by someone else (the presentation manager's
    // run-down, while it is open as a top-level thing) tells its button.
    ~PegMenu() override;

    int Message(const PegMessage& msg) override;
    void Draw() override;
    // The key operation behind Message; 0 when the key was used.
    virtual int KeyDown(const PegMessage& msg);

    // Receiver of the click signals (default: the parent when shown).
    void SetOwner(PegThing* owner);
    PegThing* GetOwner() const;
    PegMenuButton* ParentButton() const { return mpParentButton; }
    // Its button no longer owns it (the button is deleting it).
    void DetachParentButton() { mpParentButton = nullptr; }
    // The highlighted button, searching open submenus first.
    PegMenuButton* GetCurrentButton() const;
    PegMenuButton* FirstSelectable() const;
    PegMenuButton* ButtonAt(int index) const;
    PegMenuButton* FindButton(uint16_t id) const;
    PegRect MinimumRect() const;
    void Layout();
    // Moves the highlight to `button` (of this menu).
    void HighlightButton(PegMenuButton* button);

private:
    PegMenuButton* neighbour(PegMenuButton* from, int direction) const;

    PegThing* mpOwner = nullptr;
    PegMenuButton* mpParentButton;
};
