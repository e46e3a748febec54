#include "ui/windows/MoxUiTestGroupResultsWindow.h"

MoxUiTestGroupResultsWindow::MoxUiTestGroupResultsWindow(const PegRect& rect, uint16_t style, int16_t tabTextId,
                                                         const int16_t* columnIds, int columnCount,
                                                         const int16_t* rowIds, int rowCount)
    : MoxUiTestResultsWindow(rect, style, false) {
    (void)columnIds;
    (void)columnCount;
    (void)rowIds;
    (void)rowCount;
    setTabTextId(tabTextId);
}

MoxUiTestGroupResultsWindow::~MoxUiTestGroupResultsWindow() = default;

int MoxUiTestGroupResultsWindow::Message(const PegMessage& msg) {
    return MoxUiTestResultsWindow::Message(msg);
}

void MoxUiTestGroupResultsWindow::keyHandler(const PegMessage& msg) {
    MoxUiTestResultsWindow::keyHandler(msg);
}

void MoxUiTestGroupResultsWindow::setCornerLabel(const MoxString& text) {
    (void)text;
}
