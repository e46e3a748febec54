#include "screens/VelmorUiQuickTestWindow.h"

VelmorUiQuickTestWindow::VelmorUiQuickTestWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(304);
}

VelmorUiQuickTestWindow::~VelmorUiQuickTestWindow() = default;
