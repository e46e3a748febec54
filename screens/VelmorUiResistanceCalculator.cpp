#include "screens/VelmorUiResistanceCalculator.h"

VelmorUiResistanceCalculator::VelmorUiResistanceCalculator(const PegRect& rect, OMReactive* controller)
    : MoxUiDialogBox(rect, 681, nullptr, FF_THICK), controller_(controller) {
    buildContent();
}

VelmorUiResistanceCalculator::~VelmorUiResistanceCalculator() = default;

void VelmorUiResistanceCalculator::buildContent() {}
