// Start, message loop and run-down of the GUI kit, and its global settings.
//
// Start creates the kit lock, the message queue, the screen (through the
// screen factory), the presentation manager, calls the application's
// initialise hook, queues PM_STARTUP and starts the timer task "PEG_Timer"
// (priority 16), which ticks every 50 ms of target time while any timer runs.
// Execute runs the message loop on the calling task until PM_EXIT, then runs
// the kit down.
#pragma once

#include "platform/gui/PegMessage.h"
#include "platform/gui/PegRect.h"
#include "platform/kernel/Kernel.h"

class PegPresentationManager;
class PegScreen;
class PegMessageQueue;

// The application's initialise hook (defined by the program, optional).
extern void appInitializeGui(PegPresentationManager* pm) __attribute__((weak));

class PegKit {
public:
    typedef PegScreen* (*ScreenFactory)(const PegRect& rect);
    typedef void (*InitializeHook)(PegPresentationManager* pm);

    static constexpr int kScreenWidth = 320;
    static constexpr int kScreenHeight = 240;
    static constexpr Value kTimerPriority = 16;
    static constexpr Value kTimerStack = 4096;

    // Settings that hold from the next Start (callable before it).
    static void SetScreenFactory(ScreenFactory factory);  // default: memory screen
    static void SetInitializeHook(InitializeHook hook);   // default: appInitializeGui
    static void SetScrollBarWidth(int width);
    static int ScrollBarWidth();

    // 0 or an error; a started kit stays started, a failed start can be retried.
    static int Start();
    // Runs the message loop on the calling task, then RunDown. Returns 0.
    static int Execute();
    // Queues PM_EXIT: the loop ends after the messages before it.
    static void Stop();
    // Ends the timer task, deletes the presentation manager and the screen,
    // closes the queue and the lock.
    static void RunDown();

    static bool IsRunning();
    static PegPresentationManager* Presentation();
    static PegScreen* Screen();
    static PegMessageQueue* Queue();
    // Thread-safe; dropped when the kit is not started.
    static void Post(const PegMessage& msg);
    static Task TimerTask();
};
