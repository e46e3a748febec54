/*
 * Runs one label print and shows its state. print() asks the printer to start, and the printer's
 * status messages come through Message to statusUpdate, which retries, finishes or shows a
 * problem. waiting_ tells whether a print still has to be handed over, and the timer is started
 * when one has been. The ways out by Esc, home, timer and a ready report go through leave(), where
 * active_ lets the first one pass and drops the rest.
 */
#include "screens/VelmorUiLabelPrintingWindow.h"

#include "core/MoxEvents.h"
#include "platform/gui/PegTextBox.h"
#include "screens/MoxUsbLabelPrinter.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int16_t kTabText = txt::LabelPrinting;
constexpr uint16_t kBoxStyle = TT_COPY | TJ_CENTER | FF_NONE;
constexpr int kBoxFont = 38;
constexpr int kMaxChars = 100;
// Status texts by index: in progress, not connected, out of paper, error.
constexpr int16_t kStatusTexts[] = {txt::PrintInProgress, txt::PrinterNotConnected, txt::PrinterOutOfPaper,
                                    txt::PrinterError};

using Printer = MoxUsbLabelPrinter;

// The status index a status message shows.
int statusIndex(uint16_t status) {
    // Ready and Connected have no text of their own and fall to the in-progress one. From
    // statusUpdate that is reached by Connected during a print, since Ready has returned before.
    switch (status) {
        case Printer::StatusNotConnected:
            return Printer::PrintNotConnected;
        case Printer::StatusNoPaper:
            return Printer::PrintNoPaper;
        case Printer::StatusError:
            return Printer::PrintError;
        default:
            return Printer::PrintInProgress;
    }
}

}  // namespace

int16_t VelmorUiLabelPrintingWindow::statusTextId(int index) {
    return index >= 0 && index <= 3 ? kStatusTexts[index] : kStatusTexts[Printer::PrintError];
}

VelmorUiLabelPrintingWindow::VelmorUiLabelPrintingWindow(const PegRect& rect, uint16_t style, int assetIndex,
                                                         int labelOption)
    : MoxUiWindow(rect, style), assetIndex_(assetIndex), labelOption_(labelOption) {
    setTabTextId(kTabText);
    // A first place at the window's corner; PM_SHOW centres the box. The right and bottom edges
    // are inclusive, hence the -1: a width of 181 runs from left to left + 180.
    const PegRect& at = GetReal();
    statusBox_ = new PegTextBox(PegRect(at.wLeft, at.wTop, at.wLeft + kBoxWidth - 1, at.wTop + kBoxHeight - 1), 0,
                                kBoxStyle, kMaxChars);
    statusBox_->RemoveStatus(PSF_SHOW_FOCUS);
    statusBox_->SetColor(PCI_NORMAL, WHITE);
    statusBox_->SetColor(PCI_SELECTED, BLUE);
    statusBox_->SetColor(PCI_NTEXT, BLACK);
    statusBox_->SetColor(PCI_STEXT, WHITE);
    statusBox_->SetFont(kBoxFont);
    Add(statusBox_, false);
    waiting_ = true;
    print();
}

VelmorUiLabelPrintingWindow::~VelmorUiLabelPrintingWindow() {
    KillTimer(kTimerId);
    statusBox_ = nullptr;  // the kit destroys it with the window
}

int VelmorUiLabelPrintingWindow::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_SHOW: {
            // The status box in the middle of the window.
            const PegRect& c = GetClient();
            const int left = c.wLeft + (c.Width() - kBoxWidth) / 2;
            const int top = c.wTop + (c.Height() - kBoxHeight) / 2;
            statusBox_->Resize(PegRect(left, top, left + kBoxWidth - 1, top + kBoxHeight - 1));
            break;
        }
        case PM_TIMER:
            if (msg.iData == kTimerId) leave(false);
            break;
        case PM_KEY:
            keyHandler(msg);
            return 0;
        case Printer::StatusReady:
        case Printer::StatusNoPaper:
        case Printer::StatusNotConnected:
        case Printer::StatusConnected:
        case Printer::StatusError:
            // The base still gets the message after this and after the timer's leave(), so the
            // window must outlive both calls.
            statusUpdate(msg.wType);
            break;
        default:
            break;
    }
    return MoxUiWindow::Message(msg);
}

void VelmorUiLabelPrintingWindow::keyHandler(const PegMessage& msg) {
    switch (msg.iData) {
        case MoxUiKeys::Esc:
            // To the controller that opened it (not the global keys): the
            // test-group controller waits for it to hand back to the main menu.
            if (active_) leave(false);
            return;
        case MoxUiKeys::Home:
            if (active_) leave(true);
            return;
        default:
            MoxUiWindow::keyHandler(msg);
            return;
    }
}

void VelmorUiLabelPrintingWindow::statusUpdate(uint16_t status) {
    if (!active_) return;
    // This test comes before the finishing one because Ready means two things: with a print still
    // owed it starts it, with one handed over it ends the window.
    if (waiting_ && (status == Printer::StatusConnected || status == Printer::StatusReady)) {
        print();
        return;
    }
    if (!waiting_ && status == Printer::StatusReady) {
        // The print is done.
        KillTimer(kTimerId);
        leave(false);
        return;
    }
    if (status != Printer::StatusConnected) {
        // The print handed over is lost or refused: wait for the printer
        // instead of leaving on the timer as if it had printed.
        waiting_ = true;
        KillTimer(kTimerId);
    }
    showStatus(statusIndex(status));
}

void VelmorUiLabelPrintingWindow::print() {
    const int result = Printer::getInstance()->startPrint(assetIndex_, labelOption_);
    // Any other result leaves waiting_ as it was, true, so the next Connected or Ready tries
    // again.
    if (result == Printer::PrintInProgress) {
        waiting_ = false;
        SetTimer(kTimerId, kTimerTicks, 0);
    }
    showStatus(result);
}

void VelmorUiLabelPrintingWindow::showStatus(int index) {
    if (statusBox_ == nullptr) return;
    statusBox_->SetTextId(statusTextId(index));
    // The constructor's call comes before the window is shown, when there is nothing to redraw.
    if (statusBox_->IsVisible()) statusBox_->Redraw();
}

void VelmorUiLabelPrintingWindow::leave(bool mainMenu) {
    if (!active_) return;
    // Cleared before the event goes out, so a call that comes back in during the send stops at the
    // test above.
    active_ = false;
    KillTimer(kTimerId);
    if (mainMenu)
        sendToController(new EvMoxUiMainMenu());
    else
        sendToController(new EvMoxUiBack());
}
