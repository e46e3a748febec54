#include "ui/windows/TesskaUiTestGroupIConfigWindow.h"

TesskaUiTestGroupIConfigWindow::TesskaUiTestGroupIConfigWindow(const PegRect& rect, uint16_t style)
    : MoxUiWindow(rect, style) {
    setTabTextId(288);
}

TesskaUiTestGroupIConfigWindow::~TesskaUiTestGroupIConfigWindow() = default;
