/*
 * Keeps a label's rectangle in step with its text. The kit stores the text, font and style; each
 * setter here takes the lock, lets the kit make the change and then calls changed(), in that order
 * because changed() measures what is already set. changed() takes the lock again inside the
 * setters, so the lock has to allow nesting.
 */
#include "ui/widgets/MoxUiPrompt.h"

#include <algorithm>
#include <cstdint>

#include "core/MoxString.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"

namespace {
constexpr uint16_t kStringStyle = FF_NONE | TJ_LEFT;
constexpr int kStringFont = 35;
constexpr int kCoordinateMax = INT16_MAX;
}  // namespace

MoxUiPrompt::MoxUiPrompt(int x, int y, int textId, uint16_t id, uint16_t style, int font)
    : PegPrompt(x, y, textId, id, style, font) {
    changed();
}

// changed() is not called here, because it would replace the given rectangle with one sized to the
// text.
MoxUiPrompt::MoxUiPrompt(const PegRect& rect, int textId, uint16_t id, uint16_t style)
    : PegPrompt(rect, textId, id, style) {
    SetColor(PCI_NORMAL, WHITE);
    SetColor(PCI_SELECTED, BLUE);
    SetColor(PCI_NTEXT, BLACK);
    SetColor(PCI_STEXT, WHITE);
}

// The cast needs the string's buffer to hold zero-terminated characters of PEGCHAR's size.
MoxUiPrompt::MoxUiPrompt(const MoxString& text)
    : PegPrompt(0, 0, reinterpret_cast<const PEGCHAR*>(text.getBuffer()), 0, kStringStyle, kStringFont) {
    changed();
}

void MoxUiPrompt::setFrameStyle(uint16_t frameStyle) {
    PegLockGuard g;
    // Style 0x41 with frame 0x02 gives 0x40 | 0x02 = 0x42: the bits above the frame stay.
    PegThing::SetStyle(static_cast<uint16_t>((mwStyle & ~FF_MASK) | (frameStyle & FF_MASK)));
    changed();
}

void MoxUiPrompt::SetText(const PEGCHAR* text) {
    PegLockGuard g;
    PegPrompt::SetText(text);
    changed();
}

void MoxUiPrompt::SetTextId(int id) {
    PegLockGuard g;
    PegPrompt::SetTextId(id);
    changed();
}

void MoxUiPrompt::SetFont(int font) {
    PegLockGuard g;
    PegPrompt::SetFont(font);
    changed();
}

void MoxUiPrompt::changed() {
    PegLockGuard g;
    // Taken before the resize: a prompt that shrinks must also have its old area redrawn.
    PegRect before = VisibleRect();
    if (mbAutoSize) {
        const PEGCHAR* text = GetText();
        bool hasText = text != nullptr && text[0] != 0;
        // In int: a very long text must not wrap the 16-bit coordinates.
        int width = hasText ? PegFontTable::TextWidth(text, Font()) + 2 : 2;
        int height = hasText ? PegFontTable::TextHeight(Font()) + 2 : 2;
        int frame = 2 * FrameWidth();
        // Text 100 wide at left 10 with a thin frame gives 10 + 102 + 2 = 114.
        int right = std::min(mReal.wLeft + width + frame, kCoordinateMax);
        int bottom = std::min(mReal.wTop + height + frame, kCoordinateMax);
        Resize(PegRect(mReal.wLeft, mReal.wTop, right, bottom));
    }
    if (IsVisible())
        if (PegPresentationManager* pm = Presentation()) pm->DrawArea(before | VisibleRect());
}

int MoxUiPrompt::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_KEY:
            // The range test relies on the arrow key codes being consecutive. The key counts as
            // handled even without a parent.
            if (msg.iData == PK_ESC || (msg.iData >= PK_LNUP && msg.iData <= PK_RIGHT)) {
                if (PegThing* parent = Parent()) parent->Message(msg);
                return 0;
            }
            return PegPrompt::Message(msg);
        case PM_LANGUAGE_CHANGE:
            // Another language, another width.
            if (TextId() != -1) changed();
            return 0;
        default:
            return PegPrompt::Message(msg);
    }
}
