#include "ui/windows/MoxUiTestResultsWindow.h"

#include "core/MoxString.h"

std::atomic<uint8_t> MoxUiTestResultsWindow::keysEnabled_{1};

MoxUiTestResultsWindow::MoxUiTestResultsWindow(const PegRect& rect, uint16_t style, bool twoColumnBottom)
    : MoxUiWindow(rect, style) {
    (void)twoColumnBottom;
}

MoxUiTestResultsWindow::~MoxUiTestResultsWindow() = default;

void MoxUiTestResultsWindow::keyHandler(const PegMessage& msg) {
    if (keysEnabled_ != 0) MoxUiWindow::keyHandler(msg);
}

void MoxUiTestResultsWindow::setResultData(unsigned, unsigned, const PEGCHAR*) {}
void MoxUiTestResultsWindow::setResultData(unsigned, unsigned, int) {}
void MoxUiTestResultsWindow::setRowHeading(unsigned, int) {}
void MoxUiTestResultsWindow::setTextMessage0(const PEGCHAR*) {}
void MoxUiTestResultsWindow::setTextMessage0(int) {}
void MoxUiTestResultsWindow::setTextMessage0Red(int) {}
void MoxUiTestResultsWindow::setTextMessage1(const PEGCHAR*) {}
void MoxUiTestResultsWindow::setTextMessage1(int) {}
void MoxUiTestResultsWindow::setTextMessage2(const PEGCHAR*) {}
void MoxUiTestResultsWindow::setTextMessage2(int) {}
void MoxUiTestResultsWindow::setTextMessage3(const PEGCHAR*) {}
void MoxUiTestResultsWindow::setTextMessage0Font(int) {}
void MoxUiTestResultsWindow::setTextMessage1Font(int) {}
void MoxUiTestResultsWindow::setTextMessage2Font(int) {}
void MoxUiTestResultsWindow::moveTextMessage0(const PegRect&) {}
void MoxUiTestResultsWindow::moveTextMessage1(const PegRect&) {}
void MoxUiTestResultsWindow::moveTextMessage2(const PegRect&) {}
void MoxUiTestResultsWindow::showWarningBox(const PegRect&) {}
void MoxUiTestResultsWindow::setWarningText(int) {}
void MoxUiTestResultsWindow::setWarningTextColour(uint8_t) {}
void MoxUiTestResultsWindow::setCornerLabel(const MoxString&) {}
void MoxUiTestResultsWindow::highlightRowYellow(unsigned) {}
void MoxUiTestResultsWindow::highlightRowRed(unsigned) {}
void MoxUiTestResultsWindow::highlightRowGrey(unsigned) {}
void MoxUiTestResultsWindow::highlightRowGreen(unsigned) {}

void MoxUiTestResultsWindow::setKeysEnabled(bool enabled) {
    keysEnabled_ = enabled ? 1 : 0;
}

bool MoxUiTestResultsWindow::getKeysEnabled() {
    return keysEnabled_ != 0;
}

PegMLTextButton* MoxUiTestResultsWindow::getMessageLine(int line) const {
    switch (line) {
        case 0:
            return messageLine0_;
        case 1:
            return messageLine1_;
        case 2:
            return messageLine2_;
        case 3:
            return messageLine3_;
        default:
            return nullptr;
    }
}

void MoxUiTestResultsWindow::createTable(unsigned, unsigned, const int16_t*, const int16_t*) {}
void MoxUiTestResultsWindow::setColumnWidths(int, unsigned) {}
void MoxUiTestResultsWindow::setColumnWidth(int, unsigned) {}
void MoxUiTestResultsWindow::setColumnHeading(unsigned, const PEGCHAR*) {}
void MoxUiTestResultsWindow::createTextMessage3(const PegRect&) {}
void MoxUiTestResultsWindow::setCornerLabelAt(const PegRect&, const MoxString&) {}
void MoxUiTestResultsWindow::setWarningBackground(uint8_t) {}
void MoxUiTestResultsWindow::setLine(PegMLTextButton*, const PEGCHAR*, const char*) {}
void MoxUiTestResultsWindow::setLine(PegMLTextButton*, int, const char*) {}
void MoxUiTestResultsWindow::highlightRow(unsigned, uint8_t) {}
