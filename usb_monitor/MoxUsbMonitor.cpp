// MoxUsbMonitor: the USB monitor program. Its initial task builds the
// program's objects and starts the worker task "UsbMonitor", which runs
// everything else; the initial task then sleeps for good.
#include <cstdio>

#include "usb_monitor/UsbMonitor.h"

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    usbMonitorStaticObjects();
    UsbMonitorTask task;
    task.start();
    GhsCurrentTask::setPriority(CurrentTask(), 1);
    for (;;) SleepSeconds(10);
}
