// The keypad driver: "KeypadTask" scans the 8 x 8 key matrix after its
// interrupt (then every 20 ms while a key is down) and watches the TEST key;
// it queues one position word per change. "KeyInjectorTask" turns the words
// into key codes through the selected layout (Shift, Alt, Caps Lock, dead
// keys, auto-repeat 500 ms then every 150 ms) and posts them to the GUI
// kit's queue with a key click.
//
// KeypadAccess is the only caller of the switches; they run on its threads.
#pragma once

#include <cstdint>

#include "platform/kernel/Kernel.h"

enum {
    KPD_LAYOUT_QWERTZ = 0,
    KPD_LAYOUT_QWERTY = 1,  // in force from start-up
    KPD_LAYOUT_AZERTY = 2,
};

// Key codes of the driver's own (characters are their Unicode values).
enum : uint16_t {
    KPD_KEY_ESC = 27,
    KPD_KEY_ALT = 610,
    KPD_KEY_SHIFT = 612,
    KPD_KEY_CAPS_LOCK = 613,
    KPD_KEY_TEST_PRESSED = 651,
    KPD_KEY_TEST_RELEASED = 652,
};

// Key click: frequency and ticks of the buzzer.
constexpr int KPD_CLICK_HZ = 4186;
constexpr int KPD_CLICK_TICKS = 15;

// Position word of the queue between the two tasks.
constexpr uint32_t KPD_WORD_TEST_KEY = 1u << 30;
constexpr uint32_t KPD_WORD_PRESSED = 1u << 31;
constexpr uint32_t kpd_position_word(int sense, int drive, bool pressed) {
    return static_cast<uint32_t>(drive & 0xFF) | (static_cast<uint32_t>(sense & 0xFF) << 8) |
           (pressed ? KPD_WORD_PRESSED : 0u);
}

// Creates the queue, the repeat clock and both tasks; 0 or the first kernel
// error. Once it has succeeded, later calls return 0 at once.
int KPD_Init();
// 0, 1 or 2; anything else is refused with a message and changes nothing.
void KPD_Layout(int layout);
// Key input on or off (off from start-up): while off only Esc and the TEST
// key reach the GUI. Modifier and dead-key state keep following the keys.
int KPD_Enable(bool on);
// The matrix interrupt: on drives all lines and enables it. 0 or the kernel error.
int KPD_EnableInterrupt(bool on);
// The TEST-key interrupt. 0 or the kernel error.
int KPD_EnableTestKey(bool on);

// What the switches are now.
bool KPD_IsEnabled();
int KPD_CurrentLayout();
bool KPD_IsInterruptEnabled();
bool KPD_IsTestKeyEnabled();

// Puts this driver behind KeypadAccess (see MoxHooks).
void KPD_InstallBackend();

// Internals, callable for tests.
int KPD_InitHardware(MessageQueue queue);
void KPD_PostKey(uint16_t code);
void keypad_task_func();
void key_injector_task_func();

// The code a layout gives for a position and layer (0 normal, 1 shifted,
// 2 alternate), and its flags; 0 for positions out of range.
uint16_t kpd_layout_code(int layout, int sense, int drive, int layer, uint16_t* flags = nullptr);
// The character a dead key composes with a following key, or 0 when none.
uint16_t kpd_compose(uint16_t accent, uint16_t key);

// A program on a fresh target forgets the handles, tasks and flags of the
// old one (see drv_forget_state).
void kpd_forget_state();
