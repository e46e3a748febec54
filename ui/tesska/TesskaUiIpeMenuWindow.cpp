#include "ui/tesska/TesskaUiIpeMenuWindow.h"

#include "core/MoxIdentification.h"

TesskaUiIpeMenuWindow::TesskaUiIpeMenuWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId((MoxIdentification::getInstance().getKeypadType() == 0 ? 145 : 168));
}

TesskaUiIpeMenuWindow::~TesskaUiIpeMenuWindow() = default;
