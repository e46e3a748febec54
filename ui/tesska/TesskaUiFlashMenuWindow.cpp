#include "ui/tesska/TesskaUiFlashMenuWindow.h"

TesskaUiFlashMenuWindow::TesskaUiFlashMenuWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(128);
}

TesskaUiFlashMenuWindow::~TesskaUiFlashMenuWindow() = default;
