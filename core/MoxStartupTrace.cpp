/*
 * Passes each start-up step to one replaceable function, held in an atomic pointer.
 */
#include "core/MoxStartupTrace.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<MoxStartupTrace::Sink> sink{nullptr};
}

void MoxStartupTrace::setSink(Sink s) {
    sink = s;
}

void MoxStartupTrace::note(const char* step) {
    // One load serves both the test and the call.
    if (Sink s = sink.load()) s(step);
}

void MoxStartupTrace::printStep(const char* step) {
    std::printf("moxmain start: %s\n", step);
    std::fflush(stdout);
}
