/*
 * Turns arrays of string ids into a results table and routes keys by whether the controller's run
 * has ended. Message sends PM_CURRENT to the base's backInFront and keys to keyHandler, which asks
 * the controller for its state and sub-state afresh on each key. While the run is on, Esc becomes
 * an abort event and home and power are dropped; once it has ended, those three go to the base.
 * Enter and TEST go to the controller, if one is set, in either case.
 */
#include "ui/windows/MoxUiTestGroupResultsWindow.h"

#include <algorithm>

#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "core/MoxString.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegTextTable.h"
#include "ui/screen/MoxUiKeys.h"

namespace {

// The test-group controller has ended its run in this state or in these
// sub-states.
constexpr int kEndedState = 5;
constexpr int kEndedSubState = 8;
constexpr int kEndedSubStateOther = 43;
constexpr int kUserAborted = err::UserAborted;
const PegRect kGroupCornerLabel(275, 140, 340, 237);

}  // namespace

MoxUiTestGroupResultsWindow::MoxUiTestGroupResultsWindow(const PegRect& rect, uint16_t style, int16_t tabTextId,
                                                         const int16_t* columnIds, int columnCount,
                                                         const int16_t* rowIds, int rowCount)
    : MoxUiTestResultsWindow(rect, style, false) {
    setTabTextId(tabTextId);
    // Copies of at most the table's size; missing ids give empty headings.
    int16_t columns[kMaxColumns];
    int16_t rows[kMaxRows];
    // A count of 7 columns becomes 5, and a negative count or a null array becomes 0; with 0
    // nothing is copied and no element of the unset local arrays is read.
    const int nColumns = columnIds != nullptr ? std::clamp(columnCount, 0, kMaxColumns) : 0;
    const int nRows = rowIds != nullptr ? std::clamp(rowCount, 0, kMaxRows) : 0;
    std::copy_n(columnIds != nullptr ? columnIds : columns, nColumns, columns);
    std::copy_n(rowIds != nullptr ? rowIds : rows, nRows, rows);
    createTable(static_cast<unsigned>(nRows), static_cast<unsigned>(nColumns), rows, columns);
    for (int c = 0; c < nColumns; ++c) setColumnHeading(static_cast<unsigned>(c), lookupUiText(columns[c]));
    setWarningTextColour(LIGHTRED);
}

MoxUiTestGroupResultsWindow::~MoxUiTestGroupResultsWindow() = default;

int MoxUiTestGroupResultsWindow::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_CURRENT:
            return backInFront(msg);
        case PM_KEY:
            keyHandler(msg);
            return 0;
        default:
            return MoxUiWindow::Message(msg);
    }
}

void MoxUiTestGroupResultsWindow::keyHandler(const PegMessage& msg) {
    const int state = controllerState();
    const int subState = controllerSubState();
    // Either number is enough: state 5 with any sub-state counts as ended, and so does sub-state 8
    // or 43 in another state. Without a controller both read 0, which means not ended.
    const bool ended = state == kEndedState || subState == kEndedSubState || subState == kEndedSubStateOther;
    switch (msg.iData) {
        case MoxUiKeys::Tab:
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
        case MoxUiKeys::Left:
        case MoxUiKeys::Right:
        case MoxUiKeys::TestReleased:
            return;
        case MoxUiKeys::Enter:
            if (getController() != nullptr) sendToController(new EvMoxUiOkKey());
            return;
        case MoxUiKeys::Esc:
            // The abort does not pass through baseKey, so it is sent even while the class-wide
            // keys byte is clear.
            if (ended)
                baseKey(msg);
            else
                sendToController(new EvTestAborted(kUserAborted));
            return;
        case MoxUiKeys::TestPressed:
            if (getController() != nullptr) sendToController(new EvMoxUiTestOn());
            return;
        case MoxUiKeys::Home:
        case MoxUiKeys::Power:
            if (ended) baseKey(msg);
            return;
        default:
            baseKey(msg);
            return;
    }
}

void MoxUiTestGroupResultsWindow::setCornerLabel(const MoxString& text) {
    setCornerLabelAt(kGroupCornerLabel, text);
}
