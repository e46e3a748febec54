#include "ui/windows/MoxUiMessageWindow.h"

#include "core/MoxEvents.h"
#include "core/MoxString.h"
#include "platform/gui/PegMLTextButton.h"
#include "ui/screen/MoxUiKeys.h"

namespace {

// The message's text is laid out in the part of its rectangle that shows
// (the rectangle reaches past the window's right edge) and a line too wide
// for it breaks at blanks, so a long error text is shown whole instead of
// cut off at the display's edge.
class MessageText : public PegMLTextButton {
public:
    MessageText(const PegRect& rect, uint16_t style) : PegMLTextButton(rect, MoxUiWindow::kNoText, u'|', 0, style) {}

    void Draw() override {
        BeginDraw();
        DrawFrame(false);
        PegColor c = TextColor(false);
        if (!(mwStyle & AF_ENABLED)) c.uForeground = DARKGRAY;
        Bar(mClient, c.uBackground);
        DrawTextLines((mClient & VisibleRect()).Inset(1), GetText(), c, Font(), mwStyle & TJ_MASK, mSeparator, true,
                      true);
        DrawChildren();
        EndDraw();
    }
};

}  // namespace

MoxUiMessageWindow::MoxUiMessageWindow(const PegRect& rect, uint16_t style, int16_t tabTextId, int16_t messageTextId,
                                       int font)
    : MoxUiWindow(rect, style) {
    setTabTextId(tabTextId);
    SetColor(PCI_NORMAL, WHITE);
    PegRect r(rect.wLeft, rect.wTop + 20, rect.wRight + 25, rect.wBottom - 50);
    // The window's style word carries its alignment to the text.
    message_ = new MessageText(r, style);
    // A text, not a button: it takes no focus, so the keys reach the window.
    message_->RemoveStatus(PSF_SELECTABLE | PSF_MOVEABLE | PSF_SIZEABLE | PSF_ACCEPTS_FOCUS);
    message_->SetColor(PCI_NORMAL, WHITE);
    message_->SetFont(font);
    Add(message_, false);
    setMessageTextId(messageTextId);
}

MoxUiMessageWindow::~MoxUiMessageWindow() {
    dropMessageWidget();
}

void MoxUiMessageWindow::keyHandler(const PegMessage& msg) {
    OMEvent* event = nullptr;
    switch (msg.iData) {
        case MoxUiKeys::Tab:
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
        case MoxUiKeys::Left:
        case MoxUiKeys::Right:
            return;
        case MoxUiKeys::Enter:
            event = new EvMoxUiOkKey();
            break;
        case MoxUiKeys::TestPressed:
            event = new EvMoxUiTestOn();
            break;
        case MoxUiKeys::TestReleased:
            event = new EvMoxUiTestOff();
            break;
        case MoxUiKeys::Esc:
            if (backKeys_ == 0) break;
            event = new EvMoxUiBack();
            break;
        case MoxUiKeys::Home:
            if (backKeys_ == 0) break;
            event = new EvMoxUiMainMenu();
            break;
        default:
            break;
    }
    if (event == nullptr) {
        // Soft keys, power, and Esc and home with the back keys off.
        MoxUiWindow::keyHandler(msg);
        return;
    }
    // Without a controller the event is dropped and the key still consumed.
    sendToController(event);
}

void MoxUiMessageWindow::setMessageTextId(int16_t id) {
    if (message_ == nullptr) return;
    message_->SetTextId(id);
    message_->Invalidate();
}

void MoxUiMessageWindow::setMessageText(const PEGCHAR* text) {
    if (message_ == nullptr) return;
    message_->SetText(text != nullptr ? text : u"");
    message_->Invalidate();
}

void MoxUiMessageWindow::setMessageText(const MoxString& text) {
    setMessageText(reinterpret_cast<const PEGCHAR*>(text.getBuffer()));
}
