#include "ui/tesska/TesskaUiRisoMenuWindow.h"

#include "core/MoxIdentification.h"

TesskaUiRisoMenuWindow::TesskaUiRisoMenuWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId((MoxIdentification::getInstance().getKeypadType() == 0 ? 253 : 167));
}

TesskaUiRisoMenuWindow::~TesskaUiRisoMenuWindow() = default;
