/*
 * Reads, checks and writes the description of an appliance and its supply as "key = value" lines.
 * One table in keys() ties each key to a field of Scenario, its kind and its allowed values, and
 * both set and toText work from it. apply splits a text into lines and hands each to set, which
 * stops it at the first bad one. preset runs a built-in text through the same path into a fresh
 * Scenario. The calls return 0, or 22 with a message when error is not null.
 */
#include "sim/board/Scenario.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace sim {

namespace {

// Decides how set reads a value: Number is checked against a range, Ohms also takes words such as
// open and short, Flag takes yes or no words, and Text may be limited to a list.
enum class Kind { Number, Ohms, Flag, Text };

struct Key {
    const char* key;
    Kind kind;
    // Of these three member pointers only the one that fits kind is set; the others are null, so
    // kind must be looked at before one is used.
    double Scenario::*number;
    bool Scenario::*flag;
    std::string Scenario::*text;
    std::vector<std::string> choices;  // Text: the allowed values (empty: any)
    // Number: the values a real appliance or supply can have, both included.
    double min = 0.0;
    double max = 0.0;
};

Key num(const char* k, double Scenario::*m, double min, double max) {
    // The values fill Key in the order its fields are declared, so moving a field there means
    // changing all four helpers.
    return {k, Kind::Number, m, nullptr, nullptr, {}, min, max};
}
Key ohm(const char* k, double Scenario::*m) {
    // The range stays 0 to 0 because set does not look at it for this kind; parseOhms has its own
    // limits.
    return {k, Kind::Ohms, m, nullptr, nullptr, {}};
}
Key flag(const char* k, bool Scenario::*m) {
    return {k, Kind::Flag, nullptr, m, nullptr, {}};
}
Key text(const char* k, std::string Scenario::*m, std::vector<std::string> c = {}) {
    return {k, Kind::Text, nullptr, nullptr, m, std::move(c)};
}

// A number as the ranges are written: 0.01, 1000, 1e+06.
std::string shown(double d) {
    std::ostringstream os;
    // Uses the stream's default format, so that a limit in a message reads like 0.01 or 1e+06 and
    // not as a long row of decimals.
    os << d;
    return os.str();
}

const std::vector<Key>& keys() {
    // Built at the first call and shared from then on. The order of the rows is the order of the
    // lines in toText, and a row added here is at once understood by set and written by toText.
    static const std::vector<Key> table = {
        text("name", &Scenario::name),
        flag("connected", &Scenario::connected),
        text("class", &Scenario::applianceClass, {"1", "2", "lead"}),
        ohm("earth_resistance", &Scenario::earthOhms),
        ohm("lead_resistance", &Scenario::leadOhms),
        ohm("insulation_resistance", &Scenario::insulationOhms),
        ohm("ln_resistance", &Scenario::lnOhms),
        ohm("le_resistance", &Scenario::leOhms),
        num("load_va", &Scenario::loadVA, 0, 10000),
        num("power_factor", &Scenario::powerFactor, 0, 1),
        num("rated_voltage", &Scenario::ratedVolts, 1, 500),
        num("leakage_ma", &Scenario::leakageMa, 0, 1000),
        num("touch_ma", &Scenario::touchMa, 0, 1000),
        text("polarity", &Scenario::polarity, {"none", "normal", "reversed", "open", "short"}),
        num("flash_ma", &Scenario::flashMa, 0, 1000),
        flag("flash_breakdown", &Scenario::flashBreakdown),
        flag("probe_short", &Scenario::probeShort),
        flag("iec_mains", &Scenario::iecMains),
        flag("rcd", &Scenario::rcd),
        num("rcd_rated_ma", &Scenario::rcdRatedMa, 1, 1000),
        num("rcd_trip_fraction", &Scenario::rcdTripFraction, 0.01, 100),
        num("rcd_trip_ms_1x", &Scenario::rcdTripMs1x, 0, 10000),
        num("rcd_trip_ms_5x", &Scenario::rcdTripMs5x, 0, 10000),
        flag("rcd_on", &Scenario::rcdOn),
        num("rcd_auto_reset_s", &Scenario::rcdAutoResetS, 0, 86400),
        num("mains_voltage", &Scenario::mainsVolts, 0, 500),
        num("mains_frequency", &Scenario::mainsHz, 1, 1000),
        flag("mains_present", &Scenario::mainsPresent),
        text("mains_wiring", &Scenario::mainsWiring, {"normal", "reversed", "neutral_earth_fault", "centre_tapped"}),
        ohm("le_load_resistance", &Scenario::leLoadOhms),
        flag("iec_lead", &Scenario::iecLead),
    };
    return table;
}

// The presets, written in the scenario format itself.
struct Preset {
    const char* name;
    const char* text;
};

// A key that a preset leaves out keeps the value a new Scenario has. The texts are parsed only
// when a preset is asked for, so a mistake in one shows as an error from preset() and not before.
const Preset kPresets[] = {
    {"none", "name = none\n"},
    {"kettle",
     "name = class I kettle\nconnected = yes\nclass = 1\nearth_resistance = 0.07\ninsulation_resistance = 200e6\n"
     "ln_resistance = 23\nload_va = 2300\nleakage_ma = 0.25\nflash_ma = 0.5\n"},
    {"drill",
     "name = class II drill\nconnected = yes\nclass = 2\ninsulation_resistance = 50e6\nln_resistance = 88\n"
     "load_va = 300\npower_factor = 0.8\ntouch_ma = 0.05\nflash_ma = 0.1\n"},
    {"extension-lead",
     "name = extension lead\nconnected = yes\nclass = lead\nearth_resistance = 0.06\ninsulation_resistance = 100e6\n"
     "polarity = normal\n"},
    {"leaky-heater",
     "name = leaky heater\nconnected = yes\nclass = 1\nearth_resistance = 0.15\ninsulation_resistance = 0.5e6\n"
     "ln_resistance = 26\nload_va = 2000\nleakage_ma = 2.0\nflash_ma = 2.0\n"},
    {"open-earth",
     "name = class I kettle, earth open\nconnected = yes\nclass = 1\nearth_resistance = open\n"
     "insulation_resistance = 200e6\nln_resistance = 23\nload_va = 2300\nleakage_ma = 0.25\n"},
    {"short-circuit",
     "name = appliance short circuit\nconnected = yes\nclass = 1\nearth_resistance = 0.1\n"
     "insulation_resistance = 200e6\nln_resistance = short\n"},
    {"rcd-30ma", "name = RCD 30 mA\nconnected = yes\nrcd = yes\nrcd_rated_ma = 30\n"},
    // Reference loads of the manual calibration, one per load a step asks
    // the technician to connect; the reading of his meter is Board::meter.
    {"cal-meter", "name = calibration: meter only\n"},
    {"cal-100kohm", "name = calibration: 100 kohm live-earth\nconnected = yes\ninsulation_resistance = 100e3\n"},
    {"cal-1Mohm", "name = calibration: 1 Mohm live-earth\nconnected = yes\ninsulation_resistance = 1e6\n"},
    {"cal-40Mohm", "name = calibration: 40 Mohm live-earth\nconnected = yes\ninsulation_resistance = 40e6\n"},
    {"cal-90Mohm", "name = calibration: 90 Mohm live-earth\nconnected = yes\ninsulation_resistance = 90e6\n"},
    {"cal-0.5ohm", "name = calibration: 0.5 ohm probe-earth\nconnected = yes\nearth_resistance = 0.5\n"},
    {"cal-9ohm", "name = calibration: 9 ohm probe-earth\nconnected = yes\nearth_resistance = 9\n"},
    {"cal-0.1ohm", "name = calibration: 0.1 ohm probe-earth\nconnected = yes\nearth_resistance = 0.1\n"},
    {"cal-19ohm", "name = calibration: 19 ohm probe-earth\nconnected = yes\nearth_resistance = 19\n"},
    // The AC calibration loads: resistors between live and earth for the
    // leakage, touch, substitute and flash currents, loads between live and
    // neutral for the load current (120 V and 230 V ratings), and the
    // extension lead of the RCD option.
    {"cal-10kohm", "name = calibration: 10 kohm live-earth\nconnected = yes\nle_load_resistance = 10e3\n"},
    {"cal-15kohm", "name = calibration: 15 kohm live-earth\nconnected = yes\nle_load_resistance = 15e3\n"},
    {"cal-22kohm", "name = calibration: 22 kohm live-earth\nconnected = yes\nle_load_resistance = 22e3\n"},
    {"cal-200kohm", "name = calibration: 200 kohm live-earth\nconnected = yes\nle_load_resistance = 200e3\n"},
    {"cal-240kohm", "name = calibration: 240 kohm live-earth\nconnected = yes\nle_load_resistance = 240e3\n"},
    {"cal-1.2Mohm", "name = calibration: 1.2 Mohm live-earth\nconnected = yes\nle_load_resistance = 1.2e6\n"},
    {"cal-200Mohm", "name = calibration: 200 Mohm live-earth\nconnected = yes\nle_load_resistance = 200e6\n"},
    {"cal-3000w", "name = calibration: 3000 W load\nconnected = yes\nload_va = 3000\nrated_voltage = 230\n"},
    {"cal-700w", "name = calibration: 700 W load\nconnected = yes\nload_va = 700\nrated_voltage = 230\n"},
    {"cal-55w", "name = calibration: 55 W load\nconnected = yes\nload_va = 55\nrated_voltage = 230\n"},
    {"cal-800w", "name = calibration: 800 W load, 120 V\nconnected = yes\nload_va = 800\nrated_voltage = 120\n"},
    {"cal-190w", "name = calibration: 190 W load, 120 V\nconnected = yes\nload_va = 190\nrated_voltage = 120\n"},
    {"cal-15w", "name = calibration: 15 W load, 120 V\nconnected = yes\nload_va = 15\nrated_voltage = 120\n"},
    {"cal-iec-lead", "name = calibration: extension lead to the IEC plug\nconnected = yes\niec_lead = yes\n"},
};

}  // namespace

