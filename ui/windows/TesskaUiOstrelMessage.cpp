/*
 * Puts one wrapped question in a window and turns the user's answer into an event. The constructor
 * builds the text box and adds it to the window, keeping text_ as a plain pointer for getTextBox.
 * After that keyHandler does the work, and each answer goes out as a newly allocated event.
 */
#include "ui/windows/TesskaUiOstrelMessage.h"

#include "core/MoxEvents.h"
#include "platform/gui/PegTextBox.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int16_t kTabText = txt::ClassI;
constexpr int16_t kQuestion = txt::IsPeMeasurableOkTo;
constexpr uint16_t kTextStyle = TT_COPY | TT_WRAP | TJ_LEFT | FF_NONE;  // 0x2441
constexpr int kMaxChars = 1000;
constexpr int kScrollMode = 2;
constexpr int kFont = 35;

}  // namespace

TesskaUiOstrelMessage::TesskaUiOstrelMessage(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(kTabText);
    // The box's rectangle is fixed and not derived from rect, so a window of another size or place
    // needs other numbers here.
    text_ = new PegTextBox(PegRect(0, 70, 299, 239), 1, kTextStyle, kMaxChars);
    text_->RemoveStatus(PSF_SHOW_FOCUS);
    text_->SetScrollMode(kScrollMode);
    text_->SetFont(kFont);
    text_->SetColor(PCI_NTEXT, BLACK);
    text_->SetTextId(kQuestion);
    Add(text_, false);
}

TesskaUiOstrelMessage::~TesskaUiOstrelMessage() {
    text_ = nullptr;  // the kit destroys it with the window
}

void TesskaUiOstrelMessage::keyHandler(const PegMessage& msg) {
    if (getController() == nullptr) return;
    switch (msg.iData) {
        case MoxUiKeys::Enter:
            sendToController(new EvMoxUiOkKey());
            return;
        case MoxUiKeys::Esc:
            sendToController(new EvMoxUiEscKey());
            return;
        case MoxUiKeys::Home:
            // Straight on to the window manager's global keys.
            PegWindow::Message(msg);
            return;
        default:
            MoxUiWindow::keyHandler(msg);
            return;
    }
}
