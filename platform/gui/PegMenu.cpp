/*
 * Builds a tree of menus: each menu is a column of PegMenuButtons, and a button may own a submenu
 * made from a nested description. A submenu passes its keys up to the top menu, which finds the
 * innermost highlighted button and acts on the menu that button belongs to. Clicks go to the owner
 * that GetOwner finds. The casts throughout rely on every child being a PegMenuButton, so nothing
 * else may be added to a menu.
 */
#include "platform/gui/PegMenu.h"

#include <algorithm>
#include <vector>

#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMenuButton.h"

PegMenu::PegMenu(const PegRect& rect, const PegMenuDescription* description, int count, uint16_t style,
                 PegMenuButton* parentButton)
    : PegThing(rect, 0, style), mpParentButton(parentButton) {
    mType = TYPE_MENU;
    // A submenu leaves the focus on the top menu, which hands it the keys.
    mwStatus = parentButton != nullptr ? PSF_SELECTABLE : PSF_SELECTABLE | PSF_ACCEPTS_FOCUS;
    muColors[PCI_NORMAL] = LIGHTGRAY;
    // With a count the end mark is not needed; a null description gives an empty menu.
    for (int i = 0; description != nullptr && (count < 0 ? description[i].iTextId != PEG_MENU_END : i < count); ++i)
        PegThing::AddToEnd(new PegMenuButton(description[i], this), false);
    // Measured only now because the size comes from the buttons. A submenu starts as the one-pixel
    // rectangle 0,0,0,0 and so gets its whole size here.
    PegRect min = MinimumRect();
    PegRect r = mReal;
    if (r.Width() < min.Width()) r.wRight = static_cast<int16_t>(r.wLeft + min.Width() - 1);
    if (r.Height() < min.Height()) r.wBottom = static_cast<int16_t>(r.wTop + min.Height() - 1);
    Resize(r);
    Layout();
    // Only the highlight is set; Highlight() would also try to open the submenu.
    if (PegMenuButton* b = FirstSelectable()) b->SetHighlight(true);
}

PegMenu::~PegMenu() {
    PegLockGuard g;
    // When the button itself deletes this menu it has called DetachParentButton before, so there
    // is no call back into a button being destroyed.
    if (mpParentButton != nullptr) mpParentButton->SubMenuDestroyed(this);
}

// Hands the owner down to closed submenus as well, so the whole tree reports to one receiver.
void PegMenu::SetOwner(PegThing* owner) {
    mpOwner = owner;
    for (PegThing* t = First(); t != nullptr; t = t->Next())
        if (PegMenu* sub = static_cast<PegMenuButton*>(t)->SubMenu()) sub->SetOwner(owner);
}

// An owner set explicitly wins; otherwise a submenu asks the menu above it, and the top menu falls
// back to its parent.
PegThing* PegMenu::GetOwner() const {
    if (mpOwner != nullptr) return mpOwner;
    if (mpParentButton != nullptr) return mpParentButton->Menu()->GetOwner();
    return Parent();
}

// Adds up the rows: three buttons with a 14-pixel font need 3 * 20 = 60 pixels plus the frame on
// both sides. An empty menu still gets one row of pixels.
PegRect PegMenu::MinimumRect() const {
    int w = 40, h = 0;
    for (PegThing* t = First(); t != nullptr; t = t->Next()) {
        w = std::max(w, static_cast<PegMenuButton*>(t)->MinimumWidth());
        h += t->Font()->uHeight + 6;
    }
    int f = 2 * FrameWidth();
    // No wider than the screen: a longer text is cut at the menu's edge
    // instead of overflowing the coordinates.
    w = std::min(w, PegKit::kScreenWidth - f);
    return PegRect(mReal.wLeft, mReal.wTop, mReal.wLeft + w + f - 1, mReal.wTop + std::max(h, 1) + f - 1);
}

void PegMenu::Layout() {
    PegLockGuard g;
    int y = mClient.wTop;
    for (PegThing* t = First(); t != nullptr; t = t->Next()) {
        // Must match the row height in MinimumRect, or the last buttons would run past the client
        // area. From y = 12 a 14-pixel font fills rows 12..31 and the next button starts at 32.
        int h = t->Font()->uHeight + 6;
        t->Resize(PegRect(mClient.wLeft, y, mClient.wRight, y + h - 1));
        y += h;
    }
}

PegMenuButton* PegMenu::ButtonAt(int index) const {
    int i = 0;
    for (PegThing* t = First(); t != nullptr; t = t->Next(), ++i)
        if (i == index) return static_cast<PegMenuButton*>(t);
    return nullptr;
}

// Searches a button's submenu, open or not, before the next button, so with duplicate ids the
// first in that order wins.
PegMenuButton* PegMenu::FindButton(uint16_t id) const {
    for (PegThing* t = First(); t != nullptr; t = t->Next()) {
        auto* b = static_cast<PegMenuButton*>(t);
        if (b->Id() == id) return b;
        if (b->SubMenu() != nullptr)
            if (PegMenuButton* s = b->SubMenu()->FindButton(id)) return s;
    }
    return nullptr;
}

