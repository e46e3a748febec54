/*
 * Brings the global objects of the kit up and down in a fixed order. Start builds the lock, queue,
 * screen, presentation manager and timer task, and calls RunDown when a step fails. Execute runs
 * the message loop and then RunDown, which first stops the timer task and only then deletes what
 * that task and the things on the screen use. Other code reaches the objects through atomic
 * pointers, which are null while there is no such object.
 */
#include "platform/gui/PegKit.h"

#include <atomic>

#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMemoryScreen.h"
#include "platform/gui/PegMessageQueue.h"
#include "platform/gui/PegPresentationManager.h"

namespace {

std::atomic<PegPresentationManager*> presentation{nullptr};
std::atomic<PegScreen*> screen{nullptr};
std::atomic<PegMessageQueue*> queue{nullptr};
std::atomic<bool> running{false};
PegKit::ScreenFactory screenFactory = &PegMemoryScreen::Create;
PegKit::InitializeHook initializeHook = nullptr;
std::atomic<int> scrollBarWidth{12};
Task timerTask = 0;
Semaphore timerDone = 0;

void timerEntry() {
    PegMessageQueue* q = queue.load();
    Semaphore done = timerDone;
    // Ticks only while some timer runs, so an idle kit leaves the target idle.
    while (q != nullptr && q->WaitForTimers()) {
        if (SleepMilliseconds(PegMessageQueue::kTickMs) != Success) break;
        q->TimerTick();
    }
    // Reached whether the queue closed or a sleep failed; RunDown waits for this before it closes
    // the task.
    ReleaseSemaphore(done);
}

}  // namespace

void PegKit::SetScreenFactory(ScreenFactory factory) {
    screenFactory = factory != nullptr ? factory : &PegMemoryScreen::Create;
}

void PegKit::SetInitializeHook(InitializeHook hook) {
    initializeHook = hook;
}
void PegKit::SetScrollBarWidth(int width) {
    scrollBarWidth = width;
}
int PegKit::ScrollBarWidth() {
    return scrollBarWidth;
}

int PegKit::Start() {
    if (running) return 0;
    RunDown();  // whatever a failed attempt left
    Error e = PegLock::Kit().Open();
    if (e != Success) return e;
    auto* q = new PegMessageQueue;
    e = q->Open();
    if (e != Success) {
        delete q;
        RunDown();
        return e;
    }
    // Set before the screen and manager exist, so a Post from the initialise hook is queued and
    // not dropped.
    queue = q;
    PegScreen* s = screenFactory(PegRect(0, 0, kScreenWidth - 1, kScreenHeight - 1));
    if (s == nullptr) {
        RunDown();
        return AllocationFailure;
    }
    screen = s;
    PegFontTable::Get(0);  // makes sure the built-in fonts are in place
    auto* pm = new PegPresentationManager(s->GetRect());
    presentation = pm;
    // A hook that was set replaces appInitializeGui. That one is a weak symbol, null when the
    // program does not define it, hence the test.
    if (initializeHook != nullptr)
        initializeHook(pm);
    else if (appInitializeGui != nullptr)
        appInitializeGui(pm);
    q->Push(PegMessage(PM_STARTUP, pm));
    // Starts at 0 so that RunDown blocks until timerEntry releases it, and must exist before the
    // task runs, because timerEntry copies the handle at its start.
    e = CreateSemaphore(0, &timerDone);
    if (e == Success) e = CreateANSICTask("PEG_Timer", timerEntry, kTimerPriority, kTimerStack, &timerTask);
    if (e == Success) e = RunTask(timerTask);
    if (e != Success) {
        RunDown();
        return e;
    }
    running = true;
    // The whole screen starts drawn.
    pm->DrawArea(pm->GetReal());
    return 0;
}

int PegKit::Execute() {
    PegPresentationManager* pm = presentation;
    if (pm == nullptr) return 0;
    pm->Execute();
    RunDown();
    return 0;
}

void PegKit::Stop() {
    Post(PegMessage(PM_EXIT));
}

void PegKit::RunDown() {
    running = false;
    PegMessageQueue* q = queue;
    // The timer task ends once the queue is closed.
    if (q != nullptr) q->Close();
    if (timerTask != 0) {
        if (timerDone != 0) {
            Time limit = TimeFromMilliseconds(1000);
            // The wait is limited to one second, so a stuck timer task cannot hang the run-down;
            // the task is closed either way.
            TimedWaitForSemaphore(timerDone, &limit);
        }
        CloseTask(timerTask);
        timerTask = 0;
    }
    if (timerDone != 0) {
        CloseSemaphore(timerDone);
        timerDone = 0;
    }
    if (PegPresentationManager* pm = presentation.load()) {
        delete pm;  // things still reach the queue and screen while they go
        // Cleared after the delete, unlike the screen and queue, so Presentation() still answers
        // while the destructors run.
        presentation = nullptr;
    }
    if (PegScreen* s = screen.load()) {
        screen = nullptr;
        delete s;
    }
    if (q != nullptr) {
        queue = nullptr;
        delete q;
    }
    // Comes last because destructors of things, such as those of menus, take the kit lock.
    PegLock::Kit().Close();
}

bool PegKit::IsRunning() {
    return running;
}
PegPresentationManager* PegKit::Presentation() {
    return presentation;
}
PegScreen* PegKit::Screen() {
    return screen;
}
PegMessageQueue* PegKit::Queue() {
    return queue;
}
Task PegKit::TimerTask() {
    return timerTask;
}

void PegKit::Post(const PegMessage& msg) {
    if (PegMessageQueue* q = queue.load()) q->Push(msg);
}
