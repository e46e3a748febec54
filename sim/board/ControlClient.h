// Talks to a running target's control socket (<root>/target.ctl): one
// command line per request, answered with a status and a text.
#pragma once

#include <string>
#include <vector>

namespace sim {

class ControlClient {
public:
    explicit ControlClient(std::string root) : root_(std::move(root)) {}
    // 0 and the answer, or non-zero (1: no target, else the target's error).
    int command(const std::vector<std::string>& words, std::string* answer);

private:
    std::string root_;
};

}  // namespace sim
