#include "screens/VelmorUiClientEditWindow.h"

VelmorUiClientEditWindow::VelmorUiClientEditWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(481);
}

VelmorUiClientEditWindow::~VelmorUiClientEditWindow() = default;
