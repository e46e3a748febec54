// The status window of one label print, opened with an asset index and a
// label option (0, or 1 for a second copy of a raster label). Its
// constructor asks the label printer (MoxUsbLabelPrinter) to print at once;
// the window then shows the printer's condition in its status box as the
// printer reports it (status messages 0x4001..0x4005), prints again when a
// waiting print finds the printer connected or ready, and ends with
// EvMoxUiBack to its controller once the print is done (the printer's next
// ready) or 5 seconds after it was handed to the printer.
//
// Keys: Esc sends EvMoxUiBack and the home key EvMoxUiMainMenu to the
// controller that opened it (the test-group or main-menu controller), which
// decides what follows; other keys go to the window base. A print already
// handed to the printer is not withdrawn.
//
// Once the window has sent EvMoxUiBack or EvMoxUiMainMenu it is no longer
// active: it sends nothing more and prints nothing more (its timer, a ready
// report and Esc could otherwise each end it once), and drops Esc and home.
// While a problem is reported (no printer, no paper, an error) no print is
// under way: the 5-second timer stops and the window waits for the printer.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class PegTextBox;

class VelmorUiLabelPrintingWindow : public MoxUiWindow {
public:
    static constexpr uint16_t kTimerId = 1;
    static constexpr int kTimerTicks = 100;  // 5 s of 50 ms ticks
    static constexpr int kBoxWidth = 181;
    static constexpr int kBoxHeight = 50;

    VelmorUiLabelPrintingWindow(const PegRect& rect, uint16_t style, int assetIndex, int labelOption);
    ~VelmorUiLabelPrintingWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    int getAssetIndex() const { return assetIndex_; }
    int getLabelOption() const { return labelOption_; }
    PegTextBox* getStatusBox() const { return statusBox_; }
    bool isWaiting() const { return waiting_; }
    bool isActive() const { return active_; }

    // The status text of a print result or status index (0..3): 669, 667, 666, 668.
    static int16_t statusTextId(int index);

private:
    void statusUpdate(uint16_t status);
    void print();
    void showStatus(int index);
    void leave(bool mainMenu);

    PegTextBox* statusBox_ = nullptr;
    int assetIndex_;
    int labelOption_;
    bool waiting_ = true;
    bool active_ = true;
};
