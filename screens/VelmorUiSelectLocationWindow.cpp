#include "screens/VelmorUiSelectLocationWindow.h"

VelmorUiSelectLocationWindow::VelmorUiSelectLocationWindow(const PegRect& rect, uint16_t style, int mode, bool forced)
    : MoxUiWindow(rect, style) {
    (void)mode;
    (void)forced;
    setTabTextId(421);
}

VelmorUiSelectLocationWindow::~VelmorUiSelectLocationWindow() = default;
