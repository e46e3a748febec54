// A simulated target for tests: a server on a thread of the test process, in
// virtual time, with a temporary instrument root. The test process itself is
// one address space of the target; programs can be started as further ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/target/TargetServer.h"

namespace testsupport {

struct SimTargetOptions {
    bool virtualTime = true;
    bool allowIdle = false;
    bool echoConsole = false;
    // The console and program output kept (TargetConfig::keptTextBytes; 0: whole).
    size_t keptTextBytes = 0;
    // Real time (virtualTime false): its pace, and the host clock it follows
    // (empty: the host's own).
    double scale = 1.0;
    std::function<int64_t()> hostClock{};
    // The resource names' guards against guessed passwords as an earlier run
    // left them (TargetConfig::passwordGuards): a power-up of the same instrument.
    sim::PasswordGuards passwordGuards{};
};

class SimTarget {
public:
    explicit SimTarget(SimTargetOptions options = {});
    ~SimTarget();
    SimTarget(const SimTarget&) = delete;
    SimTarget& operator=(const SimTarget&) = delete;

    sim::TargetServer& server() { return *server_; }
    const std::string& root() const { return root_; }
    const std::string& socketPath() const { return socket_; }
    // The resource password of this instrument (a setting, generated per target).
    const std::string& password() const { return password_; }
    // Starts a program of the build (bin folder) as its own address space.
    int spawn(const std::string& name, const std::string& program, const std::vector<std::string>& args = {});
    // Virtual time of the target in ns.
    int64_t now() const { return server_->now(); }

private:
    std::string root_;
    std::string socket_;
    std::string password_;
    std::unique_ptr<sim::TargetServer> server_;
};

// Folder of the build's programs.
std::string binDir();

}  // namespace testsupport
