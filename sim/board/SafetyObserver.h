// Records every interval in which a high-voltage or mains-carrying relay, or
// the power switch, was energised, so tests can check that nothing stays on
// after a test has ended or aborted.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace sim {

struct BoardState;

struct EnergisedInterval {
    std::string what;   // "relay 13", "power switch"
    int64_t startNs;
    int64_t endNs;      // -1 while still on
};

class SafetyObserver {
public:
    // Relays watched: flash (6, 7), insulation (13, 24), live outputs (9, 11,
    // 15, 16), bond/substitute transformer (17, 20), RCD current (23).
    static constexpr int kWatchedRelays[] = {6, 7, 9, 11, 13, 15, 16, 17, 20, 23, 24};

    void update(const BoardState& state, int64_t now);
    std::vector<EnergisedInterval> intervals() const { return {log_.begin(), log_.end()}; }
    // Time the last watched item went off; -1 while any is on.
    int64_t allOffSince() const;

private:
    void set(const std::string& what, bool on, int64_t now);
    std::deque<EnergisedInterval> log_;
    std::vector<std::pair<std::string, size_t>> open_;  // what -> index in log_ (counted from dropped_)
    size_t dropped_ = 0;
    int64_t lastOff_ = 0;
};

}  // namespace sim
