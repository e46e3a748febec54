#include "screens/VelmorUiTestGroupManager.h"

VelmorUiTestGroupManager::VelmorUiTestGroupManager(const PegRect& rect, uint16_t style, int category)
    : MoxUiWindow(rect, style) {
    (void)category;
    setTabTextId(304);
}

VelmorUiTestGroupManager::~VelmorUiTestGroupManager() = default;
