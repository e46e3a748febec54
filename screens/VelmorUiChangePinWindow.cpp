#include "screens/VelmorUiChangePinWindow.h"

VelmorUiChangePinWindow::VelmorUiChangePinWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(928);
}

VelmorUiChangePinWindow::~VelmorUiChangePinWindow() = default;
