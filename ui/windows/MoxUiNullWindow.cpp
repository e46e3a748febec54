#include "ui/windows/MoxUiNullWindow.h"

MoxUiNullWindow::MoxUiNullWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(176);
}

MoxUiNullWindow::~MoxUiNullWindow() = default;
