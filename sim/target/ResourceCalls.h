// Kernel calls on the resource registry and on handles: registering, requesting and unregistering
// named objects, closing a handle (internal to sim/target).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/target/CallHandler.h"
#include "sim/target/Objects.h"

namespace sim {

// One resource name's guard against guessed passwords. Once wrong passwords
// in a row have set a wait, every request of the name waits its turn before
// its password is looked at, the right one included, and the requests are
// checked one at a time, each turn after the wait the last wrong one set: a
// guesser gains nothing by asking in parallel, and one who gives up before
// his turn has had no try.
struct GuessedName {
    int wrong = 0;
    int64_t turnAt = 0;  // target time: no request is checked before it
    struct Attempt {
        WaitPtr wait;
        std::string password;
        int64_t since = 0;  // target time it was made
    };
    std::deque<Attempt> waiting;  // in the order they came
    uint64_t turnTimer = 0;       // scheduled while requests wait
};

// Every name's guard as it stands now (for the next run).
PasswordGuards passwordGuardsNow(const TargetServer::Impl& k);

class ResourceCalls : public CallHandler {
public:
    using CallHandler::CallHandler;
    void handle(KernelCall& c) override;

private:
    void close(KernelCall& c);
    void registerResource(KernelCall& c);
    void request(KernelCall& c);
    void unregisterResource(KernelCall& c);
    // Looks at one request's password now and answers with the status and
    // the reply's payload (the new handle); `waitedNs`: how long it waited
    // for its turn.
    Error check(AddressSpace* as, const std::string& task, const std::string& name, const std::string& password,
                int64_t waitedNs, std::vector<uint8_t>& payload);
    // The requests of `name` whose turn has come, one at a time.
    void takeTurns(const std::string& name);
    // A guard with nothing left to count or to wait for goes.
    void forgetIfDone(const std::string& name);
    void guardsChanged();
};

}  // namespace sim
