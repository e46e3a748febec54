#include "screens/VelmorUiSelectClientWindow.h"

VelmorUiSelectClientWindow::VelmorUiSelectClientWindow(const PegRect& rect, uint16_t style, bool forced)
    : MoxUiWindow(rect, style) {
    (void)forced;
    setTabTextId(425);
    setSoftKeyLabels(304, 304, 304, 304, 997);
}

VelmorUiSelectClientWindow::~VelmorUiSelectClientWindow() = default;
