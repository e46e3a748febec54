#include "ui/windows/MoxUiProductionTestWindow.h"

MoxUiProductionTestWindow::MoxUiProductionTestWindow(const PegRect& rect, uint16_t style, int mode)
    : MoxUiWindow(rect, style) {
    (void)mode;
    setTabTextId(703);
}

MoxUiProductionTestWindow::~MoxUiProductionTestWindow() = default;
