#include "sim/board/SscDevice.h"

#include <algorithm>
#include <cmath>

#include "sim/board/Board.h"

namespace sim {

Error SscDevice::readRegister(Value reg, Value& out) {
    if (reg == kMainsPeriod) {
        // Ten times the mains period in units of 2^-32 s; no mains, no crossings.
        const Scenario& sc = board_.liveScenario();
        if (!sc.mainsPresent || sc.mainsHz <= 0) {
            out = 0xFFFFFFFFu;
        } else {
            out = static_cast<Value>(std::llround(42949672950.0 / sc.mainsHz));
        }
        return Success;
    }
    if (reg >= regs_.size()) return IllegalRegisterNumber;
    out = regs_[reg];
    return Success;
}

Error SscDevice::writeRegister(Value reg, Value v) {
    if (reg >= regs_.size()) return IllegalRegisterNumber;
    regs_[reg] = v;
    if (reg == kEmergencyStop && v == 1) {
        // Output stops at once: every channel to 0, a running burst ends now.
        BoardState& s = board_.liveState();
        s.dac.fill(0);
        s.dacWaveform = false;
        if (s.burst.scheduled) s.burst.endNs = std::min(s.burst.endNs, host()->now());
        if (completion_ != 0 || waitingForCrossing_) {
            if (completion_ != 0) host()->cancel(completion_);
            completion_ = 0;
            waitingForCrossing_ = false;
            host()->post(this, DeviceEvent{});
        }
        board_.changed();
    }
    return Success;
}

void SscDevice::stopOutput() {
    const Value before = regs_[kEmergencyStop];
    writeRegister(kEmergencyStop, 1);
    regs_[kEmergencyStop] = before;
    regs_[kZeroCrossSync] = 0;
}

Error SscDevice::writeBuffers(const std::vector<std::vector<uint8_t>>& buffers) {
    if (busy()) return TooManyOutstandingRequests;
    std::vector<uint8_t> bytes;
    for (const auto& b : buffers) bytes.insert(bytes.end(), b.begin(), b.end());
    if (bytes.empty()) return IllegalLength;
    std::vector<uint32_t> words((bytes.size() + 3) / 4, 0);
    for (size_t i = 0; i < bytes.size(); ++i) words[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
    start(std::move(words), regs_[kRepeats]);
    return Success;
}

void SscDevice::start(std::vector<uint32_t> words, Value repeats) {
    ++transfers_;
    const int64_t now = host()->now();
    BoardState& s = board_.liveState();
    Value plays = std::max<Value>(repeats, 1);
    // One word sets a level (seen in the channel's value once written); more
    // are a waveform, watched from the moment it is armed.
    if (words.size() > 1 || plays > 1) {
        s.dacWaveform = true;
        board_.changed();
    }
    int64_t begin = now;
    if (regs_[kZeroCrossSync] != 0) {
        begin = board_.nextZeroCrossing(now, static_cast<int>(regs_[kZeroCrossPolarity]));
        if (begin < 0) {  // no mains: the transfer waits for a crossing that never comes
            waitingForCrossing_ = true;
            return;
        }
    }
    double wordNs = std::max<Value>(regs_[kDivider], 1) * 1e9 / kClockHz;
    auto end = begin + static_cast<int64_t>(std::ceil(wordNs * static_cast<double>(words.size()) * plays));
    // Channel 0 carries the RCD test current: the board plays it back sample by sample.
    bool channel0 = std::all_of(words.begin(), words.end(), [](uint32_t w) { return ((w >> 9) & 3) == 0; });
    if (channel0 && words.size() > 1) {
        s.burst = RcdBurst{};
        s.burst.scheduled = true;
        s.burst.startNs = begin;
        s.burst.endNs = end;
        s.burst.wordNs = wordNs;
        s.burst.words = words;
        host()->schedule(begin, [this] {
            board_.beforeChange();
            board_.rcdBurstStarted();
        });
    }
    completion_ = host()->schedule(end, [this, words] {
        board_.beforeChange();
        completion_ = 0;
        finish(words);
        host()->post(this, DeviceEvent{});
    });
}

void SscDevice::finish(const std::vector<uint32_t>& words) {
    BoardState& s = board_.liveState();
    for (uint32_t w : words) {
        int ch = static_cast<int>((w >> 9) & 3);
        s.dac[ch] = static_cast<int>(w & 0xFF);
        s.dacRange[ch] = (w & 0x100) != 0;
    }
    s.dacWaveform = false;
    board_.changed();
}

}  // namespace sim
