// A framework thread: a kernel task with an event queue, dispatching events
// to the reactive objects bound to it, one at a time and in FIFO order.
//
// The task also serves the kernel activities created on it: it waits with
// WaitForActivity, and posting an event completes the thread's own activity
// (an asynchronous receive on its wake semaphore), so one wait covers both.
// Completions of activities whose id is an OMActivityHandler record run that
// handler on this task (see OMActivityHandler.h).
//
// Active classes derive from OMThread first and start it at the end of their
// constructor, after startBehavior:
//
//   MoxPowerDownController::MoxPowerDownController()
//       : OMThread("MoxPowerDownController", 128), MoxController(nullptr) {
//       setThread(this, true);
//       startBehavior();
//       start();
//   }
//   MoxPowerDownController::~MoxPowerDownController() { endDispatching(); }
//
// (An active class ends its thread first thing in its destructor, so that no
// event reaches the object while its parts are being destroyed.)
//
// Handlers may block as long as they like (in kernel calls); events sent in
// the meantime stay queued. The queue is unbounded when dynamic (the default);
// a fixed queue refuses events beyond its size.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"

class OMEvent;
class OMReactive;
class OMTimerManager;

class OMThread {
public:
    static constexpr int DefaultPriority = 100;
    static constexpr long DefaultStackSize = 10000;
    static constexpr int DefaultMessageQueueSize = 100;

    explicit OMThread(const char* name = "OMThread", int priority = DefaultPriority, long stackSize = DefaultStackSize,
                      int messageQueueSize = DefaultMessageQueueSize, bool dynamicMessageQueue = true);
    // Ends the thread's loop (waiting for it) and destroys the events still queued.
    virtual ~OMThread();
    OMThread(const OMThread&) = delete;
    OMThread& operator=(const OMThread&) = delete;

    // Creates the thread's task and starts dispatching; events queued before
    // are dispatched first. A thread that runs already is left alone.
    virtual void start();
    // Asks the loop to end after the event or handler in hand and waits for it
    // (not when called on the thread itself). A handler in waitForActivity is
    // woken and told to return (TargetStopped); one that loops for long looks
    // at stopRequested. A thread still busy after `graceMs` of target time
    // has its task closed: its queued events are destroyed, and the event in
    // hand once its host thread has left the handler.
    void endDispatching(unsigned graceMs = 2000);
    // True once the thread has been asked to end: a handler that waits or
    // polls for long returns early, leaving the rest undone.
    bool stopRequested() const { return stopRequested_.load(); }

    // Queues an event (its destination set) for dispatch on this thread.
    // False when refused (a full fixed-size queue, the same event object
    // queued twice); the event is then destroyed. An event not marked for
    // destruction after dispatch is not touched once its handler has run:
    // its sender may free it then.
    bool queueEvent(OMEvent* event);

    const char* getName() const { return name_.c_str(); }
    int getPriority() const { return priority_; }
    long getStackSize() const { return stackSize_; }
    int getMessageQueueSize() const { return queueSize_; }
    bool isDynamicQueue() const { return dynamicQueue_; }
    Task getTask() const { return task_; }
    bool isRunning() const { return running_.load(); }
    // Events queued and not yet taken for dispatch.
    int getQueuedEventCount() const;

    // The framework thread whose task is the calling task, or null.
    static OMThread* getCurrentThread();

    // Waits for `activity` (created on the calling task) to complete. On a
    // framework thread this is the way to block on one's own activity inside
    // a handler: completions meant for the thread's loop are kept and served
    // after the handler returns, and posted events are not lost; when the
    // thread is asked to end, before or during the wait, it gives
    // TargetStopped with `activity` still pending (ResetActivity cancels it).
    // On another task, completions of other activities are passed over.
    static Error waitForActivity(Activity activity, Error* status);
    // The same, giving OperationTimedOut (with `activity` still pending) once
    // `timeout` of target time has passed; a null `timeout` waits without limit.
    static Error waitForActivity(Activity activity, Error* status, const Time* timeout);

protected:
    // The loop; returns when the thread is asked to end or the target is gone.
    void execute();
    // Runs the loop on the calling task (the main thread without forking).
    void runOnCurrentTask();

private:
    friend class OMReactive;
    friend class OMTimerManager;
    friend class OXF;

    struct Completion {
        Activity activity;
        Address id;
        Error status;
    };

    static void taskEntry();
    static std::vector<OMThread*> allThreads();
    bool createKernelObjects(Task task);
    void closeKernelObjects();
    // Appends under the lock; true when the loop must be woken.
    bool enqueueLocked(OMEvent* event);
    void wake();
    // Dispatches up to a batch of events; true when more are queued.
    bool dispatchBatch();
    void dispatch(OMEvent* event);
    void serveActivity(Activity activity, Address id, Error status);
    void runDeferred();
    // A destroyed object's events are dropped; its dispatch in hand is cut short.
    void forget(OMReactive* reactive);
    // Takes `owner`'s queued timeout out (cancelled); false when it is not queued here.
    bool removeQueued(OMReactive* owner, OMEvent* timeout);
    // Marks `owner`'s timeout in hand as cancelled; false when it is not in hand.
    bool cancelInHand(OMReactive* owner, OMEvent* timeout);
    void destroyQueued();
    void registerTask();
    void unregisterTask();

    std::string name_;
    int priority_;
    long stackSize_;
    int queueSize_;
    bool dynamicQueue_;

    Task task_ = 0;
    Semaphore wakeSem_ = 0;
    Semaphore doneSem_ = 0;
    Activity eventActivity_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};

    mutable std::mutex m_;  // the queue and the dispatch in hand; never held across a kernel call
    OMEvent* head_ = nullptr;
    OMEvent* tail_ = nullptr;
    int count_ = 0;
    bool wakePending_ = true;  // the loop looks at the queue again without being woken
    OMEvent* inHand_ = nullptr;
    OMReactive* inHandTo_ = nullptr;
    bool inHandGone_ = false;

    std::vector<Completion> deferred_;  // taken by waitForActivity; own task only
};
