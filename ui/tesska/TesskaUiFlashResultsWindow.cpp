/*
 * Shows the flash test's one result row and decides by the controller's state what each key may
 * do. Esc, Home and Power clear keys_ when they leave or abort, and from then on every key is
 * dropped; the TEST keys leave it set. With a result shown, Esc and Home leave by an event to the
 * main menu in the larger family and through baseKey in the smaller one.
 */
#include "ui/tesska/TesskaUiFlashResultsWindow.h"

#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegTextTable.h"
#include "platform/kernel/Kernel.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

// The flash controller's states: the result shown, the TEST prompt, and the
// pause prompt while it runs.
constexpr int kResultState = 7;
constexpr int kTestPromptState = 5;
// Compared with the controller's substate, unlike the two values above, which are compared with
// its main state.
constexpr int kPausePrompt = 10;
constexpr int kUserAborted = err::UserAborted;

}  // namespace

TesskaUiFlashResultsWindow::TesskaUiFlashResultsWindow(const PegRect& rect, uint16_t style, int16_t firstColumnHeading,
                                                       int16_t tabTextId, int16_t rowHeading)
    : MoxUiTestResultsWindow(rect, style, false) {
    // Here and for the first column heading, -1 selects the default text; the row heading is used
    // as given.
    setTabTextId(tabTextId != -1 ? tabTextId : int16_t{txt::FlashResult});
    const int16_t columns[2] = {firstColumnHeading != -1 ? firstColumnHeading : int16_t{txt::Test}, txt::Result};
    const int16_t rows[1] = {rowHeading};
    createTable(1, 2, rows, columns);
    setColumnHeading(1, lookupUiText(txt::Result));
}

TesskaUiFlashResultsWindow::~TesskaUiFlashResultsWindow() = default;

void TesskaUiFlashResultsWindow::keyHandler(const PegMessage& msg) {
    if (keys_ == 0) return;
    const int state = controllerState();
    switch (msg.iData) {
        case MoxUiKeys::Esc:
            // With a result shown Esc leaves, and at the pause prompt it aborts the test. Anywhere
            // else it does nothing and the keys stay live.
            if (state == kResultState) {
                keys_ = 0;
                if (largerFamily())
                    sendToMainMenu(new EvMoxUiBack());
                else
                    baseKey(msg);
            } else if (controllerSubState() == kPausePrompt) {
                keys_ = 0;
                sendToController(new EvTestAborted(kUserAborted));
            }
            return;
        case MoxUiKeys::TestPressed:
            if (getController() != nullptr) sendToController(new EvMoxUiTestOn());
            return;
        case MoxUiKeys::TestReleased:
            sendToController(new EvMoxUiTestOff());
            return;
        case MoxUiKeys::Home:
            if (state != kResultState) return;
            keys_ = 0;
            if (largerFamily())
                sendToMainMenu(new EvMoxUiMainMenu());
            else
                baseKey(msg);
            return;
        case MoxUiKeys::Power:
            // Power passes with a result shown, and at the TEST prompt after the abort has been
            // sent. In other states it is ignored.
            if (state == kResultState) {
                keys_ = 0;
                baseKey(msg);
            } else if (state == kTestPromptState) {
                keys_ = 0;
                sendToController(new EvTestAborted(kUserAborted));
                baseKey(msg);
            }
            return;
        default:
            baseKey(msg);
            return;
    }
}

void TesskaUiFlashResultsWindow::setResultValue(const PEGCHAR* text) {
    // Row 0 is the table's only row, and column 1 is the result column.
    setResultData(0, 1, text);
}

void TesskaUiFlashResultsWindow::setResultValue(const MoxString& text) {
    setResultData(0, 1, pegText(text));
}

void TesskaUiFlashResultsWindow::displayWarning(bool on) {
    // Held to the end of the function, so the test for the box and the changes to it happen under
    // one lock.
    PegLockGuard guard;
    if (getWarningBox() == nullptr) {
        DebugConsoleWrite("displayWarningDEBUG: Stoped crash!\n");
        return;
    }
    if (on) {
        setWarningBackground(LIGHTRED);
        setWarningTextColour(BLACK);
        setWarningText(txt::WarningHvTestInProgress);
    } else {
        // The text colour is not reset, since switching the warning on sets it again.
        setWarningBackground(WHITE);
        setWarningText(-1);
    }
}
