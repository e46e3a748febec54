#include "screens/VelmorUiQuickTestConfigWindow.h"

VelmorUiQuickTestConfigWindow::VelmorUiQuickTestConfigWindow(const PegRect& rect, uint16_t style)
    : MoxUiWindow(rect, style) {
    setTabTextId(186);
}

VelmorUiQuickTestConfigWindow::~VelmorUiQuickTestConfigWindow() = default;
