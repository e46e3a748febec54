#include "ui/tesska/TesskaUiRcdResultsWindow.h"

TesskaUiRcdResultsWindow::TesskaUiRcdResultsWindow(const PegRect& rect, uint16_t style)
    : MoxUiTestResultsWindow(rect, style, false) {
    setTabTextId(203);
}

TesskaUiRcdResultsWindow::~TesskaUiRcdResultsWindow() = default;

void TesskaUiRcdResultsWindow::keyHandler(const PegMessage& msg) {
    MoxUiTestResultsWindow::keyHandler(msg);
}
