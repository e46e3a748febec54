#include "ui/windows/TesskaUiSetupMenuWindow.h"

TesskaUiSetupMenuWindow::TesskaUiSetupMenuWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(298);
}

TesskaUiSetupMenuWindow::~TesskaUiSetupMenuWindow() = default;
