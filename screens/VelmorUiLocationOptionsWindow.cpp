#include "screens/VelmorUiLocationOptionsWindow.h"

VelmorUiLocationOptionsWindow::VelmorUiLocationOptionsWindow(const PegRect& rect, uint16_t style)
    : MoxUiWindow(rect, style) {
    setTabTextId(337);
    setSoftKeyLabels(304, 995, 994, 996, 304);
}

VelmorUiLocationOptionsWindow::~VelmorUiLocationOptionsWindow() = default;
