/*
 * Sizes and draws a box that holds a message text and, on request, a row of standard buttons. Both
 * constructors store the text before calling init, because init runs Layout and the height depends
 * on the text. The setters do not call Layout themselves, so a caller who wants the height to
 * follow a new text or font calls it afterwards.
 */
#include "platform/gui/PegMessageWindow.h"

#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegTextLayout.h"

namespace {
constexpr int kMargin = 6;
}

PegMessageWindow::PegMessageWindow(const PegRect& rect, int titleId, int messageId, uint16_t style, uint16_t buttons,
                                   PegThing* owner)
    : PegDialog(rect, titleId, owner, style) {
    SetTextId(messageId);
    init(buttons);
}

PegMessageWindow::PegMessageWindow(const PegRect& rect, int titleId, const PEGCHAR* message, uint16_t style,
                                   uint16_t buttons, PegThing* owner)
    : PegDialog(rect, titleId, owner, style) {
    SetText(message);
    init(buttons);
}

void PegMessageWindow::init(uint16_t buttons) {
    mType = TYPE_MESSAGE_WINDOW;
    muColors[PCI_NORMAL] = WHITE;
    mwButtonMask = buttons;
    Layout();
}

void PegMessageWindow::SetMessageId(int id) {
    SetTextId(id);
}
void PegMessageWindow::SetMessage(const PEGCHAR* text) {
    SetText(text);
}

PegRect PegMessageWindow::MessageRect() const {
    // Room kept for the button row; Layout adds the same sum to the height, so the two must change
    // together.
    int buttons = mwButtonMask != 0 ? PegFontTable::Get(miFont)->uHeight + 16 : 0;
    return PegRect(mClient.wLeft + kMargin, mClient.wTop + kMargin, mClient.wRight - kMargin,
                   mClient.wBottom - kMargin - buttons);
}

void PegMessageWindow::Layout() {
    // Remove the old standard buttons; they are placed again below.
    for (PegThing* t = First(); t != nullptr;) {
        // The successor is read first because t may be deleted. Children with ids outside the
        // standard button range stay.
        PegThing* next = t->Next();
        if (t->Id() >= IDB_OK && t->Id() <= IDB_CLOSE) delete t;
        t = next;
    }
    const PegFont* f = PegFontTable::Get(miMessageFont);
    int width = mClient.Width() - 2 * kMargin;
    int lines = static_cast<int>(PegTextLayout::Split(GetText(), u'|', f, width).size());
    int buttons = mwButtonMask != 0 ? PegFontTable::Get(miFont)->uHeight + 16 : 0;
    // Three lines of a font 16 high without buttons give 3 x 16 + 12 = 60.
    int client = lines * f->uHeight + 2 * kMargin + buttons;
    // The part above the client area is measured from the current rectangles; FrameWidth adds the
    // lower edge.
    int height = (mClient.wTop - mReal.wTop) + client + FrameWidth();
    Resize(PegRect(mReal.wLeft, mReal.wTop, mReal.wRight, mReal.wTop + height - 1));
    mwButtons = 0;
    // Added after Resize, when the window already has its final height.
    if (mwButtonMask != 0) AddStandardButtons(mwButtonMask);
}

void PegMessageWindow::Draw() {
    BeginDraw();
    PegDialog::DrawFrame();
    if (HasTitle()) {
        PegRect t = TitleRect();
        Bar(t, BLUE);
        DrawTextLines(t.Inset(1), GetTitle(), PegColor(WHITE, BLUE), PegFontTable::Get(miTitleFont), TJ_LEFT, 0, false,
                      true);
    }
    // A style without justification bits centres the message.
    uint16_t align = (mwStyle & TJ_MASK) != 0 ? (mwStyle & TJ_MASK) : TJ_CENTER;
    DrawTextLines(MessageRect(), GetText(), PegColor(muColors[PCI_NTEXT], muColors[PCI_NORMAL]),
                  PegFontTable::Get(miMessageFont), align, u'|', true, false);
    DrawChildren();
    EndDraw();
}
