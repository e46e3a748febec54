// Wall time of running every measurement test object once, in virtual time,
// on a provisioned instrument: the kettle for the appliance tests (insulation,
// continuity, bond at 10 A, flash at both voltages, load, substitute), an
// extension lead for the polarity test, a 30 mA RCD for the RCD sequences.
// About a minute of instrument time.
//
// The rig looks at the RCD test where a controller would poll it, every
// 10 ms, but sleeps through the polls that could see nothing new: it wakes at
// an event for the client, then waits for the poll instant that would have
// seen it. The run is the one a poll every 10 ms gives, without the rig's
// hundred kernel calls per second of instrument time.
//
// A second benchmark counts the kernel calls of the same run (compare the
// time of the first one only: --benchmark_filter=^BM_Every).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/TestParameters.h"
#include "measurement/BondTest.h"
#include "measurement/ContinuityTest.h"
#include "measurement/InsulationTest.h"
#include "measurement/MoxFlashTest.h"
#include "measurement/MoxSubstituteTest.h"
#include "measurement/OperationTest.h"
#include "measurement/PolarityTest.h"
#include "measurement/RCDTest.h"
#include "sim/target/EventTrace.h"
#include "tests/measurement/MeasurementRun.h"

namespace {

using namespace meastest;

constexpr int64_t kPollNs = 10000000;

// A client that also wakes the rig at every event it gets.
class WakingRecorder : public EventRecorder {
public:
    WakingRecorder() { CreateSemaphore(0, &woken_); }
    ~WakingRecorder() override {
        if (woken_ != 0) CloseSemaphore(woken_);
    }
    int rootState_processEvent() override {
        int r = EventRecorder::rootState_processEvent();
        ReleaseSemaphore(woken_);
        return r;
    }
    // Up to `polls` polls of 10 ms from now: true at the first that sees
    // `done`; false at the first that sees `failed` or after the last.
    template <typename Done, typename Failed>
    bool pollUntil(Done done, Failed failed, int polls) {
        const int64_t start = now();
        const int64_t last = start + polls * kPollNs;
        for (;;) {
            if (done()) return true;
            if (failed()) return false;
            int64_t t = now();
            if (t >= last) return false;
            // Wait for an event (or the last poll), then for the poll that would see it.
            Time limit = TimeFromNanoseconds(last - t);
            TimedWaitForSemaphore(woken_, &limit);
            t = now();
            int64_t poll = start + (t - start + kPollNs - 1) / kPollNs * kPollNs;
            if (poll > t) {
                Time rest = TimeFromNanoseconds(poll - t);
                SleepFor(&rest);
            }
        }
    }

private:
    static int64_t now() {
        Time t{};
        GetClockTime(AddressSpaceClock, &t);
        return TimeToNanoseconds(t);
    }
    Semaphore woken_ = 0;
};

// The tests' fixture, brought up once for the whole benchmark.
class Rig : public MeasurementRun {
public:
    void up() { SetUp(); }
    void down() { TearDown(); }
    void TestBody() override {}
    sim::Board& theBoard() { return *board; }
    sim::TargetServer& server() { return target->server(); }

    // One test from its start event to its final event and back to idle.
    static bool runOne(OMReactive* test, OMEvent* start, EventRecorder& c) {
        c.test = test;
        test->gen(start);
        if (!c.waitForFinal()) return false;
        for (int i = 0; i < 2000 && test->getCurrentState() != 1; ++i) SleepMilliseconds(10);
        return test->getCurrentState() == 1;
    }

    // One RCD run: detect the device on, then the current steps in order;
    // the last one ends the run. The tripped device is switched on again.
    bool runRcd(const std::vector<int>& currentSteps) {
        WakingRecorder c;
        RCDTest* t = RCDTest::getInstance();
        c.test = t;
        std::vector<int> order{0};
        order.insert(order.end(), currentSteps.begin(), currentSteps.end());
        size_t seen = 0;
        for (int step : order) {
            for (int i = 0; i < 2000 && seen > 0 && t->getActiveState() != RCDTest::WaitNextStep; ++i)
                SleepMilliseconds(10);
            t->gen(new EvTestRCDStart(&c, step));
            ++seen;
            bool statusCame = c.pollUntil([&] { return c.count(EvTestRCDStatus::Id) >= static_cast<int>(seen); },
                                          [&] { return c.count(EvTestAborted::Id) > 0; }, 6000);
            if (!statusCame && c.count(EvTestAborted::Id) > 0) return false;
        }
        for (int i = 0; i < 2000 && t->getCurrentState() != RCDTest::Idle; ++i) SleepMilliseconds(10);
        std::string answer;
        board->fault({"rcd", "reset"}, &answer);
        return t->getCurrentState() == RCDTest::Idle && c.count(EvTestRCDStatus::Id) == static_cast<int>(seen);
    }

