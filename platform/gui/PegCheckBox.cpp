/*
 * Draws a box with a label and toggles it from the keyboard. The checked state lives in the style
 * bits alone: Message flips it, redraws and then signals, and Draw reads it back to decide on the
 * tick. Both constructors set the text and then share init.
 */
#include "platform/gui/PegCheckBox.h"

#include <algorithm>

PegCheckBox::PegCheckBox(const PegRect& rect, int textId, uint16_t id, uint16_t style) : PegThing(rect, id, style) {
    SetTextId(textId);
    init();
}

PegCheckBox::PegCheckBox(const PegRect& rect, const PEGCHAR* text, uint16_t id, uint16_t style)
    : PegThing(rect, id, style) {
    SetText(text);
    init();
}

void PegCheckBox::init() {
    mType = TYPE_CHECKBOX;
    mwSignalMask = (1u << PSF_CHECK_ON) | (1u << PSF_CHECK_OFF);
    muColors[PCI_NORMAL] = WHITE;
    muColors[PCI_SELECTED] = BLUE;
    muColors[PCI_NTEXT] = BLACK;
    muColors[PCI_STEXT] = WHITE;
    InitClient();
}

// Changes the bit only. It neither redraws nor signals, so code that sets the state itself must
// call Redraw to show it.
void PegCheckBox::SetChecked(bool checked) {
    if (checked)
        mwStyle |= BF_SELECTED;
    else
        mwStyle &= static_cast<uint16_t>(~BF_SELECTED);
}

int PegCheckBox::Message(const PegMessage& msg) {
    if (msg.wType == PM_KEY && (msg.iData == PK_CR || msg.iData == PK_SPACE)) {
        if (mwStyle & AF_ENABLED) {
            SetChecked(!IsChecked());
            Redraw();
            SendSignal(IsChecked() ? PSF_CHECK_ON : PSF_CHECK_OFF);
        }
        // The key is consumed even when the box is disabled, so it doesn't reach the base class.
        return 0;
    }
    return PegThing::Message(msg);
}

void PegCheckBox::Draw() {
    BeginDraw();
    // The check box has no frame; the low style bits hold its state.
    bool selected = IsCurrent();
    PegColor c = TextColor(selected);
    Bar(mReal, c.uBackground);
    // The box follows the font but stays inside the widget, and is never below 6 pixels. With font
    // height 16 and widget height 20 the size is min(14, 18) = 14, and the top lies (20 - 14) / 2
    // = 3 pixels down.
    int size = std::min<int>(Font()->uHeight - 2, mReal.Height() - 2);
    size = std::max(size, 6);
    int top = mReal.wTop + (mReal.Height() - size) / 2;
    PegRect box(mReal.wLeft + 1, top, mReal.wLeft + size, top + size - 1);
    bool enabled = mwStyle & AF_ENABLED;
    Rectangle(box, PegBrush{enabled ? BLACK : DARKGRAY, enabled ? WHITE : LIGHTGRAY, 1, true});
    if (IsChecked()) {
        // A tick: down from the left third, then up to the top right.
        int x0 = box.wLeft + 2, y0 = box.wTop + size / 2;
        int x1 = box.wLeft + size / 2 - 1, y1 = box.wBottom - 2;
        int x2 = box.wRight - 2, y2 = box.wTop + 2;
        PegColorValue tick = enabled ? BLACK : DARKGRAY;
        Line(x0, y0, x1, y1, tick, 2);
        Line(x1, y1, x2, y2, tick, 2);
    }
    // Comes after the box and tick, which choose their own grey; this affects just the label.
    if (!enabled) c.uForeground = DARKGRAY;
    PegRect text(box.wRight + 4, mReal.wTop, mReal.wRight, mReal.wBottom);
    DrawTextLines(text, GetText(), c, Font(), TJ_LEFT, 0, false, true);
    if ((mwStatus & PSF_SHOW_FOCUS) && HasFocus()) DrawFocusIndicator(mReal);
    DrawChildren();
    EndDraw();
}
