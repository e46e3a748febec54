// Holding two event traces of the target against each other.
//
// What a run in virtual time fixes is, for every task, which calls it makes
// at which instant and how and when each is answered. What it does not fix
// is the order in which tasks ready at one instant make their calls: they run
// side by side on the host. So the comparison that must hold is per task:
// its calls in its own order, each with its instant, arguments and answer.
// Tasks of one name are one task here; where several of them call at one
// instant, their calls there are compared as a set.
//
// Two races inside a task are left out as well (settled()):
// - a framework thread is woken through a semaphore that its event activity
//   receives on, and whoever queues an event releases that semaphore only
//   when the thread has not been woken already, which depends on how far the
//   thread got on the host. The wake-ups (the release, the activity's
//   receive on the semaphore, the wait that ends with it) are dropped.
// - a task that halts itself as its last act (a square wave after its last
//   level) is closed by another task at the same instant, before or after
//   its HaltTask reaches the target. That last, unanswered HaltTask is dropped.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/target/EventTrace.h"

namespace determinism {

// A task's calls: one line per call ("instant call args -> result at instant").
using TaskCalls = std::map<std::string, std::vector<std::string>>;

TaskCalls perTask(const std::vector<sim::TraceEvent>& events);

// The trace without the two races above.
std::vector<sim::TraceEvent> settled(const std::vector<sim::TraceEvent>& events);

// The trace as if it had stopped recording at the instant `endNs`, before
// anything happened then: a trace taken away from a running target is cut
// where the other tasks of that instant may or may not have made their calls.
std::vector<sim::TraceEvent> cutAt(const std::vector<sim::TraceEvent>& events, int64_t endNs);

// The two traces' calls per task are the same (both settled); on a difference, where the
// first one is for every task that differs.
::testing::AssertionResult sameCallsPerTask(const std::vector<sim::TraceEvent>& a,
                                            const std::vector<sim::TraceEvent>& b);

// The two traces are the same call for call, across tasks too, races and all.
::testing::AssertionResult sameTotalOrder(const std::vector<sim::TraceEvent>& a, const std::vector<sim::TraceEvent>& b);

// The lines of a deadlock report, in no particular order (the report lists
// tasks by their ids, which tasks started at one instant may take either way).
std::multiset<std::string> reportLines(const std::string& report);

}  // namespace determinism
