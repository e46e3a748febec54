#include "screens/VelmorUiExpertOptionsWindow.h"

VelmorUiExpertOptionsWindow::VelmorUiExpertOptionsWindow(const PegRect& rect, uint16_t style)
    : MoxUiWindow(rect, style) {
    setTabTextId(902);
}

VelmorUiExpertOptionsWindow::~VelmorUiExpertOptionsWindow() = default;
