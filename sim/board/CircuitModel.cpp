/*
 * Works out the voltages and currents of the tester paths from the switching state in s_ and the
 * scenario in sc_, and turns the selected one into converter counts. The path methods feed both
 * meter(), which reports physical quantities, and channel(), which scales them to volts at the mux
 * output. sampleCounts() takes the selected channel's signal through a Wave, which adds gain,
 * calibration disturbance and the RCD burst. The path methods store no results, so a call sees the
 * state as it stands, while a Wave fixes its level and gain when built.
 */
#include "sim/board/CircuitModel.h"

#include <algorithm>
#include <cmath>

#include "sim/board/BoardScales.h"

namespace sim {

using namespace scales;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double volts(int counts) {
    return counts * kAdcFullScaleVolts / kAdcMaxCount;
}

}  // namespace

// Scales a transformer's nominal output with the supply: 230 V with the relay off and 115 V with
// it on both give 1.0, while 230 V with the relay on gives 2.0.
double CircuitModel::transformerFactor(int selectRelay) const {
    // The low-voltage tap is selected by a relay on 110/120 V supplies.
    return mainsVolts() / (r(selectRelay) ? 115.0 : 230.0);
}

bool CircuitModel::socketLive() const {
    // The fuse protects the socket's supply: blown, the socket is dead.
    return r(9) && r(15) && r(16) && s_.triacOn() && !s_.fuseBlown && mainsVolts() > 0;
}

double CircuitModel::socketVolts() const {
    return socketLive() ? mainsVolts() : 0.0;
}

// A source behind a resistance with a current limit. Level 10 into 1 Mohm: 135 V / 1.102 Mohm =
// 0.12 mA, and about 123 V at the node. Level 150 into nearly 0 ohm would give 5.4 mA, so the
// limit holds it at 1.9 mA and the node falls to 3.8 V across the series resistor.
void CircuitModel::insulation(double* node, double* amps) const {
    *node = 0.0;
    *amps = 0.0;
    if (!(r(13) && r(24))) return;
    int level = s_.dac[3];
    double source = level > 0 ? kInsulationVoltsAtLevel0 + level * kInsulationVoltsPerDacStep : 0.0;
    double load = (sc_.connected ? sc_.insulationOhms : Scenario::kOpen) + kInsulationSeriesOhms;
    *amps = std::min(source / (load + kInsulationSourceOhms), kInsulationCurrentLimitAmps);
    *node = *amps * load;
}

void CircuitModel::bond(double* amps, double* volts) const {
    *amps = 0.0;
    *volts = 0.0;
    if (!(r(20) && (r(1) || r(3)) && s_.triacOn())) return;
    if (s_.bondTx == "faulty") return;
    double source = kBondOpenCircuitVolts * transformerFactor(2);
    // Relay 3 alone decides the internal resistance, whatever relay 1 does. At factor 1.0, a load
    // of 0.1 ohm including the lead gets 9 / 0.36 = 25 A with relay 3, else 9 / 0.9 = 10 A and 1
    // V.
    double internal = r(3) ? kBond25AInternalOhms : kBond10AInternalOhms;
    double load = (sc_.connected ? sc_.earthOhms : Scenario::kOpen) + sc_.leadOhms;
    *amps = source / (internal + load);
    *volts = *amps * load;
}

// The voltage is set first because the current is derived from it: flashMa is the leakage at 1500
// V, so 1 mA becomes 0.5 mA at 750 V. A breakdown replaces both values with fixed ones, and the
// load between live and earth then adds nothing.
void CircuitModel::flash(double* volts, double* amps) const {
    const bool on = r(7) && s_.triacOn() && mainsVolts() > 0;
    const bool breakdown = on && sc_.connected && sc_.flashBreakdown;
    *volts = on ? (breakdown ? kFlashBreakdownVolts : kFlashVolts * transformerFactor(6)) : 0.0;
    *amps = !on         ? 0.0
            : breakdown ? kFlashBreakdownAmps
                        : (sc_.connected ? sc_.flashMa * 1e-3 * *volts / kFlashVolts : 0.0);
    if (on && !breakdown) *amps += flashLoadAmps(*volts);
}

