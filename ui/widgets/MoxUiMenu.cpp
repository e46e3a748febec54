#include "ui/widgets/MoxUiMenu.h"

#include "core/MoxIdentification.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMenuButton.h"

namespace {
constexpr int kTestPressed = 651;
constexpr int kTestReleased = 652;
constexpr int kSoftKey1 = 654;
constexpr int kSoftKey5 = 658;
constexpr int kQuickTestKey = 659;
constexpr int kHomeKey = 660;
constexpr int kPowerKey = 661;
constexpr int kSmallerFamily = 2;

void clearHighlights(PegMenu* menu) {
    for (PegThing* t = menu->First(); t != nullptr; t = t->Next()) {
        auto* b = static_cast<PegMenuButton*>(t);
        if (b->SubMenu() != nullptr) clearHighlights(b->SubMenu());
        b->SetHighlight(false);
    }
}
}  // namespace

MoxUiMenu::MoxUiMenu(const PegMenuDescription* description, uint16_t style, int shortcutMode, int passKeys)
    : MoxUiMenuEntries(description),
      PegMenu(PegRect(0, 0, 0, 0), entries(), entryCount(), style),
      shortcutMode_(shortcutMode),
      passKeys_(passKeys != 0 ? 1 : 0) {}

PegMenuButton* MoxUiMenu::getSelectedButton() const {
    PegLockGuard g;
    return GetCurrentButton();
}

bool MoxUiMenu::isHotKeyLetter(int key) {
    switch (key) {
        case '.':
        case 'b':
        case 'c':
        case 'i':
        case 'm':
        case 'p':
        case 'r':
        case 'w':
        case 'y':
        case 'z':
            return true;
        default:
            return false;
    }
}

bool MoxUiMenu::passesUp(int key) {
    if (key == kTestPressed || key == kTestReleased || key == kHomeKey) return true;
    if (key >= kSoftKey1 && key <= kSoftKey5) return true;
    return isHotKeyLetter(key) && MoxIdentification::getInstance().getFamily() == kSmallerFamily;
}

int MoxUiMenu::toOwner(const PegMessage& msg, int key) {
    PegThing* owner = GetOwner();
    if (owner == nullptr) return 0;
    PegMessage m = msg;
    m.iData = static_cast<int16_t>(key);
    m.pTarget = owner;
    owner->Message(m);
    return 0;
}

int MoxUiMenu::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_KEY:
            // A plain thing hands these to its parent: the window, then the window manager.
            if (passesUp(msg.iData)) return PegThing::Message(msg);
            return PegMenu::Message(msg);
        case PM_NONCURRENT:
            PegThing::Message(msg);
            for (PegThing* t = First(); t != nullptr; t = t->Next()) {
                // A submenu opened again starts without an old highlight.
                if (PegMenu* sub = static_cast<PegMenuButton*>(t)->SubMenu()) clearHighlights(sub);
                t->Message(PegMessage(PM_MB_UNHIGHLIGHT, t));
                t->Redraw();
            }
            return 0;
        default:
            return PegMenu::Message(msg);
    }
}

int MoxUiMenu::KeyDown(const PegMessage& msg) {
    PegMenuButton* current = GetCurrentButton();
    switch (msg.iData) {
        case PK_ESC:
        case PK_LEFT:
            if (current != nullptr && current->Menu()->ParentButton() != nullptr) {
                // Out of the submenu, back onto the item that opened it.
                PegMenuButton* parentItem = current->Menu()->ParentButton();
                current->Unhighlight();
                parentItem->Highlight();
                parentItem->Activate();
                if (parentItem->SubMenuOpen()) parentItem->CloseSubMenu();
                return 0;
            }
            if (current == nullptr) return 0;
            return toOwner(msg, passKeys_ != 0 ? static_cast<int>(msg.iData) : static_cast<int>(PK_LNUP));
        case PK_RIGHT: {
            if (current == nullptr) return 0;
            // On a top-level item that opens nothing, a menu that passes keys
            // hands Right to its window, as it does Left: on the home pages
            // the notebook then turns to the next page. Without it no key
            // reaches the data and users pages.
            if (passKeys_ != 0 && current->Menu()->ParentButton() == nullptr && current->SubMenu() == nullptr)
                return toOwner(msg, PK_RIGHT);
            if (!current->SubMenuOpen()) current->Highlight();
            if (!current->SubMenuOpen()) return 0;
            PegMenu* sub = current->SubMenu();
            if (PegMenuButton* first = sub->FirstSelectable()) {
                current->SetHighlight(false);
                sub->HighlightButton(first);
            } else {
                // Nothing in it to choose: it does not stay open.
                current->CloseSubMenu();
            }
            return 0;
        }
        case kQuickTestKey:
        case kPowerKey:
            return toOwner(msg, msg.iData);
        default:
            return PegMenu::KeyDown(msg);
    }
}
