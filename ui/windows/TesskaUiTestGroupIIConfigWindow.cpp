#include "ui/windows/TesskaUiTestGroupIIConfigWindow.h"

TesskaUiTestGroupIIConfigWindow::TesskaUiTestGroupIIConfigWindow(const PegRect& rect, uint16_t style)
    : MoxUiWindow(rect, style) {
    setTabTextId(290);
}

TesskaUiTestGroupIIConfigWindow::~TesskaUiTestGroupIIConfigWindow() = default;