bool CircuitModel::leLoad() const {
    return sc_.connected && sc_.leLoadOhms < Scenario::kOpen;
}

// Unlike socketLive(), this does not ask for relay 16, since the current returns through earth and
// not through neutral. Relay 14 must be off; with it on, the mains appears on the neutral output.
// The kShort floor bounds the current of a very low resistance.
double CircuitModel::liveLoadAmps() const {
    const bool live = r(9) && r(15) && !r(14) && s_.triacOn() && !s_.fuseBlown;
    return leLoad() && live ? mainsVolts() / std::max(sc_.leLoadOhms, Scenario::kShort) : 0.0;
}

double CircuitModel::flashLoadAmps(double flashVolts) const {
    return leLoad() ? flashVolts / (sc_.leLoadOhms + kFlashSourceOhms) : 0.0;
}

// The rated load is a constant impedance: 2300 VA at 230 V is 23 ohm, so it draws 10 A at 230 V
// and 5 A at 115 V. lnOhms adds a parallel path only below a tenth of that, here 2.3 ohm; a value
// of 5 ohm passes as the cold resistance of the same load and adds nothing.
double CircuitModel::loadAmps() const {
    const double vSock = socketVolts();
    if (!(vSock > 0 && sc_.connected)) return 0.0;
    const double rated2 = sc_.ratedVolts * sc_.ratedVolts;
    double amps = sc_.loadVA > 0 ? vSock * sc_.loadVA / rated2 : 0.0;
    const double running = sc_.loadVA > 0 ? rated2 / sc_.loadVA : Scenario::kOpen;
    if (sc_.lnOhms < Scenario::kOpen && sc_.lnOhms < kColdResistanceFraction * running)
        amps += vSock / std::max(sc_.lnOhms, Scenario::kShort);
    return amps;
}

double CircuitModel::supplyAmps() const {
    return loadAmps() + liveLoadAmps();
}

void CircuitModel::substitute(double* node, double* amps) const {
    // The bond transformer's secondary into the appliance's leakage
    // impedance (class II: through the probe).
    *node = 0.0;
    *amps = 0.0;
    if (!(r(17) && r(20) && s_.triacOn() && s_.bondTx != "faulty")) return;
    double source = kSubstituteVolts * transformerFactor(2);
    double ma = (r(21) && r(5)) ? sc_.touchMa : sc_.leakageMa;
    // The leakage is given as a current at rated voltage and is turned into an impedance: 1 mA at
    // 230 V is 230 kohm, which with the 10 kohm source lets 40 V drive 0.17 mA and leaves 38.3 V
    // at the node. Zero leakage means an open circuit and avoids dividing by zero.
    double z = (sc_.connected && ma > 0) ? sc_.ratedVolts / (ma * 1e-3) : Scenario::kOpen;
    // A load between live and earth in parallel with the appliance's leakage.
    if (leLoad()) z = 1.0 / (1.0 / z + 1.0 / std::max(sc_.leLoadOhms, Scenario::kShort));
    if (z >= Scenario::kOpen) {
        // Nothing to drive: the source's open-circuit voltage and no current at all.
        *node = source;
        return;
    }
    *amps = source / (z + kSubstituteSourceOhms);
    *node = *amps * z;
}

void CircuitModel::continuity(double* volts, double* amps) const {
    *volts = 0.0;
    *amps = 0.0;
    if (!r(18)) return;
    double load = (sc_.connected ? sc_.earthOhms : Scenario::kOpen) + sc_.leadOhms;
    *amps = std::min(kContinuitySourceVolts / (kContinuitySourceOhms + load),
                     kContinuityComplianceVolts / std::max(load, 1e-6));
    *volts = *amps * load;
}

const std::vector<std::string>& CircuitModel::meterNames() {
    static const std::vector<std::string> names = {"mains-v",    "le-v-ac",    "le-v-dc",    "ln-v-ac",
                                                   "le-a-dc",    "probe-v-ac", "probe-a-ac", "probe-v-dc",
                                                   "probe-a-dc", "probe-ohms", "le-a-ac",    "ln-a-ac"};
    return names;
}

