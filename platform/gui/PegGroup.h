// A group box: an etched frame with a title in its top edge, holding children.
#pragma once

#include "platform/gui/PegThing.h"

class PegGroup : public PegThing {
public:
    PegGroup(const PegRect& rect, int textId, uint16_t style = FF_NONE);
    PegGroup(const PegRect& rect, const PEGCHAR* text, uint16_t style = FF_NONE);
    void Draw() override;
    void InitClient() override;
};
