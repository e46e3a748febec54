// Holding two event traces of the target against each other.
//
// What a run in virtual time fixes is, for every task, which calls it makes
// at which instant and how and when each is answered. What it does not fix
// is the order in which tasks ready at one instant make their calls: they run
// side by side on the host. So the comparison that must hold is per task:
// its calls in its own order, each with its instant, arguments and answer.
// Tasks of one name are one task here; where several of them call at one
// instant, their calls there are compared as a set.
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

// The two traces' calls per task are the same; on a difference, where the
// first one is for every task that differs.
::testing::AssertionResult sameCallsPerTask(const std::vector<sim::TraceEvent>& a,
                                            const std::vector<sim::TraceEvent>& b);

// The two traces are the same call for call, across tasks too.
::testing::AssertionResult sameTotalOrder(const std::vector<sim::TraceEvent>& a, const std::vector<sim::TraceEvent>& b);

// The lines of a deadlock report, in no particular order (the report lists
// tasks by their ids, which tasks started at one instant may take either way).
std::multiset<std::string> reportLines(const std::string& report);

}  // namespace determinism