// Returns false for an unknown name and leaves *value untouched. The names tested here must stay
// in step with meterNames().
bool CircuitModel::meter(const std::string& q, double* value) const {
    double v = 0.0, a = 0.0;
    if (q == "mains-v") {
        *value = mainsVolts();
    } else if (q == "le-v-ac") {  // the live terminal against earth: live output, flash, substitute source
        double flashV, flashA, subsNode, subsA;
        flash(&flashV, &flashA);
        substitute(&subsNode, &subsA);
        *value = ((r(9) && r(15) && !r(14)) ? mainsVolts() : 0.0) + flashV + subsNode;
    } else if (q == "le-v-dc") {  // the insulation tester's output
        insulation(&v, &a);
        *value = v;
    } else if (q == "ln-v-ac") {
        *value = socketVolts();
    } else if (q == "le-a-dc") {  // through a load from live to earth, insulation tester on
        insulation(&v, &a);
        *value = a;
    } else if (q == "probe-v-ac" || q == "probe-a-ac") {  // bond current through the probe-earth load
        // bond() hands out the current first, continuity() the voltage first; swapping the
        // arguments would compile and exchange the readings.
        bond(&a, &v);
        *value = q == "probe-v-ac" ? v : a;
    } else if (q == "probe-v-dc" || q == "probe-a-dc") {  // continuity current through it
        continuity(&v, &a);
        *value = q == "probe-v-dc" ? v : a;
    } else if (q == "le-a-ac") {  // through the load between live and earth, from every AC source
        double flashV, flashA, subsNode, subsA;
        flash(&flashV, &flashA);
        substitute(&subsNode, &subsA);
        *value = leLoad() ? liveLoadAmps() + flashLoadAmps(flashV) + subsNode / sc_.leLoadOhms : 0.0;
    } else if (q == "ln-a-ac") {  // through the load between live and neutral
        *value = loadAmps();
    } else if (q == "probe-ohms") {  // the load as an ohmmeter at the probe sees it, leads included
        *value = (sc_.connected ? sc_.earthOhms : Scenario::kOpen) + sc_.leadOhms;
    } else {
        return false;
    }
    return true;
}

bool CircuitModel::rcdSupplied() const {
    return s_.relay(23) && s_.triacOn() && sc_.connected && sc_.rcd && mainsVolts() > 0 && !s_.fuseBlown;
}

double CircuitModel::rcdCurrent(int64_t t) const {
    const RcdBurst& b = s_.burst;
    // Tested before the index below, because an empty table would make the modulo divide by zero.
    // The end is exclusive.
    if (!b.scheduled || b.words.empty() || t < b.startNs || t >= b.endNs) return 0.0;
    if (!rcdSupplied()) return 0.0;
    if (b.tripNs >= 0 && t >= b.tripNs) return 0.0;
    // The table repeats until endNs: with 64 words, 70 word times after the start plays word 6.
    // Only the low eight bits are current, so 100 gives about 85 mA.
    auto idx = static_cast<size_t>(static_cast<double>(t - b.startNs) / b.wordNs) % b.words.size();
    return (b.words[idx] & 0xFF) * kRcdAmpsPerDacStep;
}

