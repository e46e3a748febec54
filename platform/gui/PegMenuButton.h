// One button of a menu. Activating it opens or closes its submenu, or sends
// the click signal (PSF_CLICKED, 128 + 16 x id + 4) to the menu's owner.
#pragma once

#include "platform/gui/PegMenuDescription.h"
#include "platform/gui/PegThing.h"

class PegMenu;

class PegMenuButton : public PegThing {
public:
    PegMenuButton(const PegMenuDescription& description, PegMenu* menu);
    ~PegMenuButton() override;

    int Message(const PegMessage& msg) override;
    void Draw() override;

    bool IsHighlighted() const { return mbHighlighted; }
    bool IsEnabled() const { return mwStyle & AF_ENABLED; }
    // Highlight also opens the submenu; Unhighlight closes it.
    void Highlight();
    void Unhighlight();
    void SetHighlight(bool on);
    void Activate();
    PegMenu* SubMenu() const { return mpSubMenu; }
    // Called by the submenu's destructor when it goes first.
    void SubMenuDestroyed(PegMenu* menu) {
        if (mpSubMenu == menu) mpSubMenu = nullptr;
    }
    bool SubMenuOpen() const;
    void OpenSubMenu();
    void CloseSubMenu();
    PegMenu* Menu() const { return mpMenu; }
    int MinimumWidth() const;

private:
    PegMenu* mpMenu;
    PegMenu* mpSubMenu = nullptr;
    bool mbHighlighted = false;
};
