/*
 * Turns each event delivered to a reactive object into a plain Received record that a test can
 * poll for from another thread. The handler appends the record under the mutex, then sends any
 * reply the test object is waiting for. The queries scan copies of the list, and the waits repeat
 * that scan every 10 ms until a match or the deadline.
 */
#include "tests/measurement/RecordingClient.h"

#include "core/MoxEvents.h"

namespace meastest {

namespace {

int64_t nowNs() {
    Time t{};
    GetClockTime(AddressSpaceClock, &t);
    return TimeToNanoseconds(t);
}

}  // namespace

RecordingClient::RecordingClient() = default;
RecordingClient::~RecordingClient() = default;

int RecordingClient::rootState_processEvent() {
    OMEvent* e = getCurrentEvent();
    Received r;
    r.id = e->getId();
    r.atNs = nowNs();
    if (isCurrentEvent(EvTestFinished::Id)) r.value = static_cast<EvTestFinished*>(e)->result;
    else if (isCurrentEvent(EvTestAborted::Id)) r.number = static_cast<EvTestAborted*>(e)->error;
    else if (isCurrentEvent(EvTestPause::Id)) r.number = static_cast<EvTestPause*>(e)->error;
    else if (isCurrentEvent(EvTestInterimResult::Id)) {
        auto* i = static_cast<EvTestInterimResult*>(e);
        r.value = i->value;
        r.number = i->elapsed;
    } else if (isCurrentEvent(EvTestRCDStatus::Id)) {
        auto* s = static_cast<EvTestRCDStatus*>(e);
        r.number = s->rcdStep;
        r.status = s->status;
        r.value = s->tripTime;
    } else if (isCurrentEvent(EvMultiTestFinished::Id)) {
        auto* m = static_cast<EvMultiTestFinished*>(e);
        r.value = m->count;
    }
    {
        // The lock covers only the append: the event is on record and the mutex free before a
        // reply goes out.
        std::lock_guard<std::mutex> g(m_);
        events_.push_back(r);
    }
    if (test != nullptr) {
        if (answerWaits && r.id == EvTestWait::Id) test->gen(new diffMeasure());
        if (answerPauses && r.id == EvTestPause::Id) test->gen(new EvTestContinue());
    }
    return eventConsumed;
}

std::vector<Received> RecordingClient::events() const {
    std::lock_guard<std::mutex> g(m_);
    return events_;
}

int RecordingClient::count(short id) const {
    int n = 0;
    for (const auto& r : events())
        if (r.id == id) ++n;
    return n;
}

// The scan comes before the clock check, so ms = 0 still finds an event already on record. The
// oldest match wins, and a timeout leaves out untouched.
bool RecordingClient::waitFor(short id, Received* out, unsigned ms) {
    // Widened before multiplying: the default 600000 ms is 600000000000 ns, too large for 32 bits.
    int64_t deadline = nowNs() + static_cast<int64_t>(ms) * 1000000;
    for (;;) {
        for (const auto& r : events()) {
            if (r.id == id) {
                if (out != nullptr) *out = r;
                return true;
            }
        }
        if (nowNs() >= deadline) return false;
        SleepMilliseconds(10);
    }
}

// An abort also returns true; the id in out tells the two ends apart.
bool RecordingClient::waitForEnd(Received* out, unsigned ms) {
    int64_t deadline = nowNs() + static_cast<int64_t>(ms) * 1000000;
    for (;;) {
        for (const auto& r : events()) {
            if (r.id == EvTestFinished::Id || r.id == EvTestAborted::Id) {
                if (out != nullptr) *out = r;
                return true;
            }
        }
        if (nowNs() >= deadline) return false;
        SleepMilliseconds(10);
    }
}

}  // namespace meastest
