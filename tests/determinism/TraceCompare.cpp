#include "tests/determinism/TraceCompare.h"

#include <algorithm>
#include <sstream>

namespace determinism {

namespace {

std::string line(const sim::TraceEvent& e) {
    std::ostringstream os;
    os << e.atNs << ' ' << e.call;
    if (!e.args.empty()) os << ' ' << e.args;
    if (e.answered)
        os << " -> " << e.result << " at " << e.answeredNs;
    else
        os << " -> (unanswered)";
    return os.str();
}

// Where two lists of lines first differ, with a little of what comes before.
std::string firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    std::ostringstream os;
    os << "  call " << i << " of " << a.size() << " / " << b.size() << ":\n";
    for (size_t j = i >= 3 ? i - 3 : 0; j < i; ++j) os << "      " << a[j] << "\n";
    os << "    first:  " << (i < a.size() ? a[i] : std::string("(none)")) << "\n";
    os << "    second: " << (i < b.size() ? b[i] : std::string("(none)")) << "\n";
    return os.str();
}

}  // namespace

TaskCalls perTask(const std::vector<sim::TraceEvent>& events) {
    // Per task name and instant the calls in the order taken, and which
    // tasks of that name made them.
    struct Bucket {
        std::vector<std::string> lines;
        std::set<uint32_t> tasks;
    };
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
    TaskCalls ta = perTask(a), tb = perTask(b);
    std::ostringstream os;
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
    std::multiset<std::string> out;
    std::istringstream is(report);
    std::string l;
    while (std::getline(is, l)) out.insert(l);
    return out;
}

}  // namespace determinism
