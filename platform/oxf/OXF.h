// The statechart framework: reactive objects with hand-written statecharts,
// their threads and event queues, timeouts, the memory manager events come
// from, and a recursive lock.
//
// Layout: the framework's classes are global and carry the OM prefix
// (OMEvent, OMNullEvent, OMTimeout, OMMemoryManager, OMReactive, OMThread,
// OMMainThread, OMTimerManager, OMProtected, OMHistory, OMStateWord,
// OMActivityHandler); the framework as a whole is the class OXF, with static
// members only. Including this header brings in all of them:
//
//   #include "platform/oxf/OXF.h"
//   class MoxController : public OMReactive { ... };
//   int main(int argc, char** argv) {
//       OXF::init(argc, argv);
//       ... build the controllers, send the first event ...
//       OXF::start();   // the main thread's loop, on this task
//   }
//
// Everything runs on kernel tasks and the kernel's time: in virtual time the
// timeouts take no wall time at all.
#pragma once

#include <cstdarg>

#include "platform/oxf/OMActivityHandler.h"
#include "platform/oxf/OMEvent.h"
#include "platform/oxf/OMHistory.h"
#include "platform/oxf/OMMainThread.h"
#include "platform/oxf/OMMemoryManager.h"
#include "platform/oxf/OMNullEvent.h"
#include "platform/oxf/OMProtected.h"
#include "platform/oxf/OMReactive.h"
#include "platform/oxf/OMStateWord.h"
#include "platform/oxf/OMThread.h"
#include "platform/oxf/OMTimeout.h"
#include "platform/oxf/OMTimerManager.h"

class OXF {
public:
    typedef void (*ErrorSink)(const char* text);

    // Starts the timer task with the given tick and limit of pending
    // timeouts. The animation port and host are accepted and ignored; so is
    // the time model, since time is always the kernel's (the target decides
    // between real and virtual time). False when the kernel cannot be reached
    // or the arguments make no sense. Calling it again is harmless.
    static bool init(int argc = 0, char** argv = nullptr, unsigned animPort = 6423, const char* animHost = nullptr,
                     unsigned tickMs = OMTimerManager::DefaultTickMs,
                     unsigned maxTimeouts = OMTimerManager::DefaultMaxTimeouts, bool realTimeModel = true);
    // Runs the main thread's loop on the calling task and returns when the
    // framework ends; with `fork`, runs it on a task of its own and returns at once.
    static void start(bool fork = false);
    // Ends the framework: the timer task and every framework thread stop
    // (the loop on the calling task ends once its handler returns), pending
    // timeouts and queued events are destroyed. init may be called again after.
    static void end();
    static bool isInitialized();
    static bool isRealTimeModel();

    // The framework's error output: standard error unless a sink is set
    // (tests read it there). setErrorSink(nullptr) goes back to standard error.
    static void errorOutput(const char* text);
    static void errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void setErrorSink(ErrorSink sink);
};
