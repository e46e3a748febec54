#include "screens/VelmorUiSelfTestWindow.h"

#include <atomic>
#include <cstring>

#include "platform/kernel/Kernel.h"

namespace {

constexpr const char* kDbThreadName = "homeScreenDbThread";
constexpr Value kDbThreadPriority = 1;
constexpr Value kDbThreadStack = 8192;

// The statistics task, once created (0 until then).
std::atomic<Task> g_dbThread{0};

// One pass per wake, then halted until the next. The statistics come with
// the home page; a halt that fails (the target going away) ends the task.
void dbThreadLoop() {
    for (;;) {
        if (HaltTask(CurrentTask()) != Success) return;
    }
}

// The stored task, or 0 when it is none of ours on this target (a handle of
// a target the program no longer talks to names something else, or nothing).
Task ownDbThread() {
    Task task = g_dbThread;
    if (task == 0) return 0;
    char name[32] = {};
    if (GetTaskName(task, name, sizeof name) != Success || std::strcmp(name, kDbThreadName) != 0) {
        g_dbThread.compare_exchange_strong(task, 0);
        return 0;
    }
    return task;
}

}  // namespace

VelmorUiSelfTestWindow::VelmorUiSelfTestWindow(const PegRect& rect, uint16_t style, int, int, bool, bool, bool)
    : MoxUiWindow(rect, style) {
    setTabTextId(284);
    setSoftKeyLabels(987, 988, 989, 990, 991);
}

VelmorUiSelfTestWindow::~VelmorUiSelfTestWindow() = default;

bool VelmorUiSelfTestWindow::hasDbThread() {
    return ownDbThread() != 0;
}

void VelmorUiSelfTestWindow::startDbThread() {
    if (ownDbThread() != 0) return;
    Task task = 0;
    if (CreateANSICTask(kDbThreadName, dbThreadLoop, kDbThreadPriority, kDbThreadStack, &task) != Success) return;
    // Two first callers at once: one task stays, the other goes before it ever ran.
    Task none = 0;
    if (!g_dbThread.compare_exchange_strong(none, task)) CloseTask(task);
}

void VelmorUiSelfTestWindow::wakeDbThread() {
    // Page 0 of either family's home screen asks for it; only the larger
    // family ever has the task. A task that runs already just runs on.
    Task task = ownDbThread();
    if (task == 0) return;
    RunTask(task);
}
