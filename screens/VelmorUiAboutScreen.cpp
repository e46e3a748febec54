#include "screens/VelmorUiAboutScreen.h"

VelmorUiAboutScreen::VelmorUiAboutScreen(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(375);
}

VelmorUiAboutScreen::~VelmorUiAboutScreen() = default;
