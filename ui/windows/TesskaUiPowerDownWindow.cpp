#include "ui/windows/TesskaUiPowerDownWindow.h"

TesskaUiPowerDownWindow::TesskaUiPowerDownWindow(const PegRect& rect, uint16_t style, bool logoutNotice)
    : MoxUiWindow(rect, style) {
    (void)logoutNotice;
    setTabTextId(184);
}

TesskaUiPowerDownWindow::~TesskaUiPowerDownWindow() = default;
