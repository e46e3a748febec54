/*
 * Shows one load-test result in a table of one row and two columns. The constructor sets the title
 * and headings, and the result cell is filled afterwards through setResultValue, whose MoxString
 * overload converts with pegText and writes the same cell. Key handling is left to the base
 * class's oneRowKey, which is given keys_ and the state in which the result is shown.
 */
#include "ui/tesska/TesskaUiVAResultsWindow.h"

#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegTextTable.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

// The load controller's state with the result shown.
constexpr int kResultState = 5;

}  // namespace

TesskaUiVAResultsWindow::TesskaUiVAResultsWindow(const PegRect& rect, uint16_t style, int16_t tabTextId,
                                                 int16_t rowHeading)
    : MoxUiTestResultsWindow(rect, style, false) {
    // A title passed by the caller wins. Only -1 falls back to the keypad type's default.
    setTabTextId(tabTextId != -1 ? tabTextId
                                 : int16_t{MoxIdentification::getInstance().getKeypadType() == 0 ? txt::VaResult
                                                                                                 : txt::LoadResult});
    const int16_t columns[2] = {txt::Test, txt::Result};
    const int16_t rows[1] = {rowHeading};
    createTable(1, 2, rows, columns);
    setColumnHeading(1, lookupUiText(txt::Result));
}

TesskaUiVAResultsWindow::~TesskaUiVAResultsWindow() = default;

void TesskaUiVAResultsWindow::keyHandler(const PegMessage& msg) {
    oneRowKey(msg, keys_, {kResultState, true, true, true});
}

void TesskaUiVAResultsWindow::setResultValue(const PEGCHAR* text) {
    setResultData(0, 1, text);
}

void TesskaUiVAResultsWindow::setResultValue(const MoxString& text) {
    setResultData(0, 1, pegText(text));
}
