#include "screens/VelmorUiLoginRecovery.h"

VelmorUiLoginRecovery::VelmorUiLoginRecovery(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(952);
}

VelmorUiLoginRecovery::~VelmorUiLoginRecovery() = default;
