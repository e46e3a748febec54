// The system functions a controller switches around its work: its
// registration with the power-down controller (a mains failure then aborts
// it), key input and fuse monitoring, and whether the power-down controller
// holds them off while the instrument runs on battery. Implemented by the
// program's composition (MoxHooks), which knows those controllers and the
// fuse monitor; installed at start-up.
//
// Until one is installed: nothing is registered, keys switch through
// KeypadAccess, fuse monitoring answers 22 (no device), nothing is held off and
// there is no battery switch to hold (22).
#pragma once

class MoxController;

class MoxSystemFunctions {
public:
    // The controller a mains failure is reported to (null: none).
    virtual void registerController(MoxController* controller) = 0;
    virtual void enableKeys(bool on) = 0;
    // Fuse monitoring on or off: 0, or 22 when the fuse device cannot be written.
    virtual int enableFuseMonitoring(bool on) = 0;
    // True while the power-down controller holds key input and fuse monitoring off.
    virtual bool heldOff() = 0;
    // The battery supply held off (a remote test's mode) or let go back to
    // what the power-down controller wants (off until its mains watch runs):
    // 0, or 22 when the switch could not be written.
    virtual int holdBatterySwitchOff(bool held) = 0;

    // Null puts the default back.
    static void install(MoxSystemFunctions* functions);
    static MoxSystemFunctions& get();

protected:
    ~MoxSystemFunctions() = default;
};
