#include "sim/board/Board.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <sstream>

#include "drivers/Board.h"
#include "sim/board/AdcDevice.h"
#include "sim/board/BoardScales.h"
#include "sim/board/ChipSelectDevice.h"
#include "sim/board/CircuitModel.h"
#include "sim/board/ConfigRecordDevice.h"
#include "sim/board/FrameImage.h"
#include "sim/board/InterruptDevice.h"
#include "sim/board/KeyMap.h"
#include "sim/board/KeyMatrixWindow.h"
#include "sim/board/PortDevice.h"
#include "sim/board/RelayLatchWindow.h"
#include "sim/board/RtcDevice.h"
#include "sim/board/SafetyObserver.h"
#include "sim/board/SscDevice.h"

namespace sim {

namespace {

constexpr size_t kVideoBytes = 2 * 320 * 240;
constexpr size_t kAdcRegionBytes = 256 * 1024;  // 131072 samples: the longest RCD capture fits
constexpr int64_t kNsPerMs = 1000000;

// Start-up levels of the board's input lines.
constexpr int kPinFuse = 16, kPinFlashA = 66, kPinFlashB = 67, kPinMains = 71, kPinStrap = 74, kPinTriacHot = 76;
// Port A's output lines: the power switch (on while driven low) and the
// extension-lead and circuit-load test lines (on while driven high).
constexpr uint32_t kPowerSwitchLine = 1u << 5;
constexpr uint32_t kTestLines = (1u << 4) | (1u << 14);
// Port A's battery switch: the battery supply on while driven high.
constexpr uint32_t kBatterySwitchLine = 1u << 1;

std::string onOff(bool b) {
    return b ? "on" : "off";
}

}  // namespace

Board::Board(TargetServer& server, BoardOptions options)
    : server_(&server), options_(std::move(options)), safety_(std::make_unique<SafetyObserver>()) {
    tones_.reserve(kKeptTones);
    for (int i = 0; i < 256; ++i) palette_[i * 3] = palette_[i * 3 + 1] = palette_[i * 3 + 2] = static_cast<uint8_t>(i);
    state_.leakageHardware = options_.leakageHardware;
    if (!options_.scenario.empty()) scenario_.apply(options_.scenario);
}

Board::~Board() = default;

template <typename Fn>
auto Board::onTarget(Fn fn) -> decltype(fn()) {
    using R = decltype(fn());
    if constexpr (std::is_void_v<R>) {
        server_->call([&] {
            beforeChange();
            fn();
        });
    } else {
        R result{};
        server_->call([&] {
            beforeChange();
            result = fn();
        });
        return result;
    }
}

std::shared_ptr<Board> Board::install(TargetServer& server, BoardOptions options) {
    std::shared_ptr<Board> board(new Board(server, std::move(options)));
    board->self_ = board;
    board->registerAll();
    // Its devices and timers run on the target's loop, which a test may stop
    // only after letting the board go.
    server.keepAlive(board);
    return board;
}

void Board::registerAll() {
    auto add = [this](const std::string& name, std::shared_ptr<BoardDevice> dev) {
        devices_.emplace_back(name, dev);
        server_->addDevice(name, dev);
    };
    for (int p = 0; p < 3; ++p) {
        static const char* const names[3] = {"PortAIODevice", "PortBIODevice", "PortCIODevice"};
        ports_[static_cast<size_t>(p)] = std::make_shared<PortDevice>(*this, p);
        add(names[p], ports_[static_cast<size_t>(p)]);
    }
    add("ChipSelectIODevice", std::make_shared<ChipSelectDevice>(*this));
    adc_ = std::make_shared<AdcDevice>(*this);
    add("Spi1Dev2", adc_);
    // The clock stands where the target's calendar starts: 2026-01-01 in
    // virtual time, the host's time in real time, or a clock kept from before.
    add("Spi1Dev1", std::make_shared<RtcDevice>(*this, server_->config().epochSeconds - kRtcEpoch));
    add("SSC1IODevice", std::make_shared<SscDevice>(*this));
    keypadIrq_ = std::make_shared<InterruptDevice>(*this, 1, 2);
    testKeyIrq_ = std::make_shared<InterruptDevice>(*this, 2, 1, 3, [this] { return testKeyDown_ ? 1u : 0u; });
    fuseIrq_ = std::make_shared<InterruptDevice>(*this, 2, 1);
    fuseIrq_->onEnable([this] { ++fuseEnables_; });
    powerDownIrq_ = std::make_shared<InterruptDevice>(*this, 2, 1);
    add("KeyPadIODevice", keypadIrq_);
    add("TestKeyIODevice", testKeyIrq_);
    add("FuseIODevice", fuseIrq_);
    add("PowerDownIODevice", powerDownIrq_);
    add("ConfigIODevice", std::make_shared<ConfigRecordDevice>(*this, options_.family));

    server_->addSharedRegion("MrSpi1Dev2", kAdcRegionBytes);
    server_->addSharedRegion("MrSpi1Dev1", 4096);
    server_->addSharedRegion("_sscbuffer", 4096);
    video_ = server_->addSharedRegion("_videobuffer", kVideoBytes);
    server_->addWindow("_ncs5_uncached_0", 0x100, std::make_shared<RelayLatchWindow>(*this));
    matrix_ = std::make_shared<KeyMatrixWindow>();
    server_->addWindow("_ncs5_uncached_1", 0x100, matrix_);

    std::weak_ptr<Board> weak = self_;
    server_->onProgramEnd([weak](const EndedProgram& program) {
        auto b = weak.lock();
        return b ? b->programEnded(program) : std::string();
    });
    server_->addCommandHandler([weak](const std::vector<std::string>& argv) -> TargetServer::CommandAnswer {
        auto b = weak.lock();
        return b ? b->command(argv) : TargetServer::CommandAnswer{};
    });
    onTarget([this] {
        state_.setInput(kPinStrap, !options_.productionStrap);
        state_.setInput(kPinFlashB, true);
        // Plugged into no supply: nothing comes up until the mains does.
        if (options_.onSupplyLost && !suppliedHere()) dark_ = true;
        changed();
    });
}

// ------------------------------------------------------------------ changes

void Board::changed() {
    CircuitModel model(state_, scenario_);
    // More current than the socket's protection allows (a short circuit
    // under the live socket): the fuse blows at once and the socket goes dead.
    if (!state_.fuseBlown) {
        if (const double amps = model.supplyAmps(); amps > scales::kFuseBlowAmps) {
            state_.fuseBlown = true;
            std::ostringstream said;
            said.precision(4);
            said << "the fuse blew: the live test socket drew " << amps << " A (" << scenario_.name
                 << "); moxsim fault fuse ok replaces it";
            server_->consoleLine("board", said.str());
        }
    }
    bool flashOn = state_.relay(7) && state_.triacOn() && model.mainsVolts() > 0;
    bool breakdown = flashOn && scenario_.connected && scenario_.flashBreakdown;
    // A production-test jig holds pin 66 high (with pin 74 low); otherwise
    // pin 66 is the flash test's breakdown input.
    state_.setInput(kPinFlashA, breakdown || options_.productionStrap);
    state_.setInput(kPinFlashB, !breakdown);
    state_.setInput(kPinMains, scenario_.mainsPresent);
    state_.setInput(kPinTriacHot, !state_.triacHot);
    state_.setInput(kPinFuse, state_.fuseBlown);
    if (state_.fuseBlown != lastFuse_) {
        lastFuse_ = state_.fuseBlown;
        if (fuseIrq_) fuseIrq_->raise();
    }
    safety_->update(state_, server_->now());
    followSupplyHere();
}

bool Board::suppliedHere() const {
    const bool battery = (state_.output[0] & kBatterySwitchLine) != 0 && (state_.driven[0] & kBatterySwitchLine) != 0;
    return scenario_.mainsPresent || battery;
}

void Board::followSupplyHere() {
    if (!options_.onSupplyLost) return;
    const bool supplied = suppliedHere();
    if (!dark_ && !supplied) {
        dark_ = true;
        // No power: every latch and line lets go, the DAC stops, the display
        // goes blank. (changed() comes back here and finds the board dark.)
        state_.latch = 0;
        state_.output.fill(0);
        state_.driven.fill(0);
        state_.claimed.fill(0);
        state_.portReg5.fill(0);
        for (auto& [n, d] : devices_) {
            if (n == "SSC1IODevice") std::static_pointer_cast<SscDevice>(d)->stopOutput();
        }
        if (video_.data != nullptr) std::memset(video_.data, 0, video_.size);
        changed();
        options_.onSupplyLost();
    } else if (dark_ && supplied && !powerUpAsked_) {
        if (options_.onSupplyBack) {
            powerUpAsked_ = true;
            options_.onSupplyBack();
        } else {
            dark_ = false;
        }
    }
}

bool Board::dark() {
    return onTarget([this] { return dark_; });
}

bool Board::fuseBlown() {
    return onTarget([this] { return state_.fuseBlown; });
}

void Board::beforeChange() {
    if (adc_) adc_->catchUp();
}

void Board::strobeLatch(int latch) {
    beforeChange();
    ++strobes_;
    uint32_t a = state_.levels(0);
    int address = ((a >> 3) & 1) | (((a >> 7) & 1) << 1) | (((a >> 8) & 1) << 2);
    int relay = RelayLatchWindow::relayAt(latch, address);
    if (relay < 0) return;
    if ((a >> 11) & 1)
        state_.latch |= 1u << relay;
    else
        state_.latch &= ~(1u << relay);
    changed();
}

void Board::portLine20Changed(bool) {
    int64_t now = server_->now();
    if (toneLast_ >= 0 && toneEdges_ >= 2) {
        int64_t interval = (toneLast_ - toneStart_) / (toneEdges_ - 1);
        if (now - toneLast_ > std::max<int64_t>(5 * interval, 20 * kNsPerMs)) {
            toneEnded({toneStart_, toneLast_ - toneStart_, 1e9 / static_cast<double>(interval)});
            toneStart_ = -1;
        }
    } else if (toneLast_ >= 0 && now - toneLast_ > 20 * kNsPerMs) {
        toneStart_ = -1;
    }
    if (toneStart_ < 0) {
        toneStart_ = now;
        toneEdges_ = 0;
    }
    toneLast_ = now;
    ++toneEdges_;
}

void Board::toneEnded(const BuzzerTone& tone) {
    ++tonesEnded_;
    if (tones_.size() < kKeptTones) {
        tones_.push_back(tone);
        return;
    }
    tones_[toneNext_] = tone;
    toneNext_ = (toneNext_ + 1) % kKeptTones;
}

void Board::watchdogFired() {
    ++watchdogFires_;
    if (options_.onWatchdog) options_.onWatchdog("watchdog");
}

void Board::clockWritten(int64_t calendar) {
    if (options_.onClockSet) options_.onClockSet(calendar + kRtcEpoch);
}

void Board::paletteWrite(int index, uint32_t word) {
    if (index < 0 || index > 255) return;
    // 15-bit colour: red bits 0-4, green 5-9, blue 10-14.
    auto expand = [](uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); };
    palette_[index * 3] = expand(word & 31);
    palette_[index * 3 + 1] = expand((word >> 5) & 31);
    palette_[index * 3 + 2] = expand((word >> 10) & 31);
}

