// A record of the kernel calls the target takes: for each call the virtual
// instant it was taken, the task that made it (by program and name), the call
// and those of its arguments that mean the same in every run, and how and
// when it was answered. Handles, addresses and host descriptors are left out:
// they differ from run to run while the calls do not. An object stands for
// itself by its name (a device, a region, a task) or, made while the trace
// records, by who made it: "semaphore 2 of moxmain/MoxUiController" is the
// second semaphore that task made. Two runs with the same inputs in virtual
// time can so be held against each other.
//
// The server records into a trace that is set on it (TargetServer::
// setEventTrace); with none set it records nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/KernelProtocol.h"

namespace sim {

struct KObj;
struct Task;

struct TraceEvent {
    int64_t atNs = 0;     // virtual time the call was taken
    std::string task;     // "program/task"
    uint32_t taskId = 0;  // tells tasks of one name apart within a run (differs between runs)
    std::string call;     // the operation, e.g. "WaitSemaphore"
    std::string args;     // its arguments that are the same in every run
    bool answered = false;
    int32_t result = 0;       // the error it was answered with, once answered
    int64_t answeredNs = -1;  // virtual time of the answer, once answered
    std::string reply;        // what a successful answer names: the new object, the activity that completed
};

class EventTrace {
public:
    // Keeps at most `limit` events; the ones after are counted, not kept.
    explicit EventTrace(size_t limit = 2000000) : limit_(limit) {}
    EventTrace(const EventTrace&) = delete;
    EventTrace& operator=(const EventTrace&) = delete;

    std::vector<TraceEvent> events() const;
    size_t size() const;
    // Calls taken after the limit was reached.
    size_t dropped() const;
    void clear();
    // One line per event: instant, task (unless left out), call, arguments, result.
    static std::string format(const TraceEvent& e, bool withTask = true);
    std::string text() const;
    // The name of a kernel call's operation ("op<N>" for one not known).
    static std::string callName(uint32_t op);

    // The server's side: a call of `task` taken at `now`, its request from
    // after the operation in `request` (read from a copy); and the answer to
    // the call the task is in.
    void taken(int64_t now, const Task& task, uint32_t op, kproto::Reader request);
    void answered(int64_t now, const Task& task, int32_t error, const std::vector<uint8_t>& reply);

private:
    struct Open {
        size_t index;  // in events_
        uint32_t op;
    };
    struct Named {
        std::weak_ptr<KObj> obj;  // expired: the object is gone, its address may be another's
        std::string name;
    };
    static std::string label(const Task& task);
    std::string objectOf(const Task& t, uint32_t h) const;
    // Names the objects `handles` of the creator's, just made (two for a connection's ends).
    void name(const Task& creator, kproto::Kind kind, const std::vector<uint32_t>& handles);

    mutable std::mutex mutex_;
    size_t limit_;
    size_t dropped_ = 0;
    std::vector<TraceEvent> events_;
    std::map<uint32_t, Open> open_;  // task id -> its unanswered call
    std::map<const KObj*, Named> names_;
    std::map<std::string, int> created_;  // "task|kind" -> how many it made
};

}  // namespace sim
