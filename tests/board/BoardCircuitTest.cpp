// The circuit model through the documented scales and the factory
// calibration: presets, clipping, the relay check point, the RCD, faults and
// the safety record.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "sim/board/FactoryCalibration.h"
#include "sim/board/SafetyObserver.h"
#include "tests/board/BoardTestFixture.h"

namespace boardtest {
namespace {

using Setup = std::function<void(BoardDriver&)>;

// Relays close in list order. The status of each call is dropped, so a failed switch shows up only
// as a wrong reading later.
void on(BoardDriver& d, std::initializer_list<int> rs) {
    for (int r : rs) d.relay(r, true);
}
// The live test socket as the mains class switches it on, power switch on.
void socket(BoardDriver& d) {
    // Pin 5 works the other way round from the relays: low switches the power on. It goes low
    // last, after the four relays have closed.
    on(d, {9, 12, 16, 15});
    d.pin(5, false);
}

// One measurement: load `preset`, run `setup`, then read `channel` with `gain` and calibration
// `constant`. `expected` is in volts or amperes, so 0.25e-3 means 0.25 mA.
struct PresetCase {
    const char* name;
    const char* preset;
    Setup setup;
    int channel, gain, constant;
    double expected;
};

TEST_F(BoardTest, PresetReadingsComeOutThroughTheFactoryCalibration) {
    const PresetCase cases[] = {
        {"mains", "kettle", [](BoardDriver&) {}, 23, 0, 46, 230.0},
        {"test voltage", "kettle", socket, 22, 0, 31, 230.0},
        {"load current high range", "kettle",
         [](BoardDriver& d) {
             // Pin 12 picks the current range and has to match the constant used for the read:
             // high goes with constant 1, low with constant 40.
             socket(d);
             d.pin(12, true);
         },
         12, 0, 1, 10.0},
        {"load current normal range", "drill",
         [](BoardDriver& d) {
             socket(d);
             d.pin(12, false);
         },
         12, 0, 40, 300.0 / 230.0},
        {"leakage range 1", "kettle",
         [](BoardDriver& d) {
             // Pin 6 picks the leakage range and must agree with the read: low goes with gain 0
             // and constant 38, high with gain 2 and constant 36.
             socket(d);
             d.pin(6, false);
         },
         15, 0, 38, 0.25e-3},
        {"leakage range 0", "leaky-heater",
         [](BoardDriver& d) {
             socket(d);
             d.pin(6, true);
         },
         15, 2, 36, 2.0e-3},
        {"touch current", "drill",
         [](BoardDriver& d) {
             socket(d);
             on(d, {21});
         },
         7, 0, 29, 0.05e-3},
        {"touch fallback", "drill",
         [](BoardDriver& d) {
             socket(d);
             on(d, {21});
         },
         16, 0, 27, 0.05e-3},
        {"bond current 10 A", "cal-0.1ohm",
         [](BoardDriver& d) {
             on(d, {1, 20});
             d.pin(12, true);
             d.pin(5, false);
         },
         12, 0, 1, 10.0},
        {"bond voltage 10 A", "cal-0.1ohm",
         [](BoardDriver& d) {
             // The same set-up as the bond current case, read on the voltage channel: 10 A through
             // 0.1 ohm gives the expected 1.0 V.
             on(d, {1, 20});
             d.pin(12, true);
             d.pin(5, false);
         },
         16, 1, 47, 1.0},
        {"bond current 25 A", "cal-0.1ohm",
         [](BoardDriver& d) {
             // Relay 3 on top of relays 1 and 20 raises the bond current from 10 A to 25 A.
             on(d, {1, 3, 20});
             d.pin(12, true);
             d.pin(5, false);
         },
         12, 0, 1, 25.0},
        {"continuity current", "cal-0.1ohm",
         [](BoardDriver& d) {
             on(d, {21, 18, 25});
         },
         25, 0, 3, 0.2},
        {"continuity voltage", "cal-0.1ohm",
         [](BoardDriver& d) {
             // 0.2 A through 0.1 ohm is 0.02 V, so the 1 % tolerance leaves only 0.2 mV either
             // way.
             on(d, {21, 18, 25});
         },
         24, 0, 7, 0.02},
        {"flash current", "kettle",
         [](BoardDriver& d) {
             on(d, {10, 7});
             d.pin(5, false);
         },
         14, 0, 32, 0.5e-3},
        {"flash voltage", "kettle",
         [](BoardDriver& d) {
             on(d, {10, 7});
             d.pin(5, false);
         },
         1, 0, 15, 1500.0},
        {"rcd output", "rcd-30ma",
         [](BoardDriver& d) {
             socket(d);
             on(d, {21, 19});
         },
         11, 2, 17, 230.0},
        {"bond transformer check", "none",
         [](BoardDriver& d) {
             on(d, {20});
             d.pin(5, false);
         },
         17, 0, 0, 2.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(board->loadPreset(c.preset), 0);
        // Every case starts with its relays released and the power switch off, so nothing closed
        // by the previous row stays in circuit. Pins 6 and 12 are not reset in this loop, so a row
        // that depends on one sets it itself. Relay 4 is left out of this sweep, as it is in the
        // others.
        for (int r = 1; r <= 25; ++r) {
            if (r != 4) drv->relay(r, false);
        }
        drv->pin(5, true);
        c.setup(*drv);
        double v = 0;
        ASSERT_EQ(drv->read(c.channel, c.gain, c.constant, &v), 0);
        // The tolerance is relative, 2.3 V at 230 V for example, which works because no row
        // expects zero.
        EXPECT_NEAR(v, c.expected, 0.01 * c.expected);
    }
}

// Resistance = V / I - 2000 from the three current ranges, as the insulation test does.
double insulation(BoardDriver& d, int dacLevel, bool* rangeChanged) {
    on(d, {5, 9, 10, 13, 24});
    d.pin(4, true);
    // The word is the range bit 256, the channel number times 512 (3 * 512 = 1536) and the level
    // in the low bits. Level 148 gives 1940.
    d.dac({256u + 1536u + static_cast<uint32_t>(dacLevel)});
    struct Row {
        int ch, gain, constant;
    } rows[] = {{7, 3, 25}, {7, 0, 19}, {16, 0, 11}};
    double current = 0;
    *rangeChanged = false;
    // Status 32 means the reading clipped, and only then is the next row tried. Any other status
    // ends the loop, errors included, and `current` keeps what the last read left in it.
    for (auto r : rows) {
        if (d.read(r.ch, r.gain, r.constant, &current) != 32) break;
        *rangeChanged = true;
    }
    double volts = 0;
    d.read(1, 1, 23, &volts);
    return std::fabs(volts / current - 2000.0);
}

TEST_F(BoardTest, InsulationResistanceAcrossRangesAndVoltages) {
    struct Case {
        const char* preset;
        int dac;
        double ohms;
        bool ranged;
    } cases[] = {{"kettle", 148, 200e6, false},
                 {"kettle", 56, 200e6, false},
                 {"leaky-heater", 148, 0.5e6, true},
                 {"extension-lead", 148, 100e6, false}};
    // Only the 0.5 Mohm load should leave the first range: at more than 400 V it draws over 0.8
    // mA, while 200 Mohm at about 549 V draws under 3 uA.
    for (auto c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " " + std::to_string(c.dac));
        board->loadPreset(c.preset);
        bool ranged = false;
        double r = insulation(*drv, c.dac, &ranged);
        EXPECT_NEAR(r, c.ohms, 0.01 * c.ohms);
        EXPECT_EQ(ranged, c.ranged);
    }
    // The source droops under load: 0.5 Mohm at level 148 leaves well under 549 V.
    board->loadPreset("leaky-heater");
    bool ranged = false;
    // Called for the circuit it leaves switched on; the returned resistance is not needed. The
    // next read then sees the source still under load.
    insulation(*drv, 148, &ranged);
    double v = 0;
    drv->read(1, 1, 23, &v);
    EXPECT_LT(v, 500.0);
    EXPECT_GT(v, 400.0);
}

TEST_F(BoardTest, SubstituteLeakageReferredToTheNominalVoltage) {
    board->loadPreset("kettle");
    on(*drv, {17, 9, 10, 20});
    drv->pin(5, false);
    double v = 0, i = 0;
    ASSERT_EQ(drv->read(1, 0, 15, &v), 0);
    EXPECT_GT(v, 10.0);
    EXPECT_LT(v, 46.0);
    ASSERT_EQ(drv->read(13, 1, 44, &i), 0);
    // The leakage is measured at a low voltage and scaled up in proportion. If v were 23 V, a
    // current of 0.025 mA would count as 0.25 mA, the same figure the kettle gives on the live
    // socket.
    EXPECT_NEAR(i * 230.0 / v, 0.25e-3, 0.0025e-3);
}

TEST_F(BoardTest, ClippingAtFullScale) {
    board->loadPreset("leaky-heater");
    board->applyScenarioText("leakage_ma = 5");
    socket(*drv);
    drv->pin(6, false);
    double v = 0;
    EXPECT_EQ(drv->read(15, 0, 38, &v), 32);  // range 1 clips above ~3.5 mA
    drv->pin(6, true);
    // The same 5 mA that clipped on range 1 fits range 0, so the pin, gain and constant all change
    // together.
    EXPECT_EQ(drv->read(15, 2, 36, &v), 0);
    EXPECT_NEAR(v, 5e-3, 5e-5);
    std::string a;
    board->fault({"clip", "23"}, &a);
    // The injected clip makes an ordinary mains reading return 32, and it lasts until it is turned
    // off.
    EXPECT_EQ(drv->read(23, 0, 46, &v), 32);
    board->fault({"clip", "off"}, &a);
    EXPECT_EQ(drv->read(23, 0, 46, &v), 0);
    // 25 A into a dead short saturates the current sense.
    board->applyScenarioText("earth_resistance = 0");
    // Only the socket relays are released. Pin 5 is still low from `socket()`, so the bond circuit
    // is live as soon as its own relays close.
    for (int r : {9, 12, 16, 15}) drv->relay(r, false);
    on(*drv, {1, 3, 20});
    drv->pin(12, true);
    EXPECT_EQ(drv->read(12, 0, 1, &v), 32);
}

// The relay 5/21 check and the start-up relay steps, as the self-test runs them.
int checkPoint(BoardDriver& d) {
    // Returns one raw sample, not a calibrated value, from whatever channel and gain the caller
    // selected. Pin 14 stays high afterwards, and the 100 ms wait comes before the sample in every
    // step.
    d.pin(14, true);
    SleepMilliseconds(100);
    int s = d.sample(1)[0];
    return s;
}
// Returns the code of the first step that fails, or 0. A sample of 3000 or more means the loop is
// open, 500 or less that it is closed; anything between fails either check.
int relaySelfTest(BoardDriver& d) {
    for (int r = 1; r <= 25; ++r) {
        if (r != 4) d.relay(r, false);
    }
    d.pin(4, false);
    d.gain(0);
    d.select(4);
    if (checkPoint(d) < 3000) return 40;
    d.pin(14, false);
    // These five relays together close the loop, so the sample must drop. One of them stuck open,
    // or relay 21 stuck closed, keeps it high and gives 56.
    on(d, {9, 10, 16, 19, 22});
    if (checkPoint(d) > 500) return 56;
    // Relays 5 and 21 act the opposite way to the five: energising either one opens the closed
    // loop, so the sample must rise again.
    d.relay(5, true);
    if (checkPoint(d) < 3000) return 44;
    d.relay(5, false);
    d.relay(21, true);
    if (checkPoint(d) < 3000) return 49;
    d.relay(21, false);
    // With 21 released the loop must close again. A failure here shares code 49 with the step
    // before it.
    if (checkPoint(d) > 500) return 49;
    // Start-up steps 7-11: each released relay must open the loop.
    struct Step {
        int set, release, error;
    } steps[] = {{-1, 10, 46}, {10, 9, 45}, {9, 16, 47}, {16, 19, 48}, {19, 22, 50}};
    // Each step closes the relay released by the step before, so just one of the five is open at a
    // time. With relay 9 stuck closed, the second step closes 10 and releases 9, the loop stays
    // closed, the sample stays low and the result is 45. The -1 marks the first step, where there
    // is nothing to close again.
    for (auto s : steps) {
        if (s.set > 0) d.relay(s.set, true);
        d.relay(s.release, false);
        if (checkPoint(d) < 3000) return s.error;
    }
    return 0;
}

TEST_F(BoardTest, RelayCheckPointFollowsItsRuleForHealthyAndStuckRelays) {
    struct Case {
        const char* relay;
        const char* how;
        int error;
    } cases[] = {{"", "", 0},          {"10", "closed", 46}, {"9", "closed", 45}, {"16", "closed", 47},
                 {"19", "closed", 48}, {"22", "closed", 50}, {"5", "open", 44},   {"21", "closed", 56},
                 {"21", "open", 49},   {"22", "open", 56}};
    std::string a;
    for (auto c : cases) {
        SCOPED_TRACE(std::string(c.relay) + " " + c.how);
        board->fault({"clear"}, &a);
        // The row with an empty relay name is the healthy board, which must pass with 0.
        if (*c.relay != 0) {
            ASSERT_EQ(board->fault({"relay", c.relay, c.how}, &a), 0);
        }
        EXPECT_EQ(relaySelfTest(*drv), c.error);
    }
    board->fault({"clear"}, &a);
    board->applyScenarioText("connected = yes\nprobe_short = yes");
    // With the probe shorted the checks before relay 5 still pass, but energising relay 5 no
    // longer opens the loop, hence 44.
    EXPECT_EQ(relaySelfTest(*drv), 44);
}

TEST_F(BoardTest, DeadChecksAndFaultsShowOnTheirChannelsAndPins) {
    std::string a;
    double v = 0;
    // Live output dead unless relays 9 and 15 both conduct.
    drv->relay(9, true);
    ASSERT_EQ(drv->read(1, 0, 15, &v), 0);
    EXPECT_LT(v, 30.0);
    // Relay 15 was never switched on; the stuck contact alone completes the path with relay 9, and
    // the full 230 V appears.
    board->fault({"relay", "15", "closed"}, &a);
    ASSERT_EQ(drv->read(1, 0, 15, &v), 0);
    EXPECT_NEAR(v, 230.0, 2.3);
    board->fault({"clear"}, &a);
    drv->relay(9, false);
    drv->relay(16, true);
    ASSERT_EQ(drv->read(8, 0, 21, &v), 0);
    EXPECT_LT(v, 30.0);
    // The same check on channel 8, with relay 16 switched on and relay 12 stuck closed.
    board->fault({"relay", "12", "closed"}, &a);
    ASSERT_EQ(drv->read(8, 0, 21, &v), 0);
    EXPECT_GT(v, 30.0);
    // Mains wiring on the input channels.
    struct Wiring {
        const char* wiring;
        double l, n;
    } wirings[] = {
        {"normal", 230, 0}, {"reversed", 0, 230}, {"centre_tapped", 55, 55}, {"neutral_earth_fault", 230, 115}};
    for (auto w : wirings) {
        SCOPED_TRACE(w.wiring);
        // The voltage is written on every pass so that the 110 V of the centre-tapped row does not
        // carry over into the next one. Centre tapped puts half of it, 55 V, on each line.
        board->applyScenarioText(
            std::string("mains_wiring = ") + w.wiring +
            (std::string(w.wiring) == "centre_tapped" ? "\nmains_voltage = 110" : "\nmains_voltage = 230"));
        double l = 0, n = 0;
        drv->read(2, 0, 46, &l);
        drv->read(9, 0, 46, &n);
        // The tolerance is absolute because some rows expect 0 V, where a relative one would allow
        // no deviation at all.
        EXPECT_NEAR(l, w.l, 1.5);
        EXPECT_NEAR(n, w.n, 1.5);
    }
    // Power switch overheated, bond transformer faulty, flash breakdown.
    board->fault({"triac", "hot"}, &a);
    EXPECT_FALSE(drv->readPin(76));
    board->fault({"bondtx", "faulty"}, &a);
    on(*drv, {20});
    drv->pin(5, false);
    ASSERT_EQ(drv->read(17, 0, 0, &v), 0);
    // A healthy transformer reads about 2.2 V in this circuit.
    EXPECT_LT(v, 1.9);
    board->loadPreset("kettle");
    board->applyScenarioText("flash_breakdown = yes");
    on(*drv, {10, 7});
    // Breakdown swaps the two flash pins, which otherwise rest with 66 low and 67 high. The
    // voltage collapses too, from the 1500 V of the preset case to under 10 V.
    EXPECT_FALSE(drv->readPin(67));
    EXPECT_TRUE(drv->readPin(66));
    ASSERT_EQ(drv->read(1, 0, 15, &v), 0);
    EXPECT_LT(v, 10.0);
}

TEST_F(BoardTest, SafetyObserverRecordsEnergisedIntervals) {
    int64_t t0 = target->now();
    on(*drv, {13, 24});
    SleepMilliseconds(250);
    drv->relay(13, false);
    drv->relay(24, false);
    EXPECT_GE(board->allOffSince(), t0 + 250000000);
    auto iv = board->energised();
    ASSERT_EQ(iv.size(), 2u);
    EXPECT_EQ(iv[0].what, "relay 13");
    // The length can be compared exactly because this is target time: the sleep advances it by 250
    // ms and the relay calls add nothing.
    EXPECT_EQ(iv[0].endNs - iv[0].startNs, 250000000);
    drv->pin(5, false);
    // -1 means something is energised now. Pin 5 low is enough for that, even with both relays
    // released.
    EXPECT_EQ(board->allOffSince(), -1);
}

// A rough trip time off a capture, from its first current peak plus 3.49 ms to
// the last current before a quiet run: close enough for the bounds below (the
// firmware's own reading is measured in tests/measurement/RCDTestTest.cpp).
double tripTime(const std::vector<uint16_t>& s, double endFactor) {
    // Estimates the peak from ten slots. A sample overwrites the first slot smaller than itself
    // and the old value is dropped, not moved down: 5, 3, 9 leaves 9, 3. The mean is therefore
    // close to the ten largest but not exactly that. The capture must not be empty, since `used`
    // is a divisor below.
    unsigned slots[10] = {};
    size_t used = std::min<size_t>(10, s.size());
    for (auto v : s) {
        for (size_t k = 0; k < used; ++k) {
            if (slots[k] < v) {
                slots[k] = v;
                break;
            }
        }
    }
    unsigned sum = 0;
    for (size_t k = 0; k < used; ++k) sum += slots[k];
    unsigned peak = sum / static_cast<unsigned>(used);
    size_t start = 0;
    auto level = static_cast<unsigned>(0.985 * peak);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] >= level) {
            start = i;
            // From the first sample near the peak, looks up to 100 samples ahead (about 2.4 ms)
            // for the highest one. With equal samples the latest wins.
            for (size_t j = i; j < s.size() && j < i + 100; ++j) {
                if (s[j] >= level && s[j] >= s[start]) start = j;
            }
            break;
        }
    }
    auto low = static_cast<unsigned>(peak * endFactor);
    size_t end = 0, run = 0;
    for (size_t i = start; i < s.size(); ++i) {
        if (s[i] <= low) {
            // The current counts as ended after 208 low samples in a row, about 5 ms at 41500
            // samples a second. The short dips of the rectified wave at each zero crossing are
            // shorter and reset the count.
            if (++run > 207) {
                // Steps back to the last sample above the limit: if the run reaches 208 at i =
                // 1000, the first low sample was 793 and `end` is 792.
                end = std::max(start, i - run);
                break;
            }
        } else {
            run = 0;
        }
    }
    // Returns 0 when no start or no quiet run was found. 830 samples between start and end give 20
    // ms, plus the 3.49 ms.
    if (start > 0 && end > start) return (end - start) / 41500.0 + 0.00349;
    return 0.0;
}

