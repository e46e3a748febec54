// Records every interval in which something that can put energy on the test
// sockets was on: a high-voltage or mains-carrying relay, the power switch,
// a DAC channel at a non-zero level, or a DAC waveform playing (or armed to
// play at the next zero crossing). Tests check from it that nothing stays on
// after a test has ended or aborted, and how soon everything went off.
//
// A target left running for days must not grow: the last kKeptIntervals
// ended intervals are kept whole, and every interval, kept or not, is also
// counted into its item's summary (how many, the longest, the last end), so
// an interval that is no longer listed still shows there. An interval still
// on is never forgotten, however many others come and go meanwhile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct BoardState;

struct EnergisedInterval {
    std::string what;  // "relay 13", "power switch", "dac channel 3", "dac waveform"
    int64_t startNs;
    int64_t endNs;  // -1 while still on
};

// Every interval of one watched item since the board was installed,
// including those no longer kept.
struct EnergisedSummary {
    uint64_t intervals = 0;  // ended ones, and the one on now
    int64_t longestNs = 0;   // the longest ended one
    int64_t lastEndNs = -1;  // when the last one ended; -1 before any has
    bool onNow = false;
};

class SafetyObserver {
public:
    // Relays watched: flash (6, 7), insulation (13, 24), live outputs (9, 11,
    // 15, 16), bond/substitute transformer (17, 20), RCD current (23).
    static constexpr int kWatchedRelays[] = {6, 7, 9, 11, 13, 15, 16, 17, 20, 23, 24};
    static constexpr int kDacChannels = 4;
    // Ended intervals kept whole: far more than any one test makes.
    static constexpr size_t kKeptIntervals = 1024;
    static const char* const kPowerSwitch;
    static const char* const kDacWaveform;
    // "relay N", "dac channel N": the names the intervals carry.
    static std::string relayName(int relay);
    static std::string dacName(int channel);

    SafetyObserver();
    void update(const BoardState& state, int64_t now);
    // The kept intervals and those still on, in the order they went on.
    std::vector<EnergisedInterval> intervals() const;
    // The intervals of one watched item, oldest first.
    std::vector<EnergisedInterval> intervalsOf(const std::string& what) const;
    // Every interval of one item, kept or not; a name that is not watched
    // has an empty summary.
    EnergisedSummary summaryOf(const std::string& what) const;
    // How many ended intervals are no longer kept (they are in the summaries).
    uint64_t forgotten() const { return forgotten_; }
    // Time the last watched item went off; -1 while any is on.
    int64_t allOffSince() const;
    // What is on now, in the order it went on.
    std::vector<std::string> onNow() const;

private:
    static constexpr size_t kRelayCount = std::size(kWatchedRelays);
    static constexpr size_t kItems = kRelayCount + 2 + kDacChannels;
    // One ended interval, small: a day of tests keeps only the last ones.
    struct Ended {
        uint64_t seq;  // order of going on
        int64_t startNs;
        int64_t endNs;
        uint8_t item;
    };
    struct Item {
        bool on = false;
        uint64_t seq = 0;  // of the interval on now
        int64_t startNs = 0;
        EnergisedSummary summary;
    };
    static const std::string& nameOf(size_t item);
    static int itemOf(const std::string& what);
    void set(size_t item, bool on, int64_t now);
    EnergisedInterval expand(const Ended& e) const;

    std::array<Item, kItems> items_{};
    std::vector<Ended> ring_;  // ended intervals; once full, `next_` is the oldest
    size_t next_ = 0;
    uint64_t seq_ = 0;
    uint64_t forgotten_ = 0;
    int64_t lastOff_ = 0;
};

}  // namespace sim
