#include "ui/windows/MoxUiLanguageWindow.h"

MoxUiLanguageWindow::MoxUiLanguageWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(286);
}

MoxUiLanguageWindow::~MoxUiLanguageWindow() = default;

void MoxUiLanguageWindow::keyHandler(const PegMessage&) {
    // Dropped: not passed to the window base.
}
