// What the window manager asks of the layers above it, kept in the base so
// that ui/ needs none of their headers:
//
//   - start-up complete: the family start-up controllers set it when their
//     start-up ends (the power-button controller reads the same flag). Until
//     then the window manager drops the global keys that would become events
//     for its controller (the family's main menu, already set as the key
//     receiver), so home, Esc, TEST, quick test and the hot keys cannot open
//     the main menu while the start-up checks still run. The power key is
//     not dropped.
//   - manual calibration active, per family: each family's main-menu
//     controller sets it on entering and clears it on leaving its
//     manual-calibration states; the window manager then ignores the quick
//     test key (family 3) or the letter hot keys (family 2).
//   - the home page's statistics wake: the larger family's home window
//     (screens/) installs a hook that lets its statistics task run one pass;
//     the window manager calls it when the notebook selects page 0. Without a
//     hook nothing happens (the smaller family has no such task).
//
// All of it is atomic; any task may set or read it.
#pragma once

class MoxUiLinks {
public:
    typedef void (*Hook)();

    static void setStartupComplete(bool complete);
    static bool isStartupComplete();

    // `family` is the instrument family (2 smaller, 3 larger); others are ignored.
    static void setManualCalibrationActive(int family, bool active);
    static bool isManualCalibrationActive(int family);

    // Null removes the hook.
    static void setHomePageWakeHook(Hook hook);
    static void wakeHomePage();

    // Everything back to the program's start (tests).
    static void reset();
};
