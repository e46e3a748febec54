/*
 * Turns event traces into lists of text lines and compares those, so that a difference can be
 * shown as the lines around it. For the comparison per task, each trace first loses its racy calls
 * and is then grouped by task name and instant, and the two groupings are matched name by name.
 * The comparison of the total order skips both steps and takes the events as recorded. Cutting a
 * trace at an instant is a separate step that the caller does beforehand.
 */
#include "tests/determinism/TraceCompare.h"

#include <algorithm>
#include <sstream>

namespace determinism {

namespace {

// The line leaves out the task's name: perTask has it as the key, and sameTotalOrder puts it in
// front itself.
std::string line(const sim::TraceEvent& e) {
    return sim::EventTrace::format(e, false);
}

// The objects a call's arguments name, "[...]" each, in order.
std::vector<std::string> objectsIn(const std::string& args) {
    std::vector<std::string> out;
    size_t at = 0;
    // Only brackets at the very start and directly after one another count: "[a][b] x" gives a and
    // b, "[a] timeout 5" gives a, and "20000000 ns" gives nothing.
    while (at < args.size() && args[at] == '[') {
        size_t end = args.find(']', at);
        if (end == std::string::npos) break;
        out.push_back(args.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return out;
}

// Where two lists of lines first differ, with a little of what comes before.
std::string firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    std::ostringstream os;
    os << "  call " << i << " of " << a.size() << " / " << b.size() << ":\n";
    // Up to three equal lines before the difference: for i = 5 these are 2, 3 and 4. The test on i
    // keeps the unsigned subtraction from wrapping below zero.
    for (size_t j = i >= 3 ? i - 3 : 0; j < i; ++j) os << "      " << a[j] << "\n";
    // When one list is the beginning of the other, i stands at the end of the shorter one, which
    // then shows "(none)".
    os << "    first:  " << (i < a.size() ? a[i] : std::string("(none)")) << "\n";
    os << "    second: " << (i < b.size() ? b[i] : std::string("(none)")) << "\n";
    return os.str();
}

}  // namespace

std::vector<sim::TraceEvent> cutAt(const std::vector<sim::TraceEvent>& events, int64_t endNs) {
    std::vector<sim::TraceEvent> out;
    for (sim::TraceEvent e : events) {
        if (e.atNs >= endNs) continue;
        // Taken before the cut but answered at or after it: the call stays and loses its answer.
        // With the cut at 25, a wait taken at 5 and answered at 25 becomes an unanswered wait,
        // whether or not the recording still caught the answer.
        if (e.answered && e.answeredNs >= endNs) {
            e.answered = false;
            e.result = 0;
            e.answeredNs = -1;
            e.reply.clear();
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<sim::TraceEvent> settled(const std::vector<sim::TraceEvent>& events) {
    // The wake-ups: semaphores that an activity receives on, and those activities.
    std::set<std::string> wakeSemaphores, wakeActivities;
    // A pass of its own, because a semaphore may be released earlier in the trace than the receive
    // that marks it as a wake-up.
    for (const sim::TraceEvent& e : events) {
        if (e.call != "AsyncReceive") continue;
        std::vector<std::string> objs = objectsIn(e.args);
        if (objs.size() == 2 && objs[1].rfind("semaphore", 0) == 0) {
            wakeSemaphores.insert(objs[1]);
            wakeActivities.insert(objs[0]);
        }
    }
    auto isWake = [&](const sim::TraceEvent& e) {
        std::vector<std::string> objs = objectsIn(e.args);
        if (e.call == "ReleaseSemaphore") return objs.size() == 1 && wakeSemaphores.count(objs[0]) != 0;
        if (e.call == "AsyncReceive") return objs.size() == 2 && wakeSemaphores.count(objs[1]) != 0;
        if (e.call == "WaitActivity" && e.answered && e.result == 0) {
            // The reply names the activity in front of " status ", and only that part is looked
            // up. Waits that ended with another activity stay in the trace.
            size_t status = e.reply.rfind(" status ");
            return status != std::string::npos && wakeActivities.count(e.reply.substr(0, status)) != 0;
        }
        return false;
    };
    // Each task's last call.
    std::map<uint32_t, size_t> last;
    // Later calls overwrite earlier ones, leaving the index of the last. The key is the id, since
    // several tasks can share a name.
    for (size_t i = 0; i < events.size(); ++i) last[events[i].taskId] = i;
    std::vector<sim::TraceEvent> out;
    for (size_t i = 0; i < events.size(); ++i) {
        const sim::TraceEvent& e = events[i];
        if (isWake(e)) continue;
        // The arguments carry the name without its program: "moxmain/KeypadTask" becomes "[task
        // KeypadTask]".
        const std::string self = "[task " + e.task.substr(e.task.find('/') + 1) + "]";
        if (last[e.taskId] == i && e.call == "HaltTask" && e.args == self && !e.answered) continue;
        out.push_back(e);
    }
    return out;
}

TaskCalls perTask(const std::vector<sim::TraceEvent>& events) {
    // Per task name and instant the calls in the order taken, and which
    // tasks of that name made them.
    struct Bucket {
        std::vector<std::string> lines;
        std::set<uint32_t> tasks;
    };
    // Both maps are sorted, so a task's lines come out by instant.
    std::map<std::string, std::map<int64_t, Bucket>> byTask;
    for (const sim::TraceEvent& e : events) {
        Bucket& b = byTask[e.task][e.atNs];
        b.lines.push_back(line(e));
        b.tasks.insert(e.taskId);
    }
    TaskCalls out;
    for (auto& [task, instants] : byTask) {
        std::vector<std::string>& calls = out[task];
        for (auto& [at, b] : instants) {
            // Two tasks of one name at one instant: no order between them.
            if (b.tasks.size() > 1) std::sort(b.lines.begin(), b.lines.end());
            calls.insert(calls.end(), b.lines.begin(), b.lines.end());
        }
    }
    return out;
}

::testing::AssertionResult sameCallsPerTask(const std::vector<sim::TraceEvent>& a,
                                            const std::vector<sim::TraceEvent>& b) {
    // Each trace is settled by itself, as the wake-up semaphores and activities are looked up by
    // the names used in that trace.
    TaskCalls ta = perTask(settled(a)), tb = perTask(settled(b));
    std::ostringstream os;
    // The names of both runs together, so that a task found in only one of them counts as a
    // difference too.
    std::set<std::string> names;
    for (const auto& [n, c] : ta) names.insert(n);
    for (const auto& [n, c] : tb) names.insert(n);
    int differ = 0;
    for (const std::string& n : names) {
        auto ia = ta.find(n), ib = tb.find(n);
        if (ia == ta.end() || ib == tb.end()) {
            os << n << ": only in the " << (ia == ta.end() ? "second" : "first") << " run\n";
            ++differ;
            continue;
        }
        if (ia->second != ib->second) {
            os << n << ":\n" << firstDifference(ia->second, ib->second);
            ++differ;
        }
    }
    if (differ == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differ << " of " << names.size() << " tasks differ\n" << os.str();
}

::testing::AssertionResult sameTotalOrder(const std::vector<sim::TraceEvent>& a,
                                          const std::vector<sim::TraceEvent>& b) {
    std::vector<std::string> la, lb;
    for (const sim::TraceEvent& e : a) la.push_back(e.task + " " + line(e));
    for (const sim::TraceEvent& e : b) lb.push_back(e.task + " " + line(e));
    if (la == lb) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the calls' order differs\n" << firstDifference(la, lb);
}

std::multiset<std::string> reportLines(const std::string& report) {
    // A multiset, so that a line occurring twice in one report and once in the other still makes
    // them differ.
    std::multiset<std::string> out;
    std::istringstream is(report);
    std::string l;
    while (std::getline(is, l)) out.insert(l);
    return out;
}

}  // namespace determinism
