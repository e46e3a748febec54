// What each multiplexer channel carries, from the relays, the IO lines, the
// DAC outputs and what is connected (the scenario). Scales: BoardScales.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/BoardState.h"
#include "sim/board/Scenario.h"

namespace sim {

// A channel's signal at the mux output, before the gain: a DC level and the
// RMS of an AC part (shown full-wave rectified). `counts` >= 0 overrides both
// with a fixed converter reading (the check point's levels).
struct Signal {
    double dc = 0.0;
    double ac = 0.0;
    int counts = -1;
};

class CircuitModel {
public:
    CircuitModel(const BoardState& state, const Scenario& scenario) : s_(state), sc_(scenario) {}

    Signal channel(int ch) const;
    // Converter counts (before noise) of the selected channel and gain at time t.
    double sampleCounts(int64_t tNs) const;
    // The same for a signal already evaluated for channel `ch` (bursts reuse it).
    double waveCounts(const Signal& sig, int ch, int64_t tNs) const;

    // waveCounts of one signal sample after sample: what stays the same from
    // one sample to the next (gain, levels, the calibration disturbance) is
    // worked out once, with the same arithmetic, so each sample's counts are
    // the very ones waveCounts gives. Valid while the board state and the
    // model it was made from stay as they are.
    class Wave {
    public:
        Wave(const CircuitModel& model, const Signal& sig, int ch);
        double counts(int64_t tNs) const;

    private:
        enum Kind { Nothing, Clipped, Level };
        const CircuitModel& model_;
        Kind kind_ = Nothing;
        bool fixed_ = false;   // a fixed converter reading: v does not depend on t
        double fixedV_ = 0.0;  // its volts after the gain and the disturbance
        double omega_ = 0.0;   // rad/s of the mains
        double dc_ = 0.0, acPeak_ = 0.0;
        double gain_ = 1.0;
        bool disturbed_ = false;  // a calibration disturbance is set on the channel
        double level_ = 0.0;      // the signal's RMS after the gain
        double factor_ = 0.0;     // the disturbance's scale (level_ > 0)
        double offsetV_ = 0.0;    // the disturbance's level (level_ == 0)
        bool rcd_ = false;        // the leakage channel: the RCD test current adds to it
        double rcdVPerA_ = 0.0, rcdGain_ = 1.0;
    };

    // Mains L-N RMS volts at the instrument's input (0 when absent).
    double mainsVolts() const { return sc_.mainsPresent ? sc_.mainsVolts : 0.0; }
    double socketVolts() const;
    bool socketLive() const;
    // The RCD test current's path up to the device: relay 23 and the power
    // switch on, the supply there and through the fuse, an RCD connected.
    // (Whether its switch is on is the scenario's rcdOn; a trip during a
    // burst is the burst's tripNs, to the nanosecond.)
    bool rcdSupplied() const;
    // Instantaneous RCD test current at t, amps (0 outside the burst, after
    // the device opened, or while its path is broken).
    double rcdCurrent(int64_t tNs) const;
    // The DC insulation test: source volts, node volts and current.
    void insulation(double* node, double* amps) const;
    // Bond current (A) and the voltage across the earth under test.
    void bond(double* amps, double* volts) const;
    // Transformer output factor: mains / the primary's selected nominal.
    double transformerFactor(int selectRelay) const;
    // The flash transformer's output volts and the current it drives.
    void flash(double* volts, double* amps) const;
    // The substitute leakage source: node volts and current.
    void substitute(double* node, double* amps) const;
    // The continuity source: volts across the load and current through it.
    void continuity(double* volts, double* amps) const;
    // The load between live and earth (le_load_resistance): connected, and
    // the current the live output drives through it (power switch on), or
    // that the flash transformer at flashVolts does.
    bool leLoad() const;
    double liveLoadAmps() const;
    double flashLoadAmps(double flashVolts) const;
    // The current of the load between live and neutral on the live socket:
    // the appliance's running load (load_va at its rating), and a path of
    // ln_resistance beside it, as Ohm's law says, where that resistance is
    // no load's: below a tenth of the running load's impedance (a cold
    // filament or winding is not that low), or any with no load given.
    double loadAmps() const;
    // Everything the live test socket's supply carries (the fuse's current).
    double supplyAmps() const;

    // What an external reference meter on the sockets shows (the meter a
    // calibration step asks the technician to connect): SI units, false for
    // an unknown quantity. The names: meterNames().
    bool meter(const std::string& quantity, double* value) const;
    static const std::vector<std::string>& meterNames();

private:
    bool r(int n) const { return s_.relay(n); }
    const BoardState& s_;
    const Scenario& sc_;
};

}  // namespace sim
