#include "ui/windows/MoxUiMessageWindow.h"

#include "core/MoxString.h"
#include "platform/gui/PegMLTextButton.h"

MoxUiMessageWindow::MoxUiMessageWindow(const PegRect& rect, uint16_t style, int16_t tabTextId, int16_t messageTextId,
                                       int font)
    : MoxUiWindow(rect, style) {
    setTabTextId(tabTextId);
    SetColor(PCI_NORMAL, WHITE);
    PegRect r(rect.wLeft, rect.wTop + 20, rect.wRight + 25, rect.wBottom - 50);
    message_ = new PegMLTextButton(r, kNoText, u'|', 0, style);
    // A text, not a button: it takes no focus, so the keys reach the window.
    message_->RemoveStatus(PSF_SELECTABLE | PSF_MOVEABLE | PSF_SIZEABLE | PSF_ACCEPTS_FOCUS);
    message_->SetColor(PCI_NORMAL, WHITE);
    message_->SetFont(font);
    message_->SetTextId(messageTextId);
    Add(message_, false);
}

MoxUiMessageWindow::~MoxUiMessageWindow() = default;

void MoxUiMessageWindow::setMessageTextId(int16_t id) {
    if (message_ == nullptr) return;
    message_->SetTextId(id);
    message_->Invalidate();
}

void MoxUiMessageWindow::setMessageText(const MoxString& text) {
    if (message_ == nullptr) return;
    const PEGCHAR* chars = reinterpret_cast<const PEGCHAR*>(text.getBuffer());
    message_->SetText(chars != nullptr ? chars : u"");
    message_->Invalidate();
}
