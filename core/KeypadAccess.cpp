/*
 * Passes the key-input switches on to the installed driver. Each switch first fetches the single
 * object, which is built on first use and starts the driver, then calls the driver between lock
 * and unlock. The queries read the driver directly, without taking the lock or building the
 * object. The driver pointer and the built flag live outside the object, so a driver can be
 * installed before or after it exists.
 */
#include "core/KeypadAccess.h"

#include <atomic>

#include "core/KeypadBackend.h"
#include "core/MoxInstance.h"

namespace {
std::atomic<KeypadBackend*> g_backend{nullptr};
std::atomic<bool> g_built{false};
MoxInstance<KeypadAccess> singleton;
}  // namespace

void KeypadAccess::setBackend(KeypadBackend* backend) {
    g_backend = backend;
    // If the object is not built yet, its constructor makes this call instead.
    if (backend != nullptr && g_built) backend->init();
}

KeypadAccess& KeypadAccess::instance() {
    return *singleton.get([] { return new KeypadAccess; });
}

void KeypadAccess::resetInstance() {
    singleton.reset();
}

KeypadAccess::KeypadAccess() {
    // A driver that failed to start has said why; the switches still work on
    // its flags, so callers need not care.
    if (KeypadBackend* b = g_backend) b->init();
    // Handle 0 stands for no semaphore: lock and unlock then do nothing, and the switches still
    // reach the driver.
    if (CreateSemaphore(1, &lock_) != Success) lock_ = 0;
    g_built = true;
}

KeypadAccess::~KeypadAccess() {
    g_built = false;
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
    // The pointer is loaded once, so the null test and the call use the same driver even if
    // setBackend replaces it in between.
    if (KeypadBackend* b = g_backend) b->enable(enable);
    a.unlock();
}

void KeypadAccess::enableKeypadInterrupt(bool enable) {
    KeypadAccess& a = instance();
    a.lock();
    if (KeypadBackend* b = g_backend) b->enableInterrupt(enable);
    a.unlock();
}

void KeypadAccess::enableTestKeyInterrupt(bool enable) {
    KeypadAccess& a = instance();
    a.lock();
    if (KeypadBackend* b = g_backend) b->enableTestKey(enable);
    a.unlock();
}

void KeypadAccess::setLayout(int keypadType) {
    int layout = keypadType == 1   ? KeypadBackend::Qwerty
                 : keypadType == 2 ? KeypadBackend::Azerty
                                   : KeypadBackend::Qwertz;
    KeypadAccess& a = instance();
    a.lock();
    if (KeypadBackend* b = g_backend) b->setLayout(layout);
    a.unlock();
}

bool KeypadAccess::keysEnabled() {
    KeypadBackend* b = g_backend;
    return b != nullptr && b->isEnabled();
}
bool KeypadAccess::keypadInterruptEnabled() {
    KeypadBackend* b = g_backend;
    return b != nullptr && b->isInterruptEnabled();
}
bool KeypadAccess::testKeyInterruptEnabled() {
    KeypadBackend* b = g_backend;
    return b != nullptr && b->isTestKeyEnabled();
}
int KeypadAccess::layout() {
    KeypadBackend* b = g_backend;
    return b != nullptr ? b->currentLayout() : KeypadBackend::Qwerty;
}
