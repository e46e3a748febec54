/*
 * Runs a loop that takes events from a linked queue, steps the statechart each one is addressed
 * to, and serves kernel activity completions on the same task. Senders append under m_ and release
 * wakeSem_ only when wakePending_ was clear; the loop clears it on finding the queue empty, so one
 * release covers a burst of sends. A registry shared by all instances maps tasks to threads, which
 * is how a new task finds its object. To stop, stopRequested_ is set and the loop woken, and
 * doneSem_ reports that it has ended.
 */
#include "platform/oxf/OMThread.h"

#include <algorithm>
#include <unordered_map>

#include "platform/oxf/OMActivityHandler.h"
#include "platform/oxf/OMReactive.h"
#include "platform/oxf/OMTimeout.h"
#include "platform/oxf/OXF.h"

namespace {

// Events taken in one go before completed activities get a look in.
constexpr int BatchSize = 32;
constexpr Value EventActivityPriority = 127;

// all lists every constructed thread, started or not; byTask has only those whose task is
// registered. m guards both.
struct Registry {
    std::mutex m;
    std::unordered_map<Task, OMThread*> byTask;
    std::vector<OMThread*> all;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives static threads
    return *r;
}

}  // namespace

OMThread::OMThread(const char* name, int priority, long stackSize, int messageQueueSize, bool dynamicMessageQueue)
    : name_(name != nullptr ? name : "OMThread"),
      priority_(priority),
      stackSize_(stackSize > 0 ? stackSize : DefaultStackSize),
      queueSize_(messageQueueSize > 0 ? messageQueueSize : DefaultMessageQueueSize),
      dynamicQueue_(dynamicMessageQueue) {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    r.all.push_back(this);
}

OMThread::~OMThread() {
    // When another task destroys a running thread, the loop has to end first: it uses the queue
    // and the kernel objects released below.
    if (running_.load() && task_ != CurrentTask()) endDispatching();
    destroyQueued();
    if (!running_.load()) closeKernelObjects();
    unregisterTask();
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    r.all.erase(std::remove(r.all.begin(), r.all.end(), this), r.all.end());
}

void OMThread::registerTask() {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    r.byTask[task_] = this;
}

void OMThread::unregisterTask() {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.byTask.find(task_);
    // Another OMThread may have registered the same task since, and its entry must stay.
    if (it != r.byTask.end() && it->second == this) r.byTask.erase(it);
}

std::vector<OMThread*> OMThread::allThreads() {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    return r.all;
}

OMThread* OMThread::getCurrentThread() {
    Task me = CurrentTask();
    if (me == 0) return nullptr;
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.byTask.find(me);
    return it != r.byTask.end() ? it->second : nullptr;
}

bool OMThread::createKernelObjects(Task task) {
    Error e = CreateSemaphore(0, &wakeSem_);
    if (e == Success) e = CreateSemaphore(0, &doneSem_);
    // The loop and waitForActivity recognise this activity by its handle, not by the id given
    // here.
    if (e == Success)
        e = CreateActivity(task, EventActivityPriority, false, reinterpret_cast<Address>(this), &eventActivity_);
    if (e != Success) {
        OXF::errorf("OMThread %s: cannot create its kernel objects: %d [%s]\n", name_.c_str(), e, ErrorString(e));
        closeKernelObjects();
        return false;
    }
    return true;
}

void OMThread::closeKernelObjects() {
    if (eventActivity_ != 0) CloseActivity(eventActivity_);
    if (wakeSem_ != 0) CloseSemaphore(wakeSem_);
    if (doneSem_ != 0) CloseSemaphore(doneSem_);
    // Zeroed handles make a second call harmless and let wake() skip the release.
    eventActivity_ = 0;
    wakeSem_ = 0;
    doneSem_ = 0;
}

