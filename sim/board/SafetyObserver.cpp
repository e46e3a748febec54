/*
 * Turns successive board states into on and off intervals, one item for each watched relay, the
 * power switch, each DAC channel and the waveform. update passes the level of each item to set,
 * which acts only on a change: going on takes a sequence number, going off closes the interval
 * into the item's summary and the ring. The queries join the ring with the items still on and sort
 * by that number.
 */
#include "sim/board/SafetyObserver.h"

#include <algorithm>

#include "sim/board/BoardState.h"

namespace sim {

namespace {
// Items are numbered relays first, then power switch, DAC channels and waveform: 0 to 10, 11, 12
// to 15 and 16. kItems must stay in step with this layout.
constexpr size_t kPowerSwitchItem = std::size(SafetyObserver::kWatchedRelays);
constexpr size_t kFirstDacItem = kPowerSwitchItem + 1;
constexpr size_t kWaveformItem = kFirstDacItem + SafetyObserver::kDacChannels;
}  // namespace

const char* const SafetyObserver::kPowerSwitch = "power switch";
const char* const SafetyObserver::kDacWaveform = "dac waveform";

std::string SafetyObserver::relayName(int relay) {
    return "relay " + std::to_string(relay);
}
std::string SafetyObserver::dacName(int channel) {
    return "dac channel " + std::to_string(channel);
}

// Built once: the records carry an item's number, the answers its name.
const std::string& SafetyObserver::nameOf(size_t item) {
    static const auto names = [] {
        std::array<std::string, kItems> n;
        for (size_t i = 0; i < kRelayCount; ++i) n[i] = relayName(kWatchedRelays[i]);
        n[kPowerSwitchItem] = kPowerSwitch;
        for (int c = 0; c < kDacChannels; ++c) n[kFirstDacItem + static_cast<size_t>(c)] = dacName(c);
        n[kWaveformItem] = kDacWaveform;
        return n;
    }();
    return names[item];
}

// Compares with the same names the intervals carry, so the text must match exactly; an unknown
// name gives -1.
int SafetyObserver::itemOf(const std::string& what) {
    for (size_t i = 0; i < kItems; ++i)
        if (nameOf(i) == what) return static_cast<int>(i);
    return -1;
}

// The whole record up front: it never grows after.
SafetyObserver::SafetyObserver() {
    ring_.reserve(kKeptIntervals);
}

void SafetyObserver::set(size_t item, bool on, int64_t now) {
    Item& it = items_[item];
    if (on == it.on) return;
    it.on = on;
    if (on) {
        // Numbers, not times, keep the order, since several items can go on at the same instant.
        it.seq = seq_++;
        it.startNs = now;
        return;
    }
    // A line switched within one instant (an output made an output before
    // its level is set) energised nothing, unless something else went on
    // after it: forget it.
    if (it.startNs == now && it.seq + 1 == seq_) return;
    EnergisedSummary& s = it.summary;
    ++s.intervals;
    s.longestNs = std::max(s.longestNs, now - it.startNs);
    s.lastEndNs = now;
    // Set only for an interval that counted, so a switch forgotten above does not move the time
    // allOffSince reports.
    lastOff_ = now;
    Ended e{it.seq, it.startNs, now, static_cast<uint8_t>(item)};
    if (ring_.size() < kKeptIntervals) {
        ring_.push_back(e);
        return;
    }
    // Once full, the oldest ended interval is overwritten and next_ moves on to the one after it.
    // Its summary has already counted it.
    ring_[next_] = e;
    next_ = (next_ + 1) % kKeptIntervals;
    ++forgotten_;
}

void SafetyObserver::update(const BoardState& s, int64_t now) {
    for (size_t i = 0; i < kRelayCount; ++i) set(i, s.relay(kWatchedRelays[i]), now);
    set(kPowerSwitchItem, s.triacOn(), now);
    for (int c = 0; c < kDacChannels; ++c) set(kFirstDacItem + static_cast<size_t>(c), s.dac[c] != 0, now);
    set(kWaveformItem, s.dacWaveform, now);
}

EnergisedInterval SafetyObserver::expand(const Ended& e) const {
    return {nameOf(e.item), e.startNs, e.endNs};
}

std::vector<EnergisedInterval> SafetyObserver::intervals() const {
    // The ring is in the order intervals ended, so it is sorted by sequence number: one that went
    // on first but ended last must still come first.
    std::vector<Ended> all(ring_.begin(), ring_.end());
    for (size_t i = 0; i < kItems; ++i)
        if (items_[i].on) all.push_back({items_[i].seq, items_[i].startNs, -1, static_cast<uint8_t>(i)});
    std::sort(all.begin(), all.end(), [](const Ended& a, const Ended& b) { return a.seq < b.seq; });
    std::vector<EnergisedInterval> out;
    out.reserve(all.size());
    for (const Ended& e : all) out.push_back(expand(e));
    return out;
}

std::vector<EnergisedInterval> SafetyObserver::intervalsOf(const std::string& what) const {
    std::vector<EnergisedInterval> out;
    for (EnergisedInterval& i : intervals())
        if (i.what == what) out.push_back(std::move(i));
    return out;
}

EnergisedSummary SafetyObserver::summaryOf(const std::string& what) const {
    int item = itemOf(what);
    if (item < 0) return {};
    const Item& it = items_[static_cast<size_t>(item)];
    EnergisedSummary s = it.summary;
    s.onNow = it.on;
    // Counts the interval still on in the returned copy only; the stored summary takes it when it
    // ends, so it is not counted twice.
    if (it.on) ++s.intervals;
    return s;
}

int64_t SafetyObserver::allOffSince() const {
    for (const Item& it : items_)
        if (it.on) return -1;
    // Stays 0 as long as no interval has ended yet.
    return lastOff_;
}

std::vector<std::string> SafetyObserver::onNow() const {
    std::vector<size_t> on;
    for (size_t i = 0; i < kItems; ++i)
        if (items_[i].on) on.push_back(i);
    std::sort(on.begin(), on.end(), [this](size_t a, size_t b) { return items_[a].seq < items_[b].seq; });
    std::vector<std::string> out;
    for (size_t i : on) out.push_back(nameOf(i));
    return out;
}

}  // namespace sim