int64_t Board::nextZeroCrossing(int64_t after, int polarity) const {
    if (!scenario_.mainsPresent || scenario_.mainsHz <= 0) return -1;
    double period = 1e9 / scenario_.mainsHz;
    double offset = polarity == 0 ? 0.0 : 0.5 * period;
    double k = std::ceil((static_cast<double>(after) - offset) / period);
    auto t = static_cast<int64_t>(std::llround(k * period + offset));
    return t < after ? t + static_cast<int64_t>(period) : t;
}

void Board::rcdBurstStarted() {
    RcdBurst& b = state_.burst;
    b.tripNs = -1;
    const Scenario& sc = scenario_;
    CircuitModel model(state_, scenario_);
    // The device is supplied from the live socket's supply, behind the fuse.
    if (!model.rcdSupplied() || !sc.rcdOn) {
        b.words.clear();
        return;
    }
    double sum = 0;
    for (uint32_t w : b.words) sum += static_cast<double>((w & 0xFF) * (w & 0xFF));
    double rms = std::sqrt(sum / static_cast<double>(b.words.size())) * scales::kRcdAmpsPerDacStep;
    double rated = sc.rcdRatedMa * 1e-3;
    if (rated <= 0 || rms < sc.rcdTripFraction * rated) return;
    double m = rms / rated;
    // The curve through the 1x and 5x times; a time of 0 (it opens at once) has no curve.
    const bool curve = sc.rcdTripMs1x > 0 && sc.rcdTripMs5x > 0;
    double exponent = curve ? std::log(sc.rcdTripMs5x / sc.rcdTripMs1x) / std::log(5.0) : 0.0;
    double ms = sc.rcdTripMs1x * std::pow(m, exponent);
    int64_t at = b.startNs + static_cast<int64_t>(ms * kNsPerMs);
    if (at >= b.endNs) return;
    b.tripNs = at;
    server_->schedule(at, [this, at] {
        beforeChange();
        if (state_.burst.tripNs != at) return;
        // Only a current still flowing trips it: not one stopped early, or
        // cut off by its relay, the power switch, the supply or the fuse.
        if (at >= state_.burst.endNs || !CircuitModel(state_, scenario_).rcdSupplied()) return;
        scenario_.rcdOn = false;
        if (scenario_.rcdAutoResetS > 0) {
            rcdResetTimer_ =
                server_->schedule(server_->now() + static_cast<int64_t>(scenario_.rcdAutoResetS * 1e9), [this] {
                    beforeChange();
                    scenario_.rcdOn = true;
                });
        }
        changed();
    });
}

