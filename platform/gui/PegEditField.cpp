/*
 * Edits a single line of text held in mText, with a cursor index and a first visible character,
 * miScroll. Typed characters pass through insert, which enforces the length and digit rules, and
 * Message redraws and then signals when the text really changed. Draw is where miScroll is brought
 * up to date, so key handling only has to move the cursor. The cursor stays between 0 and the text
 * length throughout, which Draw relies on.
 */
#include "platform/gui/PegEditField.h"

#include <algorithm>

#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegScreen.h"
#include "platform/gui/PegTextTable.h"

namespace {
constexpr int kLimit = 1000;  // no field holds more
}

PegEditField::PegEditField(const PegRect& rect, const PEGCHAR* text, uint16_t id, uint16_t style, int maxLength,
                           bool digitsOnly)
    : PegThing(rect, id, style) {
    // The length limit must be set before SetText, which cuts the text to it.
    init(maxLength, digitsOnly);
    SetText(text);
}

PegEditField::PegEditField(const PegRect& rect, int textId, uint16_t id, uint16_t style, int maxLength, bool digitsOnly)
    : PegThing(rect, id, style) {
    init(maxLength, digitsOnly);
    SetTextId(textId);
}

void PegEditField::init(int maxLength, bool digitsOnly) {
    mType = TYPE_EDITFIELD;
    mwSignalMask = (1u << PSF_TEXT_EDIT) | (1u << PSF_TEXT_EDITDONE);
    mbDigitsOnly = digitsOnly;
    SetMaxLength(maxLength);
    muColors[PCI_NORMAL] = WHITE;
    // Both states share the same colours, so becoming current does not change the field's look.
    muColors[PCI_SELECTED] = WHITE;
    muColors[PCI_NTEXT] = BLACK;
    muColors[PCI_STEXT] = BLACK;
}

void PegEditField::SetMaxLength(int length) {
    // Zero, negative and too large lengths all mean the limit of 1000. A shorter length cuts the
    // present text and pulls the cursor back, without a signal.
    miMaxLength = (length <= 0 || length > kLimit) ? kLimit : length;
    if (static_cast<int>(mText.size()) > miMaxLength) mText.resize(miMaxLength);
    miCursor = std::min<int>(miCursor, static_cast<int>(mText.size()));
}

// Puts the cursor after the last character. The digits-only rule is not applied here but in
// insert, to typed characters.
void PegEditField::SetText(const PEGCHAR* text) {
    PegThing::SetText(text);
    if (static_cast<int>(mText.size()) > miMaxLength) mText.resize(miMaxLength);
    miCursor = static_cast<int>(mText.size());
    miScroll = 0;
}

void PegEditField::SetTextId(int id) {
    SetText(lookupUiText(id));
}

void PegEditField::SetCursor(int index) {
    miCursor = std::clamp(index, 0, static_cast<int>(mText.size()));
}

bool PegEditField::IsCharacterKey(int key) {
    // Codes from 0xd800 up are refused because UTF-16 surrogates start there and a key becomes a
    // single code unit. So 65 is a character, while 13 and 650 are not.
    return key >= 32 && key != PK_DELETE && !(key >= 600 && key < 700) && key < 0xd800;
}

bool PegEditField::insert(PEGCHAR c) {
    if (static_cast<int>(mText.size()) >= miMaxLength) return false;
    if (mbDigitsOnly && (c < u'0' || c > u'9')) return false;
    mText.insert(mText.begin() + miCursor, c);
    ++miCursor;
    return true;
}

int PegEditField::Message(const PegMessage& msg) {
    if (msg.wType != PM_KEY) return PegThing::Message(msg);
    int key = msg.iData;
    bool editable = mwStyle & EF_EDIT;
    bool changed = false;
    switch (key) {
        case PK_LEFT:
            // Left and Right count as handled even at the ends of the text, so they do not go on
            // to the base class.
            if (miCursor > 0) --miCursor;
            break;
        case PK_RIGHT:
            if (miCursor < static_cast<int>(mText.size())) ++miCursor;
            break;
        case PK_BACKSPACE:
            if (!editable) return PegThing::Message(msg);
            if (miCursor > 0) {
                mText.erase(mText.begin() + miCursor - 1);
                --miCursor;
                changed = true;
            }
            break;
        case PK_DELETE:
            if (!editable) return PegThing::Message(msg);
            if (miCursor < static_cast<int>(mText.size())) {
                mText.erase(mText.begin() + miCursor);
                changed = true;
            }
            break;
        case PK_CR:
            // Enter reports that editing is done even without EF_EDIT, and leaves the text alone.
            SendSignal(PSF_TEXT_EDITDONE);
            return 0;
        default:
            if (!editable || !IsCharacterKey(key)) return PegThing::Message(msg);
            // A refused character is still used up, but sends no signal.
            changed = insert(static_cast<PEGCHAR>(key));
            break;
    }
    Redraw();
    if (changed) SendSignal(PSF_TEXT_EDIT);
    return 0;
}

void PegEditField::Draw() {
    BeginDraw();
    DrawFrame(false);
    bool selected = IsCurrent();
    PegColor c = TextColor(selected);
    Bar(mClient, c.uBackground);
    const PegFont* f = Font();
    PegRect area = mClient.Inset(1);
    // Scroll so the cursor stays in view.
    miScroll = std::min(miScroll, miCursor);
    // Two columns are kept back for the cursor. With characters 8 wide, an area of 42 and the
    // cursor at 8, miScroll stops at 3, where the 5 characters before the cursor take exactly 40.
    while (miScroll < miCursor &&
           PegFontTable::TextWidth(mText.c_str() + miScroll, f, miCursor - miScroll) > area.Width() - 2)
        ++miScroll;
    int y = area.wTop + (area.Height() - f->uHeight) / 2;
    int x = area.wLeft;
    int len = static_cast<int>(mText.size()) - miScroll;
    // Alignment holds only while nothing is scrolled off; after that the text starts at the left
    // edge. Centring wins over the right, and TJ_LEFT switches the right off.
    if (miScroll == 0 && (mwStyle & TJ_CENTER)) {
        x = area.wLeft + (area.Width() - PegFontTable::TextWidth(mText.c_str(), f)) / 2;
    } else if (miScroll == 0 && (mwStyle & TJ_RIGHT) && !(mwStyle & TJ_LEFT)) {
        x = area.wRight - PegFontTable::TextWidth(mText.c_str(), f);
    }
    PegRect saved = area;
    if (len > 0) {
        Screen()->DrawText(ClipRect() & area, PegPoint{static_cast<int16_t>(x), static_cast<int16_t>(y)},
                           mText.c_str() + miScroll, c, f, len);
    }
    if (HasFocus() && (mwStyle & EF_EDIT)) {
        // Measured from x, so the cursor follows the alignment; an empty field shows it at x
        // itself.
        int cx = x + PegFontTable::TextWidth(mText.c_str() + miScroll, f, miCursor - miScroll);
        if (cx > saved.wRight) cx = saved.wRight;
        Line(cx, y, cx, y + f->uHeight - 1, c.uForeground);
    }
    DrawChildren();
    EndDraw();
}
