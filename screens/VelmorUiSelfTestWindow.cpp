#include "screens/VelmorUiSelfTestWindow.h"

#include <atomic>

#include "platform/kernel/Kernel.h"

namespace {
// The statistics task, once created (0 until then).
std::atomic<Task> g_dbThread{0};
}  // namespace

VelmorUiSelfTestWindow::VelmorUiSelfTestWindow(const PegRect& rect, uint16_t style, int, int, bool, bool, bool)
    : MoxUiWindow(rect, style) {
    setTabTextId(284);
    setSoftKeyLabels(987, 988, 989, 990, 991);
}

VelmorUiSelfTestWindow::~VelmorUiSelfTestWindow() = default;

bool VelmorUiSelfTestWindow::hasDbThread() {
    return g_dbThread != 0;
}

void VelmorUiSelfTestWindow::wakeDbThread() {
    // Page 0 of either family's home screen asks for it; only the larger
    // family ever has the task.
    Task task = g_dbThread;
    if (task == 0) return;
    RunTask(task);
}
