#include "ui/tesska/TesskaUiRpeMenuWindow.h"

#include "core/MoxIdentification.h"

TesskaUiRpeMenuWindow::TesskaUiRpeMenuWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId((MoxIdentification::getInstance().getKeypadType() == 0 ? 268 : 164));
}

TesskaUiRpeMenuWindow::~TesskaUiRpeMenuWindow() = default;
