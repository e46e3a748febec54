// The key codes of the kit's key messages (type 33, value the code), as the
// keypad driver produces them; characters arrive as their character codes.
#pragma once

namespace MoxUiKeys {

enum : int {
    Backspace = 8,
    Tab = 9,
    Enter = 13,
    Esc = 27,
    Up = 606,
    Down = 607,
    Left = 608,
    Right = 609,
    Alt = 610,
    Shift = 612,
    CapsLock = 613,
    TestPressed = 651,
    TestReleased = 652,
    SoftKey1 = 654,  // soft keys 1..5, top to bottom: 654..658
    SoftKey2 = 655,
    SoftKey3 = 656,
    SoftKey4 = 657,
    SoftKey5 = 658,
    QuickTest = 659,
    Home = 660,
    Power = 661,
};

// Soft key 0..4 of a key code, or -1.
constexpr int softKeyIndex(int key) {
    return key >= SoftKey1 && key <= SoftKey5 ? key - SoftKey1 : -1;
}

}  // namespace MoxUiKeys
