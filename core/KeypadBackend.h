// The keypad driver as KeypadAccess drives it. The driver (measurement/Keypad)
// implements it and installs itself with KeypadAccess::setBackend at start-up.
#pragma once

class KeypadBackend {
public:
    // Layouts as the driver numbers them.
    enum Layout { Qwertz = 0, Qwerty = 1, Azerty = 2 };

    // Starts the driver's tasks: 0 or the first kernel error; later calls return 0.
    virtual int init() = 0;
    virtual void setLayout(int layout) = 0;
    virtual int enable(bool on) = 0;
    virtual int enableInterrupt(bool on) = 0;
    virtual int enableTestKey(bool on) = 0;

    virtual bool isEnabled() = 0;
    virtual int currentLayout() = 0;
    virtual bool isInterruptEnabled() = 0;
    virtual bool isTestKeyEnabled() = 0;

protected:
    ~KeypadBackend() = default;
};