class BoardRcdTest : public BoardTest {
protected:
    // The RCD test's set-up and one burst of the rectified table at
    // `amplitude` from the positive zero crossing; the capture. `midway`,
    // when given, acts `midwayMs` of target time after the burst is sent.
    std::vector<uint16_t> playBurst(int amplitude, int gain, int cycles, const std::function<void()>& midway = nullptr,
                                    int midwayMs = 0) {
        for (int r = 1; r <= 25; ++r) {
            if (r != 4) drv->relay(r, false);
        }
        drv->pin(14, true);
        drv->pin(6, true);
        on(*drv, {21, 9, 12, 16, 15, 19});
        drv->pin(5, false);
        drv->select(15);
        drv->gain(gain);
        drv->relay(23, true);
        std::vector<uint32_t> words(64);
        // One mains period in 64 words, rectified, at half the amplitude: 500 peaks at 250, which
        // still fits below the range bit 256 added afterwards. The four words before each zero
        // crossing are then cleared.
        for (int i = 0; i < 64; ++i) {
            words[i] =
                static_cast<uint32_t>(std::fabs(amplitude * std::sin(i * 360.0 / 64 * 3.141592653589793 / 180)) / 2.0);
        }
        for (int i : {28, 29, 30, 31, 60, 61, 62, 63}) words[i] = 0;
        for (auto& w : words) w |= 256;
        // Two periods more than the burst, counted at 50 Hz, so the capture has a quiet tail in
        // which `tripTime` can find the end. 16 cycles give about 14940 samples of two bytes.
        auto count = static_cast<uint32_t>(0.02 * (cycles + 2.0) * 41500);
        Address pf, pl;
        GetMemoryRegionAddresses(drv->adcRegion.phys, &pf, &pl);
        // The capture is started before the burst and collected further down, so it is already
        // running when the first word plays. The checks are EXPECT because ASSERT cannot be used
        // in a function that returns a value.
        EXPECT_EQ(ReadSubBlockFromIODevice(drv->adc, 0, drv->adcRegion.phys, pf, 2 * count), Success);
        WriteIODeviceRegister(drv->ssc, 13, 1);
        WriteIODeviceRegister(drv->ssc, 14, 0);
        // Words play at 12416000 / 3880 = 3200 a second, so 64 of them last one 50 Hz period. The
        // last argument keeps the call from waiting for the end, which lets `midway` act during
        // the burst.
        EXPECT_EQ(drv->dac(words, 3880, static_cast<uint32_t>(cycles), false), Success);
        if (midway) {
            SleepMilliseconds(static_cast<Value>(midwayMs));
            midway();
        }
        EXPECT_EQ(SynchronousReceive(drv->adc, nullptr), Success);
        EXPECT_EQ(drv->waitDac(5000), Success);
        std::vector<uint16_t> s(count);
        // Copied only after both transfers have finished; until then the region may still be
        // filling.
        std::memcpy(s.data(), reinterpret_cast<void*>(drv->adcRegion.first), 2 * count);
        return s;
    }
    // The RCD's output on POL_CHK, volts.
    double output() {
        double v = 0;
        drv->read(11, 2, 17, &v);
        return v;
    }
};

