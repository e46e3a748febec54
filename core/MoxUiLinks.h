// What the window manager asks of the layers above it, kept in the base so
// that ui/ needs none of their headers:
//
//   - start-up complete: each family's start-up controller sets it when its
//     start-up ends. Until then the window manager drops the global keys
//     that would become events for its controller (the family's main menu,
//     already set as the key receiver), so home, Esc, TEST, quick test and
//     the hot keys cannot open the main menu while the start-up checks
//     still run. The power key is not dropped.
//   - manual calibration active, per family: each family's main-menu
//     controller sets it on entering and clears it on leaving its
//     manual-calibration states; the window manager then ignores the quick
//     test key (family 3) or the letter hot keys (family 2).
//   - the battery supply switched off: the system-stop screen does it
//     through the power-down controller, installed here by the composition
//     (MoxHooks).
//
// All of it is atomic; any task may set or read it.
#pragma once

class MoxUiLinks {
public:
    static void setStartupComplete(bool complete);
    static bool isStartupComplete();

    // The power key's soft off while start-up is not complete: the start-up
    // draws none of its windows over the power-down window meanwhile, and
    // shows the window of the state it has reached once the power key's
    // controller switches the instrument on again.
    static void setPoweredDownInStartup(bool down);
    static bool isPoweredDownInStartup();

    // The power key has the instrument off (its window up, at any time):
    // whatever took the screen meanwhile (remote-test mode) gives it back to
    // the power key's window, not to the home screen or the start-up.
    static void setPoweredOff(bool off);
    static bool isPoweredOff();

    // `family` is the instrument family (2 smaller, 3 larger); others are ignored.
    static void setManualCalibrationActive(int family, bool active);
    static bool isManualCalibrationActive(int family);

    // Null removes it.
    typedef int (*BatterySwitchOff)();
    static void setBatterySwitchOff(BatterySwitchOff off);
    // The installed function's result; -1 when none is installed.
    static int switchBatteryOff();

    // Everything back to the program's start (tests).
    static void reset();
};
