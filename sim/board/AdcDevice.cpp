#include "sim/board/AdcDevice.h"

#include <algorithm>
#include <cmath>

#include "sim/board/Board.h"
#include "sim/board/BoardScales.h"
#include "sim/board/CircuitModel.h"

namespace sim {

namespace {
constexpr double kSampleNs = 1e9 / scales::kAdcPlainRateHz;
constexpr auto kOneSampleNs = static_cast<int64_t>(kSampleNs);  // one conversion, as a one-sample read takes it
constexpr int64_t kChunkNs = 1000000;                           // model state is looked at once per ms of a long read
}  // namespace

void AdcDevice::submit(DeviceRequest r, DeviceDone done) {
    board_.beforeChange();
    bool paced = r.kind == DeviceRequest::ReadBlock && r.deviceAddress != 0;
    bool pacedRegister = (r.kind == DeviceRequest::ReadRegister && r.reg == kPacedTaken) ||
                         (r.kind == DeviceRequest::WriteRegister && r.reg == kPacedAbort);
    if (paced || pacedRegister) {
        submitHere(std::move(r), std::move(done));
        return;
    }
    BoardDevice::submit(std::move(r), std::move(done));
}

Error AdcDevice::readRegister(Value reg, Value& out) {
    if (reg == kPacedTaken) {
        out = transfer_ && transfer_->intervalNs > 0 ? static_cast<Value>(transfer_->filled) : pacedTaken_;
        return Success;
    }
    if (reg >= attrs_.size()) return IllegalRegisterNumber;
    out = attrs_[reg];
    return Success;
}

Error AdcDevice::writeRegister(Value reg, Value v) {
    if (reg == kPacedAbort) {
        if (transfer_) {
            if (transfer_->timer != 0) host()->cancel(transfer_->timer);
            if (transfer_->intervalNs > 0) pacedTaken_ = static_cast<uint32_t>(transfer_->filled);
            transfer_.reset();
        }
        host()->clearEvents(this);
        return Success;
    }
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
        if (r.deviceAddress != 0) {
            transfer_->intervalNs = static_cast<int64_t>(r.deviceAddress);
            transfer_->firstNs = transfer_->startNs + transfer_->intervalNs;
            transfer_->sampleStartNs = transfer_->firstNs;
            pacedTaken_ = 0;
            pacedPlan();
        } else {
            step();
        }
    }
    done(std::move(reply));
}

namespace {

// The converter's dither, uniform in [-0.5, 0.5): what
// std::uniform_real_distribution<double>(-0.5, 0.5) draws from the engine
// (two words, the first the low one, as std::generate_canonical takes them),
// without its general case's work in every one of a run's samples.
double dither(std::mt19937& rng) {
    const double low = static_cast<double>(rng());
    const double high = static_cast<double>(rng());
    double sum = low;
    sum += high * 4294967296.0;
    double u = sum / 18446744073709551616.0;
    if (u >= 1.0) u = std::nextafter(1.0, 0.0);
    return u * (0.5 - -0.5) + -0.5;
}

// std::lround of a count: half away from zero.
long roundCount(double counts) {
    if (!(counts >= 0.0) || counts >= 9007199254740992.0) return std::lround(counts);
    auto whole = static_cast<long>(counts);
    return counts - static_cast<double>(whole) >= 0.5 ? whole + 1 : whole;
}

}  // namespace

uint16_t AdcDevice::convert(const CircuitModel::Wave& wave, int64_t at) {
    double counts = wave.counts(at);
    if (counts > 0.0 && counts < scales::kAdcMaxCount) counts += dither(rng_);
    ++conversions_;
    return static_cast<uint16_t>(std::clamp(roundCount(counts), 0L, static_cast<long>(scales::kAdcMaxCount)));
}

void AdcDevice::fill(int64_t upTo) {
    Transfer& t = *transfer_;
    BoardState& s = board_.liveState();
    CircuitModel model(s, board_.liveScenario());
    int ch = s.muxChannel();
    const CircuitModel::Wave wave(model, ch < 0 ? Signal{} : model.channel(ch), ch);
    while (t.filled < t.count) {
        auto at = t.startNs + static_cast<int64_t>((static_cast<double>(t.filled) + 1.0) * kSampleNs);
        if (at > upTo) break;
        uint16_t c = convert(wave, at);
        t.memory.data[2 * t.filled] = static_cast<uint8_t>(c & 0xFF);
        t.memory.data[2 * t.filled + 1] = static_cast<uint8_t>(c >> 8);
        ++t.filled;
    }
}

void AdcDevice::step() {
    if (!transfer_) return;
    transfer_->timer = 0;
    int64_t now = host()->now();
    fill(now);
    Transfer& t = *transfer_;
    auto end = t.startNs + static_cast<int64_t>(static_cast<double>(t.count) * kSampleNs);
    if (t.filled >= t.count) {
        transfer_.reset();
        host()->post(this, DeviceEvent{});
        return;
    }
    t.timer = host()->schedule(std::min(end, now + kChunkNs), [this] { step(); });
}

