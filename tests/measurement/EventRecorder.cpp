/*
 * Plays the client of a measurement test: it stores every event the test sends it, answers pauses
 * and waits on request, and lets the test code wait for results. Events arrive in
 * rootState_processEvent, which copies their values into a list under a lock, sends any reply, and
 * then releases a semaphore that waitUntil sleeps on. Actions tied to a state entry come through a
 * static observer that serves one recorder at a time. An abort sent from here carries a shared
 * record in which it notes the state it arrived in. The test pointer must be set before anything
 * that replies or aborts.
 */
#include "tests/measurement/EventRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/MoxEvents.h"
#include "measurement/MoxTestBase.h"

namespace meastest {

namespace {

// The recorder told of the state entries of its test; one at a time.
std::atomic<EventRecorder*> observing{nullptr};

int64_t nowNs() {
    Time t{};
    GetClockTime(AddressSpaceClock, &t);
    return TimeToNanoseconds(t);
}

// An abort that notes where it arrived: the first time the test object asks
// what it is during its dispatch (before any transition it takes), the
// object's active state is the state the abort arrived in. One the test
// drops without asking is noted when it is destroyed.
class ObservedAbort : public EvTestAbort {
public:
    // The arrival record is shared, so it stays valid even if the recorder is gone while the event
    // is still queued.
    explicit ObservedAbort(std::shared_ptr<AbortArrival> arrival) : arrival_(std::move(arrival)) {}
    bool isTypeOf(short id) const override {
        note(true);
        return EvTestAbort::isTypeOf(id);
    }
    short getId() const override {
        note(true);
        return EvTestAbort::getId();
    }
    void destroyAfterDispatch() override {
        note(false);
        EvTestAbort::destroyAfterDispatch();
    }

private:
    // Only the first note counts; a state of 0 or more means the arrival is already recorded. An
    // event without a destination has not been sent yet.
    void note(bool looking) const {
        OMReactive* to = getDestination();
        if (to == nullptr || arrival_->state.load() >= 0) return;
        if (looking && to->getCurrentEvent() != this) return;  // not yet in its dispatch
        // Set before the state, so that a reader who sees a recorded state also sees the flag that
        // belongs to it.
        arrival_->lookedAt = looking;
        arrival_->state = to->getActiveState();
    }
    std::shared_ptr<AbortArrival> arrival_;
};

}  // namespace

EventRecorder::EventRecorder() : OMReactive(nullptr) {
    // The semaphore starts at 0 and has to exist before startBehavior, since every recorded event
    // releases it.
    CreateSemaphore(0, &arrived_);
    startBehavior();
}

EventRecorder::~EventRecorder() {
    EventRecorder* self = this;
    // Clears the registration only if it is still this recorder's, so a newer one stays
    // registered. The call overwrites its first argument on failure, hence the local copy.
    observing.compare_exchange_strong(self, nullptr);
    if (arrived_ != 0) CloseSemaphore(arrived_);
}

bool EventRecorder::isFinal(short id) {
    return id == EvTestFinished::Id || id == EvTestAborted::Id || id == EvTestPolarityFinished::Id ||
           id == EvTestFinishedvisual::Id;
}

void EventRecorder::abortIn(const AbortAt& at) {
    if (at.when == When::WhenPaused) {
        abortWhenPaused_ = true;
        return;
    }
    // The abort can be sent at the entry of an earlier state than the one it should arrive in; 0
    // means both are the same.
    atEntryOf(at.sendAtEntryOf != 0 ? at.sendAtEntryOf : at.state, [this] { sendAbort(); });
}

// An action runs once, at the first matching entry after this call, and is then removed. To see a
// later entry it has to be registered again.
void EventRecorder::atEntryOf(int state, std::function<void()> action) {
    {
        std::lock_guard<std::mutex> g(lock_);
        entryActions_.push_back({state, std::move(action)});
    }
    // Set only after the action is stored, so that an entry reported at once already finds it. The
    // latest recorder to register takes over the observation.
    observing = this;
    MoxTestBase::setStateObserver(&EventRecorder::stateEntered);
}

void EventRecorder::stateEntered(MoxTestBase* test, int state) {
    EventRecorder* r = observing.load();
    if (r == nullptr || static_cast<OMReactive*>(test) != r->test) return;
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> g(r->lock_);
        auto& actions = r->entryActions_;
        auto it = std::find_if(actions.begin(), actions.end(), [&](const EntryAction& a) { return a.state == state; });
        if (it == actions.end()) return;
        // Taken out and erased under the lock, so the same action cannot run twice.
        action = std::move(it->action);
        actions.erase(it);
    }
    action();  // outside the lock: it may make kernel calls
}

void EventRecorder::sendAbort() {
    abortSent_ = true;
    test->send(new ObservedAbort(arrival_), this);
}

int EventRecorder::abortArrivedIn() const {
    return arrival_->state.load();
}

