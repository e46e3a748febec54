#include "core/KeypadAccess.h"

KeypadAccess& KeypadAccess::instance() {
    static KeypadAccess access;
    return access;
}

KeypadAccess::KeypadAccess() {
    // The keypad driver is started here once it exists; the lock serialises its switch calls.
    if (CreateSemaphore(1, &lock_) != Success) lock_ = 0;
}

KeypadAccess::~KeypadAccess() {
    if (lock_ != 0) CloseSemaphore(lock_);
}

void KeypadAccess::lock() {
    if (lock_ != 0) WaitForSemaphore(lock_);
}

void KeypadAccess::unlock() {
    if (lock_ != 0) ReleaseSemaphore(lock_);
}

void KeypadAccess::set(std::atomic<bool>& what, bool on) {
    lock();
    what = on;
    unlock();
}

void KeypadAccess::enableKeys(bool enable) { instance().set(instance().keysOn_, enable); }
void KeypadAccess::enableKeypadInterrupt(bool enable) { instance().set(instance().keypadIrqOn_, enable); }
void KeypadAccess::enableTestKeyInterrupt(bool enable) { instance().set(instance().testKeyIrqOn_, enable); }
bool KeypadAccess::keysEnabled() { return instance().keysOn_; }
bool KeypadAccess::keypadInterruptEnabled() { return instance().keypadIrqOn_; }
bool KeypadAccess::testKeyInterruptEnabled() { return instance().testKeyIrqOn_; }
