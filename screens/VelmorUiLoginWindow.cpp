#include "screens/VelmorUiLoginWindow.h"

VelmorUiLoginWindow::VelmorUiLoginWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(924);
    setSoftKeyLabels(304, 304, 304, 304, 1023);
}

VelmorUiLoginWindow::~VelmorUiLoginWindow() = default;
