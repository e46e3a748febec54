// The client every measurement test gives a test object: a reactive object
// on the framework's main thread that keeps every event it receives (kind,
// values, target time) and can answer as a controller would: settle after a
// wait, continue after a pause, stop after some interim results, or stop the
// test in a named state.
//
// Stopping in a state is exact: the recorder hears of each state the test
// object enters (the test base's state observer, called before the state's
// work) and sends the abort at the entry of the named one, so it is queued
// ahead of everything that state sends itself. Where the abort is meant to
// reach a test paused for its client, it is sent on the pause instead. In
// both cases the recorder notes the state the abort is in when the test
// object first looks at it, and the test compares that with the state it
// named.
//
//   client->test = InsulationTest::getInstance();
//   client->abortIn({InsulationTest::CalcStore});
//   ...start, waitForFinal()...
//   EXPECT_EQ(client->abortArrivedIn(), InsulationTest::CalcStore);
//
// It needs the target: make it once the simulated target is up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/oxf/OMReactive.h"

class MoxTestBase;

namespace meastest {

struct Received {
    short id = 0;
    int number = 0;     // error, pause number, warning, elapsed, RCD step, polarity code, visual verdict
    double value = 0;   // result, first interim value, RCD trip time, multi-test count
    double second = 0;  // second interim value
    int status = 0;     // RCD status
    int64_t atNs = 0;   // target time it arrived
};

// Where an abort the recorder sent was when the test object first looked at it.
struct AbortArrival {
    std::atomic<int> state{-1};         // the test's active state; -1: not dispatched yet
    std::atomic<bool> lookedAt{false};  // false: dropped without the test asking what it was
};

class EventRecorder : public OMReactive {
public:
    static constexpr int kLongWaitMs = 600000;

    EventRecorder();
    ~EventRecorder() override;

    int rootState_processEvent() override;

    // How the recorder answers, set before the test starts.
    OMReactive* test = nullptr;  // the object that gets the answers
    bool answerWaits = true;     // EvTestWait: diffMeasure
    bool answerPauses = false;   // EvTestPause: EvTestContinue
    int abortAfterInterims = 0;  // 0: never
    enum class When { AtEntry, WhenPaused };
    // Where an abort is to arrive, and how it is sent.
    struct AbortAt {
        int state;
        When when = When::AtEntry;
        // A state entered after its own first event is queued is reached
        // through the entry of the state before it (0: `state` itself).
        int sendAtEntryOf = 0;
    };
    // Sends one EvTestAbort to `test` at the entry of `at.state` (or of
    // `at.sendAtEntryOf`), or (WhenPaused) at the first pause the test sends
    // its client.
    void abortIn(const AbortAt& at);
    // Runs `action` once, on the test's thread, when `test` enters `state`:
    // before that state's work. For a fault that must strike in a given state.
    void atEntryOf(int state, std::function<void()> action);
    // The active state of `test` when it first looked at that abort; -1 when
    // none was sent or it has not arrived.
    int abortArrivedIn() const;
    bool abortSent() const { return abortSent_.load(); }
    // False when the abort was dropped without being looked at.
    bool abortLookedAt() const;

    std::vector<Received> events() const;
    int count(short id) const;
    // The last event of `id`, or null; valid until the next call.
    const Received* last(short id);
    // The same for a case that counts on it: when none came the case fails
    // at the caller's line (not fatally) and an empty Received (id 0) stands
    // in, so a missing event fails its case rather than the whole binary.
    const Received& lastOf(short id, std::source_location where = std::source_location::current());
    // Finished, aborted, or the polarity or visual result: one ends a run.
    static bool isFinal(short id);
    int finals() const;

    // Waits (target time) until an event of `id` has arrived; false when
    // `ms` passed first. The first such event goes to `out`.
    bool waitFor(short id, int ms = kLongWaitMs) { return waitUntil(id, ms, nullptr); }
    bool waitFor(short id, Received* out, int ms = kLongWaitMs) { return waitUntil(id, ms, out); }
    // The same for the first final event.
    bool waitForFinal(int ms = kLongWaitMs) { return waitUntil(0, ms, nullptr); }
    bool waitForFinal(Received* out, int ms = kLongWaitMs) { return waitUntil(0, ms, out); }

private:
    static void stateEntered(MoxTestBase* test, int state);
    void sendAbort();

    struct EntryAction {
        int state;
        std::function<void()> action;
    };
    bool waitUntil(short id, int ms, Received* out);

    mutable std::mutex lock_;  // guards received_ only; no kernel call inside
    std::vector<Received> received_;
    std::vector<Received> lastCopy_;
    std::vector<EntryAction> entryActions_;  // guarded by lock_
    Semaphore arrived_ = 0;
    int interims_ = 0;
    std::atomic<bool> abortWhenPaused_{false};
    std::atomic<bool> abortSent_{false};
    std::shared_ptr<AbortArrival> arrival_ = std::make_shared<AbortArrival>();
};

}  // namespace meastest
