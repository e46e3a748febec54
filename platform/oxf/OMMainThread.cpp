#include "platform/oxf/OMMainThread.h"

OMMainThread::OMMainThread() : OMThread("OMMainThread", ForkedPriority) {}

OMMainThread* OMMainThread::instance() {
    // Never destroyed: objects in static storage stay bound to it until exit.
    static OMMainThread* main = new OMMainThread;
    return main;
}

void OMMainThread::start() {
    OMThread::start();
}
