#include "screens/VelmorUiEditTestGroupManagerWindow.h"

#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegTextBox.h"
#include "screens/TestGroupEditBuffer.h"
#include "storage/MoxTestGroupTable.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int16_t kTabText = txt::TestGroup456;               // "Test Group"
constexpr int16_t kHelpText = txt::PressAddHotkeyToAddATest;  // "Press add hotkey to add a test group. ..."
constexpr int16_t kAddIcon = txt::I;
constexpr int16_t kEditIcon = txt::H;
constexpr int16_t kDeleteIcon = txt::J;
constexpr int16_t kUnavailableIcon = txt::E1022;
constexpr int kHelpFont = 36;
constexpr int kHelpMaxChars = 1000;
constexpr int kMargin = 4;

}  // namespace

VelmorUiEditTestGroupManagerWindow::VelmorUiEditTestGroupManagerWindow(const PegRect& rect, uint16_t style)
    : MoxUiWindow(rect, style) {
    int32_t n = 0;
    const int r = MoxTestGroupTable::count(n);
    groupCount_ = r == 0 ? n : 0;
    // A count that fails gives no add key: the limit could not be checked.
    addAllowed_ = r == 0 && n < MoxTestGroupTable::kMaxGroups;
    setTabTextId(kTabText);
    setSoftKeyLabels(kNoText, addAllowed_ ? kAddIcon : kUnavailableIcon, kEditIcon, kDeleteIcon, kNoText);

    const PegRect& c = GetClient();
    helpText_ = new PegTextBox(PegRect(c.wLeft + kMargin, c.wTop + kMargin, c.wRight - kMargin, c.wBottom - kMargin), 0,
                               FF_NONE | TJ_LEFT | TT_WRAP, kHelpMaxChars);
    helpText_->SetFont(kHelpFont);
    helpText_->SetColor(PCI_NORMAL, WHITE);
    helpText_->SetColor(PCI_SELECTED, WHITE);
    helpText_->SetColor(PCI_NTEXT, BLACK);
    helpText_->SetColor(PCI_STEXT, BLACK);
    helpText_->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
    helpText_->SetTextId(kHelpText);
    Add(helpText_, false);
}

VelmorUiEditTestGroupManagerWindow::~VelmorUiEditTestGroupManagerWindow() {
    helpText_ = nullptr;  // the kit destroys it with the window
}

int VelmorUiEditTestGroupManagerWindow::Message(const PegMessage& msg) {
    if (msg.wType == PM_CURRENT && firstShow_) {
        firstShow_ = false;
        // The panel drops the keys of the previous page without drawing over
        // them: drawn again once this page is shown.
        if (MoxUiScreen* s = getScreen())
            if (PegWindow* panel = s->getSoftKeyPanel(); panel != nullptr && panel->IsVisible()) panel->Invalidate();
    }
    return MoxUiWindow::Message(msg);
}

void VelmorUiEditTestGroupManagerWindow::leave(OMEvent* event) {
    active_ = false;
    MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, event);
}

void VelmorUiEditTestGroupManagerWindow::keyHandler(const PegMessage& msg) {
    if (!active_) return;
    switch (msg.iData) {
        case MoxUiKeys::SoftKey2:
            if (addAllowed_) leave(new EvMoxUiTestGroupMain(TestGroupRules::ModeAdd));
            return;
        case MoxUiKeys::SoftKey3:
            leave(new EvMoxUiTestGroupMain(TestGroupRules::ModeEdit));
            return;
        case MoxUiKeys::SoftKey4:
            leave(new EvMoxUiTestGroupMain(TestGroupRules::ModeDelete));
            return;
        case MoxUiKeys::Esc:
            // The main menu comes back on its set-up page from here.
            leave(new EvMoxUiBack());
            return;
        default:
            MoxUiWindow::keyHandler(msg);
            return;
    }
}
