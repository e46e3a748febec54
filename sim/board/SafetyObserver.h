// Records every interval in which something that can put energy on the test
// sockets was on: a high-voltage or mains-carrying relay, the power switch,
// a DAC channel at a non-zero level, or a DAC waveform playing (or armed to
// play at the next zero crossing). Tests check from it that nothing stays on
// after a test has ended or aborted, and how soon everything went off.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace sim {

struct BoardState;

struct EnergisedInterval {
    std::string what;  // "relay 13", "power switch", "dac channel 3", "dac waveform"
    int64_t startNs;
    int64_t endNs;  // -1 while still on
};

class SafetyObserver {
public:
    // Relays watched: flash (6, 7), insulation (13, 24), live outputs (9, 11,
    // 15, 16), bond/substitute transformer (17, 20), RCD current (23).
    static constexpr int kWatchedRelays[] = {6, 7, 9, 11, 13, 15, 16, 17, 20, 23, 24};
    static constexpr int kDacChannels = 4;
    static const char* const kPowerSwitch;
    static const char* const kDacWaveform;
    // "relay N", "dac channel N": the names the intervals carry.
    static std::string relayName(int relay);
    static std::string dacName(int channel);

    void update(const BoardState& state, int64_t now);
    std::vector<EnergisedInterval> intervals() const { return {log_.begin(), log_.end()}; }
    // The intervals of one watched item, oldest first.
    std::vector<EnergisedInterval> intervalsOf(const std::string& what) const;
    // Time the last watched item went off; -1 while any is on.
    int64_t allOffSince() const;
    // What is on now, in the order it went on.
    std::vector<std::string> onNow() const;

private:
    void set(const std::string& what, bool on, int64_t now);
    std::deque<EnergisedInterval> log_;
    std::vector<std::pair<std::string, size_t>> open_;  // what -> index in log_ (counted from dropped_)
    size_t dropped_ = 0;
    int64_t lastOff_ = 0;
};

}  // namespace sim
