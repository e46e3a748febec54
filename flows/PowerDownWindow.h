// Whether the screen shows the power-down window: the one the power key
// leaves ("Power Off") or the one remote-test mode left behind at its end.
// The flows that take the screen back look at it before they draw.
#pragma once

#include "ui/screen/MoxUiScreen.h"
#include "ui/windows/TesskaUiPowerDownWindow.h"

inline bool powerDownWindowShown(MoxUiScreen* screen) {
    if (screen == nullptr) return false;
    MoxUiScreen::Lock guard(*screen);
    return dynamic_cast<TesskaUiPowerDownWindow*>(screen->getWindow(0)) != nullptr;
}
