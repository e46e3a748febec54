/*
 * Replaces only the drawing of an edit field: a star is painted for each stored character, while
 * typing and the cursor position stay with the base class.
 */
#include "screens/VelmorUiPinField.h"

#include <string>

#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegScreen.h"

namespace {
constexpr int kPinFont = 36;
}

VelmorUiPinField::VelmorUiPinField(const PegRect& rect, uint16_t id, uint16_t style, int room)
    : VelmorUiEditField(rect, -1, id, style, room, false, false, true) {
    SetFont(kPinFont);
}

void VelmorUiPinField::Draw() {
    BeginDraw();
    DrawFrame(false);
    const PegColor c = TextColor(IsCurrent());
    Bar(mClient, c.uBackground);
    const PegFont* f = Font();
    const PegRect area = mClient.Inset(1);
    const std::u16string shown(mText.size(), u'*');
    const int x = area.wLeft + 1;
    const int y = area.wTop + (area.Height() - f->uHeight) / 2;
    if (!shown.empty())
        Screen()->DrawText(ClipRect() & area, PegPoint{static_cast<int16_t>(x), static_cast<int16_t>(y)}, shown.c_str(),
                           c, f, static_cast<int>(shown.size()));
    // The cursor only while the field can be edited (a read-only form shows none).
    if (HasFocus() && (Style() & EF_EDIT)) {
        // The width is measured on the stars, since digits may be narrower or wider: with Cursor()
        // at 2 the line stands right behind the second star. The clamp keeps it inside the frame
        // when the field is full.
        int cx = x + PegFontTable::TextWidth(shown.c_str(), f, Cursor());
        if (cx > area.wRight) cx = area.wRight;
        Line(cx, y, cx, y + f->uHeight - 1, c.uForeground);
    }
    DrawChildren();
    EndDraw();
}
