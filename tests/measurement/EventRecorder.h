// A client for the test objects on the framework's main thread: records
// every event it receives (with the target time) and can answer like a
// controller would: continue after a pause, stop after some interim
// results, or stop the test as soon as it is seen in a given state.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/oxf/OMReactive.h"

class EventRecorder : public OMReactive {
public:
    struct Received {
        short id;
        double value;   // result, first interim value
        double second;  // second interim value
        int number;     // error, warning, code, elapsed
        int64_t atNs;
    };

    EventRecorder();
    ~EventRecorder() override;

    int rootState_processEvent() override;

    // What the recorder answers, set before the test starts.
    OMReactive* test = nullptr;
    bool continueOnPause = false;
    int abortAfterInterims = 0;  // 0: never
    int abortInState = 0;        // the test's active state that draws an abort; 0: never

    std::vector<Received> events();
    // Waits (target time) for an event of `id`; false when none came.
    bool waitFor(short id, int timeoutMs);
    // Waits for a final event (finished, aborted, polarity or visual result).
    bool waitForFinal(int timeoutMs);
    int count(short id);
    const Received* last(short id);
    static bool isFinal(short id);
    // Starts looking at the test for abortInState (from any task).
    void watch();

private:

    std::mutex lock;  // guards `received` only; no kernel call inside
    std::vector<Received> received;
    std::vector<Received> lastCopy;
    Semaphore arrived = 0;
    int interims = 0;
    bool watching = false;
    int looks = 0;
    int sameLooks = 0;
    int lastSeen = 0;  // a bound, so a state never reached cannot keep the thread busy
};
