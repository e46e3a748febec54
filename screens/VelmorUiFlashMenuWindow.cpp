#include "screens/VelmorUiFlashMenuWindow.h"

VelmorUiFlashMenuWindow::VelmorUiFlashMenuWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(128);
}

VelmorUiFlashMenuWindow::~VelmorUiFlashMenuWindow() = default;
