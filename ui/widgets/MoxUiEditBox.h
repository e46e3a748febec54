// The multi-line text entry of the larger family's dialogs (the repair-code
// notes): the kit's edit box with an explicit edit mode, as the single-line
// edit field has one. Outside edit mode the arrow keys belong to the form;
// typing, Backspace or Enter start edit mode, and then the arrows move the
// cursor. Enter both starts and ends editing and never reaches the dialog;
// with text in the box Esc first only ends edit mode, and reaches the
// dialog on the second press in a row.
//
// The edit mode and the run of Esc presses are held once for the whole
// program, shared by every edit box (the firmware keeps them so): a box
// opened after another was left in edit mode starts in edit mode.
//
// Signals to the parent are key reports (message type 128 + 16 x id + 13,
// value the key code) handed straight to the parent's Message.
#pragma once

#include <cstdint>

#include "platform/gui/PegEditBox.h"

class MoxUiEditBox : public PegEditBox {
public:
    // No initial text. The repair-code dialog passes id 10, style 0x2508
    // and 255 characters.
    MoxUiEditBox(const PegRect& rect, uint16_t id, uint16_t style, int maxChars);
    ~MoxUiEditBox() override;

    int Message(const PegMessage& msg) override;
    virtual void keyHandler(const PegMessage& msg);

    static bool isEditing();
    static int escRun();

private:
    void keyToParent(const PegMessage& msg);
    void signalKey(int key);
    void cursorToEnd();
    void cursorToStart();
    bool hasText() const { return TextLength() > 0; }
};