void OMThread::start() {
    if (running_.load()) return;
    Task t = 0;
    Error e = CreateANSICTask(name_.c_str(), &OMThread::taskEntry, static_cast<Value>(priority_),
                              static_cast<Value>(stackSize_), &t);
    if (e != Success) {
        OXF::errorf("OMThread %s: cannot create its task: %d [%s]\n", name_.c_str(), e, ErrorString(e));
        return;
    }
    // A finished run leaves its kernel objects open, because releasing doneSem_ is its last act.
    // They are closed here before new ones replace them.
    closeKernelObjects();
    if (!createKernelObjects(t)) {
        CloseTask(t);
        return;
    }
    // All of this must be in place before RunTask: taskEntry finds the object through the
    // registry, and execute uses the semaphores and the activity at once.
    task_ = t;
    registerTask();
    stopRequested_ = false;
    running_ = true;
    RunTask(t);
}

void OMThread::runOnCurrentTask() {
    if (running_.load()) return;
    task_ = CurrentTask();
    closeKernelObjects();
    if (task_ == 0 || !createKernelObjects(task_)) return;
    registerTask();
    stopRequested_ = false;
    running_ = true;
    execute();
}

void OMThread::taskEntry() {
    OMThread* self = getCurrentThread();
    if (self != nullptr) self->execute();
}

void OMThread::execute() {
    {
        std::lock_guard<std::mutex> g(m_);
        wakePending_ = true;  // look at what was queued before the start
    }
    for (;;) {
        if (stopRequested_.load()) break;
        // Armed again on every pass: a handler that waited for an activity of
        // its own may have taken this one's completion.
        Error e = AsynchronousReceive(eventActivity_, wakeSem_, nullptr);
        if (e != Success) {
            OXF::errorf("OMThread %s: cannot wait for events: %d [%s]\n", name_.c_str(), e, ErrorString(e));
            break;
        }
        bool more = dispatchBatch();
        runDeferred();
        if (stopRequested_.load()) break;
        Activity act = 0;
        Address id = 0;
        Error status = Success;
        if (more) {
            // With events left over, the wait is only a poll, so completions get a turn without
            // holding up the queue. With 70 events waiting and no more sent, batches of 32, 32 and
            // 6 run, with a poll after each of the first two and a blocking wait after the third.
            Time none{0, 0};
            e = TimedWaitForActivity(&act, &id, &status, &none);
            if (e == OperationTimedOut) continue;
        } else {
            e = WaitForActivity(&act, &id, &status);
        }
        if (e != Success) {
            OXF::errorf("OMThread %s: WaitForActivity failed: %d [%s]\n", name_.c_str(), e, ErrorString(e));
            break;
        }
        // The event activity carries no work of its own; the next pass arms it again and looks at
        // the queue.
        if (act == eventActivity_) continue;
        serveActivity(act, id, status);
    }
    {
        std::lock_guard<std::mutex> g(m_);
        wakePending_ = true;  // nobody to wake any more
    }
    running_ = false;
    unregisterTask();
    // This comes last because a task waiting in endDispatching may go on to destroy the object as
    // soon as it is released.
    ReleaseSemaphore(doneSem_);
}

// Needs m_ held. True tells the caller to wake the loop once m_ is released. If three sends reach
// an idle loop before it runs, the first turns wakePending_ on and returns true, and the other two
// return false.
bool OMThread::enqueueLocked(OMEvent* event) {
    event->next_ = nullptr;
    event->queued_ = true;
    if (tail_ != nullptr)
        tail_->next_ = event;
    else
        head_ = event;
    tail_ = event;
    ++count_;
    bool wakeNeeded = !wakePending_;
    wakePending_ = true;
    return wakeNeeded;
}

void OMThread::wake() {
    Semaphore s = wakeSem_;
    if (s != 0) ReleaseSemaphore(s);
}

bool OMThread::queueEvent(OMEvent* event) {
    if (event == nullptr) return false;
    bool wakeNeeded = false;
    bool full = false;
    {
        std::lock_guard<std::mutex> g(m_);
        if (event->queued_) {
            OXF::errorf("OMThread %s: event %d is queued already; second send refused\n", name_.c_str(),
                        static_cast<int>(event->id_));
            return false;  // it stays where it is
        }
        // The limit counts waiting events only, not the one in hand. With a fixed queue of 100, an
        // event that finds count_ at 100 is dropped; a dynamic queue ignores the limit.
        if (!dynamicQueue_ && count_ >= queueSize_)
            full = true;
        else
            wakeNeeded = enqueueLocked(event);
    }
    if (full) {
        OXF::errorf("OMThread %s: event queue full (%d); event %d dropped\n", name_.c_str(), queueSize_,
                    static_cast<int>(event->getId()));
        // Done with m_ released, since an event's destructor may call back into this thread. The
        // sender must not use an event marked for destruction after this.
        event->destroyAfterDispatch();
        return false;
    }
    if (wakeNeeded) wake();
    return true;
}