TEST_F(BoardRcdTest, RcdTripsWithinItsCurve) {
    struct Case {
        int amplitude, gain, cycles;
        double endFactor;
        bool trips;
        double minS, maxS;
    } cases[] = {{50, 2, 101, 0.1, false, 1.9, 2.1},
                 {100, 1, 16, 0.1, true, 0.015, 0.040},
                 {500, 0, 3, 0.15, true, 0.005, 0.040}};
    for (auto c : cases) {
        SCOPED_TRACE(c.amplitude);
        board->loadPreset("rcd-30ma");
        std::vector<uint16_t> s = playBurst(c.amplitude, c.gain, c.cycles);
        double t = tripTime(s, c.endFactor);
        // The scenario itself tells whether the device opened, independently of the time estimated
        // from the samples.
        EXPECT_EQ(!board->scenario().rcdOn, c.trips);
        if (c.trips) {
            EXPECT_GT(t, c.minS);
            EXPECT_LT(t, c.maxS);
        } else {
            EXPECT_GT(t, c.minS);  // the whole burst: 101 periods
        }
        // A tripped RCD's output reads 0 on POL_CHK.
        EXPECT_EQ(output() > 90.0, !c.trips);
        board->fault({"rcd", "reset"}, nullptr);
    }
}

// The RCD is supplied through the fuse: blown, its output is dead, no test
// current flows through it and it does not trip.
TEST_F(BoardRcdTest, BehindABlownFuseAnRcdCarriesNoCurrentAndDoesNotTrip) {
    board->loadPreset("rcd-30ma");
    ASSERT_EQ(board->fault({"fuse", "blown"}, nullptr), 0);
    std::vector<uint16_t> s = playBurst(100, 1, 16);
    EXPECT_TRUE(board->scenario().rcdOn);
    // Exactly zero throughout, so not even a short pulse at the start gets past the blown fuse.
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), 0);
    EXPECT_LT(output(), 90.0);
    ASSERT_EQ(board->fault({"fuse", "ok"}, nullptr), 0);
    // The output returns with the fuse alone, without a reset, because the device never opened.
    EXPECT_GT(output(), 90.0);
}

