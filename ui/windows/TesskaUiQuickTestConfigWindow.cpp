#include "ui/windows/TesskaUiQuickTestConfigWindow.h"

TesskaUiQuickTestConfigWindow::TesskaUiQuickTestConfigWindow(const PegRect& rect, uint16_t style)
    : MoxUiWindow(rect, style) {
    setTabTextId(322);
}

TesskaUiQuickTestConfigWindow::~TesskaUiQuickTestConfigWindow() = default;
