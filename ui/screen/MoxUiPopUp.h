// The program's modal message box: a titled, multi-line message over the
// current page (warnings, errors, "Saving, please wait....."). Only the
// window manager builds it (showPopUp) and at most one exists. While it has
// the focus it passes the user's keys on to the page window it was opened
// over (its owner), so the owner's controller reacts as it would without
// the pop-up, and it closes itself on the keys of its close mask.
//
// Colour types: 0 black text, font 34; 1 light red, font 34; 2 light red,
// font 38; 3 light blue, font 34; others the kit's defaults.
//
// The owner link is cleared when the owner window leaves its page (a show
// call replaced it), so a key never reaches a window that no longer exists.
#pragma once

#include <cstdint>

#include "platform/gui/PegMessageWindow.h"

class MoxUiScreen;

class MoxUiPopUp : public PegMessageWindow {
public:
    static constexpr uint32_t kCloseOnEnter = 0x1;
    static constexpr uint32_t kCloseOnEsc = 0x2;
    static constexpr uint32_t kCloseOnTest = 0x4;

    // rect: left, top and width (the height follows the message); title -1:
    // no title bar.
    MoxUiPopUp(const PegRect& rect, int16_t messageId, PegThing* owner, int16_t titleId, uint32_t closeMask,
               uint16_t style, int colourType);
    MoxUiPopUp(const PegRect& rect, const PEGCHAR* message, PegThing* owner, int16_t titleId, uint32_t closeMask,
               uint16_t style, int colourType);
    ~MoxUiPopUp() override;

    void setScreen(MoxUiScreen* screen) { screen_ = screen; }
    MoxUiScreen* getScreen() const { return screen_; }
    PegThing* getPopUpOwner() const { return owner_; }
    // The owner went away: keys go nowhere from now on.
    void clearPopUpOwner() { owner_ = nullptr; }
    uint32_t getCloseMask() const { return closeMask_; }

    // Keys to keyHandler (result 0); others to the kit message window.
    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg);

private:
    void applyColourType(int colourType);

    PegThing* owner_;
    MoxUiScreen* screen_ = nullptr;
    uint32_t closeMask_;
};