// Builds the signal at the mux output, before gain: ac is an RMS value and dc a constant level,
// both in volts, while a count of 0 or more stands for a fixed converter reading. The RCD burst is
// left out, as it changes with time and is added in Wave::counts().
Signal CircuitModel::channel(int ch) const {
    Signal sig;
    const double mains = mainsVolts();
    const bool connected = sc_.connected;
    const bool pin14 = s_.pin(14);
    double insNode = 0, insAmps = 0;
    insulation(&insNode, &insAmps);

    // The L and N supply inputs against earth, by the supply's wiring.
    double inL = mains, inN = 0.0;
    // Any other wiring name keeps mains on L and 0 V on N. With 230 V, a neutral-earth fault puts
    // 230 V on L and 115 V on N, so channels 2 and 9 show 2.3 V and 1.15 V.
    if (sc_.mainsWiring == "reversed")
        std::swap(inL, inN);
    else if (sc_.mainsWiring == "neutral_earth_fault")
        inN = 0.5 * mains;
    else if (sc_.mainsWiring == "centre_tapped")
        inL = inN = 0.5 * mains;

    // Flash transformer, monitored on LIVE_V.
    double flashV = 0.0, flashA = 0.0;
    flash(&flashV, &flashA);
    double subsNode = 0.0, subsAmps = 0.0;
    substitute(&subsNode, &subsAmps);

    const double vSock = socketVolts();
    // touchMa is the current at rated voltage and shrinks with the socket voltage: 0.5 mA at 230 V
    // becomes 0.25 mA at 115 V.
    const double touchA = (vSock > 0 && r(21) && connected) ? sc_.touchMa * 1e-3 * vSock / sc_.ratedVolts : 0.0;
    // A load between live and earth: its current returns through the touch
    // current sensors when relay 5 routes the earth terminal through them,
    // and the differential transformer sees all of it.
    const double liveLoadA = liveLoadAmps();
    const double earthTouchA = r(5) ? liveLoadA : 0.0;

    // Circuit check source on pin 14: L-N through the appliance (relay 10 off)
    // or L+N to earth (relay 10 on, neutral output off).
    auto circuit = [&](double* v, double* i) -> bool {
        *v = 0.0;
        *i = 0.0;
        if (!pin14) return true;
        // Must be tested first: the loop's relays include all those of the two load paths below,
        // which would otherwise claim it.
        bool loop = r(9) && r(10) && r(16) && r(19) && r(22);
        if (loop) {
            bool closed = (!r(5) && !r(21)) || (r(5) && !r(21) && sc_.probeShort);
            *v = closed ? kCheckPointClosedVolts : kCircuitSourceVolts;
            return true;
        }
        // A negative load marks that no path is switched, since 0 ohm is a valid load. A 40 ohm
        // load halves the source to 2.3 V, and its 57.5 mA reads as 0.86 V.
        double load = -1.0;
        if (r(9) && r(16) && r(19) && r(22))
            load = connected ? sc_.lnOhms : Scenario::kOpen;
        else if (r(9) && r(10) && r(22))
            load = connected ? sc_.leOhms : Scenario::kOpen;
        if (load < 0) {
            *v = kCircuitSourceVolts;
            return true;
        }
        *v = kCircuitSourceVolts * load / (load + kCircuitSourceOhms);
        *i = kCircuitSourceVolts / (load + kCircuitSourceOhms) * kCircuitCurrentVPerA;
        return true;
    };

    switch (ch) {
        case 1: {  // LIVE_V: live output node, HV nodes of insulation, flash, substitute
            // Does not depend on the triac, so the node shows mains with the power switch off.
            // Relay 14 moves the mains to NEUTRAL_V.
            double live = (r(9) && r(15) && !r(14)) ? mains : 0.0;
            sig.ac = (live + flashV + subsNode) * kLiveSenseVPerV;
            sig.dc = insNode * kLiveSenseVPerV;
            break;
        }
        case 2:
            sig.ac = inL * kMainsSenseVPerV;
            break;
        case 3:
            sig.dc = kBatteryCheckVolts;
            break;
        case 4: {
            // Pin 14 must be low here, so this check and the circuit source never share the
            // channel.
            if (!pin14 && s_.pin(4) && r(22) && r(19) && r(16) && r(9) && !r(10)) {
                // Extension-lead polarity check point.
                int counts = kPolarityOpenCounts;
                if (connected && sc_.polarity == "normal")
                    counts = kPolarityNormalCounts;
                else if (connected && sc_.polarity == "reversed")
                    counts = kPolarityReversedCounts;
                else if (connected && sc_.polarity == "short")
                    counts = kPolarityShortCounts;
                sig.counts = counts;
                break;
            }
            double v, i;
            circuit(&v, &i);
            sig.dc = v;
            break;
        }
        case 5: {
            double v, i;
            circuit(&v, &i);
            sig.dc = i;
            break;
        }
        case 7:
            sig.dc = insAmps * kLoTouchVPerA;
            sig.ac = (touchA + earthTouchA) * kLoTouchVPerA;
            break;
        case 8: {  // NEUTRAL_V: the neutral output node
            bool reversed = r(9) && r(15) && r(16) && r(14);
            bool backFed = r(16) && r(12) && !r(9);  // a welded earth relay feeds the neutral output
            sig.ac = ((reversed || backFed) ? mains : 0.0) * kLiveSenseVPerV;
            break;
        }
        case 9:
            sig.ac = inN * kMainsSenseVPerV;
            break;
        case 10:
            // The floating-point divisor keeps the fraction: a DAC value of 51 gives 0.5 V.
            sig.dc = s_.dac[1] / 255.0 * kDacFullScaleVolts;
            break;
        case 11: {  // POL_CHK: the RCD's output, or mains found on the IEC socket
            bool rcdPath = r(21) && r(9) && r(12) && r(16) && r(15) && r(19) && s_.triacOn();
            double v = 0.0;
            // The device's output is live only while its supply passes the fuse.
            if (rcdPath && connected && sc_.rcd && sc_.rcdOn && !s_.fuseBlown) v = mains;
            // Needs only relay 21, as this mains comes from outside the board's own supply path.
            // The sources overwrite v instead of adding, so two at once still read as one mains
            // voltage.
            if (r(21) && sc_.iecMains) v = mains;
            if (rcdPath && connected && sc_.iecLead) v = mains;
            sig.ac = v * kPolCheckVPerV;
            break;
        }
        case 12: {
            // The pin changes only the scale, and both currents share the sensor: 3 A reads as
            // 0.36 V with pin 12 high and 2.7 V with it low.
            double sens = s_.pin(12) ? kBondCurrentVPerA : kLoadCurrentVPerA;
            double bondA, bondV;
            bond(&bondA, &bondV);
            sig.ac = (bondA + loadAmps()) * sens;
            break;
        }
        case 13:
            sig.ac = subsAmps * kSubstituteVPerA;
            break;
        case 14:
            sig.ac = flashA * kFlashCurrentVPerA;
            break;
        case 15: {
            double sens = s_.pin(6) ? kLeakageHighRangeVPerA : kLeakageLowRangeVPerA;
            // Leakage follows the socket voltage. 1 mA at rated voltage reads as 1 V in the low
            // range and 0.01 V in the high range.
            double leak = (vSock > 0 && connected) ? sc_.leakageMa * 1e-3 * vSock / sc_.ratedVolts : 0.0;
            sig.ac = (leak + liveLoadA) * sens;
            break;
        }
        case 16: {
            double bondA, bondV;
            bond(&bondA, &bondV);
            sig.dc = insAmps * kHiTouchVPerA;
            sig.ac = (touchA + earthTouchA) * kHiTouchVPerA + bondV * kBondVoltageVPerV;
            break;
        }
        case 17:
        case 18:
            if (r(20) && s_.triacOn() && mains > 0) {
                double v = kBondTxCheckVolts * transformerFactor(2);
                // The faulty and hot levels are fixed and ignore the supply voltage, but they too
                // appear only with relay 20, the triac and mains on.
                if (s_.bondTx == "faulty")
                    v = 0.3;
                else if (s_.bondTx == "hot")
                    v = 2.8;
                sig.ac = v;
            }
            break;
        case 20:
            sig.dc = (s_.leakageHardware && pin14) ? kRelayCheckFittedHighVolts : kRelayCheckLowVolts;
            break;
        case 22:
            sig.ac = vSock * kTestVoltageVPerV;
            break;
        case 23:
            sig.ac = mains * kMainsSenseVPerV;
            break;
        case 24:
        case 25: {
            double v, a;
            continuity(&v, &a);
            sig.dc = ch == 24 ? v * kContinuityVPerV : a * kContinuityVPerA;
            break;
        }
        default:
            break;  // GROUND and the unused pair members
    }
    return sig;
}

