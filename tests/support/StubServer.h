// A stand-in server for a test: a task of the test process that takes each
// request on one end of a connection, records it, and answers as the test
// scripted. The other end is registered with the resource manager under the
// name a client asks for.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"

namespace testsupport {

class StubServer {
public:
    // What the stub does with a request.
    enum class Answer {
        Reply,           // answers at once
        Silent,          // takes the request, never answers
        CloseOnceTaken,  // takes the request and closes its end
        LateBounded,     // answers two seconds later and gives up when the answer is not taken in three
    };

    // Forgets the script, the requests and the end (before each case).
    void reset();
    // Forgets the script and the requests; keeps serving.
    void forget();
    // The requests taken so far.
    std::vector<std::string> seen();
    // The answer to the next request not yet scripted; after the script, "OK\n\0" at once.
    void expect(Answer a, std::string reply = std::string("OK\n\0", 4));
    // Makes a connection, registers one end under `name` and `password`, and
    // starts the task serving the other (one stub serves at a time).
    void start(const char* name, const std::string& password);

private:
    struct Step {
        Answer answer;
        std::string reply;
    };
    static void task();
    void serve(Connection end);

    std::mutex m;  // guards the fields below; held across no kernel call
    Connection serverEnd = NullObject;
    std::deque<Step> script;
    std::vector<std::string> requests;
};

}  // namespace testsupport
