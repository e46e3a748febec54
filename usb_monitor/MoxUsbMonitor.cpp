// MoxUsbMonitor: the USB monitor program. Its initial task builds the
// program's objects and starts the worker task "UsbMonitor", which runs
// everything else; the initial task then waits for good.
#include <cstdio>

#include "usb_monitor/UsbMonitor.h"

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    usbMonitorStaticObjects();
    UsbMonitorTask task;
    task.start();
    GhsCurrentTask::setPriority(CurrentTask(), 1);
    // On a semaphore nobody releases, not in timed sleeps: a task that wakes
    // every few seconds would keep a virtual-time target from ever being idle.
    GhsCountingSemaphore never(0);
    for (;;) {
        if (WaitForSemaphore(never.object()) != Success) SleepSeconds(10);
    }
}
