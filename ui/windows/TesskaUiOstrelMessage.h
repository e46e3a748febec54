// The smaller family's question before the bond test of a class I test group:
// OK runs the bond test, Esc skips it.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class TesskaUiOstrelMessage : public MoxUiWindow {
public:
    TesskaUiOstrelMessage(const PegRect& rect, uint16_t style);
    ~TesskaUiOstrelMessage() override;
};
