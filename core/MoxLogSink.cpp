/*
 * Prints each error report on the console and passes it to the one installed sink, kept in an
 * atomic pointer shared by all threads.
 */
#include "core/MoxLogSink.h"

#include <atomic>
#include <cstdio>

#include "core/ErrorNumbers.h"

namespace {
std::atomic<MoxLogSink*> sink{nullptr};
}

MoxLogSink::~MoxLogSink() {
    // A sink that goes away takes itself out first.
    MoxLogSink* self = this;
    // Clears the pointer only if it still names this sink, so destroying a replaced sink leaves
    // its successor installed.
    sink.compare_exchange_strong(self, nullptr);
}

void MoxLogSink::install(MoxLogSink* s) {
    sink = s;
}

MoxLogSink* MoxLogSink::installed() {
    return sink.load();
}

void MoxLogSink::report(int errorNumber, const char* message, const char* parameters) {
    const char* m = message != nullptr ? message : "";
    const char* p = parameters != nullptr ? parameters : "";
    if (*p != 0)
        std::printf("%s: %s (%s)\n", getErrorText(errorNumber), m, p);
    else
        std::printf("%s: %s\n", getErrorText(errorNumber), m);
    // Brings the line out before the sink runs.
    std::fflush(stdout);
    if (MoxLogSink* s = sink.load()) s->logError(errorNumber, m, p);
}
