// The program's one-line text label: the kit prompt that sizes itself to its
// text and hands Esc and the arrow keys to its parent, so a form window gets
// them even while a label has the focus.
//
// With auto-size on (the default) every change of the text, the font or the
// frame style, and a language change for a prompt showing a UI text, sizes
// the prompt from its top-left corner: right = left + text width + 2, bottom
// = top + font height + 2 (left + 2 and top + 2 without text), plus 2 for a
// thin frame, 4 for a raised or recessed one and 10 for a thick one.
#pragma once

#include "platform/gui/PegPrompt.h"

class MoxString;

class MoxUiPrompt : public PegPrompt {
public:
    // At (x, y) with a UI text (-1: none), sized to it; font 0 keeps the kit's.
    MoxUiPrompt(int x, int y, int textId, uint16_t id, uint16_t style, int font);
    // In `rect` (kept until the next change), colours 15, 4, 0, 15.
    MoxUiPrompt(const PegRect& rect, int textId, uint16_t id, uint16_t style);
    // At (0, 0), id 0, style 0x41, font 35, with its own copy of `text`,
    // sized to it.
    explicit MoxUiPrompt(const MoxString& text);

    // Nothing is resized until the next change.
    void setAutoSize(bool on) { mbAutoSize = on; }
    bool getAutoSize() const { return mbAutoSize; }
    void setText(const PEGCHAR* text) { SetText(text); }
    void setFont(int font) { SetFont(font); }
    // Replaces the frame bits (the low 5) of the style.
    void setFrameStyle(uint16_t frameStyle);

    void SetText(const PEGCHAR* text) override;
    void SetTextId(int id) override;
    void SetFont(int font) override;
    int Message(const PegMessage& msg) override;

private:
    // The size step (with auto-size on), then the prompt is drawn again.
    void changed();

    bool mbAutoSize = true;
};
