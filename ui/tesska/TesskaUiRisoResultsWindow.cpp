/*
 * Shows one insulation result in a table of one row and two columns: column 0 names the test and
 * column 1 takes the value. The constructor fixes the headings, and either setResultValue overload
 * fills the cell later. Keys go to the base class's oneRowKey together with keys_ and the
 * controller's result state.
 */
#include "ui/tesska/TesskaUiRisoResultsWindow.h"

#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegTextTable.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

// The insulation controller's state with the result shown.
constexpr int kResultState = 5;

}  // namespace

TesskaUiRisoResultsWindow::TesskaUiRisoResultsWindow(const PegRect& rect, uint16_t style, int16_t firstColumnHeading,
                                                     int16_t tabTextId, int16_t rowHeading)
    : MoxUiTestResultsWindow(rect, style, false) {
    // An id of -1 means the caller gives no title, and the keypad type then picks one.
    setTabTextId(
        tabTextId != -1
            ? tabTextId
            : int16_t{MoxIdentification::getInstance().getKeypadType() == 0 ? txt::RisoResult : txt::InsulationResult});
    const int16_t columns[2] = {firstColumnHeading != -1 ? firstColumnHeading : int16_t{txt::Test}, txt::Result};
    const int16_t rows[1] = {rowHeading};
    createTable(1, 2, rows, columns);
    setColumnHeading(1, lookupUiText(txt::Result));
}

TesskaUiRisoResultsWindow::~TesskaUiRisoResultsWindow() = default;

void TesskaUiRisoResultsWindow::keyHandler(const PegMessage& msg) {
    oneRowKey(msg, keys_, {kResultState, true, true, false});
}

void TesskaUiRisoResultsWindow::setResultValue(const PEGCHAR* text) {
    setResultData(0, 1, text);
}

void TesskaUiRisoResultsWindow::setResultValue(const MoxString& text) {
    setResultData(0, 1, pegText(text));
}
