#include "ui/tesska/TesskaUiRpeResultsWindow.h"

#include "core/MoxIdentification.h"

TesskaUiRpeResultsWindow::TesskaUiRpeResultsWindow(const PegRect& rect, uint16_t style, int16_t rowHeading,
                                                   uint8_t continuity)
    : MoxUiTestResultsWindow(rect, style, false) {
    (void)rowHeading;
    setTabTextId(MoxIdentification::getInstance().getKeypadType() == 0 ? 273 : continuity != 0 ? 695 : 274);
}

TesskaUiRpeResultsWindow::~TesskaUiRpeResultsWindow() = default;

void TesskaUiRpeResultsWindow::keyHandler(const PegMessage& msg) {
    MoxUiTestResultsWindow::keyHandler(msg);
}

void TesskaUiRpeResultsWindow::setResultValue(const PEGCHAR* text) {
    setResultData(0, 1, text);
}

void TesskaUiRpeResultsWindow::setResultValue(const MoxString& text) {
    setResultData(0, 1, reinterpret_cast<const PEGCHAR*>(text.getText()));
}
