#include "ui/windows/MoxUiMenuWindow.h"

#include "platform/gui/PegLock.h"
#include "platform/gui/PegMenuButton.h"
#include "ui/widgets/MoxUiMenu.h"

namespace {

// The menu font on every button of `menu`, laid out again for its height.
void useMenuFont(PegMenu* menu) {
    for (PegThing* t = menu->First(); t != nullptr; t = t->Next()) t->SetFont(MoxUiMenuWindow::kMenuFont);
    menu->Resize(menu->MinimumRect());
    menu->Layout();
}

}  // namespace

MoxUiMenuWindow::MoxUiMenuWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {}

MoxUiMenuWindow::~MoxUiMenuWindow() {
    dropMenu();
}

void MoxUiMenuWindow::createMenu(const PegMenuDescription* description, int shortcutMode, int passKeys, int xOffset,
                                 int yOffset) {
    if (description == nullptr) return;
    PegLockGuard g;
    if (menu_ != nullptr) {
        // One menu a window: a second call replaces the first.
        MoxUiMenu* old = menu_;
        menu_ = nullptr;
        Remove(old, false);
        delete old;
    }
    auto* menu = new MoxUiMenu(description, 0, shortcutMode, passKeys);
    menu_ = menu;
    // Its buttons and submenus signal this window, also while a submenu is
    // open outside it.
    menu->SetOwner(this);
    // The top level and the submenus it opens; a deeper submenu keeps the
    // kit's font.
    for (PegThing* t = menu->First(); t != nullptr; t = t->Next())
        if (PegMenu* sub = static_cast<PegMenuButton*>(t)->SubMenu()) useMenuFont(sub);
    useMenuFont(menu);
    const PegRect min = menu->MinimumRect();
    const int left = GetReal().wLeft + xOffset, top = GetReal().wTop + yOffset;
    menu->Resize(PegRect(left, top, left + min.Width() - 1, top + min.Height() - 1));
    menu->Layout();
    menu->AddStatus(PSF_ACCEPTS_FOCUS);
    Add(menu, true);
}

void MoxUiMenuWindow::keyHandler(const PegMessage& msg) {
    MoxUiWindow::keyHandler(msg);
}
