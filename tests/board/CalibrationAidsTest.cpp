// What the board gives the manual calibration: a known gain and offset error
// on a converter channel (`fault adc-gain`), the calibration loads as presets
// and the reference meter the technician reads.
#include <cmath>
#include <string>
#include <vector>

#include "tests/board/BoardTestFixture.h"

namespace boardtest {
namespace {

void on(BoardDriver& d, const std::vector<int>& rs) {
    for (int r : rs) d.relay(r, true);
}
void allOff(BoardDriver& d) {
    for (int r = 1; r <= 25; ++r) {
        if (r != 4) d.relay(r, false);
    }
    d.pin(5, true);
}
// The standard burst's RMS at the converter on a channel and gain.
double level(BoardDriver& d, int channel, int gain) {
    d.gain(gain);
    d.select(channel);
    double v = 0.0;
    EXPECT_EQ(d.rms(&v), 0);
    return v;
}

struct DisturbanceCase {
    const char* name;
    const char* preset;
    std::vector<int> relays;
    int pin5;  // -1: as it is
    int channel, gain;
    double g, o;
};

// The disturbed channel reports gain x its level + offset, AC and DC alike,
// at any amplifier gain; the other channels do not change; `off` and
// `clear` take it away.
TEST_F(BoardTest, AdcGainDisturbsOneChannelByAKnownGainAndOffset) {
    const DisturbanceCase cases[] = {
        {"mains, AC", "none", {}, -1, 23, 0, 1.04, 0.01},
        {"continuity voltage, DC", "cal-19ohm", {21, 25, 18}, -1, 24, 0, 0.97, -0.05},
        {"bond voltage, AC at x2", "cal-0.5ohm", {1, 3, 20}, 0, 16, 1, 1.05, 0.02},
        {"insulation current, DC at x22", "cal-90Mohm", {5, 9, 10, 13, 24}, -1, 7, 3, 0.9, 0.004},
        {"a channel with no signal shows the offset", "none", {}, -1, 14, 0, 1.2, 0.03},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(board->loadPreset(c.preset), 0);
        allOff(*drv);
        on(*drv, c.relays);
        if (c.pin5 >= 0) drv->pin(5, c.pin5 != 0);
        if (c.channel == 7) drv->dac({256u + 1536u + 155u});
        const double before = level(*drv, c.channel, c.gain);
        const double other = level(*drv, 23 == c.channel ? 22 : 23, 0);
        std::string a;
        ASSERT_EQ(board->fault({"adc-gain", std::to_string(c.channel), std::to_string(c.g), std::to_string(c.o)}, &a),
                  0)
            << a;
        const double after = level(*drv, c.channel, c.gain);
        EXPECT_NEAR(after, c.g * before + c.o, 0.002 * std::fabs(after) + 0.0015);
        EXPECT_NEAR(level(*drv, 23 == c.channel ? 22 : 23, 0), other, 0.002 * std::fabs(other) + 0.0015);
        EXPECT_NE(board->describe().find("adc-gain-" + std::to_string(c.channel) + "(x"), std::string::npos)
            << board->describe();

        ASSERT_EQ(board->fault({"adc-gain", std::to_string(c.channel), "off"}, &a), 0) << a;
        EXPECT_NEAR(level(*drv, c.channel, c.gain), before, 0.002 * std::fabs(before) + 0.0015);
        board->fault({"adc-gain", std::to_string(c.channel), std::to_string(c.g), std::to_string(c.o)}, &a);
        ASSERT_EQ(board->fault({"clear"}, &a), 0);
        EXPECT_NEAR(level(*drv, c.channel, c.gain), before, 0.002 * std::fabs(before) + 0.0015);
        EXPECT_EQ(board->describe().find("adc-gain"), std::string::npos);
        drv->dac({256u + 1536u});
    }
}

TEST_F(BoardTest, AdcGainRefusesBadWords) {
    const std::vector<std::vector<std::string>> bad = {
        {"adc-gain"},
        {"adc-gain", "26", "1", "0"},
        {"adc-gain", "-1", "1", "0"},
        {"adc-gain", "x", "1", "0"},
        {"adc-gain", "3", "0", "0"},
        {"adc-gain", "3", "-1", "0"},
        {"adc-gain", "3", "abc", "0"},
        {"adc-gain", "3", "1"},
        {"adc-gain", "3", "1", "nan"},
        {"adc-gain", "3", "1", "0.1V"},
        {"adc-gain", "3", "1", "9"},
        {"adc-gain", "3", "off", "0"},
    };
    for (const auto& w : bad) {
        std::string a;
        EXPECT_EQ(board->fault(w, &a), 22) << w.size();
        EXPECT_NE(a.find("usage: fault adc-gain"), std::string::npos) << a;
    }
    EXPECT_EQ(board->describe().find("adc-gain"), std::string::npos);
    // The control command answers as `moxsim fault` does.
    auto answer = board->command({"fault", "adc-gain", "23", "1.1", "-0.02"});
    EXPECT_EQ(answer.status, static_cast<int>(Success)) << answer.text;
    EXPECT_NE(board->describe().find("adc-gain-23(x1.1-0.02V)"), std::string::npos) << board->describe();
    answer = board->command({"fault", "adc-gain", "23"});
    EXPECT_NE(answer.status, static_cast<int>(Success));
}

// Each calibration load with the switching of its step: what the meter
// shows, and that a factory-calibrated reading of the board agrees with it.
struct LoadCase {
    const char* preset;
    std::vector<int> relays;
    bool powerOn;
    int dac3;  // insulation level, 0: off
    const char* meter;
    double expected;              // SI units
    int channel, gain, constant;  // the reading that must agree (channel -1: none)
};

TEST_F(BoardTest, CalibrationLoadsAndTheReferenceMeter) {
    const LoadCase cases[] = {
        {"cal-meter", {}, false, 0, "mains-v", 230.0, 23, 0, 46},
        {"cal-meter", {17, 9, 20}, true, 0, "le-v-ac", 40.0, 1, 0, 15},
        {"cal-meter", {15, 9}, true, 0, "le-v-ac", 230.0, 1, 0, 15},
        {"cal-meter", {15, 9, 12, 16}, true, 0, "ln-v-ac", 230.0, 22, 0, 31},
        {"cal-meter", {9, 10, 13, 24}, false, 150, "le-v-dc", 555.0, 1, 1, 23},
        {"cal-meter", {9, 10, 13, 24}, false, 10, "le-v-dc", 135.0, 1, 1, 23},
        {"cal-100kohm", {5, 9, 10, 13, 24}, false, 155, "le-a-dc", 1.9e-3, 16, 0, 11},  // the current limit
        {"cal-1Mohm", {5, 9, 10, 13, 24}, false, 155, "le-a-dc", 570.0 / 1.102e6, 7, 0, 19},
        {"cal-40Mohm", {5, 9, 10, 13, 24}, false, 155, "le-a-dc", 570.0 / 40.102e6, 7, 3, 25},
        {"cal-90Mohm", {5, 9, 10, 13, 24}, false, 155, "le-a-dc", 570.0 / 90.102e6, 7, 3, 25},
        {"cal-0.5ohm", {1, 3, 20}, true, 0, "probe-v-ac", 9.0 * 0.5 / 0.76, 16, 1, 47},
        {"cal-0.5ohm", {1, 3, 20}, true, 0, "probe-a-ac", 9.0 / 0.76, -1, 0, 0},
        {"cal-9ohm", {1, 3, 20}, true, 0, "probe-v-ac", 9.0 * 9.0 / 9.26, 16, 1, 47},
        {"cal-0.5ohm", {}, false, 0, "probe-ohms", 0.5, -1, 0, 0},
        {"cal-0.1ohm", {21, 25, 18}, false, 0, "probe-v-dc", 20.0 * 0.1 / 100.1, 24, 0, 7},
        {"cal-0.1ohm", {21, 25, 18}, false, 0, "probe-a-dc", 20.0 / 100.1, 25, 0, 3},
        {"cal-19ohm", {21, 25, 18}, false, 0, "probe-v-dc", 20.0 * 19.0 / 119.0, 24, 0, 7},
        {"cal-19ohm", {21, 25, 18}, false, 0, "probe-a-dc", 20.0 / 119.0, 25, 0, 3},
        // An open probe: the source's clamp, as before.
        {"cal-meter", {21, 25, 18}, false, 0, "probe-v-dc", 4.0, 24, 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " " + c.meter);
        ASSERT_EQ(board->loadPreset(c.preset), 0);
        allOff(*drv);
        drv->dac({256u + 1536u + static_cast<uint32_t>(c.dac3)});
        on(*drv, c.relays);
        drv->pin(12, true);
        drv->pin(5, !c.powerOn);
        double shown = 0.0;
        ASSERT_EQ(board->meter(c.meter, &shown), 0);
        EXPECT_NEAR(shown, c.expected, 0.003 * c.expected);
        if (c.channel >= 0) {
            double read = 0.0;
            ASSERT_EQ(drv->read(c.channel, c.gain, c.constant, &read), 0);
            EXPECT_NEAR(read, shown, 0.01 * shown);
        }
    }
    double v = 0.0;
    EXPECT_EQ(board->meter("volts", &v), 22);
    // Two loads, two continuity currents: what the calibration's fit needs.
    EXPECT_GT(20.0 / 100.1 - 20.0 / 119.0, 0.03);
}

}  // namespace
}  // namespace boardtest