// The step of the sample to come. Without a failure armed the run's one
// step is its end: the samples are converted when due (convertDue). A
// failure armed makes every sample a step: its start (which takes the
// failure) and its conversion.
void AdcDevice::pacedPlan() {
    Transfer& t = *transfer_;
    if (!t.stepping && !failureArmed()) {
        // The instant the last sample is done.
        int64_t start = t.sampleStartNs;
        for (size_t i = t.filled + 1; i < t.count; ++i) {
            int64_t alarm = t.firstNs + static_cast<int64_t>(i) * t.intervalNs;
            start = std::max(alarm, start + kOneSampleNs);
        }
        t.startPending = false;
        t.timer = host()->schedule(start + kOneSampleNs, [this] { pacedFinish(); });
        return;
    }
    t.stepping = true;
    if (failureArmed()) {
        t.startPending = true;
        t.timer = host()->schedule(t.sampleStartNs, [this] { pacedStart(); });
    } else {
        t.startPending = false;
        t.timer = host()->schedule(t.sampleStartNs + kOneSampleNs, [this] { pacedConvert(); });
    }
}

// Converts, in order, the samples of a run without steps done before
// `before` (at the end: up to and with it), each with the board as it is now.
void AdcDevice::convertDue(int64_t before, bool atEnd) {
    if (!transfer_ || transfer_->intervalNs == 0 || transfer_->stepping) return;
    Transfer& t = *transfer_;
    BoardState& s = board_.liveState();
    std::unique_ptr<CircuitModel> model;
    std::unique_ptr<CircuitModel::Wave> wave;
    int ch = s.muxChannel();
    while (t.filled < t.count) {
        int64_t at = t.sampleStartNs + kOneSampleNs;
        if (at > before || (at == before && !atEnd)) break;
        if (!model) {
            model = std::make_unique<CircuitModel>(s, board_.liveScenario());
            wave = std::make_unique<CircuitModel::Wave>(*model, ch < 0 ? Signal{} : model->channel(ch), ch);
        }
        uint16_t c = convert(*wave, at);
        t.memory.data[2 * t.filled] = static_cast<uint8_t>(c & 0xFF);
        t.memory.data[2 * t.filled + 1] = static_cast<uint8_t>(c >> 8);
        ++t.filled;
        int64_t alarm = t.firstNs + static_cast<int64_t>(t.filled) * t.intervalNs;
        t.sampleStartNs = std::max(alarm, at);
    }
}

void AdcDevice::catchUp() {
    convertDue(host()->now(), false);
}

void AdcDevice::pacedFinish() {
    if (!transfer_) return;
    transfer_->timer = 0;
    convertDue(host()->now(), true);
    pacedEnd(static_cast<uint32_t>(transfer_->filled), Success);
}

// A failure armed before the sample to come has started meets its start.
void AdcDevice::failuresChanged() {
    if (!transfer_ || transfer_->intervalNs == 0 || transfer_->startPending || !failureArmed()) return;
    Transfer& t = *transfer_;
    if (!t.stepping) {
        // From here on sample by sample: the next one starts (or converts) at its own step.
        catchUp();
        host()->cancel(t.timer);
        t.stepping = true;
        if (t.sampleStartNs <= host()->now()) {
            t.timer = host()->schedule(t.sampleStartNs + kOneSampleNs, [this] { pacedConvert(); });
        } else {
            pacedPlan();
        }
        return;
    }
    if (t.sampleStartNs <= host()->now()) return;  // started already: the failure waits for the next
    host()->cancel(t.timer);
    pacedPlan();
}

// A paced sample's start: its alarm instant, or the end of the sample before.
void AdcDevice::pacedStart() {
    if (!transfer_) return;
    Transfer& t = *transfer_;
    t.timer = 0;
    t.startPending = false;
    Error failure = Success;
    if (takeFailure(failure)) {
        pacedEnd(static_cast<uint32_t>(t.filled), failure);
        return;
    }
    t.timer = host()->schedule(host()->now() + kOneSampleNs, [this] { pacedConvert(); });
}

// A paced sample's conversion, with the board as it is at its instant.
void AdcDevice::pacedConvert() {
    if (!transfer_) return;
    Transfer& t = *transfer_;
    t.timer = 0;
    int64_t now = host()->now();
    BoardState& s = board_.liveState();
    CircuitModel model(s, board_.liveScenario());
    int ch = s.muxChannel();
    uint16_t c = convert(CircuitModel::Wave(model, ch < 0 ? Signal{} : model.channel(ch), ch), now);
    t.memory.data[2 * t.filled] = static_cast<uint8_t>(c & 0xFF);
    t.memory.data[2 * t.filled + 1] = static_cast<uint8_t>(c >> 8);
    ++t.filled;
    if (t.filled >= t.count) {
        pacedEnd(static_cast<uint32_t>(t.filled), Success);
        return;
    }
    // The next alarm; one that came while this sample converted starts the next at once.
    int64_t alarm = t.firstNs + static_cast<int64_t>(t.filled) * t.intervalNs;
    t.sampleStartNs = std::max(alarm, now);
    pacedPlan();
}

void AdcDevice::pacedEnd(uint32_t taken, Error failure) {
    transfer_.reset();
    pacedTaken_ = taken;
    DeviceEvent ev;
    ev.immediate = true;
    ev.word0 = taken;
    ev.word1 = static_cast<uint32_t>(failure);
    host()->post(this, std::move(ev));
}

}  // namespace sim
