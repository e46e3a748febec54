/*
 * Sets the title font and sorts messages: keys go through the virtual keyHandler, others straight
 * to PegDialog.
 */
#include "ui/screen/MoxUiDialogBox.h"

MoxUiDialogBox::MoxUiDialogBox(const PegRect& rect, int16_t titleId, PegThing* owner, uint16_t style)
    : PegDialog(rect, titleId, owner, style) {
    SetTitleFont(kTitleFont);
}

MoxUiDialogBox::~MoxUiDialogBox() = default;

int MoxUiDialogBox::Message(const PegMessage& msg) {
    if (msg.wType == PM_KEY) {
        keyHandler(msg);
        return 0;
    }
    return PegDialog::Message(msg);
}

int MoxUiDialogBox::keyHandler(const PegMessage& msg) {
    // Calls the base directly; calling this class's Message would come back here without end.
    return PegDialog::Message(msg);
}
