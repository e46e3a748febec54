/*
 * Turns the scrolling text box into an editor by keeping a cursor and a marked range as character
 * indexes into mText. Message changes the text or the cursor, then scrolls, redraws and finally
 * signals if the text changed. Lines are not stored: layout is asked for them whenever an index
 * has to become a line, and lineOf does that conversion for scrolling, Up and Down, and drawing.
 * Code that changes mText must keep the three indexes within its length.
 */
#include "platform/gui/PegEditBox.h"

#include <algorithm>

#include "platform/gui/PegEditField.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegScreen.h"
#include "platform/gui/PegTextTable.h"

PegEditBox::PegEditBox(const PegRect& rect, uint16_t id, uint16_t style, int maxChars)
    : PegTextBox(rect, id, style, maxChars) {
    mType = TYPE_EDITBOX;
    mwSignalMask = (1u << PSF_TEXT_EDIT) | (1u << PSF_TEXT_EDITDONE);
}

void PegEditBox::SetText(const PEGCHAR* text) {
    PegTextBox::SetText(text);
    // The old indexes may lie beyond the end of the new text.
    miCursor = 0;
    miMarkStart = miMarkEnd = 0;
}

void PegEditBox::SetTextId(int id) {
    SetText(lookupUiText(id));
}

void PegEditBox::SetCursor(int index) {
    miCursor = std::clamp(index, 0, static_cast<int>(mText.size()));
    keepCursorVisible();
}

// Takes the ends in either order and cuts them to the text: MarkText(7, 3) on five characters
// marks 3 to 5.
void PegEditBox::MarkText(int start, int end) {
    int n = static_cast<int>(mText.size());
    miMarkStart = std::clamp(std::min(start, end), 0, n);
    miMarkEnd = std::clamp(std::max(start, end), 0, n);
}

// Leaves the cursor at the gap but neither redraws nor signals; Message does both after its own
// calls.
bool PegEditBox::DeleteMarked() {
    if (!HasMark()) return false;
    mText.erase(miMarkStart, miMarkEnd - miMarkStart);
    miCursor = miMarkStart;
    miMarkStart = miMarkEnd = 0;
    return true;
}

int PegEditBox::lineOf(const std::vector<PegTextLayout::Line>& lines, int index) const {
    for (size_t i = 0; i < lines.size(); ++i) {
        int end = lines[i].start + lines[i].length;
        bool last = i + 1 == lines.size();
        if (index < lines[i].start) return static_cast<int>(i);
        if (index <= end && (last || index < lines[i + 1].start)) return static_cast<int>(i);
    }
    return lines.empty() ? 0 : static_cast<int>(lines.size()) - 1;
}

void PegEditBox::keepCursorVisible() {
    auto lines = layout();
    int line = lineOf(lines, miCursor);
    if (line < miTopLine) miTopLine = line;
    if (line >= miTopLine + VisibleLines()) miTopLine = line - VisibleLines() + 1;
}

