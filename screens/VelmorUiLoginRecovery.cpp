#include "screens/VelmorUiLoginRecovery.h"

#include "core/MoxEvents.h"
#include "platform/gui/PegTextBox.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int16_t kTabText = txt::LoginRecovery;  // "Login Recovery"
constexpr int kFont = 38;
constexpr uint16_t kTextStyle = FF_NONE | TJ_CENTER;

struct RecoveryLine {
    int16_t textId;
    PegColorValue colour;
    int top;     // from the window's top
    int height;  // room for two wrapped lines of font 38
};

// "Warning: All users will be cleared", "Contact Supervisor for authorisation
// or press OK to continue", "Press Esc to return to Login screen".
constexpr RecoveryLine kLayout[VelmorUiLoginRecovery::kLines] = {
    {txt::WarningAllUsersWillBe, LIGHTRED, 20, 44},
    {txt::ContactSupervisorForAuthorisationOr, BLACK, 76, 66},
    {txt::PressEscToReturnTo, BLACK, 154, 44},
};

}  // namespace

VelmorUiLoginRecovery::VelmorUiLoginRecovery(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(kTabText);
    for (int i = 0; i < kLines; ++i) {
        const RecoveryLine& l = kLayout[i];
        const int top = rect.wTop + l.top;
        auto* box = new PegTextBox(PegRect(rect.wLeft + 4, top, rect.wRight - 4, top + l.height - 1), 0, kTextStyle);
        box->SetTextId(l.textId);
        box->SetFont(kFont);
        box->SetColor(PCI_NORMAL, WHITE);
        box->SetColor(PCI_SELECTED, WHITE);
        box->SetColor(PCI_NTEXT, l.colour);
        box->SetColor(PCI_STEXT, l.colour);
        box->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
        Add(box, false);
        lines_[i] = box;
    }
}

VelmorUiLoginRecovery::~VelmorUiLoginRecovery() {
    // The text boxes go with the children.
    for (PegTextBox*& line : lines_) line = nullptr;
}

PegTextBox* VelmorUiLoginRecovery::getLine(int line) const {
    return line >= 0 && line < kLines ? lines_[line] : nullptr;
}

void VelmorUiLoginRecovery::keyHandler(const PegMessage& msg) {
    switch (msg.iData) {
        case MoxUiKeys::Enter:
        case MoxUiKeys::Esc: {
            // One answer per window: a second Enter must not reach whatever the
            // controller shows next (the start-up warning). The pop-up of a
            // deletion that failed asks again, and is answered.
            // (While the pop-up is open it has the focus and hands its keys on.)
            MoxUiScreen* screen = getScreen();
            const bool fromPopUp = screen != nullptr && screen->getPopUp() != nullptr;
            if (!active_ && !fromPopUp) return;
            active_ = false;
            if (msg.iData == MoxUiKeys::Enter)
                sendToController(new EvMoxUiOkKey());
            else
                sendToController(new EvMoxUiBack());
            return;
        }
        case MoxUiKeys::Tab:
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
        case MoxUiKeys::Left:
        case MoxUiKeys::Right:
        case MoxUiKeys::TestPressed:
        case MoxUiKeys::TestReleased:
            return;
        default:
            MoxUiWindow::keyHandler(msg);
            return;
    }
}
