#include "core/KeypadAccess.h"

#include "measurement/Keypad.h"

KeypadAccess& KeypadAccess::instance() {
    static KeypadAccess access;
    return access;
}

KeypadAccess::KeypadAccess() {
    // A driver that failed to start has said why; the switches still work on
    // its flags, so callers need not care.
    KPD_Init();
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

void KeypadAccess::enableKeys(bool enable) {
    KeypadAccess& a = instance();
    a.lock();
    KPD_Enable(enable);
    a.unlock();
}

void KeypadAccess::enableKeypadInterrupt(bool enable) {
    KeypadAccess& a = instance();
    a.lock();
    KPD_EnableInterrupt(enable);
    a.unlock();
}

void KeypadAccess::enableTestKeyInterrupt(bool enable) {
    KeypadAccess& a = instance();
    a.lock();
    KPD_EnableTestKey(enable);
    a.unlock();
}

void KeypadAccess::setLayout(int keypadType) {
    int layout = keypadType == 1 ? KPD_LAYOUT_QWERTY : keypadType == 2 ? KPD_LAYOUT_AZERTY : KPD_LAYOUT_QWERTZ;
    KeypadAccess& a = instance();
    a.lock();
    KPD_Layout(layout);
    a.unlock();
}

bool KeypadAccess::keysEnabled() { return KPD_IsEnabled(); }
bool KeypadAccess::keypadInterruptEnabled() { return KPD_IsInterruptEnabled(); }
bool KeypadAccess::testKeyInterruptEnabled() { return KPD_IsTestKeyEnabled(); }
int KeypadAccess::layout() { return KPD_CurrentLayout(); }
