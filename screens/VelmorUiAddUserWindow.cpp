#include "screens/VelmorUiAddUserWindow.h"

VelmorUiAddUserWindow::VelmorUiAddUserWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(939);
}

VelmorUiAddUserWindow::~VelmorUiAddUserWindow() = default;
