/*
 * Shows read-only text wrapped to the box, starting at miTopLine. No line breaks are stored:
 * layout() splits the text again on each call, with the same width and font that Draw uses, so the
 * scroll limit and the painted lines agree. Setting a new text goes back to the first line.
 */
#include "platform/gui/PegTextBox.h"

#include <algorithm>

#include "platform/gui/PegTextTable.h"

PegTextBox::PegTextBox(const PegRect& rect, uint16_t id, uint16_t style, int maxChars) : PegThing(rect, id, style) {
    init(maxChars);
}

PegTextBox::PegTextBox(const PegRect& rect, uint16_t id, uint16_t style, const PEGCHAR* text, int maxChars)
    : PegThing(rect, id, style) {
    // Must come before SetText, which cuts the text to miMaxChars.
    init(maxChars);
    SetText(text);
}

void PegTextBox::init(int maxChars) {
    mType = TYPE_TEXTBOX;
    miMaxChars = maxChars > 0 ? maxChars : 1000;
    muColors[PCI_NORMAL] = WHITE;
    muColors[PCI_SELECTED] = WHITE;
    muColors[PCI_NTEXT] = BLACK;
    muColors[PCI_STEXT] = BLACK;
}

void PegTextBox::SetMaxChars(int maxChars) {
    miMaxChars = maxChars > 0 ? maxChars : 1000;
    if (static_cast<int>(mText.size()) > miMaxChars) mText.resize(miMaxChars);
}

// The limit applies to stored text only; a text set by id is shown at its full length.
void PegTextBox::SetText(const PEGCHAR* text) {
    PegThing::SetText(text);
    if (static_cast<int>(mText.size()) > miMaxChars) mText.resize(miMaxChars);
    miTopLine = 0;
}

void PegTextBox::SetTextId(int id) {
    // Kept as an id so a language change shows the new text.
    PegThing::SetTextId(id);
    miTopLine = 0;
}

std::vector<PegTextLayout::Line> PegTextBox::layout() const {
    return PegTextLayout::Split(GetText(), 0, Font(), textArea().Width());
}

int PegTextBox::LineCount() const {
    return static_cast<int>(layout().size());
}

// Counts whole lines, and at least 1 even when the box is lower than the font.
int PegTextBox::VisibleLines() const {
    return std::max(1, textArea().Height() / std::max<int>(1, Font()->uHeight));
}

void PegTextBox::SetTopLine(int line) {
    // The last page stays full: 10 lines with 4 visible allow a top line of 0 to 6.
    miTopLine = std::clamp(line, 0, std::max(0, LineCount() - VisibleLines()));
}

int PegTextBox::Message(const PegMessage& msg) {
    if (msg.wType == PM_KEY && miScrollMode != 0 && (msg.iData == PK_LNUP || msg.iData == PK_LNDN)) {
        int before = miTopLine;
        SetTopLine(miTopLine + (msg.iData == PK_LNUP ? -1 : 1));
        // A key that cannot scroll any further goes on to the parent.
        if (miTopLine != before) {
            Redraw();
            return 0;
        }
    }
    if (msg.wType == PM_LANGUAGE_CHANGE) miTopLine = 0;
    return PegThing::Message(msg);
}

void PegTextBox::Draw() {
    BeginDraw();
    DrawFrame(false);
    PegColor c = TextColor(false);
    Bar(mClient, c.uBackground);
    DrawTextLines(textArea(), GetText(), c, Font(), mwStyle & TJ_MASK, 0, true, false, miTopLine);
    DrawChildren();
    EndDraw();
}
