// Costs of the simulated kernel: one call, a semaphore hand-over between two
// tasks, and the wall time of a virtual minute of sleeping.
#include <benchmark/benchmark.h>

#include <atomic>

#include "platform/kernel/Kernel.h"
#include "tests/support/SimTarget.h"

namespace {

void BM_KernelCallRoundTrip(benchmark::State& state) {
    testsupport::SimTarget target;
    Time t;
    for (auto _ : state) {
        GetClockTime(AddressSpaceClock, &t);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_KernelCallRoundTrip);

Semaphore ping = 0, pong = 0;
std::atomic<bool> stopEcho{false};
void echoTask() {
    while (WaitForSemaphore(ping) == Success && !stopEcho) ReleaseSemaphore(pong);
}

void BM_SemaphoreReleaseWaitPair(benchmark::State& state) {
    testsupport::SimTarget target;
    CreateSemaphore(0, &ping);
    CreateSemaphore(0, &pong);
    stopEcho = false;
    Task t;
    CreateANSICTask("Echo", echoTask, 127, 4096, &t);
    RunTask(t);
    for (auto _ : state) {
        ReleaseSemaphore(ping);
        WaitForSemaphore(pong);
    }
    stopEcho = true;
    ReleaseSemaphore(ping);
}
BENCHMARK(BM_SemaphoreReleaseWaitPair);

std::atomic<int> left{0};
Semaphore localDone = 0;
void localSleeper() {
    for (int i = 0; i < 600; ++i) SleepMilliseconds(100);
    if (--left == 0) ReleaseSemaphore(localDone);
}

// Four tasks here and four in a second program sleep through one virtual minute.
void BM_VirtualMinuteOfSleepingTwoProcesses(benchmark::State& state) {
    for (auto _ : state) {
        testsupport::SimTarget target;
        target.spawn("sleepers", "kernel_peer", {"sleepers", "x", "4"});
        CreateSemaphore(0, &localDone);
        left = 4;
        for (int i = 0; i < 4; ++i) {
            Task t;
            CreateANSICTask("Sleeper", localSleeper, 100, 4096, &t);
            RunTask(t);
        }
        WaitForSemaphore(localDone);
        state.counters["virtual_s"] = static_cast<double>(target.now()) / 1e9;
        // Waits in the kernel, not on the host: a task polling with usleep counts
        // as running, and virtual time would stand still for the other program.
        while (target.server().liveProgramCount() > 0) SleepMilliseconds(1);
    }
}
BENCHMARK(BM_VirtualMinuteOfSleepingTwoProcesses)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
