// The board's switching state: relay latches, port lines, DAC outputs, the
// RCD burst and the injected faults. Owned by the Board, changed by its
// devices on the target's thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct RcdBurst {
    bool scheduled = false;
    int64_t startNs = 0;  // first word at the chosen zero crossing
    int64_t endNs = 0;    // after the last repeat
    double wordNs = 0;    // one DAC word
    std::vector<uint32_t> words;
    int64_t tripNs = -1;  // when the connected RCD opens; -1: it does not
};

// A calibration disturbance on one converter channel: what a standard burst
// reports becomes gain x (what it would report) + offset volts.
struct AdcError {
    bool set = false;
    double gain = 1.0;
    double offset = 0.0;
};

struct BoardState {
    static constexpr int kRelays = 26;
    static constexpr int kPorts = 3;
    static constexpr int kChannels = 26;

    // Relays: what the latches hold, and faults that override them.
    uint32_t latch = 0;
    uint32_t stuckOpen = 0;
    uint32_t stuckClosed = 0;

    // Port IO lines, one word per port; a set bit of `output` makes the line an output.
    std::array<uint32_t, kPorts> output{};
    std::array<uint32_t, kPorts> driven{};  // output latch levels
    std::array<uint32_t, kPorts> claimed{};
    std::array<uint32_t, kPorts> inputs{};    // levels the board puts on its input lines
    std::array<uint32_t, kPorts> portReg5{};  // peripheral select (Port C chip select line)

    // DAC outputs, channels 0..3: last value written and its range bit.
    std::array<int, 4> dac{};
    std::array<bool, 4> dacRange{};
    // A DAC transfer of more than one word is playing, or waits for its zero crossing.
    bool dacWaveform = false;
    RcdBurst burst;

    // Faults.
    int clipChannel = -1;  // forced to full scale
    bool fuseBlown = false;
    bool triacHot = false;
    std::string bondTx = "ok";  // ok | faulty | hot
    bool leakageHardware = true;
    std::array<AdcError, kChannels> adcError{};

    uint32_t relays() const { return (latch | stuckClosed) & ~stuckOpen; }
    bool relay(int n) const { return n >= 0 && n < kRelays && ((relays() >> n) & 1u) != 0; }
    // Level of IO pin 0..95: outputs read back their latch, inputs the board.
    bool pin(int p) const {
        if (p < 0 || p >= 32 * kPorts) return false;
        int port = p / 32;
        uint32_t m = 1u << (p % 32);
        return ((output[port] & m) != 0 ? (driven[port] & m) : (inputs[port] & m)) != 0;
    }
    uint32_t levels(int port) const { return (driven[port] & output[port]) | (inputs[port] & ~output[port]); }
    void setInput(int p, bool high) {
        uint32_t m = 1u << (p % 32);
        if (high)
            inputs[p / 32] |= m;
        else
            inputs[p / 32] &= ~m;
    }
    // The multiplexer channel the select lines address (-1: no valid pattern).
    int muxChannel() const;
    int gainCode() const;
    // The power switch (triac) conducts while pin 5 (OPTO_SWITCH) is driven
    // low; an undriven line leaves it off.
    bool triacOn() const { return (output[0] & (1u << 5)) != 0 && (driven[0] & (1u << 5)) == 0; }
};

}  // namespace sim
