// The asset list: test mode starts a test-group run, the other mode shows an
// asset's last results.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiSelectAssetWindow : public MoxUiWindow {
public:
    VelmorUiSelectAssetWindow(const PegRect& rect, uint16_t style, const PEGCHAR* text, bool testMode);
    ~VelmorUiSelectAssetWindow() override;
};
