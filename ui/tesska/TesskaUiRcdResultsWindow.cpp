/*
 * Shows the RCD results in a table whose rows follow the configured sequence, and decides what
 * each key may do from the controller's state. The table is fixed when the window is made, so a
 * later change of the sequence setting does not reach it. The state is read afresh for every key:
 * Esc can leave, or abort a test, while home and power work only once the results are shown.
 */
#include "ui/tesska/TesskaUiRcdResultsWindow.h"

#include "core/ErrorNumbers.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

// The RCD controller's state with the results shown, and its sub-state
// waiting for TEST.
constexpr int kResultState = 4;
constexpr int kWaitingForTest = 10;
constexpr int kUserAborted = err::UserAborted;
constexpr int kFullSequence = 2;

}  // namespace

TesskaUiRcdResultsWindow::TesskaUiRcdResultsWindow(const PegRect& rect, uint16_t style)
    : MoxUiTestResultsWindow(rect, style, false) {
    setTabTextId(txt::RcdResults);
    const int16_t columns[3] = {txt::Test, txt::Result, txt::Limits};
    // Test button, then the trip tests at 1/2, 1 and 5 times the rated current.
    const int16_t fullRows[4] = {txt::TestButton, txt::XI, txt::N1XI, txt::N5XI};
    const int16_t shortRows[2] = {txt::TestButton, txt::N1XI};
    // The sequence moves the rows: the N1XI test is row 2 in the full table but row 1 in the short
    // one, so code filling cells has to know which is in use.
    if (MoxConfiguration::getInstance().getRcdTestSequence() == kFullSequence)
        createTable(4, 3, fullRows, columns);
    else
        createTable(2, 3, shortRows, columns);
    setColumnWidth(90, 0);
    setColumnWidth(120, 1);
    setColumnWidth(90, 2);
}

TesskaUiRcdResultsWindow::~TesskaUiRcdResultsWindow() = default;

void TesskaUiRcdResultsWindow::keyHandler(const PegMessage& msg) {
    const int state = controllerState();
    switch (msg.iData) {
        case MoxUiKeys::Tab:
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
        case MoxUiKeys::Left:
        case MoxUiKeys::Right:
        case MoxUiKeys::TestReleased:
            return;
        case MoxUiKeys::Esc:
            if (state == kResultState) {
                if (largerFamily())
                    sendToMainMenu(new EvMoxUiBack());
                else
                    baseKey(msg);
            } else if (controllerSubState() == kWaitingForTest) {
                // Here the controller is still waiting, so on the larger family it is told as well
                // as the main menu; with the results shown, only the main menu is.
                if (largerFamily()) {
                    sendToController(new EvMoxUiBack());
                    sendToMainMenu(new EvMoxUiBack());
                } else {
                    baseKey(msg);
                }
            } else {
                // In any other state Esc only asks the controller to abort; the window itself does
                // not leave here.
                sendToController(new EvTestAborted(kUserAborted));
            }
            return;
        case MoxUiKeys::TestPressed:
            // Sent in every state, leaving it to the controller what TEST means; without one, no
            // event is made.
            if (getController() != nullptr) sendToController(new EvMoxUiTestOn());
            return;
        case MoxUiKeys::Home:
        case MoxUiKeys::Power:
            // Before the results are shown these keys are dropped, so they cannot leave a sequence
            // in progress.
            if (state == kResultState) baseKey(msg);
            return;
        default:
            baseKey(msg);
            return;
    }
}