int OMThread::getQueuedEventCount() const {
    std::lock_guard<std::mutex> g(m_);
    return count_;
}

bool OMThread::dispatchBatch() {
    for (int n = 0; n < BatchSize; ++n) {
        OMEvent* event;
        {
            std::lock_guard<std::mutex> g(m_);
            // False here does not mean empty: after a stop request the remaining events stay
            // queued for destroyQueued or a later start.
            if (stopRequested_.load()) return false;
            event = head_;
            if (event == nullptr) {
                // Cleared in the same hold that found the queue empty. Were m_ released in
                // between, a send could slip in, see wakePending_ still set, and leave its event
                // waiting with no wake.
                wakePending_ = false;
                return false;
            }
            head_ = event->next_;
            if (head_ == nullptr) tail_ = nullptr;
            --count_;
            event->next_ = nullptr;
            event->queued_ = false;
            // Recorded in the same hold as the unlinking, so forget and cancelInHand find an event
            // either in the queue or in hand, with no gap between the two.
            inHand_ = event;
            inHandTo_ = event->destination_;
            inHandGone_ = false;
        }
        // An event not marked for destruction stays its sender's, who may
        // free or reuse it as soon as its handler has run (a test's event on
        // its stack, released once the handler has said it was seen): the
        // mark is read before the dispatch, and such an event is not touched
        // after it.
        OMEvent* owned = event->getDeleteAfterConsume() ? event : nullptr;
        // Owns the event while it is dispatched. A task closed under its
        // handler (endDispatching's last resort) ends its host thread by
        // unwinding it: the event is destroyed on the way out, touching
        // nothing of this thread, which may be gone by then.
        struct InHand {
            OMEvent* event;
            ~InHand() {
                if (event != nullptr) event->destroyAfterDispatch();
            }
        } hand{owned};
        dispatch(event);
        {
            std::lock_guard<std::mutex> g(m_);
            // Cleared before the event is destroyed, because cancelInHand reads through inHand_
            // and must not reach a deleted event.
            inHand_ = nullptr;
            inHandTo_ = nullptr;
        }
        // Disarms the guard, so that the normal path destroys the event once and not again at the
        // end of the scope.
        hand.event = nullptr;
        if (owned != nullptr) owned->destroyAfterDispatch();
        runDeferred();
    }
    std::lock_guard<std::mutex> g(m_);
    if (head_ != nullptr) return true;
    wakePending_ = false;  // empty at the end of a full batch: the next send must wake the loop
    return false;
}

// Delivers one event and then the null events it gives rise to. The destination can disappear at
// several points, so inHandGone_, which forget sets, is looked at again before each use of it.
void OMThread::dispatch(OMEvent* event) {
    OMReactive* r = event->destination_;
    if (r == nullptr) return;
    auto gone = [this] {
        std::lock_guard<std::mutex> g(m_);
        return inHandGone_;
    };
    if (gone()) return;
    if (event->id_ == OMEvent::TimeoutEventId) {
        if (auto* timeout = dynamic_cast<OMTimeout*>(event)) {
            bool cancelled;
            {
                std::lock_guard<std::mutex> g(m_);
                // cancelInHand can set this mark after the event has left the queue but before its
                // handler starts.
                cancelled = timeout->cancelled_;
            }
            if (cancelled || !r->isTimeoutWanted(timeout)) return;
            // isTimeoutWanted is overridable and runs without m_, so the object may have been
            // destroyed in the meantime.
            if (gone()) return;
        }
    }
    r->currentEvent_ = event;
    int taken = r->rootState_processEvent();
    // Completion transitions before the next queued event; guards that do not
    // hold now are tried again after the next event. Between handlers the
    // reactive is touched only under m_, in the same hold as the look at
    // whether it is gone: its destruction on another thread (forget() takes
    // m_) once a handler has returned, say after the handler woke that
    // thread, is never overtaken.
    for (bool first = true;; first = false) {
        {
            std::lock_guard<std::mutex> g(m_);
            if (inHandGone_) return;
            // A null event is tried even when the queued event was not consumed; after that, an
            // unconsumed null event ends the loop. With nullConfigs_ at 2 and each null event
            // popping one, two null events run and the third look finds 0.
            if (r->nullConfigs_ <= 0 || (!first && taken == OMReactive::eventNotConsumed)) {
                r->currentEvent_ = nullptr;
                return;
            }
            r->currentEvent_ = OMReactive::nullEvent();
        }
        taken = r->rootState_processEvent();
    }
}

