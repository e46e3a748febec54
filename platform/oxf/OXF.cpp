/*
 * Brings the framework up and down and carries its error output. init starts the timer task, start
 * runs the main thread's loop and calls init first if needed, and end stops the timer, then the
 * threads, then destroys what is still queued.
 */
#include "platform/oxf/OXF.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

std::atomic<OXF::ErrorSink> sink{nullptr};
std::atomic<bool> initialized{false};
std::atomic<bool> realTime{true};

}  // namespace

bool OXF::init(int, char**, unsigned, const char*, unsigned tickMs, unsigned maxTimeouts, bool realTimeModel) {
    // Refused here because the timer manager would silently replace zeros with its defaults.
    if (tickMs == 0 || maxTimeouts == 0) {
        errorOutput("OXF::init: the tick and the number of timeouts must not be 0\n");
        return false;
    }
    if (initialized.load()) return true;
    realTime = realTimeModel;
    if (!OMTimerManager::instance()->init(tickMs, maxTimeouts)) return false;
    initialized = true;
    return true;
}

bool OXF::isInitialized() {
    return initialized.load();
}

bool OXF::isRealTimeModel() {
    return realTime.load();
}

void OXF::start(bool fork) {
    if (!initialized.load()) init();
    if (fork)
        OMMainThread::instance()->start();
    else
        OMMainThread::instance()->runHere();
}

void OXF::end() {
    OMTimerManager::instance()->end();
    std::vector<OMThread*> threads = OMThread::allThreads();
    for (OMThread* t : threads) t->endDispatching();
    // The timer task has stopped: nothing queues a timeout any more.
    for (OMThread* t : threads) {
        // A second pass, since a thread still finishing its handler may have queued events on one
        // already ended.
        t->destroyQueued();
        // A thread that is still running, such as the one calling end from a handler, keeps its
        // kernel objects.
        if (!t->isRunning()) t->closeKernelObjects();
    }
    initialized = false;
}

void OXF::errorOutput(const char* text) {
    if (text == nullptr) return;
    // Read once, so a concurrent reset to null cannot slip in between the test and the call.
    ErrorSink s = sink.load();
    if (s != nullptr) {
        s(text);
        return;
    }
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void OXF::errorf(const char* format, ...) {
    // Longer messages are cut to 511 characters.
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    errorOutput(buf);
}

void OXF::setErrorSink(ErrorSink s) {
    sink = s;
}