// ------------------------------------------------------------------ control

void Board::setScenarioHere(const Scenario& s) {
    bool wasPresent = scenario_.mainsPresent;
    scenario_ = s;
    scenario_.mainsPresent = wasPresent;
    setMainsPresentHere(s.mainsPresent);
    changed();
}

void Board::setMainsPresentHere(bool present) {
    bool was = scenario_.mainsPresent;
    scenario_.mainsPresent = present;
    changed();
    if (was && !present) powerDownIrq_->raise();
}

int Board::setScenario(const Scenario& s) {
    onTarget([&] { setScenarioHere(s); });
    return 0;
}

int Board::loadPreset(const std::string& name) {
    Scenario s;
    int rc = Scenario::preset(name, &s);
    if (rc != 0) return rc;
    return setScenario(s);
}

int Board::applyScenarioText(const std::string& text, std::string* error) {
    Scenario s = scenario();
    int rc = s.apply(text, error);
    if (rc != 0) return rc;
    return setScenario(s);
}

Scenario Board::scenario() {
    return onTarget([this] { return scenario_; });
}

int Board::setMains(bool present) {
    onTarget([&] {
        if (present && !(scenario_.mainsVolts > 0)) scenario_.mainsVolts = Scenario().mainsVolts;
        setMainsPresentHere(present);
    });
    return 0;
}

int Board::setMainsVolts(double volts) {
    if (!(volts >= 0 && volts < 1000)) return 22;
    onTarget([&] {
        if (volts > 0) scenario_.mainsVolts = volts;
        setMainsPresentHere(volts > 0);
    });
    return 0;
}

void Board::setMatrixHere(int s, int d, bool down) {
    bool was = matrix_->key(s, d);
    matrix_->setKey(s, d, down);
    if (down && !was) keypadIrq_->raise();
}

void Board::setTestKeyHere(bool down) {
    if (down == testKeyDown_) return;
    testKeyDown_ = down;
    testKeyIrq_->raise();
}

int Board::setMatrixKey(int sense, int drive, bool down) {
    if (sense < 0 || sense > 7 || drive < 0 || drive > 7) return 22;
    onTarget([&] { setMatrixHere(sense, drive, down); });
    return 0;
}

int Board::setTestKey(bool down) {
    onTarget([&] { setTestKeyHere(down); });
    return 0;
}

int Board::pressKey(const std::string& name) {
    KeyPosition k;
    if (KeyMap::find(name, &k) != 0) return 22;
    return k.sense < 0 ? setTestKey(true) : setMatrixKey(k.sense, k.drive, true);
}

int Board::releaseKey(const std::string& name) {
    KeyPosition k;
    if (KeyMap::find(name, &k) != 0) return 22;
    return k.sense < 0 ? setTestKey(false) : setMatrixKey(k.sense, k.drive, false);
}

int Board::tapKey(const std::string& name, int holdMs) {
    KeyPosition k;
    if (KeyMap::find(name, &k) != 0 || holdMs < 0) return 22;
    onTarget([&] {
        if (k.sense < 0)
            setTestKeyHere(true);
        else
            setMatrixHere(k.sense, k.drive, true);
        server_->schedule(server_->now() + holdMs * kNsPerMs, [this, k] {
            beforeChange();
            if (k.sense < 0)
                setTestKeyHere(false);
            else
                setMatrixHere(k.sense, k.drive, false);
        });
    });
    return 0;
}

