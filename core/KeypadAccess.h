// The one way to the keypad driver: every thread that switches key input goes
// through here, one at a time under a kernel semaphore.
//
// The object is built once at program start, in its place in the start-up
// order (see MoxMain.h); the operations are static and use that object.
#pragma once

#include <atomic>

#include "platform/kernel/Kernel.h"

class KeypadAccess {
public:
    // The one object; built on first use (creates the lock).
    static KeypadAccess& instance();

    // Key input on or off; while off only Esc and the TEST key reach the GUI.
    static void enableKeys(bool enable);
    // The keypad matrix and TEST-key interrupts on or off.
    static void enableKeypadInterrupt(bool enable);
    static void enableTestKeyInterrupt(bool enable);
    // What was last switched (all on from start-up).
    static bool keysEnabled();
    static bool keypadInterruptEnabled();
    static bool testKeyInterruptEnabled();

    ~KeypadAccess();
    KeypadAccess(const KeypadAccess&) = delete;
    KeypadAccess& operator=(const KeypadAccess&) = delete;

private:
    KeypadAccess();
    void lock();
    void unlock();
    void set(std::atomic<bool>& what, bool on);

    Semaphore lock_ = 0;
    // Stand in for the driver's switches until the keypad driver is there.
    std::atomic<bool> keysOn_{true};
    std::atomic<bool> keypadIrqOn_{true};
    std::atomic<bool> testKeyIrqOn_{true};
};