PegMenuButton* PegMenu::FirstSelectable() const {
    for (PegThing* t = First(); t != nullptr; t = t->Next())
        if (static_cast<PegMenuButton*>(t)->IsEnabled()) return static_cast<PegMenuButton*>(t);
    return nullptr;
}

// A button that opened a submenu may stay highlighted itself, so the inner highlight has to be
// looked for first. An open submenu without one leaves this menu's own highlight as the answer.
PegMenuButton* PegMenu::GetCurrentButton() const {
    for (PegThing* t = First(); t != nullptr; t = t->Next()) {
        auto* b = static_cast<PegMenuButton*>(t);
        if (b->SubMenuOpen())
            if (PegMenuButton* inner = b->SubMenu()->GetCurrentButton()) return inner;
    }
    for (PegThing* t = First(); t != nullptr; t = t->Next())
        if (static_cast<PegMenuButton*>(t)->IsHighlighted()) return static_cast<PegMenuButton*>(t);
    return nullptr;
}

void PegMenu::HighlightButton(PegMenuButton* button) {
    for (PegThing* t = First(); t != nullptr; t = t->Next()) {
        auto* b = static_cast<PegMenuButton*>(t);
        // Unhighlight also closes the submenu of the button that loses the highlight.
        if (b != button && b->IsHighlighted()) b->Unhighlight();
    }
    if (button != nullptr) button->SetHighlight(true);
}

// Skips disabled buttons and does not wrap round. With the middle one of three disabled, going
// down from index 0 passes 1 and returns 2; going down from 2 returns null.
PegMenuButton* PegMenu::neighbour(PegMenuButton* from, int direction) const {
    std::vector<PegMenuButton*> all;
    for (PegThing* t = First(); t != nullptr; t = t->Next()) all.push_back(static_cast<PegMenuButton*>(t));
    int i = static_cast<int>(std::find(all.begin(), all.end(), from) - all.begin());
    for (int k = i + direction; k >= 0 && k < static_cast<int>(all.size()); k += direction)
        if (all[k]->IsEnabled()) return all[k];
    return nullptr;
}

int PegMenu::KeyDown(const PegMessage& msg) {
    PegMenuButton* cur = GetCurrentButton();
    if (cur == nullptr) return PegThing::Message(msg);
    // May be a submenu although the key arrived at the top menu.
    PegMenu* menu = cur->Menu();
    switch (msg.iData) {
        case PK_LNUP:
        case PK_LNDN:
            // At either end the highlight stays put and the key still counts as used.
            if (PegMenuButton* n = menu->neighbour(cur, msg.iData == PK_LNUP ? -1 : 1)) menu->HighlightButton(n);
            return 0;
        case PK_CR:
        case PK_RIGHT:
            if (cur->SubMenu() != nullptr) {
                if (!cur->SubMenuOpen()) cur->OpenSubMenu();
                // OpenSubMenu does nothing while the menu is not visible; the highlight then stays
                // where it is.
                if (!cur->SubMenuOpen()) return 0;
                if (PegMenuButton* first = cur->SubMenu()->FirstSelectable()) {
                    // SetHighlight and not Unhighlight, which would close the submenu just opened.
                    // If the submenu has no enabled button, the highlight stays on this one.
                    cur->SetHighlight(false);
                    cur->SubMenu()->HighlightButton(first);
                }
                return 0;
            }
            // Right on a button without a submenu is used up without effect.
            if (msg.iData == PK_CR) cur->Activate();
            return 0;
        case PK_LEFT:
        case PK_ESC:
            if (PegMenuButton* parentButton = menu->ParentButton()) {
                // Taken off before the submenu closes, because the submenu object lives on and
                // would otherwise show the old highlight when opened again.
                cur->SetHighlight(false);
                parentButton->CloseSubMenu();
                parentButton->SetHighlight(true);
                return 0;
            }
            return PegThing::Message(msg);
        default:
            return PegThing::Message(msg);
    }
}

int PegMenu::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_KEY:
            // A submenu's keys are the top menu's.
            if (mpParentButton != nullptr) return mpParentButton->Menu()->Message(msg);
            return KeyDown(msg);
        case PM_SHOW:
            return 0;
        case PM_CURRENT:
            // A menu that lost its highlight with the focus gets one back on
            // the first item it can select.
            if (mpParentButton == nullptr && GetCurrentButton() == nullptr)
                if (PegMenuButton* b = FirstSelectable()) HighlightButton(b);
            return 0;
        case PM_NONCURRENT:
            return 0;
        default:
            return PegThing::Message(msg);
    }
}

void PegMenu::Draw() {
    BeginDraw();
    DrawFrame();
    DrawChildren();
    // Drawn after the children so that they do not paint over it, and only if the current button
    // is in this menu: one in an open submenu lies outside this rectangle.
    if ((mwStatus & PSF_SHOW_FOCUS) && HasFocus())
        if (PegMenuButton* b = GetCurrentButton(); b != nullptr && b->Menu() == this)
            DrawFocusIndicator(b->GetReal().Inset(1));
    EndDraw();
}