double CircuitModel::sampleCounts(int64_t t) const {
    int ch = s_.muxChannel();
    // With no valid select pattern, the channel stays -1 and the Wave reads 0 counts.
    return waveCounts(ch < 0 ? Signal{} : channel(ch), ch, t);
}

double CircuitModel::waveCounts(const Signal& sig, int ch, int64_t t) const {
    return Wave(*this, sig, ch).counts(t);
}

CircuitModel::Wave::Wave(const CircuitModel& model, const Signal& sig, int ch) : model_(model) {
    const BoardState& s = model.s_;
    if (ch < 0) return;
    // A forced clip overrides signal, gain and disturbance, so it is settled before any of them.
    if (ch == s.clipChannel) {
        kind_ = Clipped;
        return;
    }
    kind_ = Level;
    gain_ = kGain[s.gainCode()];
    double level;
    if (sig.counts >= 0) {
        fixed_ = true;
        fixedV_ = level = volts(sig.counts);
    } else {
        omega_ = 2.0 * kPi * model.sc_.mainsHz;
        dc_ = sig.dc;
        acPeak_ = sig.ac * std::sqrt(2.0);
        // With only one of dc and ac present, this is simply that value.
        level = std::hypot(sig.dc, sig.ac);  // the burst's RMS
    }
    level_ = level * gain_;
    // A calibration disturbance scales the waveform so that its RMS becomes
    // gain x RMS + offset; with no signal at all the offset is a DC level.
    const AdcError* e = ch < BoardState::kChannels && s.adcError[ch].set ? &s.adcError[ch] : nullptr;
    if (e != nullptr) {
        // Works on the level after gain, so the offset is in volts at the converter. 2 V RMS with
        // gain 1.1 and offset 0.1 gives factor 1.15 and thus 2.3 V. The floor at 0 keeps a large
        // negative offset from inverting the wave, and a zero level takes the other branch to
        // avoid dividing by zero.
        disturbed_ = true;
        if (level_ > 0.0)
            factor_ = std::max(0.0, e->gain + e->offset / level_);
        else
            offsetV_ = std::max(0.0, e->offset);
    }
    // A fixed level gets its gain and disturbance here once; counts() then uses it as it is.
    if (fixed_) {
        fixedV_ *= gain_;
        if (disturbed_) fixedV_ = level_ > 0.0 ? fixedV_ * factor_ : offsetV_;
    }
    if (ch == 15) {
        rcd_ = true;
        rcdVPerA_ = s.pin(6) ? kLeakageHighRangeVPerA : kLeakageLowRangeVPerA;
        // The burst takes only the gain part of the disturbance, as the offset is already in the
        // level.
        rcdGain_ = e != nullptr ? e->gain : 1.0;
    }
}

