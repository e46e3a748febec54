// The program's plain full-page message: a tab text and one multi-line text
// ('|' breaks its lines), with no widgets to act on. The window manager's
// show functions open it in three forms:
//   showSystemStopMessage  320 wide, centred, font 34, no controller
//   showMessageWindow      300 wide, centred, font 38
//   showTestMessageWindow  280 wide, left-aligned, font 36 (the flash test's
//                          "press and hold TEST" prompt)
//
// Keys: Enter sends EvMoxUiOkKey and TEST EvMoxUiTestOn / EvMoxUiTestOff to
// the window's controller. Esc and home become EvMoxUiBack and
// EvMoxUiMainMenu for it only with the back keys on (the flash controller
// turns them on for its prompt); with them off they go on through the
// window base to the window manager's global keys. Tab and the arrows do
// nothing. Without a controller nothing is sent, and the keys the window
// would have sent are consumed all the same (so Enter and TEST do nothing on
// the system-stop screen).
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class MoxString;
class PegMLTextButton;

class MoxUiMessageWindow : public MoxUiWindow {
public:
    // The message sits from 20 pixels below the window's top to 50 above its
    // bottom and reaches 25 pixels past its right edge; its text is drawn in
    // `font`, aligned by the style's text bits, on white.
    MoxUiMessageWindow(const PegRect& rect, uint16_t style, int16_t tabTextId, int16_t messageTextId, int font);
    ~MoxUiMessageWindow() override;

    void keyHandler(const PegMessage& msg) override;

    // On: Esc and home are the controller's events (off when built).
    void setBackKeysEnabled(bool enabled) { backKeys_ = enabled ? 1 : 0; }
    bool getBackKeysEnabled() const { return backKeys_ != 0; }

    // The message shows this UI text, in the current language.
    void setMessageTextId(int16_t id);
    // The message shows these characters instead (an own copy; null: none).
    void setMessageText(const PEGCHAR* text);
    void setMessageText(const MoxString& text);
    // The message widget (null once dropped).
    PegMLTextButton* getMessage() const { return message_; }
    // Forgets the message widget; the kit destroys it with the window.
    void dropMessageWidget() { message_ = nullptr; }

private:
    uint8_t backKeys_ = 0;
    PegMLTextButton* message_ = nullptr;
};
