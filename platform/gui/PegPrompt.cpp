/*
 * Builds a label that paints its frame, background, text and children in one bracketed draw. The
 * constructors store the text first and then set type, font and colours through init. The two that
 * take only a corner start from a single pixel and call FitToText last, because it measures the
 * text with the font that init has just chosen.
 */
#include "platform/gui/PegPrompt.h"

#include "platform/gui/PegFontTable.h"

PegPrompt::PegPrompt(const PegRect& rect, int textId, uint16_t id, uint16_t style) : PegThing(rect, id, style) {
    SetTextId(textId);
    init(0);
}

PegPrompt::PegPrompt(const PegRect& rect, const PEGCHAR* text, uint16_t id, uint16_t style)
    : PegThing(rect, id, style) {
    SetText(text);
    init(0);
}

PegPrompt::PegPrompt(int x, int y, int textId, uint16_t id, uint16_t style, int font)
    : PegThing(PegRect(x, y, x, y), id, style) {
    SetTextId(textId);
    init(font);
    FitToText();
}

PegPrompt::PegPrompt(int x, int y, const PEGCHAR* text, uint16_t id, uint16_t style, int font)
    : PegThing(PegRect(x, y, x, y), id, style) {
    SetText(text);
    init(font);
    FitToText();
}

void PegPrompt::init(int font) {
    mType = TYPE_PROMPT;
    // Zero leaves miFont as it was, which is what the two rectangle constructors pass.
    if (font != 0) miFont = font;
    muColors[PCI_NORMAL] = WHITE;
    muColors[PCI_SELECTED] = BLUE;
    muColors[PCI_NTEXT] = BLACK;
    muColors[PCI_STEXT] = WHITE;
}

void PegPrompt::FitToText() {
    const PEGCHAR* t = GetText();
    int f = 2 * FrameWidth();
    // Null or empty text still gets a 2 x 2 interior. A text 40 wide in a font 12 high with a
    // 1-pixel frame gives 42 + 2 by 14 + 2, a 44 x 16 label; the - 1 below is due to inclusive
    // edges.
    int w = (t != nullptr && t[0] != 0) ? PegFontTable::TextWidth(t, Font()) + 2 : 2;
    int h = (t != nullptr && t[0] != 0) ? Font()->uHeight + 2 : 2;
    Resize(PegRect(mReal.wLeft, mReal.wTop, mReal.wLeft + w + f - 1, mReal.wTop + h + f - 1));
}

void PegPrompt::Draw() {
    BeginDraw();
    DrawFrame(false);
    bool selected = IsCurrent();
    PegColor c = TextColor(selected);
    Bar(mClient, c.uBackground);
    // Inset(1) uses up the 2 spare pixels that FitToText adds in each direction.
    DrawTextLines(mClient.Inset(1), GetText(), c, Font(), mwStyle & TJ_MASK, 0, false, true);
    if ((mwStatus & PSF_SHOW_FOCUS) && HasFocus()) DrawFocusIndicator(mClient);
    DrawChildren();
    EndDraw();
}
