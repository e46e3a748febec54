/*
 * Shows one leakage test as a table of one row and two columns, with an optional warning box. The
 * constructor settles headings and widths once; later calls fill the result cell at row 0, column
 * 1, or raise a warning. Keys go to the base's oneRowKey together with this window's own keys flag
 * and the controller state that counts as finished. The warning methods hold the GUI lock over all
 * their steps.
 */
#include "ui/tesska/TesskaUiIpeResultsWindow.h"

#include "core/ErrorNumbers.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegTextTable.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

// The leakage controller's state with the result shown.
constexpr int kResultState = 6;
constexpr int kUserAborted = err::UserAborted;
constexpr int kDutch = 3;
const PegRect kShortCircuitBox(10, 145, 313, 196);
const PegRect kIpeCornerLabel(275, 180, 340, 200);

}  // namespace

TesskaUiIpeResultsWindow::TesskaUiIpeResultsWindow(const PegRect& rect, uint16_t style, int16_t firstColumnHeading,
                                                   int16_t tabTextId, int16_t rowHeading)
    : MoxUiTestResultsWindow(rect, style, false) {
    // A tab text or first column heading of -1 asks for the default; the row heading has no
    // default and is used as given.
    setTabTextId(tabTextId != -1 ? tabTextId
                                 : int16_t{MoxIdentification::getInstance().getKeypadType() == 0 ? txt::IpeResult
                                                                                                 : txt::LeakageResult});
    const int16_t columns[2] = {firstColumnHeading != -1 ? firstColumnHeading : int16_t{txt::Test}, txt::Result};
    const int16_t rows[1] = {rowHeading};
    createTable(1, 2, rows, columns);
    setColumnHeading(1, lookupUiText(txt::Result));
    // The Dutch test names need the wider first column.
    if (MoxConfiguration::getInstance().getLanguageSetting() == kDutch) {
        // The first column gains 58 and the second gives up 68, so the Dutch table is 294 wide
        // instead of 304.
        setColumnWidth(210, 0);
        setColumnWidth(84, 1);
    } else {
        setColumnWidth(152, 0);
        setColumnWidth(152, 1);
    }
}

TesskaUiIpeResultsWindow::~TesskaUiIpeResultsWindow() = default;

void TesskaUiIpeResultsWindow::keyHandler(const PegMessage& msg) {
    oneRowKey(msg, keys_, {kResultState, false, false, false});
}

void TesskaUiIpeResultsWindow::setResultValue(const PEGCHAR* text) {
    setResultData(0, 1, text);
}

void TesskaUiIpeResultsWindow::setResultValue(const MoxString& text) {
    setResultData(0, 1, pegText(text));
}

void TesskaUiIpeResultsWindow::showWarningAt(const PegRect& rect, int textId) {
    PegLockGuard guard;
    showWarningBox(rect);
    setWarningTextColour(LIGHTRED);
    setWarningText(textId);
}

void TesskaUiIpeResultsWindow::showShortCircuitWarning() {
    // showWarningAt takes the same lock again, so the lock must allow nesting within a thread.
    // Holding it out here keeps the red drawing, the switch to black and the prompt together.
    PegLockGuard guard;
    showWarningAt(kShortCircuitBox, txt::WarningAssetMayBeShort);
    // Red as it appears; later redraws show it in black.
    setWarningTextColour(BLACK);
    setTextMessage0Red(txt::PressTestToContinueEscTo);
}

void TesskaUiIpeResultsWindow::setCornerLabel(const MoxString& text) {
    setCornerLabelAt(kIpeCornerLabel, text);
}
