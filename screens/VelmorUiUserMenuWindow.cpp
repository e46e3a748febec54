#include "screens/VelmorUiUserMenuWindow.h"

VelmorUiUserMenuWindow::VelmorUiUserMenuWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(901);
}

VelmorUiUserMenuWindow::~VelmorUiUserMenuWindow() = default;
