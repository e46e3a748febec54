#include "ui/windows/TesskaUiRCDConfigWindow.h"

TesskaUiRCDConfigWindow::TesskaUiRCDConfigWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(291);
}

TesskaUiRCDConfigWindow::~TesskaUiRCDConfigWindow() = default;
