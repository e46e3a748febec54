// The larger family's data transfer page (page 2 of its home screen).
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiDataTransferWindow : public MoxUiWindow {
public:
    VelmorUiDataTransferWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiDataTransferWindow() override;
};
