#include "screens/VelmorUiLabelPrintingWindow.h"

#include "core/MoxEvents.h"
#include "ui/screen/MoxUiKeys.h"

VelmorUiLabelPrintingWindow::VelmorUiLabelPrintingWindow(const PegRect& rect, uint16_t style, int assetIndex,
                                                         int labelOption)
    : MoxUiWindow(rect, style), assetIndex_(assetIndex), labelOption_(labelOption) {
    setTabTextId(665);
}

VelmorUiLabelPrintingWindow::~VelmorUiLabelPrintingWindow() = default;

void VelmorUiLabelPrintingWindow::keyHandler(const PegMessage& msg) {
    // To the controller that opened it: the test-group controller waits for
    // these to hand back to the main menu, which the global keys would skip.
    switch (msg.iData) {
        case MoxUiKeys::Esc:
            sendToController(new EvMoxUiBack());
            return;
        case MoxUiKeys::Home:
            sendToController(new EvMoxUiMainMenu());
            return;
        default:
            MoxUiWindow::keyHandler(msg);
            return;
    }
}
