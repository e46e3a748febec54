/*
 * Implements one row of a menu, which owns its submenu for as long as the row lives. Opening adds
 * the submenu to the presentation manager beside the row and closing takes it off again; no flag
 * records this, the submenu's parent tells it. Highlight and Unhighlight open and close the
 * submenu along with the highlight, while SetHighlight changes only the look. Activate toggles the
 * submenu or, without one, sends the click to the menu's owner.
 */
#include "platform/gui/PegMenuButton.h"

#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMenu.h"
#include "platform/gui/PegPresentationManager.h"

// The rectangle is a placeholder until PegMenu::Layout places the button. A nested description is
// read with count -1, so it must end with PEG_MENU_END.
PegMenuButton::PegMenuButton(const PegMenuDescription& description, PegMenu* menu)
    : PegThing(PegRect(0, 0, 0, 0), description.wId, description.wStyle | TJ_LEFT), mpMenu(menu) {
    mType = TYPE_MENU_BUTTON;
    mwStatus = PSF_SELECTABLE;  // the menu keeps the focus
    mwSignalMask = 1u << PSF_CLICKED;
    SetTextId(description.iTextId);
    muColors[PCI_NORMAL] = LIGHTGRAY;
    muColors[PCI_SELECTED] = BLUE;
    muColors[PCI_NTEXT] = BLACK;
    muColors[PCI_STEXT] = WHITE;
    if (description.pSubMenu != nullptr)
        mpSubMenu = new PegMenu(PegRect(0, 0, 0, 0), description.pSubMenu, -1, FF_RAISED, this);
}

PegMenuButton::~PegMenuButton() {
    PegLockGuard g;
    if (mpSubMenu != nullptr) {
        // Closed first, so that the presentation manager no longer holds the submenu when it is
        // deleted. Detaching then keeps its destructor from calling back into this button.
        CloseSubMenu();
        PegMenu* sub = mpSubMenu;
        mpSubMenu = nullptr;
        sub->DetachParentButton();
        delete sub;
    }
}

int PegMenuButton::MinimumWidth() const {
    // A 50-pixel text needs 58 pixels, or 72 with the arrow of a submenu.
    return PegFontTable::TextWidth(GetText(), Font()) + 8 + (mpSubMenu != nullptr ? 14 : 0);
}

bool PegMenuButton::SubMenuOpen() const {
    return mpSubMenu != nullptr && mpSubMenu->Parent() != nullptr;
}

void PegMenuButton::OpenSubMenu() {
    PegPresentationManager* pm = Presentation();
    // A submenu opens only beside a menu that is on the screen.
    if (mpSubMenu == nullptr || SubMenuOpen() || pm == nullptr || !mpMenu->IsVisible()) return;
    PegLockGuard g;
    PegRect min = mpSubMenu->MinimumRect();
    // Raised by the frame width so that the submenu's first row lines up with this button: right
    // edge 99, top 40 and a frame of 2 put it at 100, 38.
    int left = mReal.wRight + 1, top = mReal.wTop - mpSubMenu->FrameWidth();
    mpSubMenu->Resize(PegRect(left, top, left + min.Width() - 1, top + min.Height() - 1));
    // Set again at each opening, since the owner may be the menu's parent, which depends on where
    // the menu is shown.
    mpSubMenu->SetOwner(mpMenu->GetOwner());
    pm->Add(mpSubMenu, true);
}

void PegMenuButton::CloseSubMenu() {
    if (!SubMenuOpen()) return;
    PegLockGuard g;
    // Deeper submenus close first.
    for (PegThing* t = mpSubMenu->First(); t != nullptr; t = t->Next())
        if (t->Type() == TYPE_MENU_BUTTON) static_cast<PegMenuButton*>(t)->CloseSubMenu();
    // The object is kept for the next opening; the destructor deletes it.
    mpSubMenu->Parent()->Remove(mpSubMenu, true);
}

void PegMenuButton::SetHighlight(bool on) {
    // Saves a redraw when nothing changes.
    if (mbHighlighted == on) return;
    mbHighlighted = on;
    Redraw();
}

void PegMenuButton::Highlight() {
    SetHighlight(true);
    OpenSubMenu();
}

void PegMenuButton::Unhighlight() {
    CloseSubMenu();
    SetHighlight(false);
}

void PegMenuButton::Activate() {
    if (!IsEnabled()) return;
    if (mpSubMenu != nullptr) {
        if (SubMenuOpen())
            CloseSubMenu();
        else
            OpenSubMenu();
        return;
    }
    PegThing* owner = mpMenu->GetOwner();
    // A button with id 0 signals nothing.
    if (owner == nullptr || mwId == 0) return;
    PegMessage m(SignalType(mwId, PSF_CLICKED), owner, static_cast<int16_t>(mwId));
    m.pSource = this;
    // A direct call, not a queued message: the owner has handled the click before Activate
    // returns.
    owner->Message(m);
}

int PegMenuButton::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_MB_HIGHLIGHT:
            Highlight();
            return 0;
        case PM_MB_UNHIGHLIGHT:
            Unhighlight();
            return 0;
        case PM_KEY:
            return mpMenu->Message(msg);
        default:
            return PegThing::Message(msg);
    }
}

void PegMenuButton::Draw() {
    BeginDraw();
    PegColor c = TextColor(mbHighlighted);
    // Applies to a highlighted button too, so a disabled one stays grey on either background.
    if (!IsEnabled()) c.uForeground = DARKGRAY;
    Bar(mReal, c.uBackground);
    // The 14 pixels kept free at the right are those MinimumWidth adds for the arrow.
    PegRect text(mReal.wLeft + 4, mReal.wTop, mReal.wRight - (mpSubMenu != nullptr ? 14 : 2), mReal.wBottom);
    DrawTextLines(text, GetText(), c, Font(), TJ_LEFT, 0, false, true);
    if (mpSubMenu != nullptr) {
        static const PEGCHAR arrow[] = {0x25b6, 0};
        DrawTextLines(PegRect(mReal.wRight - 13, mReal.wTop, mReal.wRight - 2, mReal.wBottom), arrow, c, Font(),
                      TJ_CENTER, 0, false, true);
    }
    EndDraw();
}
