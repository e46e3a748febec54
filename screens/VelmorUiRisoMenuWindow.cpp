#include "screens/VelmorUiRisoMenuWindow.h"

#include "core/MoxIdentification.h"

VelmorUiRisoMenuWindow::VelmorUiRisoMenuWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId((MoxIdentification::getInstance().getKeypadType() == 0 ? 253 : 167));
}

VelmorUiRisoMenuWindow::~VelmorUiRisoMenuWindow() = default;
