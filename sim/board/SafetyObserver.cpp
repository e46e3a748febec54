#include "sim/board/SafetyObserver.h"

#include <algorithm>

#include "sim/board/BoardState.h"

namespace sim {

namespace {
constexpr size_t kMaxIntervals = 20000;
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
    for (int r : kWatchedRelays) set("relay " + std::to_string(r), s.relay(r), now);
    set("power switch", s.triacOn(), now);
}

int64_t SafetyObserver::allOffSince() const { return open_.empty() ? lastOff_ : -1; }

}  // namespace sim
