#include "ui/tesska/TesskaUiVAMenuWindow.h"

#include "core/MoxIdentification.h"

TesskaUiVAMenuWindow::TesskaUiVAMenuWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId((MoxIdentification::getInstance().getKeypadType() == 0 ? 318 : 169));
}

TesskaUiVAMenuWindow::~TesskaUiVAMenuWindow() = default;
