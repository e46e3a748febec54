#include "sim/board/AdcDevice.h"

#include <algorithm>
#include <cmath>

#include "sim/board/Board.h"
#include "sim/board/BoardScales.h"
#include "sim/board/CircuitModel.h"

namespace sim {

namespace {
constexpr double kSampleNs = 1e9 / scales::kAdcPlainRateHz;
constexpr int64_t kChunkNs = 1000000;  // model state is looked at once per ms of a long read
}  // namespace

Error AdcDevice::readRegister(Value reg, Value& out) {
    if (reg >= attrs_.size()) return IllegalRegisterNumber;
    out = attrs_[reg];
    return Success;
}

Error AdcDevice::writeRegister(Value reg, Value v) {
    if (reg >= attrs_.size()) return IllegalRegisterNumber;
    attrs_[reg] = v;
    return Success;
}

void AdcDevice::submitHere(DeviceRequest r, DeviceDone done) {
    if (r.kind != DeviceRequest::ReadBlock) {
        BoardDevice::submitHere(std::move(r), std::move(done));
        return;
    }
    DeviceReply reply;
    if (transfer_) {
        reply.status = TooManyOutstandingRequests;
    } else if (r.memory.size < 2 || r.memory.data == nullptr) {
        reply.status = IllegalLength;
    } else {
        transfer_ = std::make_unique<Transfer>();
        transfer_->memory = r.memory;
        transfer_->keepAlive = r.keepAlive;
        transfer_->count = r.memory.size / 2;
        transfer_->startNs = host()->now();
        step();
    }
    done(std::move(reply));
}

void AdcDevice::fill(int64_t upTo) {
    Transfer& t = *transfer_;
    BoardState& s = board_.liveState();
    CircuitModel model(s, board_.liveScenario());
    int ch = s.muxChannel();
    Signal sig = ch < 0 ? Signal{} : model.channel(ch);
    std::uniform_real_distribution<double> dither(-0.5, 0.5);
    while (t.filled < t.count) {
        auto at = t.startNs + static_cast<int64_t>((static_cast<double>(t.filled) + 1.0) * kSampleNs);
        if (at > upTo) break;
        double counts = model.waveCounts(sig, ch, at);
        if (counts > 0.0 && counts < scales::kAdcMaxCount) counts += dither(rng_);
        auto c = static_cast<uint16_t>(std::clamp(std::lround(counts), 0L, static_cast<long>(scales::kAdcMaxCount)));
        t.memory.data[2 * t.filled] = static_cast<uint8_t>(c & 0xFF);
        t.memory.data[2 * t.filled + 1] = static_cast<uint8_t>(c >> 8);
        ++t.filled;
        ++conversions_;
    }
}

void AdcDevice::step() {
    if (!transfer_) return;
    int64_t now = host()->now();
    fill(now);
    Transfer& t = *transfer_;
    auto end = t.startNs + static_cast<int64_t>(static_cast<double>(t.count) * kSampleNs);
    if (t.filled >= t.count) {
        transfer_.reset();
        host()->post(this, DeviceEvent{});
        return;
    }
    host()->schedule(std::min(end, now + kChunkNs), [this] { step(); });
}

}  // namespace sim