int Board::commandKey(const std::string& name, int action) {
    // Two scans of the keypad (every 20 ms) see each change.
    constexpr int64_t kGap = 50 * kNsPerMs, kHold = 100 * kNsPerMs;
    KeyPosition k;
    if (KeyMap::find(name, &k) != 0 || action < 0 || action > 2) return 22;
    return onTarget([&] {
        // Each waiting command holds timers: a burst sent faster than they
        // are typed is refused past the bound rather than kept without one.
        if (keysWaiting_ >= kMaxWaitingKeys) return kQueueFull;
        auto set = [this, k](bool down) {
            beforeChange();
            if (k.sense < 0)
                setTestKeyHere(down);
            else
                setMatrixHere(k.sense, k.drive, down);
        };
        const int64_t now = server_->now();
        // A press or release waits only for the taps before it (a panel's
        // key down and up act at once); a tap also lets the keypad scan the
        // press or release before it (Shift held round a letter).
        const int64_t at = action == 0 ? std::max({now, keysFree_, heldFree_}) : std::max(now, keysFree_);
        const bool first = action != 2;  // a tap and a press put the key down first
        const bool tap = action == 0, later = at != now;
        // Waiting until its last change is made: a tap's release, or a press
        // or release that waits its turn.
        if (tap || later) ++keysWaiting_;
        if (!later) {
            set(first);
        } else {
            server_->schedule(at, [this, set, first, tap] {
                set(first);
                if (!tap) --keysWaiting_;
            });
        }
        if (tap) {
            server_->schedule(at + kHold, [this, set] {
                set(false);
                --keysWaiting_;
            });
            keysFree_ = at + kHold + kGap;
        } else {
            heldFree_ = at + kGap;
        }
        return 0;
    });
}

int Board::failDevice(const std::string& name, int count, int error) {
    return onTarget([&] {
        for (auto& [n, d] : devices_) {
            if (n == name) {
                d->failNext(count, static_cast<Error>(error));
                return 0;
            }
        }
        return 22;
    });
}

int Board::fault(const std::vector<std::string>& words, std::string* answer) {
    std::string text;
    int rc = onTarget([&] { return faultHere(words, &text); });
    if (answer != nullptr) *answer = text;
    return rc;
}

