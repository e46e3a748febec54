#include "screens/VelmorUiClientDeleteWindow.h"

VelmorUiClientDeleteWindow::VelmorUiClientDeleteWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(482);
}

VelmorUiClientDeleteWindow::~VelmorUiClientDeleteWindow() = default;
