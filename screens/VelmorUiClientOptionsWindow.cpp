#include "screens/VelmorUiClientOptionsWindow.h"

VelmorUiClientOptionsWindow::VelmorUiClientOptionsWindow(const PegRect& rect, uint16_t style)
    : MoxUiWindow(rect, style) {
    setTabTextId(397);
}

VelmorUiClientOptionsWindow::~VelmorUiClientOptionsWindow() = default;
