#include "ui/tesska/TesskaUiRisoResultsWindow.h"

#include "core/MoxIdentification.h"

TesskaUiRisoResultsWindow::TesskaUiRisoResultsWindow(const PegRect& rect, uint16_t style, int16_t firstColumnHeading,
                                                     int16_t tabTextId, int16_t rowHeading)
    : MoxUiTestResultsWindow(rect, style, false) {
    (void)firstColumnHeading;
    (void)rowHeading;
    setTabTextId(tabTextId != -1 ? tabTextId : (MoxIdentification::getInstance().getKeypadType() == 0 ? 262 : 263));
}

TesskaUiRisoResultsWindow::~TesskaUiRisoResultsWindow() = default;

void TesskaUiRisoResultsWindow::keyHandler(const PegMessage& msg) {
    MoxUiTestResultsWindow::keyHandler(msg);
}

void TesskaUiRisoResultsWindow::setResultValue(const PEGCHAR* text) {
    setResultData(0, 1, text);
}

void TesskaUiRisoResultsWindow::setResultValue(const MoxString& text) {
    setResultData(0, 1, reinterpret_cast<const PEGCHAR*>(text.getText()));
}
