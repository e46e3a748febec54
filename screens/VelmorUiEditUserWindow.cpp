#include "screens/VelmorUiEditUserWindow.h"

VelmorUiEditUserWindow::VelmorUiEditUserWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(940);
}

VelmorUiEditUserWindow::~VelmorUiEditUserWindow() = default;
