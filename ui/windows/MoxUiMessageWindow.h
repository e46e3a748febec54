// The program's plain full-page message: a tab text and one multi-line text
// ('|' breaks its lines), with no widgets to act on. The window manager's
// showSystemStopMessage, showMessageWindow and showTestMessageWindow open it.
//
// So far its least form: the tab text and the message; its keys (OK, TEST,
// and Esc and home with the back keys on) come with the rest of it.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class MoxString;
class PegMLTextButton;

class MoxUiMessageWindow : public MoxUiWindow {
public:
    // The message sits from 20 pixels below the top to 50 above the bottom,
    // in `font`, aligned by the style's text bits.
    MoxUiMessageWindow(const PegRect& rect, uint16_t style, int16_t tabTextId, int16_t messageTextId, int font);
    ~MoxUiMessageWindow() override;

    void setMessageTextId(int16_t id);
    // An own copy of `text`.
    void setMessageText(const MoxString& text);
    // The message widget (null once dropped).
    PegMLTextButton* getMessage() const { return message_; }

private:
    PegMLTextButton* message_ = nullptr;
};