int Board::faultHere(const std::vector<std::string>& w, std::string* answer) {
    auto bad = [&](const std::string& why) {
        *answer = why + "\n";
        return 22;
    };
    auto word = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
    // Whole numbers only: "1O" or "abc" must not pass as relay 1 or channel 0.
    auto number = [](const std::string& text, int* out) {
        char* end = nullptr;
        long n = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != 0 || n < INT32_MIN || n > INT32_MAX) return false;
        *out = static_cast<int>(n);
        return true;
    };
    auto real = [](const std::string& text, double* out) { return parseDecimal(text, out); };
    const std::string what = word(0), v = word(1);
    if (what == "relay") {
        int n = 0;
        std::string how = word(2);
        if (!number(v, &n) || n < 1 || n > 25 || n == 4 || (how != "open" && how != "closed" && how != "ok"))
            return bad("usage: fault relay N open|closed|ok (N 1..25, not 4)");
        uint32_t m = 1u << n;
        state_.stuckOpen &= ~m;
        state_.stuckClosed &= ~m;
        if (how == "open")
            state_.stuckOpen |= m;
        else if (how == "closed")
            state_.stuckClosed |= m;
    } else if (what == "fuse") {
        if (v != "blown" && v != "ok") return bad("usage: fault fuse blown|ok");
        state_.fuseBlown = v == "blown";
    } else if (what == "triac") {
        if (v != "hot" && v != "ok") return bad("usage: fault triac hot|ok");
        state_.triacHot = v == "hot";
    } else if (what == "bondtx") {
        if (v != "faulty" && v != "hot" && v != "ok") return bad("usage: fault bondtx faulty|hot|ok");
        state_.bondTx = v;
    } else if (what == "clip") {
        if (v == "off") {
            state_.clipChannel = -1;
        } else {
            int ch = 0;
            if (!number(v, &ch) || ch < 0 || ch > 25) return bad("usage: fault clip CHANNEL|off (CHANNEL 0..25)");
            state_.clipChannel = ch;
        }
    } else if (what == "adc-gain") {
        // A calibration disturbance: the channel reports GAIN x its level + OFFSET volts.
        const char* usage =
            "usage: fault adc-gain CHANNEL GAIN OFFSET|off (CHANNEL 0..25, GAIN above 0, OFFSET in volts)";
        int ch = 0;
        if (!number(v, &ch) || ch < 0 || ch >= BoardState::kChannels) return bad(usage);
        if (word(2) == "off" && w.size() == 3) {
            state_.adcError[static_cast<size_t>(ch)] = AdcError{};
        } else {
            double gain = 0.0, offset = 0.0;
            if (w.size() != 4 || !real(word(2), &gain) || !real(word(3), &offset) || !(gain > 0.0) ||
                std::fabs(offset) > 5.0)
                return bad(usage);
            state_.adcError[static_cast<size_t>(ch)] = AdcError{true, gain, offset};
        }
    } else if (what == "device") {
        int count = 1, error = static_cast<int>(Failure);
        // A failure is a kernel error above Success (0).
        if ((!word(2).empty() && !number(word(2), &count)) || (!word(3).empty() && !number(word(3), &error)) ||
            count < 0 || error <= 0)
            return bad(
                "usage: fault device NAME [COUNT [ERROR]] (COUNT 0 or more, ERROR a kernel error number above 0)");
        bool found = false;
        for (auto& [n, d] : devices_) {
            if (n == v) {
                d->failNext(count, static_cast<Error>(error));
                found = true;
            }
        }
        if (!found) return bad("unknown device: " + v);
    } else if (what == "rtc-battery") {
        if (v != "low" && v != "ok") return bad("usage: fault rtc-battery low|ok");
        for (auto& [n, d] : devices_) {
            if (n == "Spi1Dev1") std::static_pointer_cast<RtcDevice>(d)->setBatteryLow(v == "low");
        }
    } else if (what == "rtc-date") {
        // The clock stands on time registers that are no date until the firmware sets it.
        const char* usage =
            "usage: fault rtc-date lost|YYYY-MM-DD (YYYY 2000..2099; the date as it stands, "
            "even one no calendar has)";
        // Lost: a chip that ran without any supply comes back with every time register 0.
        std::array<uint8_t, 8> regs{};
        bool lost = v == "lost";
        if (!lost) {
            int y = 0, m = 0, d = 0;
            if (v.size() != 10 || v[4] != '-' || v[7] != '-' || !number(v.substr(0, 4), &y) ||
                !number(v.substr(5, 2), &m) || !number(v.substr(8, 2), &d) || y < 2000 || y > 2099 || m < 0 || d < 0)
                return bad(usage);
            auto bcd = [](int n) { return static_cast<uint8_t>(((n / 10) << 4) | (n % 10)); };
            regs[4] = 1;
            regs[5] = bcd(d);
            regs[6] = bcd(m);
            regs[7] = bcd(y % 100);
        } else if (w.size() != 2) {
            return bad(usage);
        }
        for (auto& [n, d] : devices_) {
            if (n != "Spi1Dev1") continue;
            auto rtc = std::static_pointer_cast<RtcDevice>(d);
            rtc->holdDate(regs);
            // Run down: every register lost, the battery flag up.
            if (lost) rtc->setBatteryLow(true);
        }
    } else if (what == "rtc-powerfail") {
        for (auto& [n, d] : devices_) {
            if (n == "Spi1Dev1") std::static_pointer_cast<RtcDevice>(d)->markSupplyFailure();
        }
    } else if (what == "mains-glitch") {
        powerDownIrq_->raise();
    } else if (what == "rcd") {
        if (v != "trip" && v != "reset") return bad("usage: fault rcd trip|reset");
        // With none connected there is no switch to trip: "ok" would say a test
        // that then finds no RCD had one tripped.
        if (!scenario_.rcd) {
            *answer = "no RCD is connected (appliance rcd-30ma, or appliance set rcd yes)\n";
            return kNotThere;
        }
        scenario_.rcdOn = v == "reset";
        // Opened by hand under a test current, it stops that current there
        // and then, as its own trip would.
        RcdBurst& b = state_.burst;
        const int64_t now = server_->now();
        if (v == "trip" && b.scheduled && now >= b.startNs && now < b.endNs && (b.tripNs < 0 || b.tripNs > now))
            b.tripNs = now;
    } else if (what == "leakage-hardware") {
        if (v != "fitted" && v != "absent") return bad("usage: fault leakage-hardware fitted|absent");
        state_.leakageHardware = v == "fitted";
    } else if (what == "clear") {
        // Every fault with an ok state. Not the one-off events (a supply
        // failure the clock has recorded is the firmware's to read and clear),
        // the connected RCD's switch (the scenario's) or the board's build
        // (leakage hardware fitted or not).
        state_.stuckOpen = state_.stuckClosed = 0;
        state_.fuseBlown = state_.triacHot = false;
        state_.bondTx = "ok";
        state_.clipChannel = -1;
        state_.adcError.fill(AdcError{});
        for (auto& [n, d] : devices_) {
            d->failNext(0, Failure);
            if (n == "Spi1Dev1") std::static_pointer_cast<RtcDevice>(d)->setBatteryLow(false);
        }
    } else {
        return bad(
            (what.empty() ? std::string("usage: fault KIND ...") : "unknown fault " + what) +
            "; faults: relay fuse triac bondtx clip adc-gain device rtc-battery rtc-date rtc-powerfail mains-glitch "
            "rcd leakage-hardware clear");
    }
    changed();
    *answer = "ok\n";
    return 0;
}

// ------------------------------------------------------------------ the supervisor

std::vector<std::string> Board::outputsOnHere() const {
    std::vector<std::string> on;
    for (int r = 0; r < BoardState::kRelays; ++r) {
        if ((state_.latch >> r) & 1u) on.push_back("relay " + std::to_string(r));
    }
    if (state_.triacOn()) on.emplace_back("the power switch");
    for (int pin : {4, 14}) {
        if (state_.pin(pin) && (state_.output[0] & (1u << pin)) != 0) on.push_back("pin " + std::to_string(pin));
    }
    for (int c = 0; c < 4; ++c) {
        if (state_.dac[c] != 0) on.push_back("dac channel " + std::to_string(c));
    }
    if (state_.dacWaveform) on.emplace_back("the dac waveform");
    return on;
}

void Board::switchOffHere() {
    beforeChange();
    state_.latch = 0;
    state_.driven[0] |= kPowerSwitchLine;
    state_.driven[0] &= ~kTestLines;
    for (auto& [n, d] : devices_) {
        if (n == "SSC1IODevice") std::static_pointer_cast<SscDevice>(d)->stopOutput();
    }
    changed();
}

