#include "ui/tesska/TesskaUiIpeResultsWindow.h"

#include "core/MoxIdentification.h"

TesskaUiIpeResultsWindow::TesskaUiIpeResultsWindow(const PegRect& rect, uint16_t style, int16_t firstColumnHeading,
                                                   int16_t tabTextId, int16_t rowHeading)
    : MoxUiTestResultsWindow(rect, style, false) {
    (void)firstColumnHeading;
    (void)rowHeading;
    setTabTextId(tabTextId != -1 ? tabTextId : (MoxIdentification::getInstance().getKeypadType() == 0 ? 151 : 152));
}

TesskaUiIpeResultsWindow::~TesskaUiIpeResultsWindow() = default;

void TesskaUiIpeResultsWindow::keyHandler(const PegMessage& msg) {
    MoxUiTestResultsWindow::keyHandler(msg);
}

void TesskaUiIpeResultsWindow::setResultValue(const PEGCHAR* text) {
    setResultData(0, 1, text);
}

void TesskaUiIpeResultsWindow::setResultValue(const MoxString& text) {
    setResultData(0, 1, reinterpret_cast<const PEGCHAR*>(text.getText()));
}

void TesskaUiIpeResultsWindow::showWarningAt(const PegRect& rect, int textId) {
    (void)rect;
    (void)textId;
}

void TesskaUiIpeResultsWindow::showShortCircuitWarning() {}

void TesskaUiIpeResultsWindow::setCornerLabel(const MoxString& text) {
    (void)text;
}
