// Wall time of a whole test-group run in virtual time on the simulated
// instrument, with the window manager on the kit's memory screen: a group of
// five tests (IEC polarity, 10 A bond, continuity, insulation, differential
// leakage, 2 s each) on the kettle, from the repeat key confirmed on the
// finished results window to "Asset PASSED", every prompt answered with TEST.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "tests/flows/group/GroupFixture.h"

namespace {

// The test-group tests' fixture, brought up once for the whole benchmark.
class Rig : public grouptest::GroupTest {
public:
    void up() { SetUp(); }
    void down() { TearDown(); }
    void TestBody() override {}

    bool first() {
        useAppliance("kettle");
        setAppliance(grouptest::kGoodKettle);
        using grouptest::storedTest;
        const int group =
            addGroup("BENCH-5", {storedTest(StoredIecPolarity, 0, 0.0, 0), storedTest(StoredBond, 1, 0.5, 2),
                                 storedTest(StoredContinuity, 0, 1.0, 2), storedTest(StoredInsulation, 2, 2.0, 2),
                                 storedTest(StoredLeakage, 1, 0.75, 2)});
        startByIndex(group);
        return runToEnd() && tgc()->isPassed();
    }
    // Repeat, confirmed, then the whole group again.
    bool again() {
        tap("f2");
        tap("enter");
        if (!runUntil([&] { return !tgc()->isRunEnded(); }, 2000)) return false;
        return runToEnd() && tgc()->isPassed();
    }
    std::vector<std::string> texts() { return screenTexts(); }
};

Rig* rig = nullptr;

void BM_FiveTestGroupFromRepeatToVerdict(benchmark::State& state) {
    if (!rig->first()) {
        state.SkipWithError("the first run did not pass");
        return;
    }
    for (auto _ : state) {
        if (!rig->again()) {
            for (const std::string& t : rig->texts()) std::fprintf(stderr, "  on screen: %s\n", t.c_str());
            state.SkipWithError("the repeated run did not pass");
            break;
        }
    }
}

BENCHMARK(BM_FiveTestGroupFromRepeatToVerdict)->Unit(benchmark::kMillisecond)->Iterations(3);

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