void OMThread::serveActivity(Activity activity, Address id, Error status) {
    OMActivityHandler* record = OMActivityHandler::find(id);
    if (record == nullptr || record->handler == nullptr) {
        OXF::errorf("OMThread %s: completion of activity %u with unknown id %#lx ignored\n", name_.c_str(),
                    static_cast<unsigned>(activity), static_cast<unsigned long>(id));
        return;
    }
    Buffer* buffers = nullptr;
    Object next = record->handler(record->argument, activity, status, &buffers);
    // The handler returns the object its activity is to wait for next; 0 leaves the activity
    // unarmed.
    if (next == 0) return;
    Error e = AsynchronousReceive(activity, next, buffers);
    if (e != Success) {
        OXF::errorf("OMThread %s: cannot arm activity %u again: %d [%s]\n", name_.c_str(),
                    static_cast<unsigned>(activity), e, ErrorString(e));
    }
}

void OMThread::runDeferred() {
    while (!deferred_.empty()) {
        // Copied and removed before it is served, because the handler may itself wait for an
        // activity and append to deferred_, which would invalidate a reference into it.
        Completion c = deferred_.front();
        deferred_.erase(deferred_.begin());
        serveActivity(c.activity, c.id, c.status);
    }
}

Error OMThread::waitForActivity(Activity activity, Error* status) {
    return waitForActivity(activity, status, nullptr);
}

// Blocks a handler until one given activity completes, while queued events wait. Other completions
// that arrive meanwhile are kept for the loop, and a stop request ends the wait with
// TargetStopped.
Error OMThread::waitForActivity(Activity activity, Error* status, const Time* timeout) {
    OMThread* self = getCurrentThread();
    if (self != nullptr && self->stopRequested_.load()) return TargetStopped;
    int64_t deadlineNs = 0;
    if (timeout != nullptr) {
        Time now{};
        Error e = GetClockTime(AddressSpaceClock, &now);
        if (e != Success) return e;
        // A fixed deadline keeps unrelated completions from stretching the wait. With a 50 ms
        // timeout and another activity completing after 20 ms, the next round waits only the
        // remaining 30 ms.
        deadlineNs = TimeToNanoseconds(now) + TimeToNanoseconds(*timeout);
    }
    for (;;) {
        Activity act = 0;
        Address id = 0;
        Error st = Success;
        Error e = Success;
        if (timeout == nullptr) {
            e = WaitForActivity(&act, &id, &st);
        } else {
            Time now{};
            e = GetClockTime(AddressSpaceClock, &now);
            if (e != Success) return e;
            const Time left = TimeFromNanoseconds(std::max<int64_t>(0, deadlineNs - TimeToNanoseconds(now)));
            e = TimedWaitForActivity(&act, &id, &st, &left);
        }
        if (e != Success) return e;
        if (act == activity) {
            if (status != nullptr) *status = st;
            return Success;
        }
        // A task without an OMThread has no deferred_ list, so the completion of another activity
        // is passed over.
        if (self == nullptr) continue;
        if (act == self->eventActivity_) {
            // endDispatching wakes the thread through it.
            if (self->stopRequested_.load()) return TargetStopped;
            // Armed again so that a later wake is seen during this wait; the
            // loop arms it again and looks at the queue anyway.
            e = AsynchronousReceive(self->eventActivity_, self->wakeSem_, nullptr);
            if (e != Success) return e;
            continue;
        }
        // Kept in order of arrival; runDeferred serves it once the handler in hand has returned.
        // Only the thread's own task uses this list, so it needs no lock.
        self->deferred_.push_back({act, id, st});
    }
}

