// The form that adds an asset.
//
// So far its least form: the window with its tab text and soft keys; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "core/MoxString.h"
#include "ui/screen/MoxUiWindow.h"

class VelmorUiAddAssetWindow : public MoxUiWindow {
public:
    VelmorUiAddAssetWindow(const PegRect& rect, uint16_t style, const PEGCHAR* assetId, const MoxString& testGroupName);
    ~VelmorUiAddAssetWindow() override;
};
