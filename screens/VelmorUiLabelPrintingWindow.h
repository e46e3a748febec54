// The label-printing window of an asset.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiLabelPrintingWindow : public MoxUiWindow {
public:
    VelmorUiLabelPrintingWindow(const PegRect& rect, uint16_t style, int assetIndex, int labelOption);
    ~VelmorUiLabelPrintingWindow() override;
};
