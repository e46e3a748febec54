#include "screens/VelmorUiResistanceCalculator.h"

#include "core/MoxEvents.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/oxf/OMReactive.h"
#include "ui/screen/MoxUiKeys.h"

VelmorUiResistanceCalculator::VelmorUiResistanceCalculator(const PegRect& rect, OMReactive* controller)
    : MoxUiDialogBox(rect, 681, nullptr, FF_THICK), controller_(controller) {
    buildContent();
}

VelmorUiResistanceCalculator::~VelmorUiResistanceCalculator() = default;

void VelmorUiResistanceCalculator::buildContent() {}

int VelmorUiResistanceCalculator::keyHandler(const PegMessage& msg) {
    switch (msg.iData) {
        case MoxUiKeys::Esc:
            answer(0.0, true);
            return 0;
        case MoxUiKeys::TestPressed:
        case MoxUiKeys::Enter:
            answer(resistance_, false);
            return 0;
        case MoxUiKeys::QuickTest:
        case MoxUiKeys::Home:
        case MoxUiKeys::Power:
            // The run waits for this dialog's answer.
            return 0;
        default:
            return MoxUiDialogBox::keyHandler(msg);
    }
}

void VelmorUiResistanceCalculator::answer(double ohms, bool cancelled) {
    // A key queued behind the first answer finds the dialog still there
    // until the kit destroys it: it must not answer twice.
    if (answered_) return;
    answered_ = true;
    if (controller_ != nullptr) controller_->send(new EvMoxUiResistanceCalc(ohms, cancelled));
    if (PegPresentationManager* pm = Presentation()) pm->DestroyLater(this);
}
