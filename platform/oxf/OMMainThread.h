// The framework's main thread: runs every reactive object that has no thread
// of its own. OXF::start() runs its loop on the calling task (the program's
// initial task), or on a task of its own when asked to fork.
#pragma once

#include "platform/oxf/OMThread.h"

class OMMainThread : public OMThread {
public:
    static constexpr int ForkedPriority = 100;

    // The one main thread; exists from the first call on, before OXF::init.
    static OMMainThread* instance();

    // Forks: the loop runs on a task named "OMMainThread".
    void start() override;
    // Runs the loop on the calling task until the framework ends.
    void runHere() { runOnCurrentTask(); }

private:
    OMMainThread();
};
