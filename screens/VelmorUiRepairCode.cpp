#include "screens/VelmorUiRepairCode.h"

#include "core/MoxEvents.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/oxf/OMReactive.h"
#include "ui/screen/MoxUiKeys.h"

VelmorUiRepairCode::VelmorUiRepairCode(const PegRect& rect, OMReactive* controller, bool, const PEGCHAR* notes,
                                       const PEGCHAR* repairCode)
    : MoxUiDialogBox(rect, 360, nullptr, FF_THICK),
      controller_(controller),
      notes_(notes != nullptr ? notes : u""),
      repairCode_(repairCode != nullptr ? repairCode : u"") {
    buildContent();
}

VelmorUiRepairCode::~VelmorUiRepairCode() = default;

void VelmorUiRepairCode::buildContent() {}

int VelmorUiRepairCode::keyHandler(const PegMessage& msg) {
    switch (msg.iData) {
        case MoxUiKeys::Esc:
            answer(0, MoxString(), MoxString());
            return 0;
        case MoxUiKeys::TestPressed:
            answer(failureMask_, notes_, repairCode_);
            return 0;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
        case MoxUiKeys::Left:
        case MoxUiKeys::Right:
        case MoxUiKeys::QuickTest:
        case MoxUiKeys::Home:
        case MoxUiKeys::Power:
            // The run waits for this dialog's answer.
            return 0;
        default:
            return MoxUiDialogBox::keyHandler(msg);
    }
}

void VelmorUiRepairCode::answer(int failureMask, const MoxString& notes, const MoxString& repairCode) {
    // A key queued behind the first answer finds the dialog still there
    // until the kit destroys it: it must not answer twice.
    if (answered_) return;
    answered_ = true;
    if (controller_ != nullptr) controller_->send(new EvMoxUiVisualFail(failureMask, notes, repairCode));
    if (PegPresentationManager* pm = Presentation()) pm->DestroyLater(this);
}
