// The label-printing window of an asset, opened with the asset index and a
// label option (0, or 1 for a second copy). Esc sends EvMoxUiBack and the
// home key EvMoxUiMainMenu to its controller, which decides what follows
// (the test-group controller hands back to the main menu).
//
// So far its least form: the window with its tab text and those two keys;
// its status box and the print itself come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiLabelPrintingWindow : public MoxUiWindow {
public:
    VelmorUiLabelPrintingWindow(const PegRect& rect, uint16_t style, int assetIndex, int labelOption);
    ~VelmorUiLabelPrintingWindow() override;

    void keyHandler(const PegMessage& msg) override;

    int getAssetIndex() const { return assetIndex_; }
    int getLabelOption() const { return labelOption_; }

private:
    int assetIndex_;
    int labelOption_;
};
