#include "ui/tesska/TesskaUiVAResultsWindow.h"

#include "core/MoxIdentification.h"

TesskaUiVAResultsWindow::TesskaUiVAResultsWindow(const PegRect& rect, uint16_t style, int16_t tabTextId,
                                                 int16_t rowHeading)
    : MoxUiTestResultsWindow(rect, style, false) {
    (void)rowHeading;
    setTabTextId(tabTextId != -1 ? tabTextId : (MoxIdentification::getInstance().getKeypadType() == 0 ? 316 : 317));
}

TesskaUiVAResultsWindow::~TesskaUiVAResultsWindow() = default;

void TesskaUiVAResultsWindow::keyHandler(const PegMessage& msg) {
    MoxUiTestResultsWindow::keyHandler(msg);
}

void TesskaUiVAResultsWindow::setResultValue(const PEGCHAR* text) {
    setResultData(0, 1, text);
}

void TesskaUiVAResultsWindow::setResultValue(const MoxString& text) {
    setResultData(0, 1, reinterpret_cast<const PEGCHAR*>(text.getText()));
}
