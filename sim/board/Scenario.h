// What is connected to the simulated instrument: the appliance in its test
// sockets and the mains supply it is plugged into.
//
// Text format: one "key = value" per line; '#' starts a comment; keys not
// given keep their defaults (nothing connected, 230 V 50 Hz mains). Ohm values
// also take "open" (infinite) and "short" (0.01 ohm).
//
//   name = TEXT                    shown by `moxsim board`
//   connected = yes|no             something is plugged into the test sockets
//   class = 1|2|lead               appliance class I, class II, extension lead
//   earth_resistance = OHMS        protective earth, plug pin to case
//   lead_resistance = OHMS         test leads (the null measurement)
//   insulation_resistance = OHMS   L+N to earth (class II: to the probe)
//   ln_resistance = OHMS           L-N as the circuit check sees it (switch on)
//   le_resistance = OHMS           L-E as the circuit check sees it
//   load_va = VA                   load at the rated voltage
//   power_factor = 0..1
//   rated_voltage = VOLTS          the appliance's rating (230)
//   leakage_ma = MA                differential leakage at the rated voltage
//   touch_ma = MA                  touch current at the rated voltage
//   polarity = none|normal|reversed|open|short   wiring of a lead
//   flash_ma = MA                  flash current at 1500 V
//   flash_breakdown = yes|no
//   probe_short = yes|no           bond lead resting on earth (relay 5 check)
//   iec_mains = yes|no             mains present on the IEC socket
//   rcd = yes|no                   an RCD is connected to the RCD socket
//   rcd_rated_ma = MA              rated residual current (30)
//   rcd_trip_fraction = X          trips at X x rated current (0.7)
//   rcd_trip_ms_1x = MS            trip time at the rated current (25)
//   rcd_trip_ms_5x = MS            trip time at five times the rated current (12)
//   rcd_on = yes|no                the RCD's switch
//   rcd_auto_reset_s = S           switch it on again S seconds after a trip (0 = never)
//   mains_voltage = VOLTS          RMS L-N (230, 120, 110); 0, or 1 to 500
//   mains_frequency = HZ           50 or 60
//   mains_present = yes|no
//   mains_wiring = normal|reversed|neutral_earth_fault|centre_tapped
//   le_load_resistance = OHMS      a resistor between the live and earth terminals
//                                  that every AC source on the live terminal drives
//                                  (a calibration load with the technician's meter)
//   iec_lead = yes|no              an extension lead from the test socket to the IEC
//                                  test plug: the plug sees the socket's live
#pragma once

#include <string>
#include <vector>

namespace sim {

class Scenario {
public:
    std::string name = "none";
    bool connected = false;
    std::string applianceClass = "1";
    double earthOhms = 1e12;
    double leadOhms = 0.0;
    double insulationOhms = 1e12;
    double lnOhms = 1e12;
    double leOhms = 1e12;
    double loadVA = 0.0;
    double powerFactor = 1.0;
    double ratedVolts = 230.0;
    double leakageMa = 0.0;
    double touchMa = 0.0;
    std::string polarity = "none";
    double flashMa = 0.0;
    bool flashBreakdown = false;
    bool probeShort = false;
    bool iecMains = false;
    bool rcd = false;
    double rcdRatedMa = 30.0;
    double rcdTripFraction = 0.7;
    double rcdTripMs1x = 25.0;
    double rcdTripMs5x = 12.0;
    bool rcdOn = true;
    double rcdAutoResetS = 0.0;
    double mainsVolts = 230.0;
    double mainsHz = 50.0;
    bool mainsPresent = true;
    std::string mainsWiring = "normal";
    double leLoadOhms = 1e12;
    bool iecLead = false;

    static constexpr double kOpen = 1e12;
    static constexpr double kShort = 0.01;
    // The lowest mains_voltage that is a supply (0 is none).
    static constexpr double kMinSupplyVolts = 1.0;

    // Applies the lines of `text` on top of this scenario. 0, or 22 with the
    // offending line in `error`.
    int apply(const std::string& text, std::string* error = nullptr);
    // One "key value" setting (same keys as the text).
    int set(const std::string& key, const std::string& value, std::string* error = nullptr);
    // A named preset on top of the defaults; 22 for an unknown name.
    static int preset(const std::string& name, Scenario* out, std::string* error = nullptr);
    static std::vector<std::string> presetNames();
    // The scenario as text in the same format.
    std::string toText() const;
};

// A number as the board's commands take it: decimal, with an optional sign,
// fraction and exponent ("230", "-0.5", "200e6"); not hexadecimal, not
// infinite, no blanks around it. False for anything else.
bool parseDecimal(const std::string& text, double* out);

}  // namespace sim