// Checks the form by hand before strtod sees it, since strtod alone would also take leading
// spaces, hexadecimal, "inf" and "nan", and would stop quietly at trailing text. *out is left
// alone on failure.
bool parseDecimal(const std::string& text, double* out) {
    size_t i = 0;
    const size_t n = text.size();
    // Steps over a run of digits and returns how many there were; i is shared with the code below,
    // so each call goes on where the last one stopped.
    auto digits = [&] {
        const size_t from = i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
        return i - from;
    };
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t whole = digits(), fraction = 0;
    if (i < n && text[i] == '.') {
        ++i;
        fraction = digits();
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and "+" do not.
    if (whole + fraction == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        // An exponent sign needs digits after it, so "2e" and "2e+" are refused.
        if (digits() == 0) return false;
    }
    // Anything left over makes the whole text bad, so "230V" is not read as 230.
    if (i != n) return false;
    const double d = std::strtod(text.c_str(), nullptr);
    // The form can be right and the value still too large: "1e999" overflows to infinity and is
    // refused here.
    if (!std::isfinite(d)) return false;
    *out = d;
    return true;
}

namespace {

bool parseOhms(const std::string& v, double* out) {
    // The words are matched exactly, in lower case. "inf" has to be caught here, because
    // parseDecimal refuses it.
    if (v == "open" || v == "inf") {
        *out = Scenario::kOpen;
        return true;
    }
    if (v == "short") {
        *out = Scenario::kShort;
        return true;
    }
    double d = 0.0;
    // Negative values are refused, while those above kOpen are cut down to it, so that no stored
    // resistance is larger than an open circuit.
    if (!parseDecimal(v, &d) || d < 0) return false;
    *out = std::min(d, Scenario::kOpen);
    return true;
}

std::string trim(const std::string& s) {
    // The carriage return is in the set so that text with CR LF line ends reads the same as text
    // with LF alone.
    size_t a = s.find_first_not_of(" \t\r");
    // A string of blanks only has no first character to start from and gives an empty string.
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

}  // namespace

// The field changes only when the value is accepted; on a failure it keeps what it had. A break
// inside the switch means the value is bad and leads to the common message below it, while
// accepted values return from within.
int Scenario::set(const std::string& key, const std::string& value, std::string* error) {
    for (const auto& k : keys()) {
        if (key != k.key) continue;
        switch (k.kind) {
            case Kind::Number: {
                double d = 0.0;
                if (!parseDecimal(value, &d)) break;
                // Both ends are allowed. power_factor = 1.5 is refused with "bad value for
                // power_factor: 1.5 (allowed 0 to 1)".
                if (d < k.min || d > k.max) {
                    if (error != nullptr)
                        *error = "bad value for " + key + ": " + value + " (allowed " + shown(k.min) + " to " +
                                 shown(k.max) + ")";
                    return 22;
                }
                // A supply is there or not: no outlet gives a fraction of a volt.
                if (key == "mains_voltage" && d > 0 && d < kMinSupplyVolts) {
                    if (error != nullptr)
                        *error = "bad value for " + key + ": " + value + " (no supply is below " +
                                 shown(kMinSupplyVolts) + " V: 0 for none, or " + shown(kMinSupplyVolts) + " to " +
                                 shown(k.max) + ")";
                    return 22;
                }
                this->*k.number = d;
                return 0;
            }
            case Kind::Ohms:
                // Writing straight into the field is possible because parseOhms stores nothing
                // when it fails.
                if (parseOhms(value, &(this->*k.number))) return 0;
                break;
            case Kind::Flag:
                if (value == "yes" || value == "1" || value == "on" || value == "true") {
                    this->*k.flag = true;
                    return 0;
                }
                if (value == "no" || value == "0" || value == "off" || value == "false") {
                    this->*k.flag = false;
                    return 0;
                }
                break;
            case Kind::Text:
                // Without a list any text goes, an empty one too; with a list the value must equal
                // one of its entries.
                if (k.choices.empty()) {
                    this->*k.text = value;
                    return 0;
                }
                for (const auto& c : k.choices) {
                    if (c == value) {
                        this->*k.text = value;
                        return 0;
                    }
                }
                break;
        }
        if (error != nullptr) *error = "bad value for " + key + ": " + value;
        return 22;
    }
    if (error != nullptr) *error = "unknown key: " + key;
    return 22;
}

// Lines take effect one by one: a later line for the same key wins, and after an error the lines
// before it stay applied. A caller that needs all or nothing must work on a copy, as preset does.
int Scenario::apply(const std::string& text, std::string* error) {
    std::istringstream is(text);
    std::string line;
    while (std::getline(is, line)) {
        auto hash = line.find('#');
        // The comment is cut before trimming, so that a line with nothing but a comment becomes
        // empty and is skipped. A value therefore cannot contain '#'.
        if (hash != std::string::npos) line.resize(hash);
        line = trim(line);
        if (line.empty()) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) {
            if (error != nullptr) *error = "not a key = value line: " + line;
            return 22;
        }
        // Only the first '=' splits the line, so a value may contain more of them: "name = a=b"
        // sets the name to "a=b".
        int rc = set(trim(line.substr(0, eq)), trim(line.substr(eq + 1)), error);
        if (rc != 0) return rc;
    }
    return 0;
}

int Scenario::preset(const std::string& name, Scenario* out, std::string* error) {
    for (const auto& p : kPresets) {
        if (name == p.name) {
            // Starts from a new Scenario, so nothing of what *out held before is mixed in, and
            // *out is replaced only once the whole text has been accepted. With out null the call
            // only checks the preset.
            Scenario s;
            int rc = s.apply(p.text, error);
            if (rc == 0 && out != nullptr) *out = s;
            return rc;
        }
    }
    if (error != nullptr) *error = "unknown preset: " + name;
    return 22;
}

std::vector<std::string> Scenario::presetNames() {
    std::vector<std::string> out;
    for (const auto& p : kPresets) out.emplace_back(p.name);
    return out;
}

std::string Scenario::toText() const {
    std::ostringstream os;
    for (const auto& k : keys()) {
        os << k.key << " = ";
        switch (k.kind) {
            case Kind::Number:
                os << this->*k.number;
                break;
            case Kind::Ohms: {
                double v = this->*k.number;
                // parseOhms caps at kOpen, so a stored value that reaches it stands for an open
                // circuit; written as the word, it reads back as the same value.
                if (v >= kOpen)
                    os << "open";
                else
                    os << v;
                break;
            }
            case Kind::Flag:
                os << (this->*k.flag ? "yes" : "no");
                break;
            case Kind::Text:
                os << this->*k.text;
                break;
        }
        os << "\n";
    }
    return os.str();
}

}  // namespace sim
