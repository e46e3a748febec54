#include "screens/VelmorUiSetupMenuWindow.h"

VelmorUiSetupMenuWindow::VelmorUiSetupMenuWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(298);
    setSoftKeyLabels(1002, 1000, 1001, 1003, 993);
}

VelmorUiSetupMenuWindow::~VelmorUiSetupMenuWindow() = default;
