// Wall time of one single test through its controller, in virtual time, on
// the simulated instrument with the window manager on the kit's memory
// screen: from the TEST key tapped on the results window (the controller
// idle with the last result shown) to the next result on screen. The
// kettle is connected; the test times are the settings' defaults (5 s).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <string>

#include "control/MoxRisoController.h"
#include "control/MoxRpeController.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "tests/control/SingleTestFixture.h"
#include "ui/windows/MoxUiTestResultsWindow.h"

namespace {

// The controller tests' fixture, brought up once for a whole benchmark.
class Rig : public controltest::SingleTestTest {
public:
    void up() { SetUp(); }
    void down() { TearDown(); }
    void TestBody() override {}

    void kettle() { useAppliance("kettle"); }
    std::vector<std::string> texts() { return screenTexts(); }
    // The first run, from the menu's start event, leaves the results window up.
    bool first(const std::function<void()>& start, const MoxController* c, int idle) {
        start();
        // The last benchmark's result may still be on screen: the run starts first.
        if (!runUntil([&] { return c->getCurrentState() != idle; }, 2000)) return false;
        return runUntil([&] { return c->getCurrentState() == idle && finished(); }, 60000);
    }
    // TEST on the results window, then the result on screen.
    bool again(const MoxController* c, int idle) {
        tap("test");
        if (!runUntil([&] { return c->getCurrentState() != idle; }, 2000)) return false;
        return runUntil([&] { return c->getCurrentState() == idle && finished(); }, 60000);
    }

private:
    // The timer line at 0 s: the test ran to its result.
    bool finished() {
        PegLockGuard lock;
        auto* w = dynamic_cast<MoxUiTestResultsWindow*>(screen->getWindow(0));
        PegMLTextButton* line = w != nullptr ? w->getMessageLine(0) : nullptr;
        return line != nullptr && controltest::utf8(line->GetText()) == "Timer: 0s";
    }
};

// The controllers and test objects are bound to the target they were first
// used on: one target serves every benchmark of the process.
Rig* rig = nullptr;

void runBench(benchmark::State& state, const std::function<void()>& start, const MoxController* c, int idle) {
    rig->kettle();
    if (!rig->first(start, c, idle)) {
        state.SkipWithError("the first run did not reach its result");
        return;
    }
    for (auto _ : state) {
        if (!rig->again(c, idle)) {
            for (const std::string& t : rig->texts()) std::fprintf(stderr, "  on screen: %s\n", t.c_str());
            state.SkipWithError("TEST did not bring a new result");
            break;
        }
    }
}

void BM_InsulationFromTestToResult(benchmark::State& state) {
    MoxRisoController* c = MoxRisoController::getInstance();
    runBench(
        state, [c] { c->gen(new EvRisoStart(nullptr, 2, 1, 1)); }, c, MoxRisoController::Idle);
}

void BM_Bond10AFromTestToResult(benchmark::State& state) {
    MoxRpeController* c = MoxRpeController::getInstance();
    runBench(
        state, [c] { c->gen(new EvRpeStart(1)); }, c, MoxRpeController::Idle);
}

void BM_ContinuityFromTestToResult(benchmark::State& state) {
    MoxRpeController* c = MoxRpeController::getInstance();
    runBench(
        state, [c] { c->gen(new EvRpeStart(3)); }, c, MoxRpeController::Idle);
}

BENCHMARK(BM_InsulationFromTestToResult)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Bond10AFromTestToResult)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ContinuityFromTestToResult)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    rig = new Rig;
    rig->up();
    benchmark::RunSpecifiedBenchmarks();
    rig->down();
    delete rig;
    benchmark::Shutdown();
    return 0;
}
