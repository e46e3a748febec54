// Runs in virtual time with the same inputs give the same kernel calls: an
// insulation test on the measurement fixture's target, and a start-up of
// moxmain until it waits for keys, each run twice and their event traces held
// against each other (per task: each call, its instant, arguments and answer;
// see TraceCompare.h), with the deadlock report where the run ends in one.
// Not checked: the order of calls of different tasks at one instant. Tasks
// ready at the same instant run side by side on the host, so those calls come
// in either order; one order across tasks would need the target to run one
// task at a time, which it does not (docs/architecture.md).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/MoxEvents.h"
#include "measurement/InsulationTest.h"
#include "platform/kernel/Settings.h"
#include "sim/board/Board.h"
#include "sim/target/EventTrace.h"
#include "sim/target/TargetServer.h"
#include "tests/determinism/TraceCompare.h"
#include "tests/measurement/MeasurementRun.h"
#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"

namespace {

namespace fs = std::filesystem;

using determinism::reportLines;
using determinism::sameCallsPerTask;

// Fewer calls than this and a run did not get far: the traces would agree
// on nothing. Far below what either run makes, so that runs making fewer
// calls for the same work keep passing.
constexpr size_t kFewestCalls = 100;

// With MOX_TRACE_DUMP set to a folder, a run's trace is written there as
// NAME.txt, one call a line, to be looked at when the runs differ.
void dump(const std::string& name, const std::vector<sim::TraceEvent>& events) {
    const char* dir = std::getenv("MOX_TRACE_DUMP");
    if (dir == nullptr) return;
    std::ofstream out(std::string(dir) + "/" + name + ".txt");
    for (const sim::TraceEvent& e : events) out << sim::EventTrace::format(e) << "\n";
}

// ---------------------------------------------------------------- insulation test

class InsulationDeterminism : public meastest::MeasurementRun {
protected:
    // Asked for by the fixture's set-up just after it made the target, while
    // the test's own task is its only one: the trace starts there, so it
    // holds the set-up's calls (the framework, the hardware) too and starts
    // at the same point in every run.
    sim::BoardOptions boardOptions() override {
        trace = std::make_shared<sim::EventTrace>();
        target->server().setEventTrace(trace);
        return {};
    }

    // One insulation test of 3 s at 500 V on a class I appliance of 2 MOhm,
    // from the set-up until it ended safely; the trace, cut where the
    // recording stopped (determinism::cutAt), and the result.
    void traceOneRun(std::vector<sim::TraceEvent>& events, double& result) {
        ASSERT_NE(trace, nullptr);
        appliance(
            "connected = yes\nclass = 1\nearth_resistance = 0.1\ninsulation_resistance = 2000000\n"
            "ln_resistance = 23\n");
        meastest::Received end = run(InsulationTest::getInstance(),
                                     new EvTestInsulationStart(client.get(), 1, 2, 1, 3, false), InsulationTest::Idle);
        const int64_t endNs = target->now();
        target->server().setEventTrace(nullptr);
        EXPECT_EQ(end.id, EvTestFinished::Id);
        EXPECT_EQ(trace->dropped(), 0u);
        events = determinism::cutAt(trace->events(), endNs);
        ends.push_back(endNs);
        result = end.value;
    }

    // Both runs, each on a target of its own (the fixture's, set up afresh).
    void traceTwoRuns(std::vector<sim::TraceEvent>& first, std::vector<sim::TraceEvent>& second) {
        double r1 = 0, r2 = 0;
        traceOneRun(first, r1);
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        traceOneRun(second, r2);
        dump("insulation-1", first);
        dump("insulation-2", second);
        EXPECT_EQ(r1, r2) << "the results differ";
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_EQ(ends[0], ends[1]) << "the runs took different times";
        EXPECT_GT(first.size(), kFewestCalls);
        EXPECT_GT(second.size(), kFewestCalls);
    }

    std::shared_ptr<sim::EventTrace> trace;
    std::vector<int64_t> ends;
};

TEST_F(InsulationDeterminism, TwoRunsMakeTheSameCallsPerTaskAtTheSameInstants) {
    std::vector<sim::TraceEvent> first, second;
    traceTwoRuns(first, second);
    EXPECT_TRUE(sameCallsPerTask(first, second));
}

// ---------------------------------------------------------------- moxmain start-up

// moxmain alone on a freshly provisioned instrument with the board, in strict
// virtual time: its start-up runs until every task waits for a key, which
// strict time reports as a deadlock, and the target stops there.
struct BootRun {
    std::vector<sim::TraceEvent> events;
    size_t dropped = 0;
    std::string deadlock;
    int exitCode = -1;
};

void bootMoxmain(BootRun& out) {
    const std::string root = testsupport::makeScratchDir("moxdeterminism");
    std::string said;
    ASSERT_TRUE(testsupport::provisionRoot(root, "", &said)) << said;
    {
        sim::TargetConfig cfg;
        cfg.socketPath = root + "/target.sock";
        cfg.virtualTime = true;
        cfg.allowIdle = false;
        cfg.echoConsole = std::getenv("MOX_TEST_ECHO") != nullptr;
        cfg.resourcePassword = settings::readFile(root + "/instrument.conf", "rm_password");
        // What moxsim boot gives its programs (a target of another case may have set others).
        ::setenv("MOX_ROOT", root.c_str(), 1);
        ::setenv("MOX_RM_PASSWORD", cfg.resourcePassword.c_str(), 1);
        sim::TargetServer server(cfg);
        std::string err;
        ASSERT_TRUE(server.open(&err)) << err;
        auto trace = std::make_shared<sim::EventTrace>();
        server.setEventTrace(trace);
        // The trace as it stands when the deadlock is found (the waits failed
        // with TargetDeadlocked): what the tasks do with that races the stop.
        server.setDeadlockHandler([&](const std::string&) {
            out.events = trace->events();
            out.dropped = trace->dropped();
            server.stop(3);
        });
        auto board = sim::Board::install(server, sim::BoardOptions{});
        ASSERT_GT(server.spawn("moxmain", {testsupport::binDir() + "/moxmain"}), 0);
        out.exitCode = server.run();
        out.deadlock = server.deadlockReport();
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

TEST(MoxmainStartupDeterminism, TwoStartUpsMakeTheSameCallsPerTaskAndEndInTheSameDeadlock) {
    BootRun first, second;
    bootMoxmain(first);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    bootMoxmain(second);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    dump("startup-1", first.events);
    dump("startup-2", second.events);
    // Both waited for keys: the start-up got as far as it goes without them.
    for (const BootRun* r : {&first, &second}) {
        EXPECT_EQ(r->exitCode, 3);
        EXPECT_NE(r->deadlock.find("moxmain/KeypadTask"), std::string::npos) << r->deadlock;
        EXPECT_GT(r->events.size(), kFewestCalls);
        EXPECT_EQ(r->dropped, 0u);
    }
    EXPECT_EQ(reportLines(first.deadlock), reportLines(second.deadlock)) << first.deadlock << "\n" << second.deadlock;
    EXPECT_TRUE(sameCallsPerTask(first.events, second.events));
}

}  // namespace
