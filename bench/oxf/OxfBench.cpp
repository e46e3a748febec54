// Costs of event dispatch: an event sent to an object on another framework
// thread (one at a time, answered, and in bursts), and events an object sends
// to itself on its own thread.
#include <benchmark/benchmark.h>

#include <atomic>

#include "platform/kernel/Kernel.h"
#include "platform/oxf/OXF.h"
#include "tests/support/SimTarget.h"

namespace {

// An active object that counts events and releases `done` every `batch`-th one.
class Counter : public OMThread, public OMReactive {
public:
    Counter() : OMThread("BenchCounter", 100), OMReactive(nullptr) {
        CreateSemaphore(0, &done);
        setThread(this, true);
        startBehavior();
        start();
    }
    ~Counter() override { endDispatching(); }
    Semaphore done = 0;
    int batch = 1;
    int seen = 0;
    int rootState_processEvent() override {
        if (++seen == batch) {
            seen = 0;
            ReleaseSemaphore(done);
        }
        return eventConsumed;
    }
};

// Send, dispatch on the other thread, answer by a semaphore.
void BM_SendDispatchOnAnotherThread_RoundTrip(benchmark::State& state) {
    testsupport::SimTarget target;
    OXF::init();
    {
        Counter c;
        for (auto _ : state) {
            c.send(new OMEvent(1));
            WaitForSemaphore(c.done);
        }
    }
    OXF::end();
}
BENCHMARK(BM_SendDispatchOnAnotherThread_RoundTrip)->UseRealTime();

// Bursts of events to another thread; time per event.
void BM_SendDispatchOnAnotherThread_Burst(benchmark::State& state) {
    testsupport::SimTarget target;
    OXF::init();
    const int burst = static_cast<int>(state.range(0));
    {
        Counter c;
        c.batch = burst;
        for (auto _ : state) {
            for (int i = 0; i < burst; ++i) c.send(new OMEvent(1));
            WaitForSemaphore(c.done);
        }
    }
    state.SetItemsProcessed(state.iterations() * burst);
    OXF::end();
}
BENCHMARK(BM_SendDispatchOnAnotherThread_Burst)->Arg(100)->UseRealTime();

// An object on the main thread that sends itself the next event until `chain` are done.
class Chainer : public OMReactive {
public:
    Chainer() { CreateSemaphore(0, &done); }
    Semaphore done = 0;
    int chain = 0;
    int left = 0;
    int rootState_processEvent() override {
        if (--left > 0)
            gen(new OMEvent(1));
        else
            ReleaseSemaphore(done);
        return eventConsumed;
    }
};

// Send to self, dispatched on the same thread; time per event.
void BM_SendDispatchOnTheSameThread(benchmark::State& state) {
    testsupport::SimTarget target;
    OXF::init();
    OXF::start(true);
    const int chain = static_cast<int>(state.range(0));
    {
        Chainer c;
        for (auto _ : state) {
            c.left = chain;
            c.send(new OMEvent(1));
            WaitForSemaphore(c.done);
        }
    }
    state.SetItemsProcessed(state.iterations() * chain);
    OXF::end();
}
BENCHMARK(BM_SendDispatchOnTheSameThread)->Arg(1000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
