// A message box: an optional title bar and a message whose lines break at
// '|' and '\n' and wrap to the width; Layout sets the height from the
// number of lines. The message text uses colour slot 2 and its own font.
#pragma once

#include "platform/gui/PegDialog.h"

class PegMessageWindow : public PegDialog {
public:
    PegMessageWindow(const PegRect& rect, int titleId, int messageId, uint16_t style = FF_THICK | TJ_CENTER,
                     uint16_t buttons = 0, PegThing* owner = nullptr);
    PegMessageWindow(const PegRect& rect, int titleId, const PEGCHAR* message, uint16_t style = FF_THICK | TJ_CENTER,
                     uint16_t buttons = 0, PegThing* owner = nullptr);

    void Draw() override;
    void SetMessageId(int id);
    void SetMessage(const PEGCHAR* text);
    const PEGCHAR* GetMessage() const { return GetText(); }
    void SetMessageFont(int font) { miMessageFont = font; }
    int GetMessageFont() const { return miMessageFont; }
    // Height from the message's lines (top-left corner and width kept).
    void Layout();
    PegRect MessageRect() const;

private:
    void init(uint16_t buttons);
    int miMessageFont = 34;
    uint16_t mwButtonMask = 0;
};
