/*
 * Shows one bond or continuity result in a one-row table and translates keys into events for the
 * controller and the main menu. What Esc, Home and Power do depends on how far the controller has
 * got, read afresh on each key through controllerState and controllerSubState. The instrument
 * family decides whether leaving goes out as events or through baseKey.
 */
#include "ui/tesska/TesskaUiRpeResultsWindow.h"

#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegTextTable.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

// The bond controller's state with the result shown, and its sub-state
// after the run (the prompt to go on).
constexpr int kResultState = 5;
constexpr int kAfterRun = 8;
constexpr int kUserAborted = err::UserAborted;

}  // namespace

TesskaUiRpeResultsWindow::TesskaUiRpeResultsWindow(const PegRect& rect, uint16_t style, int16_t rowHeading,
                                                   uint8_t continuity)
    : MoxUiTestResultsWindow(rect, style, false) {
    // Keypad type 0 takes precedence: it gets the Rpe title even for a continuity test.
    setTabTextId(MoxIdentification::getInstance().getKeypadType() == 0 ? txt::RpeResult
                 : continuity != 0                                     ? txt::ContinuityResult
                                                                       : txt::BondResult);
    const int16_t columns[2] = {txt::Test, txt::Result};
    const int16_t rows[1] = {rowHeading};
    createTable(1, 2, rows, columns);
    setColumnHeading(1, lookupUiText(txt::Result));
}

TesskaUiRpeResultsWindow::~TesskaUiRpeResultsWindow() = default;

void TesskaUiRpeResultsWindow::keyHandler(const PegMessage& msg) {
    // The keys flag is kept for the controller but not tested here.
    const int state = controllerState();
    switch (msg.iData) {
        case MoxUiKeys::Enter:
            if (getController() != nullptr) sendToController(new EvMoxUiOkKey());
            return;
        // Esc has three outcomes. With the result shown it leaves, in the prompt after the run it
        // also leaves, and at any other point it aborts the test as a user abort and leaves keys_
        // as it was.
        case MoxUiKeys::Esc:
            if (state == kResultState) {
                keys_ = 0;
                if (largerFamily())
                    sendToMainMenu(new EvMoxUiBack());
                else
                    baseKey(msg);
            } else if (controllerSubState() != kAfterRun) {
                sendToController(new EvTestAborted(kUserAborted));
            } else {
                keys_ = 0;
                // The controller is not yet in its result state here, so the larger family tells
                // it as well as the main menu.
                if (largerFamily()) {
                    sendToController(new EvMoxUiBack());
                    sendToMainMenu(new EvMoxUiBack());
                } else {
                    baseKey(msg);
                }
            }
            return;
        case MoxUiKeys::Up:
            return;
        case MoxUiKeys::TestPressed:
            if (getController() != nullptr) {
                keys_ = 0;
                sendToController(new EvMoxUiTestOn());
            }
            return;
        case MoxUiKeys::Home:
        case MoxUiKeys::Power:
            // Leaving by Home or Power is refused until the result is shown, so a running test
            // cannot be left this way.
            if (state != kResultState) return;
            keys_ = 0;
            baseKey(msg);
            return;
        default:
            baseKey(msg);
            return;
    }
}

void TesskaUiRpeResultsWindow::setResultValue(const PEGCHAR* text) {
    setResultData(0, 1, text);
}

void TesskaUiRpeResultsWindow::setResultValue(const MoxString& text) {
    setResultData(0, 1, pegText(text));
}
