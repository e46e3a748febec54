#include "screens/VelmorUiEditTestGroupManagerWindow.h"

VelmorUiEditTestGroupManagerWindow::VelmorUiEditTestGroupManagerWindow(const PegRect& rect, uint16_t style)
    : MoxUiWindow(rect, style) {
    setTabTextId(304);
}

VelmorUiEditTestGroupManagerWindow::~VelmorUiEditTestGroupManagerWindow() = default;
