// The question whether to delete every user (the login recovery).
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiLoginRecovery : public MoxUiWindow {
public:
    VelmorUiLoginRecovery(const PegRect& rect, uint16_t style);
    ~VelmorUiLoginRecovery() override;
};
