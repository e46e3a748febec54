#include "screens/VelmorUiIpeMenuWindow.h"

#include "core/MoxIdentification.h"

VelmorUiIpeMenuWindow::VelmorUiIpeMenuWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId((MoxIdentification::getInstance().getKeypadType() == 0 ? 145 : 168));
}

VelmorUiIpeMenuWindow::~VelmorUiIpeMenuWindow() = default;
