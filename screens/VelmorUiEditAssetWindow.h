// The form that edits an asset.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "core/MoxString.h"
#include "ui/screen/MoxUiWindow.h"

class VelmorUiEditAssetWindow : public MoxUiWindow {
public:
    VelmorUiEditAssetWindow(const PegRect& rect, uint16_t style, const MoxString& assetId);
    ~VelmorUiEditAssetWindow() override;
};