// The device opens at the time its curve gives, however long; a time of 0
// opens it as its current starts (no current in the capture).
TEST_F(BoardRcdTest, TheDeviceOpensAtItsTimeEvenAtZeroAndBeyondTwoSeconds) {
    board->loadPreset("rcd-30ma");
    ASSERT_EQ(board->applyScenarioText("rcd_trip_ms_1x = 0\nrcd_trip_ms_5x = 0\n"), 0);
    std::vector<uint16_t> s = playBurst(100, 1, 16);
    EXPECT_FALSE(board->scenario().rcdOn);
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), 0);
    board->fault({"rcd", "reset"}, nullptr);
    // 2013 ms at half the current: inside the 101 periods, past two seconds.
    ASSERT_EQ(board->applyScenarioText("rcd_trip_fraction = 0.3\nrcd_trip_ms_1x = 2013\nrcd_trip_ms_5x = 2013\n"), 0);
    // The same 50 amplitude burst does not trip the unchanged preset; the lower trip fraction
    // makes it count here. 101 periods last 2020 ms, just longer than the 2013 ms trip time.
    s = playBurst(50, 2, 101);
    EXPECT_FALSE(board->scenario().rcdOn);
    size_t last = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] > 50) last = i;
    }
    size_t first = 0;
    while (first < s.size() && s[first] <= 50) ++first;
    // A capture that never rises above 50 leaves `first` past `last`; the unsigned difference
    // wraps to a huge value and the check fails.
    EXPECT_NEAR((last - first) / 41500.0, 2.013, 0.002);
}