bool Board::releaseFlashLineHere() {
    // Pin 66, the flash test's breakdown input, driven by a remote flash
    // test: an input again, as at power-up.
    const uint32_t line = 1u << (kPinFlashA - 64);
    if ((state_.output[2] & line) == 0) return false;
    beforeChange();
    state_.output[2] &= ~line;
    changed();
    return true;
}

std::string Board::programEnded(const EndedProgram& program) {
    // A dark board has nothing on, and its record goes with the power.
    if (dark_) return {};
    auto registered = [&program](const std::string& token) {
        return std::find(program.registered.begin(), program.registered.end(), token) != program.registered.end();
    };
    std::vector<std::string> said;
    if (std::string outputs = outputsOfEnded(program); !outputs.empty()) said.push_back(outputs);
    // The main application's lines: the battery supply it kept on is let go
    // (nobody is left to switch it off, so unplugged the instrument would run
    // on for good), and the breakdown line its remote flash test drove.
    if (registered(BOARD_SUPPLY_TOKEN)) {
        if (releaseFlashLineHere()) said.push_back(program.name + " ended driving pin 66: an input again");
        const bool batteryOn =
            (state_.output[0] & kBatterySwitchLine) != 0 && (state_.driven[0] & kBatterySwitchLine) != 0;
        if (batteryOn) {
            said.push_back(program.name + " ended keeping the battery supply on: the battery switch let go (" +
                           (scenario_.mainsPresent ? "the instrument goes off once it is unplugged"
                                                   : "on battery, the instrument goes off") +
                           ")");
            beforeChange();
            state_.driven[0] &= ~kBatterySwitchLine;
            // Dark at once on battery (changed() looks at the supply).
            changed();
        }
    }
    std::string line;
    for (const std::string& s : said) line += (line.empty() ? "" : "; ") + s;
    return line;
}

std::string Board::outputsOfEnded(const EndedProgram& program) {
    const MemorySpan page = program.heldRegion(BOARD_RECORD_NAME);
    MoxBoardRecord record{};
    if (page.data == nullptr || page.size < sizeof record) return {};
    // Word by word, each as one load: the live programs write the page meanwhile.
    for (size_t i = 0; i < sizeof record / sizeof(uint32_t); ++i) {
        const uint32_t v = std::atomic_ref<uint32_t>(reinterpret_cast<uint32_t*>(page.data)[i]).load();
        std::memcpy(reinterpret_cast<uint8_t*>(&record) + i * sizeof v, &v, sizeof v);
    }
    if (record.magic != BOARD_RECORD_MAGIC) return {};
    const std::string token = BOARD_OWNER_TOKEN + std::to_string(record.owner);
    const bool owned = record.owner != BOARD_NOBODY && std::find(program.registered.begin(), program.registered.end(),
                                                                 token) != program.registered.end();
    const std::vector<std::string> on = outputsOnHere();
    // Nobody claims what is on: no program alive will switch it off.
    const bool orphaned = record.owner == BOARD_NOBODY && !on.empty();
    if (!owned && !orphaned) return {};
    switchOffHere();
    // The record as the board is now: nobody owns the outputs, nothing is on.
    // The holds and the supply fault are the main application's and stay.
    const char* owner = record.owner == BOARD_SHELL ? "the shell's" : "the main application's";
    const bool mainApplications = owned && record.owner == BOARD_TESTS;
    releaseEndedRecord(page.data, record, owned);
    std::vector<std::string> off = on;
    // A remote flash test of the main application drives its breakdown line too.
    if (mainApplications && releaseFlashLineHere()) off.emplace_back("pin 66 (an input again)");
    std::string what;
    for (size_t i = 0; i < off.size(); ++i) what += (i == 0 ? "" : i + 1 == off.size() ? " and " : ", ") + off[i];
    return program.name +
           (owned ? std::string(" ended owning the outputs (") + owner + " claim)"
                  : std::string(" ended with outputs on that nobody owned")) +
           ": switched off " + (what.empty() ? std::string("nothing (nothing was on)") : what) + "; the claim released";
}

void Board::releaseEndedRecord(uint8_t* page, const MoxBoardRecord& seen, bool owned) {
    // Only the words changed here are written, each in one atomic step: the
    // live programs write the others (a hold, the counts, the selection) in
    // place meanwhile, and write these too (a claim, a relay, a DAC level)
    // between the read and now; a plain store would drop what they wrote.
    auto word = [page](size_t offset) {
        return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(page + offset));
    };
    if (owned) {
        uint32_t owner = seen.owner;
        word(offsetof(MoxBoardRecord, owner)).compare_exchange_strong(owner, BOARD_NOBODY);
    }
    word(offsetof(MoxBoardRecord, relays)).fetch_and(~seen.relays);
    for (size_t i = 0; i < std::size(seen.dac); ++i) {
        uint32_t level = seen.dac[i];
        word(offsetof(MoxBoardRecord, dac) + i * sizeof(uint32_t)).compare_exchange_strong(level, 0);
    }
}

// ------------------------------------------------------------------ observation

BoardState Board::state() {
    return onTarget([this] { return state_; });
}
uint32_t Board::relays() {
    return onTarget([this] { return state_.relays(); });
}
bool Board::pin(int p) {
    return onTarget([&] { return state_.pin(p); });
}
int Board::muxChannel() {
    return onTarget([this] { return state_.muxChannel(); });
}
int Board::gainCode() {
    return onTarget([this] { return state_.gainCode(); });
}
int Board::dac(int ch) {
    return onTarget([&] { return ch >= 0 && ch < 4 ? state_.dac[ch] : -1; });
}
int Board::relayStrobes() {
    return onTarget([this] { return strobes_; });
}
int Board::fuseEnables() {
    return onTarget([this] { return fuseEnables_; });
}
int Board::watchdogFires() {
    return onTarget([this] { return watchdogFires_; });
}