double CircuitModel::Wave::counts(int64_t t) const {
    if (kind_ == Nothing) return 0.0;
    if (kind_ == Clipped) return kAdcMaxCount;
    double v;
    if (fixed_) {
        v = fixedV_;
    } else {
        if (acPeak_ == 0.0) {
            // A level without a wave: acPeak_ times |sin| would be acPeak_ itself (0 or -0).
            v = dc_ + acPeak_;
        } else {
            // The nanosecond time becomes seconds. The rectified sine repeats every half mains
            // period: at 50 Hz it peaks at 5 ms and again at 15 ms.
            double phase = omega_ * (static_cast<double>(t) * 1e-9);
            v = dc_ + acPeak_ * std::fabs(std::sin(phase));
        }
        v *= gain_;
        if (disturbed_) v = level_ > 0.0 ? v * factor_ : offsetV_;
    }
    // Added after the disturbance so that factor_, worked out for the steady level, does not scale
    // the burst.
    if (rcd_) v += model_.rcdCurrent(t) * rcdVPerA_ * gain_ * rcdGain_;
    double counts = v / kAdcFullScaleVolts * kAdcMaxCount;
    // Limits the result to the converter's range: 6 V would be 4914 counts and reads 4095. The
    // value is not rounded.
    return std::clamp(counts, 0.0, static_cast<double>(kAdcMaxCount));
}

}  // namespace sim