    bool runPolarity() {
        EventRecorder c;
        PolarityTestParameters p;
        p.setPolarityMode(1);
        PolarityTest::getInstance()->gen(new EvTestStart(&c, &p));
        if (!c.waitFor(EvTestPolarityFinished::Id)) return false;
        for (int i = 0; i < 2000 && PolarityTest::getInstance()->getCurrentState() != 1; ++i) SleepMilliseconds(10);
        return PolarityTest::getInstance()->getCurrentState() == 1;
    }
};

// Every measurement test once; false when one did not come back to idle.
bool everyTestOnce(Rig& rig) {
    rig.theBoard().loadPreset("kettle");
    bool ok = true;
    {
        EventRecorder c;
        ok &= Rig::runOne(InsulationTest::getInstance(), new EvTestInsulationStart(&c, 1, 2, 1, 5, false), c);
    }
    {
        EventRecorder c;
        ok &= Rig::runOne(ContinuityTest::getInstance(), new EvTestContinuityStart(&c, 5, false), c);
    }
    {
        EventRecorder c;
        ok &= Rig::runOne(BondTest::getInstance(), new EvTestBondStart(&c, 5, 1, false), c);
    }
    {
        EventRecorder c;
        ok &= Rig::runOne(MoxFlashTest::getInstance(), new EvTestFlashStart(&c, 1, 1, 5, false), c);
    }
    {
        EventRecorder c;
        ok &= Rig::runOne(MoxFlashTest::getInstance(), new EvTestFlashStart(&c, 2, 1, 5, false), c);
    }
    // Reversed runs: they skip the circuit check, whose square wave
    // cannot always be stopped yet; leakage and touch current need it.
    {
        EventRecorder c;
        ok &= Rig::runOne(OperationTest::getInstance(), new EvTestOperationStart(&c, 1, 1, 1, 5, true), c);
    }
    {
        EventRecorder c;
        ok &= Rig::runOne(MoxSubstituteTest::getInstance(), new EvTestSubstituteStart(&c, 1, 1, 5, true), c);
    }
    rig.theBoard().loadPreset("extension-lead");
    ok &= rig.runPolarity();
    rig.theBoard().loadPreset("rcd-30ma");
    for (const auto& steps : {std::vector<int>{2, 3, 4}, {5}, {6}, {7}, {8}}) ok &= rig.runRcd(steps);
    return ok;
}

void BM_EveryMeasurementTestOnce(benchmark::State& state) {
    Rig rig;
    rig.up();
    for (auto _ : state) {
        if (!everyTestOnce(rig)) state.SkipWithError("a test did not come back to idle");
    }
    rig.down();
}

BENCHMARK(BM_EveryMeasurementTestOnce)->Unit(benchmark::kMillisecond)->Iterations(3);

// The kernel calls of the same run, recorded by the target's event trace:
// how many in all and of each kind, and how many the main application's
// task made. Unlike the time, the counts do not depend on how busy the host
// is; each call is a round trip to the target. The time of this run is the
// traced run's, not comparable with the one above.
void BM_KernelCallsOfEveryMeasurementTestOnce(benchmark::State& state) {
    Rig rig;
    rig.up();
    auto trace = std::make_shared<sim::EventTrace>();
    for (auto _ : state) {
        trace->clear();
        rig.server().setEventTrace(trace);
        const bool ok = everyTestOnce(rig);
        rig.server().setEventTrace(nullptr);
        if (!ok) state.SkipWithError("a test did not come back to idle");
    }
    rig.down();
    std::map<std::string, double> kinds;
    double all = 0, main = 0;
    for (const sim::TraceEvent& e : trace->events()) {
        ++all;
        if (e.task.size() >= 13 && e.task.compare(e.task.size() - 13, 13, "/OMMainThread") == 0) ++main;
        const std::string& c = e.call;
        const char* kind = c.find("Semaphore") != std::string::npos ? "semaphore"
                           : c.find("Region") != std::string::npos  ? "region_copy"
                           : c == "ReadStatus" || c == "WriteStatus" || c == "ReadRegister" || c == "WriteRegister" ||
                                   c == "SubBlock" || c == "Receive" || c == "WriteBuffers"
                               ? "device"
                           : c == "Sleep" || c.find("Clock") != std::string::npos ? "clock"
                                                                                  : "other";
        kinds[kind] += 1;
    }
    state.counters["calls"] = all;
    state.counters["main_task"] = main;
    for (const auto& [kind, n] : kinds) state.counters[kind] = n;
    state.counters["dropped"] = static_cast<double>(trace->dropped());
}

BENCHMARK(BM_KernelCallsOfEveryMeasurementTestOnce)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
