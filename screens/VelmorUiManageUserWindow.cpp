#include "screens/VelmorUiManageUserWindow.h"

VelmorUiManageUserWindow::VelmorUiManageUserWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(903);
    setSoftKeyLabels(304, 995, 994, 996, 304);
}

VelmorUiManageUserWindow::~VelmorUiManageUserWindow() = default;