int PegEditBox::Message(const PegMessage& msg) {
    if (msg.wType != PM_KEY) return PegTextBox::Message(msg);
    int key = msg.iData;
    // Without EF_EDIT the arrow keys still move the cursor, but editing keys go to PegThing.
    bool editable = mwStyle & EF_EDIT;
    bool changed = false;
    int n = static_cast<int>(mText.size());
    switch (key) {
        case PK_LEFT:
            if (miCursor > 0) --miCursor;
            miMarkStart = miMarkEnd = 0;
            break;
        case PK_RIGHT:
            if (miCursor < n) ++miCursor;
            miMarkStart = miMarkEnd = 0;
            break;
        case PK_LNUP:
        case PK_LNDN: {
            auto lines = layout();
            int line = lineOf(lines, miCursor);
            int target = line + (key == PK_LNUP ? -1 : 1);
            if (lines.empty() || target < 0 || target >= static_cast<int>(lines.size())) return PegThing::Message(msg);
            const PegFont* f = Font();
            // The column is measured afresh from the cursor at each move, so passing through a
            // short line loses the earlier column.
            int x = PegFontTable::TextWidth(mText.c_str() + lines[line].start, f, miCursor - lines[line].start);
            const auto& t = lines[target];
            int i = 0, w = 0;
            while (i < t.length) {
                int cw = PegFontTable::CharWidth(f, mText[t.start + i]);
                // A character is passed once x reaches its middle. With widths of 8, x = 20 gives
                // index 3 and x = 19 gives index 2.
                if (w + cw / 2 > x) break;
                w += cw;
                ++i;
            }
            miCursor = t.start + i;
            break;
        }
        case PK_BACKSPACE:
            if (!editable) return PegThing::Message(msg);
            if (DeleteMarked()) {
                changed = true;
            } else if (miCursor > 0) {
                mText.erase(mText.begin() + miCursor - 1);
                --miCursor;
                changed = true;
            }
            break;
        case PK_DELETE:
            if (!editable) return PegThing::Message(msg);
            if (DeleteMarked()) {
                changed = true;
            } else if (miCursor < n) {
                mText.erase(mText.begin() + miCursor);
                changed = true;
            }
            break;
        default: {
            if (!editable) return PegThing::Message(msg);
            PEGCHAR c;
            if (key == PK_CR)
                c = u'\n';
            else if (PegEditField::IsCharacterKey(key))
                c = static_cast<PEGCHAR>(key);
            else
                return PegThing::Message(msg);
            // Deleting the mark before the length test makes room: a box full at 1000 with 3
            // characters marked drops to 997 and accepts the key. Full and without a mark, the key
            // is used up with no change and no signal.
            changed = DeleteMarked();
            if (static_cast<int>(mText.size()) < miMaxChars) {
                mText.insert(mText.begin() + miCursor, c);
                ++miCursor;
                changed = true;
            }
            break;
        }
    }
    keepCursorVisible();
    Redraw();
    if (changed) SendSignal(PSF_TEXT_EDIT);
    return 0;
}

void PegEditBox::Draw() {
    BeginDraw();
    DrawFrame(false);
    PegColor c = TextColor(false);
    Bar(mClient, c.uBackground);
    const PegFont* f = Font();
    PegRect area = textArea();
    // The loop below also draws a last line that fits only in part; this clip cuts it.
    PegRect clip = ClipRect() & area;
    auto lines = layout();
    int h = f->uHeight;
    int y = area.wTop;
    for (int i = miTopLine; i < static_cast<int>(lines.size()) && y <= area.wBottom; ++i, y += h) {
        const auto& l = lines[i];
        int x = area.wLeft;
        // Draw character runs: marked ones in the selected colours.
        for (int k = 0; k < l.length;) {
            int idx = l.start + k;
            // With ten characters and 3 to 6 marked, the runs are 0 to 2, 3 to 5 and 6 to 9.
            bool marked = idx >= miMarkStart && idx < miMarkEnd;
            int run = 1;
            while (k + run < l.length &&
                   ((l.start + k + run >= miMarkStart && l.start + k + run < miMarkEnd) == marked))
                ++run;
            int w = PegFontTable::TextWidth(mText.c_str() + idx, f, run);
            PegColor rc = marked ? PegColor(WHITE, BLUE, CF_FILL) : c;
            Screen()->DrawText(clip, PegPoint{static_cast<int16_t>(x), static_cast<int16_t>(y)}, mText.c_str() + idx,
                               rc, f, run);
            x += w;
            k += run;
        }
        // Asking lineOf draws the cursor on one line only, even where its index borders on two.
        if (HasFocus() && lineOf(lines, miCursor) == i && (mwStyle & EF_EDIT)) {
            int cx = area.wLeft + PegFontTable::TextWidth(mText.c_str() + l.start, f, miCursor - l.start);
            Screen()->Line(clip, cx, y, cx, y + h - 1, c.uForeground);
        }
    }
    // An empty layout gives the loop no line to put the cursor on.
    if (lines.empty() && HasFocus() && (mwStyle & EF_EDIT))
        Screen()->Line(clip, area.wLeft, area.wTop, area.wLeft, area.wTop + h - 1, c.uForeground);
    DrawChildren();
    EndDraw();
}
