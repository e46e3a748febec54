// One entry of a menu description: text id, button id, style (AF_ENABLED)
// and an optional submenu description. A list ends with PEG_MENU_END as text id.
#pragma once

#include <cstdint>

constexpr int PEG_MENU_END = -32768;

struct PegMenuDescription {
    int iTextId;
    uint16_t wId;
    uint16_t wStyle;
    const PegMenuDescription* pSubMenu;
};
