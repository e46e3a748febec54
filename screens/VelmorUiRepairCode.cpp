#include "screens/VelmorUiRepairCode.h"

VelmorUiRepairCode::VelmorUiRepairCode(const PegRect& rect, OMReactive* controller, bool, const PEGCHAR*,
                                       const PEGCHAR*)
    : MoxUiDialogBox(rect, 360, nullptr, FF_THICK), controller_(controller) {
    buildContent();
}

VelmorUiRepairCode::~VelmorUiRepairCode() = default;

void VelmorUiRepairCode::buildContent() {}