void OMThread::forget(OMReactive* reactive) {
    OMEvent* dropped = nullptr;
    {
        std::lock_guard<std::mutex> g(m_);
        // The event in hand is no longer in the queue, so dispatch is told through this flag to
        // leave the object alone.
        if (inHandTo_ == reactive) inHandGone_ = true;
        OMEvent* prev = nullptr;
        // prev stays on the last event kept. For a queue A1, B1, A2 with A forgotten, head_ moves
        // to B1, B1 is linked to null, tail_ falls back to B1 and count_ goes from 3 to 1.
        for (OMEvent* e = head_; e != nullptr;) {
            OMEvent* next = e->next_;
            if (e->destination_ == reactive) {
                if (prev != nullptr)
                    prev->next_ = next;
                else
                    head_ = next;
                if (tail_ == e) tail_ = prev;
                --count_;
                e->queued_ = false;
                e->next_ = dropped;
                dropped = e;
            } else {
                prev = e;
            }
            e = next;
        }
    }
    // Destroyed after m_ is released, so a destructor that calls into this thread does not block
    // on it.
    while (dropped != nullptr) {
        OMEvent* next = dropped->next_;
        dropped->next_ = nullptr;
        dropped->destroyAfterDispatch();
        dropped = next;
    }
}

bool OMThread::removeQueued(OMReactive* owner, OMEvent* timeout) {
    std::lock_guard<std::mutex> g(m_);
    OMEvent* prev = nullptr;
    for (OMEvent* e = head_; e != nullptr; prev = e, e = e->next_) {
        // The handle is only compared, never followed, so one whose event has already been deleted
        // does no harm here.
        if (e != timeout) continue;
        // The address may since have been reused for a different event, so owner and type must
        // match too.
        if (e->destination_ != owner || dynamic_cast<OMTimeout*>(e) == nullptr) return false;
        if (prev != nullptr)
            prev->next_ = e->next_;
        else
            head_ = e->next_;
        if (tail_ == e) tail_ = prev;
        --count_;
        e->queued_ = false;
        e->next_ = nullptr;
        // The event is now out of the queue but still alive, and its disposal falls to the caller.
        return true;
    }
    return false;
}

bool OMThread::cancelInHand(OMReactive* owner, OMEvent* timeout) {
    std::lock_guard<std::mutex> g(m_);
    // timeout must not be null: with nothing in hand inHand_ is null as well, and the two would
    // compare equal.
    if (inHand_ != timeout || inHand_->destination_ != owner) return false;
    auto* to = dynamic_cast<OMTimeout*>(inHand_);
    if (to == nullptr) return false;
    // Marked rather than destroyed, since dispatchBatch still holds the event. Once its handler
    // has started, the mark no longer has any effect.
    to->cancelled_ = true;
    return true;
}

void OMThread::destroyQueued() {
    OMEvent* list;
    {
        std::lock_guard<std::mutex> g(m_);
        list = head_;
        // The whole list is detached under m_ and destroyed outside it, so events sent meanwhile
        // start a new list.
        head_ = tail_ = nullptr;
        count_ = 0;
    }
    while (list != nullptr) {
        OMEvent* next = list->next_;
        list->next_ = nullptr;
        list->queued_ = false;
        list->destroyAfterDispatch();
        list = next;
    }
}

void OMThread::endDispatching(unsigned graceMs) {
    if (!running_.load()) return;
    // Set before the wake, so that the woken loop or waiting handler finds the request.
    stopRequested_ = true;
    {
        std::lock_guard<std::mutex> g(m_);
        wakePending_ = true;
    }
    // Always: a handler waiting in waitForActivity is to see it too.
    wake();
    if (task_ == CurrentTask()) return;  // ends once the handler in hand returns
    Time grace = TimeFromMilliseconds(graceMs);
    Error e = TimedWaitForSemaphore(doneSem_, &grace);
    if (e == Success) return;
    OXF::errorf("OMThread %s: still busy after %u ms; its task is closed\n", name_.c_str(), graceMs);
    CloseTask(task_);
    // A closed task never reaches the end of execute, so its last steps are done here on its
    // behalf. After a normal end the events left over stay queued instead.
    running_ = false;
    unregisterTask();
    destroyQueued();
}
