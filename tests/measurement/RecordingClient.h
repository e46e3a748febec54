// An event-recording client for the measurement test objects: a reactive
// object on the framework's main thread that keeps every event it receives
// (kind and values) the test task polls in target
// time. It can answer the test's
// pauses and settle requests itself.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/oxf/OMReactive.h"

namespace meastest {

struct Received {
    short id = 0;
    int number = 0;    // error, pause number, elapsed, step
    double value = 0;  // result, interim value, trip time
    int status = 0;    // RCD status
    int64_t atNs = 0;  // target time it arrived
};

class RecordingClient : public OMReactive {
public:
    RecordingClient();
    ~RecordingClient() override;

    // Answer EvTestWait with diffMeasure, EvTestPause with EvTestContinue.
    bool answerWaits = true;
    bool answerPauses = false;
    // The object that gets the answers.
    OMReactive* test = nullptr;

    int rootState_processEvent() override;

    std::vector<Received> events() const;
    // Waits (target time) until an event of kind `id` has arrived since the
    // start; false when `ms` passed first. Returns it in `out`.
    bool waitFor(short id, Received* out = nullptr, unsigned ms = 600000);
    // Waits until EvTestFinished or EvTestAborted arrived.
    bool waitForEnd(Received* out = nullptr, unsigned ms = 600000);
    int count(short id) const;

private:
    mutable std::mutex m_;
    std::vector<Received> events_;
};

}  // namespace meastest
