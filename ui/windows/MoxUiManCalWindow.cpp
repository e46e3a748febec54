#include "ui/windows/MoxUiManCalWindow.h"

MoxUiManCalWindow::MoxUiManCalWindow(const PegRect& rect, uint16_t style, int16_t titleTextId)
    : MoxUiWindow(rect, style) {
    setTabTextId(titleTextId);
}

MoxUiManCalWindow::~MoxUiManCalWindow() = default;
