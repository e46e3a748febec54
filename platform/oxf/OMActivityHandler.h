// A handler record for a kernel activity served by a framework thread.
//
// A driver that runs on a framework thread (the main thread or its own)
// creates its activity on that thread's task with the record's address as the
// activity's id:
//
//     static OMActivityHandler keyChange{0, onKeyChange};
//     CreateActivity(CurrentTask(), 100, false, reinterpret_cast<Address>(&keyChange), &act);
//     AsynchronousReceive(act, semaphore, nullptr);
//
// When the activity completes, the thread's loop calls the handler on that
// task with the record's argument, the activity and its completion status.
// The handler returns the object to receive on next, with *buffers set to the
// buffer list for that receive (left null for a semaphore or a clock), and the
// loop arms the activity again; 0 leaves it idle (a handler that re-arms its
// activity itself, or closes it, returns 0).
//
// Records register themselves while they live, so the loop tells them from
// activities whose id is anything else (those are reported and left idle).
#pragma once

#include "platform/kernel/Kernel.h"

typedef Object (*OMActivityHandlerFunction)(Address argument, Activity activity, Error status, Buffer** buffers);

class OMActivityHandler {
public:
    OMActivityHandler(Address argument = 0, OMActivityHandlerFunction handler = nullptr);
    ~OMActivityHandler();
    OMActivityHandler(const OMActivityHandler&) = delete;
    OMActivityHandler& operator=(const OMActivityHandler&) = delete;

    Address argument;
    OMActivityHandlerFunction handler;

    // The id to give CreateActivity.
    Address id() const { return reinterpret_cast<Address>(this); }
    // The live record whose id this is, or null.
    static OMActivityHandler* find(Address id);
};
