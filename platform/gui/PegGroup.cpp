/*
 * Draws a titled frame and keeps the children below the title. Both constructors set the text
 * before InitClient works out the client area from the font height, and Draw paints the children
 * last, over the background.
 */
#include "platform/gui/PegGroup.h"

#include "platform/gui/PegFontTable.h"

PegGroup::PegGroup(const PegRect& rect, int textId, uint16_t style) : PegThing(rect, 0, style) {
    mType = TYPE_GROUP;
    mwStatus = PSF_SELECTABLE | PSF_ACCEPTS_FOCUS | PSF_KEEPS_CHILD_FOCUS;
    SetTextId(textId);
    InitClient();
}

PegGroup::PegGroup(const PegRect& rect, const PEGCHAR* text, uint16_t style) : PegThing(rect, 0, style) {
    mType = TYPE_GROUP;
    mwStatus = PSF_SELECTABLE | PSF_ACCEPTS_FOCUS | PSF_KEEPS_CHILD_FOCUS;
    SetText(text);
    InitClient();
}

void PegGroup::InitClient() {
    // With a 14-pixel font and the top at 10, the client area starts at row 26.
    int h = Font()->uHeight;
    mClient = PegRect(mReal.wLeft + 4, mReal.wTop + h + 2, mReal.wRight - 4, mReal.wBottom - 4);
}

void PegGroup::Draw() {
    BeginDraw();
    const PegFont* f = Font();
    Bar(mReal, muColors[PCI_NORMAL]);
    int mid = mReal.wTop + f->uHeight / 2;
    // One pixel short at the right and bottom, so the shifted white copy still fits inside mReal.
    PegRect frame(mReal.wLeft, mid, mReal.wRight - 1, mReal.wBottom - 1);
    Rectangle(frame, PegBrush{DARKGRAY, WHITE, 1, false});
    Rectangle(frame.Shifted(1, 1), PegBrush{WHITE, WHITE, 1, false});
    const PEGCHAR* t = GetText();
    int w = PegFontTable::TextWidth(t, f);
    if (w > 0) {
        // Clears the frame line behind the title with two pixels to spare on each side.
        Bar(PegRect(mReal.wLeft + 6, mReal.wTop, mReal.wLeft + 9 + w, mReal.wTop + f->uHeight - 1),
            muColors[PCI_NORMAL]);
        DrawText(PegPoint{static_cast<int16_t>(mReal.wLeft + 8), mReal.wTop}, t, PegColor(muColors[PCI_NTEXT]), f);
    }
    DrawChildren();
    EndDraw();
}
