#include "screens/VelmorUiClientAddWindow.h"

VelmorUiClientAddWindow::VelmorUiClientAddWindow(const PegRect& rect, uint16_t style, int zero, bool forced)
    : MoxUiWindow(rect, style) {
    (void)zero;
    (void)forced;
    setTabTextId(480);
}

VelmorUiClientAddWindow::~VelmorUiClientAddWindow() = default;
