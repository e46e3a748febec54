#include "screens/VelmorUiSetDateTimeWindow.h"

VelmorUiSetDateTimeWindow::VelmorUiSetDateTimeWindow(const PegRect& rect, uint16_t style, bool firstSetup)
    : MoxUiWindow(rect, style) {
    (void)firstSetup;
    setTabTextId(399);
    setSoftKeyLabels(304, 304, 304, 304, 997);
}

VelmorUiSetDateTimeWindow::~VelmorUiSetDateTimeWindow() = default;
