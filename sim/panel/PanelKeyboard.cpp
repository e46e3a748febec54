/*
 * Translates SDL key codes into the instrument's key names, using tables for letters and digits
 * and a switch for the rest. It keeps no state, and the names are string literals, so a returned
 * pointer stays valid.
 */
#include "sim/panel/PanelKeyboard.h"

namespace sim {

const char* PanelKeyboard::keyFor(SDL_Keycode code) {
    static const char* const kLetters[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                           "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
    static const char* const kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    // SDL's letter codes run in order from a, so c gives index 2. Shift does not alter the code,
    // so capitals arrive here too.
    if (code >= SDLK_a && code <= SDLK_z) return kLetters[code - SDLK_a];
    if (code >= SDLK_0 && code <= SDLK_9) return kDigits[code - SDLK_0];
    // The keypad codes run from 1 to 9 with 0 after them, hence the added 1 (keypad 5 is 4 + 1)
    // and the separate case for 0.
    if (code >= SDLK_KP_1 && code <= SDLK_KP_9) return kDigits[code - SDLK_KP_1 + 1];
    switch (code) {
        case SDLK_KP_0:
            return "0";
        case SDLK_UP:
            return "up";
        case SDLK_DOWN:
            return "down";
        case SDLK_LEFT:
            return "left";
        case SDLK_RIGHT:
            return "right";
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return "enter";
        case SDLK_ESCAPE:
            return "esc";
        case SDLK_BACKSPACE:
            return "backspace";
        case SDLK_HOME:
            return "home";
        case SDLK_F1:
            return "f1";
        case SDLK_F2:
            return "f2";
        case SDLK_F3:
            return "f3";
        case SDLK_F4:
            return "f4";
        case SDLK_F5:
            return "f5";
        case SDLK_F9:
            return "test";
        case SDLK_F10:
            return "quicktest";
        case SDLK_F12:
            return "power";
        case SDLK_TAB:
            return "tab";
        case SDLK_CAPSLOCK:
            return "capslock";
        // Both sides give one name; FrontPanel counts them as two holders, so the key stays down
        // until both are up.
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
            return "shift";
        case SDLK_LALT:
        case SDLK_RALT:
            return "alt";
        case SDLK_SPACE:
            return "space";
        case SDLK_COMMA:
            return "comma";
        case SDLK_PERIOD:
        case SDLK_KP_PERIOD:
            return "period";
        default:
            // FrontPanel::handle ignores a PC key that yields null.
            return nullptr;
    }
}

}  // namespace sim
