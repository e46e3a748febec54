// A plain window: frame, background (colour 0) and children.
#pragma once

#include "platform/gui/PegThing.h"

class PegWindow : public PegThing {
public:
    explicit PegWindow(const PegRect& rect, uint16_t style = FF_THIN);
    int Message(const PegMessage& msg) override;
    void Draw() override;
};
