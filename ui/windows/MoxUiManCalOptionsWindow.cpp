#include "ui/windows/MoxUiManCalOptionsWindow.h"

MoxUiManCalOptionsWindow::MoxUiManCalOptionsWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(716);
}

MoxUiManCalOptionsWindow::~MoxUiManCalOptionsWindow() = default;
