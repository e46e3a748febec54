// The one way to the keypad driver: every thread that switches key input goes
// through here, one at a time under a kernel semaphore.
//
// The object is built once at program start, in its place in the start-up
// order (see MoxMain.h): it starts the driver's tasks. The operations are
// static and use that object; the last call wins (nothing is counted).
//
// The driver sits behind KeypadBackend and installs itself before the first
// use (MoxHooks). Without one the switches do nothing and the queries say
// off and QWERTY.
#pragma once

#include "platform/kernel/Kernel.h"

class KeypadBackend;

class KeypadAccess {
public:
    // The driver behind the switches; started at once if the object is built already.
    static void setBackend(KeypadBackend* backend);

    // The one object; built on first use (starts the driver, creates the lock).
    static KeypadAccess& instance();
    // Forgets the object (its lock is a kernel object of the target it was
    // built on): the next use builds it afresh (tests, for a new target).
    static void resetInstance();

    // Key input on or off (off from start-up); while off only Esc and the
    // TEST key reach the GUI.
    static void enableKeys(bool enable);
    // The keypad matrix and TEST-key interrupts on or off.
    static void enableKeypadInterrupt(bool enable);
    static void enableTestKeyInterrupt(bool enable);
    // Keypad type of the instrument: 1 QWERTY, 2 AZERTY, anything else QWERTZ.
    static void setLayout(int keypadType);

    // What the driver's switches are now.
    static bool keysEnabled();
    static bool keypadInterruptEnabled();
    static bool testKeyInterruptEnabled();
    static int layout();

    ~KeypadAccess();
    KeypadAccess(const KeypadAccess&) = delete;
    KeypadAccess& operator=(const KeypadAccess&) = delete;

private:
    KeypadAccess();
    void lock();
    void unlock();

    Semaphore lock_ = 0;
};
