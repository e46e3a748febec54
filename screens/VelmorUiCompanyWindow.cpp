#include "screens/VelmorUiCompanyWindow.h"

VelmorUiCompanyWindow::VelmorUiCompanyWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(887);
}

VelmorUiCompanyWindow::~VelmorUiCompanyWindow() = default;
