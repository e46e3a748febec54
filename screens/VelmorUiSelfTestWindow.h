// The larger family's home page (page 0 of its home screen): supply, user,
// client, location, clock and memory, refreshed while it shows; its soft
// keys start test groups and add assets. Its statistics come from the task
// "homeScreenDbThread", which runs one pass each time it is woken.
//
// So far its least form: the window with its tab text and soft keys, and the
// statistics task, created once by the larger family's start-up and woken
// for a pass that gathers nothing yet; the wake does nothing while no task
// exists (the smaller family never has one).
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiSelfTestWindow : public MoxUiWindow {
public:
    // a and b are not used; fill now, clean pending and wake task as the
    // window manager passes them.
    VelmorUiSelfTestWindow(const PegRect& rect, uint16_t style, int a, int b, bool fillNow, bool cleanPending,
                           bool wakeTask);
    ~VelmorUiSelfTestWindow() override;

    // Creates the statistics task "homeScreenDbThread" (halted) once; a failed
    // creation is tried again by the next call.
    static void startDbThread();
    // Lets the statistics task run one more pass; nothing without the task.
    static void wakeDbThread();
    // Whether the statistics task exists.
    static bool hasDbThread();
};