// The test current flows from the supply through the fuse, relay 23 and the
// device: where that path breaks under a burst the current stops, and a
// device whose time has not come does not trip later (it once did, at its
// time, through a current that no longer flowed). Opened by hand, it stops
// the current too.
TEST_F(BoardRcdTest, TheCurrentStopsWhereItsPathBreaksAndOnlyAFlowingCurrentTripsTheDevice) {
    // `trips` is the final state of the device, so it is also true when the device is opened by
    // hand. `midway` runs 100 ms after the burst is sent.
    struct Case {
        const char* name;
        std::function<void()> midway;
        bool trips;
        double minS, maxS;  // how long the current flowed
    } cases[] = {
        {"nothing", nullptr, true, 0.195, 0.205},
        {"fuse blows",
         [this] {
             board->fault({"fuse", "blown"}, nullptr);
         },
         false, 0.075, 0.105},
        {"relay 23 released", [this] { drv->relay(23, false); }, false, 0.075, 0.105},
        {"switched off by hand",
         [this] {
             board->fault({"rcd", "trip"}, nullptr);
         },
         true, 0.075, 0.105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board->loadPreset("rcd-30ma");
        ASSERT_EQ(board->applyScenarioText("rcd_trip_ms_1x = 200\nrcd_trip_ms_5x = 200\n"), 0);
        // The burst waits up to 20 ms for its zero crossing, so a break at 100 ms leaves roughly
        // 80 to 100 ms of current, inside the 75 to 105 ms bounds. Left alone, the device opens at
        // 200 ms, well before the 320 ms burst ends.
        const std::vector<uint16_t> s = playBurst(100, 1, 16, c.midway, 100);
        size_t first = 0, last = 0;
        while (first < s.size() && s[first] <= 50) ++first;
        for (size_t i = first; i < s.size(); ++i) {
            if (s[i] > 50) last = i;
        }
        // Makes sure current flowed at all; otherwise the subtraction below would have no valid
        // first sample.
        ASSERT_LT(first, s.size());
        const double flowed = static_cast<double>(last - first) / 41500.0;
        EXPECT_GT(flowed, c.minS);
        EXPECT_LT(flowed, c.maxS);
        EXPECT_EQ(board->scenario().rcdOn, !c.trips);
        // Repairs the fuse and switches the device back on, whichever of them this row changed.
        board->fault({"fuse", "ok"}, nullptr);
        board->fault({"rcd", "reset"}, nullptr);
    }
}

}  // namespace
}  // namespace boardtest
