#include "screens/VelmorUiDeleteUserWindow.h"

VelmorUiDeleteUserWindow::VelmorUiDeleteUserWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(941);
    setSoftKeyLabels(304, 304, 304, 304, 996);
}

VelmorUiDeleteUserWindow::~VelmorUiDeleteUserWindow() = default;