int64_t Board::clockSeconds() {
    return onTarget([this] {
        for (auto& [n, d] : devices_) {
            if (n == "Spi1Dev1") return std::static_pointer_cast<RtcDevice>(d)->calendarSeconds() + kRtcEpoch;
        }
        return int64_t{0};
    });
}
std::vector<BuzzerTone> Board::tones() {
    return tonesSince(0);
}
uint64_t Board::toneCount() {
    return onTarget([this] { return tonesEnded_ + (toneStart_ >= 0 && toneEdges_ >= 2 ? 1 : 0); });
}
std::vector<BuzzerTone> Board::tonesSince(uint64_t mark) {
    return onTarget([&] {
        // The kept tones are numbered up to tonesEnded_, the sounding one next.
        std::vector<BuzzerTone> out;
        const uint64_t firstKept = tonesEnded_ - tones_.size();
        for (size_t i = 0; i < tones_.size(); ++i) {
            if (firstKept + i >= mark) out.push_back(tones_[(toneNext_ + i) % tones_.size()]);
        }
        if (toneStart_ >= 0 && toneEdges_ >= 2 && tonesEnded_ >= mark) {
            int64_t interval = (toneLast_ - toneStart_) / (toneEdges_ - 1);
            out.push_back({toneStart_, toneLast_ - toneStart_, 1e9 / static_cast<double>(interval)});
        }
        return out;
    });
}
std::vector<EnergisedInterval> Board::energised() {
    return onTarget([this] { return safety_->intervals(); });
}
EnergisedSummary Board::energisedSummary(const std::string& what) {
    return onTarget([&] { return safety_->summaryOf(what); });
}
uint64_t Board::energisedForgotten() {
    return onTarget([this] { return safety_->forgotten(); });
}
int64_t Board::allOffSince() {
    return onTarget([this] { return safety_->allOffSince(); });
}
std::vector<std::string> Board::energisedNow() {
    return onTarget([this] { return safety_->onNow(); });
}
std::array<uint8_t, 768> Board::palette() {
    // A dark display shows black whatever its palette held.
    return onTarget([this] { return dark_ ? std::array<uint8_t, 768>{} : palette_; });
}
std::vector<uint8_t> Board::displayedFrame() {
    return onTarget([this] {
        std::vector<uint8_t> out(320 * 240, 0);
        if (video_.data != nullptr && !dark_) std::copy(video_.data, video_.data + out.size(), out.begin());
        return out;
    });
}
std::string Board::frameMessage() {
    return FrameImage::encode(palette(), displayedFrame());
}

int Board::meter(const std::string& quantity, double* value) {
    return onTarget([&] {
        CircuitModel model(state_, scenario_);
        double v = 0.0;
        if (!model.meter(quantity, &v)) return 22;
        if (value != nullptr) *value = v;
        return 0;
    });
}

std::string Board::describe() {
    return onTarget([this] { return describeHere(); });
}

std::string Board::describeHere() {
    std::ostringstream os;
    CircuitModel model(state_, scenario_);
    if (dark_) os << "target: off (dark: no mains and the battery switch off; moxsim mains on powers it up)\n";
    os << "scenario: " << scenario_.name << (scenario_.connected ? "" : " (nothing connected)") << "\n";
    os << "mains: " << (scenario_.mainsPresent ? "" : "ABSENT ") << scenario_.mainsVolts << " V " << scenario_.mainsHz
       << " Hz, " << scenario_.mainsWiring << "\n";
    os << "relays on:";
    for (int r = 0; r < BoardState::kRelays; ++r) {
        if (state_.relay(r)) os << " " << r;
    }
    if (state_.stuckOpen | state_.stuckClosed)
        os << "  (stuck open 0x" << std::hex << state_.stuckOpen << ", closed 0x" << state_.stuckClosed << std::dec
           << ")";
    os << "\npins:";
    for (int p : {1, 2, 4, 5, 6, 12, 14, 16, 20, 66, 67, 71, 74, 76}) os << " " << p << "=" << (state_.pin(p) ? 1 : 0);
    os << "\npower switch: " << onOff(state_.triacOn()) << ", socket: " << (model.socketLive() ? "live" : "dead")
       << "\n";
    os << "energised (safety observer):";
    std::vector<std::string> on = safety_->onNow();
    if (on.empty()) os << " nothing";
    for (size_t i = 0; i < on.size(); ++i) os << (i == 0 ? " " : ", ") << on[i];
    os << "\n";
    os << "mux channel: " << state_.muxChannel() << ", gain code: " << state_.gainCode() << " (x"
       << scales::kGain[state_.gainCode()] << ")\n";
    os << "dac:";
    for (int c = 0; c < 4; ++c) os << " ch" << c << "=" << state_.dac[c];
    if (state_.dacWaveform) os << " (waveform playing)";
    os << "\nrcd: " << (scenario_.rcd ? (scenario_.rcdOn ? "on" : "off (tripped)") : "none") << "\n";
    os << "faults:";
    if (state_.fuseBlown) os << " fuse-blown";
    if (state_.triacHot) os << " triac-hot";
    if (state_.bondTx != "ok") os << " bondtx-" << state_.bondTx;
    if (state_.clipChannel >= 0) os << " clip-" << state_.clipChannel;
    for (int ch = 0; ch < BoardState::kChannels; ++ch) {
        const AdcError& e = state_.adcError[static_cast<size_t>(ch)];
        if (e.set) os << " adc-gain-" << ch << "(x" << e.gain << (e.offset < 0 ? "" : "+") << e.offset << "V)";
    }
    for (auto& [n, d] : devices_) {
        if (n == "Spi1Dev1" && std::static_pointer_cast<RtcDevice>(d)->batteryLow()) os << " rtc-battery-low";
        if (n == "Spi1Dev1" && std::static_pointer_cast<RtcDevice>(d)->dateHeld()) os << " rtc-date-held";
    }
    os << "\nkeys down:";
    for (const auto& k : KeyMap::keys()) {
        if (k.sense < 0 ? testKeyDown_ : matrix_->key(k.sense, k.drive)) os << " " << k.name;
    }
    // Key commands given but not yet done (a tap until its release): shown
    // only while there are any, so that a caller can wait for its keys.
    if (keysWaiting_ > 0) os << "\nkeys waiting: " << keysWaiting_;
    os << "\nconfiguration record: family code " << options_.family
       << (options_.family == 1   ? " (the smaller family)"
           : options_.family == 2 ? " (the larger family)"
                                  : "")
       << "\n";
    return os.str();
}

