/*
 * Paints a push button and turns Enter or Space into a PSF_CLICKED signal. The signal is delivered
 * inside Message by a direct call, so the receiver's handler has finished before the key counts as
 * handled.
 */
#include "platform/gui/PegTextButton.h"

PegTextButton::PegTextButton(const PegRect& rect, int textId, uint16_t id, uint16_t style, PEGCHAR separator)
    : PegThing(rect, id, style), mSeparator(separator) {
    SetTextId(textId);
    init();
}

PegTextButton::PegTextButton(const PegRect& rect, const PEGCHAR* text, uint16_t id, uint16_t style, PEGCHAR separator)
    : PegThing(rect, id, style), mSeparator(separator) {
    SetText(text);
    init();
}

void PegTextButton::init() {
    mType = TYPE_TEXTBUTTON;
    mwSignalMask = 1u << PSF_CLICKED;
    muColors[PCI_NORMAL] = LIGHTGRAY;
    muColors[PCI_SELECTED] = BLUE;
    muColors[PCI_NTEXT] = BLACK;
    muColors[PCI_STEXT] = WHITE;
}

int PegTextButton::Message(const PegMessage& msg) {
    if (msg.wType == PM_KEY && (msg.iData == PK_CR || msg.iData == PK_SPACE)) {
        // A disabled button still uses the key up, so it does not reach the parent.
        if (mwStyle & AF_ENABLED) SendSignal(PSF_CLICKED);
        return 0;
    }
    return PegThing::Message(msg);
}

void PegTextButton::Draw() {
    BeginDraw();
    DrawFrame(false);
    bool selected = IsCurrent();
    PegColor c = TextColor(selected);
    // Changes only the local copy; the colour slots stay as they were for when the button is
    // enabled again.
    if (!(mwStyle & AF_ENABLED)) c.uForeground = DARKGRAY;
    Bar(mClient, c.uBackground);
    DrawTextLines(mClient.Inset(1), GetText(), c, Font(), mwStyle & TJ_MASK, mSeparator, false, true);
    // Comes after the bar and the text because it inverts the pixels already there.
    if ((mwStatus & PSF_SHOW_FOCUS) && HasFocus()) DrawFocusIndicator(mClient.Inset(1));
    DrawChildren();
    EndDraw();
}
