#include "screens/VelmorUiEditLocationWindow.h"

VelmorUiEditLocationWindow::VelmorUiEditLocationWindow(const PegRect& rect, uint16_t style, int locationIndex,
                                                       bool deleteMode, bool forced)
    : MoxUiWindow(rect, style) {
    (void)forced;
    setTabTextId(locationIndex < 0 ? 411 : deleteMode ? 453 : 410);
    if (deleteMode) setSoftKeyLabel(4, 996);
}

VelmorUiEditLocationWindow::~VelmorUiEditLocationWindow() = default;
