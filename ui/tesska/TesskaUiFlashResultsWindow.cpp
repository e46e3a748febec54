#include "ui/tesska/TesskaUiFlashResultsWindow.h"

TesskaUiFlashResultsWindow::TesskaUiFlashResultsWindow(const PegRect& rect, uint16_t style, int16_t firstColumnHeading,
                                                       int16_t tabTextId, int16_t rowHeading)
    : MoxUiTestResultsWindow(rect, style, false) {
    (void)firstColumnHeading;
    (void)rowHeading;
    setTabTextId(tabTextId != -1 ? tabTextId : 132);
}

TesskaUiFlashResultsWindow::~TesskaUiFlashResultsWindow() = default;

void TesskaUiFlashResultsWindow::keyHandler(const PegMessage& msg) {
    MoxUiTestResultsWindow::keyHandler(msg);
}

void TesskaUiFlashResultsWindow::setResultValue(const PEGCHAR* text) {
    setResultData(0, 1, text);
}

void TesskaUiFlashResultsWindow::setResultValue(const MoxString& text) {
    setResultData(0, 1, reinterpret_cast<const PEGCHAR*>(text.getText()));
}

void TesskaUiFlashResultsWindow::displayWarning(bool on) {
    (void)on;
}
