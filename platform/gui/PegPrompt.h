// A one-line text label. Shown in the selected colours (1 and 3) while it is
// current or marked selected by its list.
#pragma once

#include "platform/gui/PegThing.h"

class PegPrompt : public PegThing {
public:
    PegPrompt(const PegRect& rect, int textId, uint16_t id = 0, uint16_t style = FF_NONE | TJ_LEFT);
    PegPrompt(const PegRect& rect, const PEGCHAR* text, uint16_t id = 0, uint16_t style = FF_NONE | TJ_LEFT);
    // At (x, y), sized to its text.
    PegPrompt(int x, int y, int textId, uint16_t id = 0, uint16_t style = FF_NONE | TJ_LEFT, int font = 0);
    PegPrompt(int x, int y, const PEGCHAR* text, uint16_t id = 0, uint16_t style = FF_NONE | TJ_LEFT, int font = 0);

    void Draw() override;
    // Resizes to the text width + 2 and font height + 2, plus the frame, keeping the top-left corner.
    void FitToText();

private:
    void init(int font);
};
