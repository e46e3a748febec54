// The smaller family's question before the bond test of a class I test group
// ("Is PE measurable?"): Enter sends EvMoxUiOkKey (run the bond test) and
// Esc EvMoxUiEscKey (skip it) to the window's controller. Home goes on
// through the kit to the window manager's global keys; other keys to the
// window base. Without a controller every key is dropped.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class PegTextBox;

class TesskaUiOstrelMessage : public MoxUiWindow {
public:
    TesskaUiOstrelMessage(const PegRect& rect, uint16_t style);
    ~TesskaUiOstrelMessage() override;

    void keyHandler(const PegMessage& msg) override;

    PegTextBox* getTextBox() const { return text_; }

private:
    PegTextBox* text_ = nullptr;
};