Scenario Board::keepUnplugged(Scenario s) {
    // An appliance changed while the instrument is unplugged and dark leaves
    // it unplugged: only the mains (`mains on`, or the key itself) plugs it in.
    if (dark()) s.mainsPresent = false;
    return s;
}

TargetServer::CommandAnswer Board::command(const std::vector<std::string>& argv) {
    using Answer = TargetServer::CommandAnswer;
    if (argv.empty()) return {};
    const std::string& c = argv[0];
    std::vector<std::string> rest(argv.begin() + 1, argv.end());
    // Refusals carry an error status, so that a script calling moxsim sees them fail.
    auto ok = [](std::string t) { return Answer{Success, std::move(t)}; };
    auto err = [](const std::string& t) { return Answer{ArgumentError, t + "\n"}; };
    auto list = [](const std::vector<std::string>& names) {
        std::string out;
        for (const auto& n : names) out += " " + n;
        return out;
    };
    if (c == "board") return rest.empty() ? ok(describe()) : err("usage: board (no arguments)");
    if (c == "board-frame") {
        // A viewer names the digest of the frame it shows: while that is still
        // the frame, a short answer instead of the whole frame.
        if (rest.size() > 1) return err("usage: board-frame [DIGEST]");
        auto pal = palette();
        auto pixels = displayedFrame();
        if (rest.size() == 1 && rest[0] == FrameImage::digest(pal, pixels)) return ok(FrameImage::unchangedMessage());
        return ok(FrameImage::encode(pal, pixels));
    }
    if (c == "appliance") {
        if (rest.empty() || (rest.size() == 1 && rest[0] == "show")) return ok(scenario().toText());
        if (rest[0] == "set") {
            if (rest.size() != 3) return err("usage: appliance set KEY VALUE");
            std::string e;
            return applyScenarioText(rest[1] + " = " + rest[2], &e) == 0 ? ok("ok\n") : err(e);
        }
        if (rest.size() != 1) return err("usage: appliance PRESET|FILE|show|set KEY VALUE");
        std::string e;
        Scenario s;
        if (Scenario::preset(rest[0], &s, &e) != 0) return err(e + "; presets:" + list(Scenario::presetNames()));
        setScenario(keepUnplugged(s));
        return ok("appliance: " + s.name + "\n");
    }
    if (c == "appliance-text") {
        if (rest.size() != 1) return err("usage: appliance-text TEXT");
        Scenario s;
        std::string e;
        if (s.apply(rest[0], &e) != 0) return err(e);
        setScenario(keepUnplugged(s));
        return ok("appliance: " + s.name + "\n");
    }
    if (c == "mains") {
        const char* usage = "usage: mains off|on|VOLTS [HZ]";
        if (rest.size() == 1 && rest[0] == "off") return setMains(false), ok("mains off\n");
        if (rest.size() == 1 && rest[0] == "on") {
            setMains(true);
            Scenario now = scenario();
            std::ostringstream os;
            os << "mains on: " << now.mainsVolts << " V " << now.mainsHz << " Hz\n";
            return ok(os.str());
        }
        if (rest.empty() || rest.size() > 2) return err(usage);
        double v = 0.0;
        if (!parseDecimal(rest[0], &v) || !(v >= 0 && v < 1000)) return err(usage);
        // Both are checked before either is applied: a bad one leaves the supply as it was.
        std::string e;
        Scenario probe = scenario();
        if (probe.set("mains_voltage", rest[0], &e) != 0) return err(e);
        if (rest.size() > 1 && applyScenarioText("mains_frequency = " + rest[1], &e) != 0) return err(e);
        setMainsVolts(v);
        return ok(v > 0 ? "mains " + rest[0] + " V\n" : std::string("mains off\n"));
    }
    if (c == "fault") {
        std::string answer;
        int rc = fault(rest, &answer);
        return rc == 0 ? ok(answer) : Answer{rc == kNotThere ? ResourceNotAvailable : ArgumentError, answer};
    }
    if (c == "key") {
        const bool press = rest.size() == 2 && rest[1] == "press", release = rest.size() == 2 && rest[1] == "release";
        if (rest.empty() || rest.size() > 2 || (rest.size() == 2 && !press && !release))
            return err("usage: key NAME [press|release]");
        int rc = commandKey(rest[0], press ? 1 : release ? 2 : 0);
        if (rc == kQueueFull)
            return Answer{ResourceNotAvailable,
                          "key queue full: " + std::to_string(kMaxWaitingKeys) +
                              " key commands wait their turn; send it again once they have acted\n"};
        if (rc != 0) {
            std::vector<std::string> names;
            for (const auto& k : KeyMap::keys()) names.emplace_back(k.name);
            return err("unknown key " + rest[0] + "; keys:" + list(names));
        }
        return ok("key " + rest[0] + "\n");
    }
    return {};
}

}  // namespace sim