// True when the test asked for the event's type during dispatch, false when the event was only
// noted at its destruction.
bool EventRecorder::abortLookedAt() const {
    return arrival_->lookedAt.load();
}

int EventRecorder::rootState_processEvent() {
    OMEvent* e = getCurrentEvent();
    if (e->getId() < 0) return eventNotConsumed;  // no timeouts or null events of its own
    Received r;
    r.id = e->getId();
    r.atNs = nowNs();
    if (e->isTypeOf(EvTestFinished::Id))
        r.value = static_cast<EvTestFinished*>(e)->result;
    else if (e->isTypeOf(EvTestAborted::Id))
        r.number = static_cast<EvTestAborted*>(e)->error;
    else if (e->isTypeOf(EvTestPause::Id))
        r.number = static_cast<EvTestPause*>(e)->error;
    else if (e->isTypeOf(EvTestWarning::Id))
        r.number = static_cast<EvTestWarning*>(e)->warning;
    else if (e->isTypeOf(EvTestPolarityFinished::Id))
        r.number = static_cast<EvTestPolarityFinished*>(e)->result;
    else if (e->isTypeOf(EvTestFinishedvisual::Id))
        r.number = static_cast<EvTestFinishedvisual*>(e)->outcome;
    else if (e->isTypeOf(EvTestInterimResult::Id)) {
        auto* i = static_cast<EvTestInterimResult*>(e);
        r.value = i->value;
        r.second = i->secondValue;
        r.number = i->elapsed;
    } else if (e->isTypeOf(EvTestRCDStatus::Id)) {
        auto* s = static_cast<EvTestRCDStatus*>(e);
        r.number = s->rcdStep;
        r.status = s->status;
        r.value = s->tripTime;
    } else if (e->isTypeOf(EvMultiTestFinished::Id)) {
        // The count goes into value, not into number as most whole-number results do.
        r.value = static_cast<EvMultiTestFinished*>(e)->count;
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        // Stored before any reply is sent, so events caused by the reply come later in the list.
        received_.push_back(r);
    }
    if (test != nullptr) {
        bool paused = r.id == EvTestPause::Id || r.id == EvTestPauseVisual::Id;
        // The exchange lets only the first pause trigger the abort. Either kind of pause does so,
        // but only EvTestPause is answered with a continue.
        if (paused && abortWhenPaused_.exchange(false)) {
            sendAbort();
        } else {
            if (answerPauses && r.id == EvTestPause::Id) test->send(new EvTestContinue());
            if (answerWaits && r.id == EvTestWait::Id) test->send(new diffMeasure());
        }
        // Testing for equality sends the abort once, even if more interim results follow.
        if (r.id == EvTestInterimResult::Id && ++interims_ == abortAfterInterims) test->send(new EvTestAbort());
    }
    // Released last, so a waiter that wakes finds the event already in the list.
    ReleaseSemaphore(arrived_);
    return eventConsumed;
}

// Returns a copy, so callers can go through it without the lock while new events arrive.
std::vector<Received> EventRecorder::events() const {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}

int EventRecorder::count(short id) const {
    int n = 0;
    for (const Received& r : events()) n += r.id == id;
    return n;
}

int EventRecorder::finals() const {
    int n = 0;
    for (const Received& r : events()) n += isFinal(r.id);
    return n;
}

// The pointer leads into lastCopy_, so it holds only until the next call of last or lastOf.
const Received* EventRecorder::last(short id) {
    lastCopy_ = events();
    for (auto it = lastCopy_.rbegin(); it != lastCopy_.rend(); ++it)
        if (it->id == id) return &*it;
    return nullptr;
}

const Received& EventRecorder::lastOf(short id, std::source_location where) {
    if (const Received* r = last(id)) return *r;
    std::string ids;
    for (const Received& r : lastCopy_) ids += " " + std::to_string(r.id);
    // Reports the failure at the caller's line, then returns a default record so that the test can
    // go on.
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "no event " << id << " came; the client got:" << (ids.empty() ? " nothing" : ids);
    static const Received none;
    return none;
}

bool EventRecorder::waitUntil(short id, int ms, Received* out) {
    // Widened before multiplying: 30000 ms is 3e10 ns, too much for 32 bits.
    const int64_t end = nowNs() + int64_t(ms) * 1000000;
    for (;;) {
        // Scans from the beginning, so an event that came before the call counts too, and the
        // earliest match is returned.
        for (const Received& r : events()) {
            if (r.id == id || (id == 0 && isFinal(r.id))) {
                if (out != nullptr) *out = r;
                return true;
            }
        }
        // Worked out anew each round, so wake-ups by other events do not extend the wait. The list
        // is searched first, so an event that arrives right at the limit is still found.
        int64_t left = end - nowNs();
        if (left <= 0) return false;
        Time limit = TimeFromNanoseconds(left);
        TimedWaitForSemaphore(arrived_, &limit);
    }
}

}  // namespace meastest
