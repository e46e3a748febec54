// Wall time of running every measurement test object once, in virtual time,
// on a provisioned instrument with the kettle connected: a set that takes
// about half a minute of instrument time.
#include <benchmark/benchmark.h>

#include "measurement/MoxFlashTest.h"
#include "measurement/MoxSubstituteTest.h"
#include "measurement/OperationTest.h"
#include "tests/measurement/MeasurementRun.h"

namespace {

using namespace meastest;

// The tests' fixture, brought up once for the whole benchmark.
class Rig : public MeasurementRun {
public:
    void up() { SetUp(); }
    void down() { TearDown(); }
    void TestBody() override {}
    sim::Board& theBoard() { return *board; }

    // One test from its start event to its final event and back to idle.
    static bool runOne(OMReactive* test, OMEvent* start, RecordingClient& c) {
        c.test = test;
        test->gen(start);
        if (!c.waitForEnd(nullptr)) return false;
        for (int i = 0; i < 2000 && test->getCurrentState() != 1; ++i) SleepMilliseconds(10);
        return test->getCurrentState() == 1;
    }
};

void BM_EveryMeasurementTestOnce(benchmark::State& state) {
    Rig rig;
    rig.up();
    rig.theBoard().loadPreset("kettle");
    for (auto _ : state) {
        bool ok = true;
        {
            RecordingClient c;
            ok &= Rig::runOne(MoxFlashTest::getInstance(), new EvTestFlashStart(&c, 1, 1, 5, false), c);
        }
        {
            RecordingClient c;
            ok &= Rig::runOne(MoxFlashTest::getInstance(), new EvTestFlashStart(&c, 2, 1, 5, false), c);
        }
        // Reversed runs: they skip the circuit check, whose square wave
        // cannot always be stopped yet; leakage and touch current need it.
        {
            RecordingClient c;
            ok &= Rig::runOne(OperationTest::getInstance(), new EvTestOperationStart(&c, 1, 1, 1, 5, true), c);
        }
        {
            RecordingClient c;
            ok &= Rig::runOne(MoxSubstituteTest::getInstance(), new EvTestSubstituteStart(&c, 1, 1, 5, true), c);
        }
        if (!ok) state.SkipWithError("a test did not come back to idle");
    }
    rig.down();
}

BENCHMARK(BM_EveryMeasurementTestOnce)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
