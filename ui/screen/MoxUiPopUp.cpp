/*
 * Passes most keys to the window the box was opened over, then uses the close mask to decide
 * whether to ask the screen to take the box down. Construction gives text and style to the kit's
 * window and then sets the look. Closing goes through the screen, which holds the pointer and
 * moves the focus.
 */
#include "ui/screen/MoxUiPopUp.h"

#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiScreen.h"

MoxUiPopUp::MoxUiPopUp(const PegRect& rect, int16_t messageId, PegThing* owner, int16_t titleId, uint32_t closeMask,
                       uint16_t style, int colourType)
    : PegMessageWindow(rect, titleId, messageId, style), owner_(owner), closeMask_(closeMask) {
    applyColourType(colourType);
}

MoxUiPopUp::MoxUiPopUp(const PegRect& rect, const PEGCHAR* message, PegThing* owner, int16_t titleId,
                       uint32_t closeMask, uint16_t style, int colourType)
    : PegMessageWindow(rect, titleId, message, style), owner_(owner), closeMask_(closeMask) {
    applyColourType(colourType);
}

MoxUiPopUp::~MoxUiPopUp() {
    screen_ = nullptr;
}

void MoxUiPopUp::applyColourType(int colourType) {
    struct Look {
        PegColorValue colour;
        int font;
    };
    static const Look looks[] = {{BLACK, 34}, {LIGHTRED, 34}, {LIGHTRED, 38}, {LIGHTBLUE, 34}};
    if (colourType >= 0 && colourType < 4) {
        SetColor(PCI_NTEXT, looks[colourType].colour);
        SetMessageFont(looks[colourType].font);
    }
    // Runs after the font is set, and also for types outside 0..3.
    Layout();
}

int MoxUiPopUp::Message(const PegMessage& msg) {
    if (msg.wType == PM_KEY) {
        keyHandler(msg);
        return 0;
    }
    return PegMessageWindow::Message(msg);
}

void MoxUiPopUp::keyHandler(const PegMessage& msg) {
    const int key = msg.iData;
    switch (key) {
        // These keys stop here: they neither reach the owner nor close the box.
        case MoxUiKeys::Tab:
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
        case MoxUiKeys::Left:
        case MoxUiKeys::Right:
        case MoxUiKeys::QuickTest:
        case MoxUiKeys::Home:
        case MoxUiKeys::Power:
            return;
        default:
            break;
    }
    // The owner's controller reacts as it would without the pop-up.
    if (PegThing* owner = owner_) owner->Message(PegMessage::Key(key, msg.lUserData[1], owner));
    // With closeMask_ 0x3, Enter and Esc close the box; TestPressed only reaches the owner.
    const bool close = (key == MoxUiKeys::Enter && (closeMask_ & kCloseOnEnter)) ||
                       (key == MoxUiKeys::Esc && (closeMask_ & kCloseOnEsc)) ||
                       (key == MoxUiKeys::TestPressed && (closeMask_ & kCloseOnTest));
    // If the owner's handler already closed this box, screen_ is null, so a pop-up opened in its
    // place survives.
    if (close && screen_ != nullptr) screen_->closePopUp();  // nothing of this object is used after it
}
