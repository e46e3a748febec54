// Which instrument key a PC key stands for: arrows, Enter, Esc, Backspace,
// Home, F1-F5 for the soft keys, F9 for TEST, F10 for the quick test, F12 for
// power, and digits, letters and the few other keys the matrix has.
#pragma once

#include <SDL.h>

namespace sim {

class PanelKeyboard {
public:
    // The KeyMap name, or nullptr for a key the instrument does not have.
    static const char* keyFor(SDL_Keycode code);
};

}  // namespace sim
