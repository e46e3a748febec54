/*
 * Answers a client under test from a script. start() registers one end of a new connection and
 * runs a task that loops in serve() on the other, while the test's thread queues steps with
 * expect() and reads the requests with seen(); the mutex guards what the two share. Each request
 * uses up one step, so a step has to be queued before its request arrives, or the default answer
 * goes out instead.
 */
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

#include <atomic>

namespace testsupport {

namespace {
// The task's entry function takes no argument, so start() leaves the object here for it.
std::atomic<StubServer*> serving{nullptr};
}

void StubServer::reset() {
    std::lock_guard<std::mutex> g(m);
    serverEnd = NullObject;
    script.clear();
    requests.clear();
}

void StubServer::forget() {
    std::lock_guard<std::mutex> g(m);
    script.clear();
    requests.clear();
}

std::vector<std::string> StubServer::seen() {
    std::lock_guard<std::mutex> g(m);
    // A copy made under the lock, so the caller can walk it while the task records more.
    return requests;
}

void StubServer::expect(Answer a, std::string reply) {
    std::lock_guard<std::mutex> g(m);
    script.push_back({a, std::move(reply)});
}

void StubServer::start(const char* name, const std::string& password) {
    Connection client, server;
    // A failed ASSERT returns from start() alone; the calling test runs on unless it checks for
    // the failure.
    ASSERT_EQ(CreateConnection(&client, &server), Success);
    {
        std::lock_guard<std::mutex> g(m);
        serverEnd = server;
    }
    // Set before RunTask, since the task reads it first.
    serving = this;
    ASSERT_EQ(RegisterResource(client, name, password.c_str()), Success);
    Task t;
    ASSERT_EQ(CreateANSICTask("ShellTestStub", task, 127, 0x8000, &t), Success);
    ASSERT_EQ(RunTask(t), Success);
}

void StubServer::task() {
    StubServer* self = serving;
    Connection end;
    {
        std::lock_guard<std::mutex> g(self->m);
        end = self->serverEnd;
    }
    self->serve(end);
}

void StubServer::serve(Connection end) {
    std::vector<char> buffer(8192);
    for (;;) {
        Buffer rx{DataBuffer | LastBuffer, reinterpret_cast<Address>(buffer.data()), static_cast<Value>(buffer.size()),
                  0};
        if (SynchronousReceive(end, &rx) != Success) return;
        Step step{Answer::Reply, std::string("OK\n\0", 4)};
        {
            std::lock_guard<std::mutex> g(m);
            // Built with the length received, so null bytes between a request's words are kept.
            requests.emplace_back(buffer.data(), rx.Transferred);
            if (!script.empty()) {
                step = script.front();
                script.pop_front();
            }
        }
        if (step.answer == Answer::Silent) continue;
        if (step.answer == Answer::CloseOnceTaken) {
            CloseConnection(end);
            return;
        }
        if (step.answer == Answer::LateBounded) {
            // As the server bounds its reply: a client that stopped waiting does not hold it for good.
            SleepMilliseconds(2000);
            Activity act, done;
            Address id;
            Error status;
            const Time bound{3, 0};
            CreateActivity(CurrentTask(), 1, false, 0, &act);
            Buffer tx{DataBuffer | LastBuffer, reinterpret_cast<Address>(step.reply.data()),
                      static_cast<Value>(step.reply.size()), 0};
            AsynchronousSend(act, end, &tx);
            // Asleep for 2 s, then waiting up to 3 s: an answer nobody takes is given up about 5 s
            // after its request, before the buffer and text it points to go out of scope.
            if (TimedWaitForActivity(&done, &id, &status, &bound) == OperationTimedOut) ResetActivity(act);
            CloseActivity(act);
            continue;
        }
        Buffer tx{DataBuffer | LastBuffer, reinterpret_cast<Address>(step.reply.data()),
                  static_cast<Value>(step.reply.size()), 0};
        SynchronousSend(end, &tx);
    }
}

}  // namespace testsupport
