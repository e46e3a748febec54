#include "sim/board/SafetyObserver.h"

#include <algorithm>
#include <array>

#include "sim/board/BoardState.h"

namespace sim {

namespace {
constexpr size_t kMaxIntervals = 20000;
constexpr size_t kRelayCount = std::size(SafetyObserver::kWatchedRelays);

// Built once: update() runs on every change of the board.
const std::array<std::string, kRelayCount>& relayNames() {
    static const auto names = [] {
        std::array<std::string, kRelayCount> n;
        for (size_t i = 0; i < kRelayCount; ++i) n[i] = SafetyObserver::relayName(SafetyObserver::kWatchedRelays[i]);
        return n;
    }();
    return names;
}
const std::array<std::string, SafetyObserver::kDacChannels>& dacNames() {
    static const auto names = [] {
        std::array<std::string, SafetyObserver::kDacChannels> n;
        for (int c = 0; c < SafetyObserver::kDacChannels; ++c) n[c] = SafetyObserver::dacName(c);
        return n;
    }();
    return names;
}
}  // namespace

const char* const SafetyObserver::kPowerSwitch = "power switch";
const char* const SafetyObserver::kDacWaveform = "dac waveform";

std::string SafetyObserver::relayName(int relay) {
    return "relay " + std::to_string(relay);
}
std::string SafetyObserver::dacName(int channel) {
    return "dac channel " + std::to_string(channel);
}

void SafetyObserver::set(const std::string& what, bool on, int64_t now) {
    auto it = std::find_if(open_.begin(), open_.end(), [&](const auto& p) { return p.first == what; });
    if (on && it == open_.end()) {
        log_.push_back({what, now, -1});
        open_.emplace_back(what, dropped_ + log_.size() - 1);
        if (log_.size() > kMaxIntervals) {
            log_.pop_front();
            ++dropped_;
        }
    } else if (!on && it != open_.end()) {
        size_t at = it->second;
        open_.erase(it);
        if (at >= dropped_) {
            EnergisedInterval& iv = log_[at - dropped_];
            iv.endNs = now;
            // A line switched within one instant (an output made an output
            // before its level is set) energised nothing: forget it.
            if (iv.startNs == now && at - dropped_ == log_.size() - 1) {
                log_.pop_back();
                return;
            }
        }
        lastOff_ = now;
    }
}

void SafetyObserver::update(const BoardState& s, int64_t now) {
    for (size_t i = 0; i < kRelayCount; ++i) set(relayNames()[i], s.relay(kWatchedRelays[i]), now);
    set(kPowerSwitch, s.triacOn(), now);
    for (int c = 0; c < kDacChannels; ++c) set(dacNames()[c], s.dac[c] != 0, now);
    set(kDacWaveform, s.dacWaveform, now);
}

std::vector<EnergisedInterval> SafetyObserver::intervalsOf(const std::string& what) const {
    std::vector<EnergisedInterval> out;
    for (const EnergisedInterval& i : log_)
        if (i.what == what) out.push_back(i);
    return out;
}

int64_t SafetyObserver::allOffSince() const {
    return open_.empty() ? lastOff_ : -1;
}

std::vector<std::string> SafetyObserver::onNow() const {
    std::vector<std::string> out;
    for (const auto& p : open_) out.push_back(p.first);
    return out;
}

}  // namespace sim
