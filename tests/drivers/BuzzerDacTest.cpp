// The buzzer on Port A line 20 and the DAC over the serial controller.
#include <cmath>
#include <vector>

#include "drivers/Board.h"
#include "drivers/Buzzer.h"
#include "drivers/Dac.h"
#include "tests/drivers/DriverTestFixture.h"

namespace drivertest {
namespace {

class BuzzerTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_EQ(Buzzer_Init(), 0);
    }
    bool line20() { return board->pin(20); }
};

TEST_F(BuzzerTest, ToneLengthAndFrequencyOnTheBuzzerLine) {
    struct Case {
        int hz, ticks;
    } cases[] = {{4186, 15}, {2000, 101}, {100, 9}, {8000, 41}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        ASSERT_EQ(Buzzer_Beep(c.hz, c.ticks), 0);
        ASSERT_EQ(Buzzer_Wait(), 0);
        EXPECT_FALSE(line20());
        SleepMilliseconds(200);  // the board closes a tone after a quiet spell
    }
    auto tones = board->tones();
    ASSERT_EQ(tones.size(), std::size(cases));
    for (size_t i = 0; i < tones.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_NEAR(tones[i].hz, c.hz, c.hz * 0.001) << c.hz;
        // n ticks toggle n + 1 times: an odd n ends low by itself, so every
        // edge the board sees is a tick.
        double expectedNs = 1e9 * c.ticks / c.hz;
        EXPECT_NEAR(static_cast<double>(tones[i].durationNs), expectedNs, 1e9 / c.hz + 1000) << c.hz;
    }
}

TEST_F(BuzzerTest, RefusedTonesAndOneToneAtATime) {
    EXPECT_EQ(Buzzer_Beep(99, 10), 1);
    EXPECT_EQ(Buzzer_Beep(8001, 10), 1);
    EXPECT_EQ(Buzzer_Beep(1000, -1), 1);
    EXPECT_EQ(Buzzer_Wait(), 1);
    ASSERT_EQ(Buzzer_Beep(100, 10), 0);
    EXPECT_EQ(Buzzer_Beep(1000, 10), 1);
    EXPECT_EQ(Buzzer_BeepNoWait(1000, 10), 1);
    EXPECT_EQ(Buzzer_Wait(), 0);
    EXPECT_EQ(Buzzer_Init(), 0);  // a second set-up changes nothing
    ASSERT_EQ(Buzzer_Beep(8000, 10), 0);
    EXPECT_EQ(Buzzer_Wait(), 0);
}

TEST_F(BuzzerTest, ContinuousToneSoundsUntilStopped) {
    int64_t t0 = nowNs();
    ASSERT_EQ(Buzzer_Beep(2000, 0), 0);
    SleepMilliseconds(500);
    EXPECT_EQ(Buzzer_Beep(2000, 0), 1);
    ASSERT_EQ(Buzzer_Stop(), 0);
    EXPECT_FALSE(line20());
    EXPECT_EQ(Buzzer_Stop(), 1);  // nothing left to stop
    auto tones = board->tones();
    ASSERT_EQ(tones.size(), 1u);
    EXPECT_NEAR(static_cast<double>(tones[0].startNs - t0), 0.5e6, 0.6e6);
    EXPECT_NEAR(static_cast<double>(tones[0].durationNs), 500e6, 2e6);
}

TEST_F(BuzzerTest, NoWaitToneEndsByItself) {
    ASSERT_EQ(Buzzer_BeepNoWait(4186, 15), 0);
    SleepMilliseconds(10);
    EXPECT_FALSE(line20());
    ASSERT_EQ(Buzzer_Beep(4186, 15), 0);
    EXPECT_EQ(Buzzer_Wait(), 0);
    ASSERT_EQ(Buzzer_BeepNoWait(4186, 15), 0);
    EXPECT_EQ(Buzzer_BeepNoWait(4186, 15), 1);
    SleepMilliseconds(10);
    EXPECT_EQ(Buzzer_BeepNoWait(4186, 15), 0);
}

TEST_F(BuzzerTest, TonesStartedRightAfterTheLastOneEndedAreNeverLost) {
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(Buzzer_Beep(8000, 1), 0) << i;
        ASSERT_EQ(Buzzer_Wait(), 0) << i;
        ASSERT_EQ(Buzzer_Beep(8000, 1), 0) << i;
        ASSERT_EQ(Buzzer_Stop(), 0) << i;
    }
    EXPECT_FALSE(line20());
}

TEST_F(DriverTest, BuzzerRefusesEverythingBeforeItsSetUp) {
    EXPECT_EQ(Buzzer_Beep(1000, 10), 1);
    EXPECT_EQ(Buzzer_BeepNoWait(1000, 10), 1);
    EXPECT_EQ(Buzzer_Wait(), 1);
}

TEST_F(DriverTest, DacWordsReachTheirChannelsAndEmergencyStopClearsThem) {
    ASSERT_EQ(init_dac(350000, 1), 0);
    struct Case {
        uint32_t word;
        int channel, value;
    } cases[] = {
        {DAC_RANGE_BIT + DAC_CHANNEL_3 + 114, 3, 114}, {DAC_CHANNEL_2 + 200, 2, 200}, {DAC_CHANNEL_1 + 7, 1, 7}};
    for (const Case& c : cases) {
        ASSERT_EQ(send_DAC(&c.word, 1, 0, 2), 0);
        EXPECT_EQ(board->dac(c.channel), c.value);
    }
    EXPECT_EQ(reg("SSC1IODevice", 4), 350000u);
    ASSERT_EQ(dac_emergency_stop(), 0);
    EXPECT_EQ(board->dac(3), 0);
    // The mapped output buffer is found once and kept.
    uintptr_t buffer = initDACmem();
    EXPECT_NE(buffer, 0u);
    EXPECT_EQ(initDACmem(), buffer);
}

TEST_F(DriverTest, MainsFrequencyFromTheMeasuredPeriod) {
    double hz = 0;
    ASSERT_EQ(get_freq(&hz), 0);
    EXPECT_DOUBLE_EQ(hz, 42949672950.0 / 858993459.0);
    EXPECT_NEAR(hz, 50.0, 1e-6);
    board->applyScenarioText("mains_frequency = 60");
    ASSERT_EQ(get_freq(&hz), 0);
    EXPECT_NEAR(hz, 60.0, 1e-6);
}

TEST_F(DriverTest, SineBurstsStartAtTheZeroCrossingOfTheRequestedPolarity) {
    std::vector<int32_t> table(64);
    build_sine_table(table.data(), 64, 200, 0.0, 1);
    blank_half_cycles(table.data(), 64, 4);
    ASSERT_EQ(init_dac(700000, 3880), 0);
    ASSERT_EQ(set_zc_sync(1), 0);
    for (uint32_t polarity : {0u, 1u, 0u}) {
        SCOPED_TRACE(polarity);
        ASSERT_EQ(set_zc_polarity(polarity), 0);
        SleepMicroseconds(3333);  // somewhere inside the mains period
        int64_t sent = nowNs();
        ASSERT_EQ(send_DAC(table.data(), 64, 2, 0), 0);
        EXPECT_EQ(timed_wait_DAC(0, 1u << 20), OperationTimedOut);  // still waiting or playing
        ASSERT_EQ(send_DAC(table.data(), 64, 2, 0), TooManyOutstandingRequests);
        ASSERT_EQ(wait_DAC(), 0);
        auto burst = board->state().burst;
        ASSERT_TRUE(burst.scheduled);
        EXPECT_GE(burst.startNs, sent);
        EXPECT_LT(burst.startNs - sent, 20000000);
        double phase = std::fmod(burst.startNs * 1e-9 * 50.0, 1.0);
        double offCrossing = polarity == 0 ? std::min(phase, 1.0 - phase) : std::fabs(phase - 0.5);
        EXPECT_LT(offCrossing, 1e-4) << phase;
        // Two repeats of 64 words at the divider's word rate follow the crossing.
        EXPECT_NEAR(static_cast<double>(burst.endNs - burst.startNs), 2 * 64 * burst.wordNs, 1.0);
    }
}

// A burst's table ends in zeros (its blanked half-cycles), yet its channel
// plays a level until the burst ends, repeats and all, and the DAC cannot
// be read back: it counts as on until the DAC is stopped or the channel set
// again. Stopped by another program while the burst's owner runs, it is that
// run's switch-off.
TEST_F(DriverTest, AChannelABurstFeedsCountsAsOnUntilItIsStopped) {
    std::vector<int32_t> table(64);
    build_sine_table(table.data(), 64, 200, 0.0, 1);
    blank_half_cycles(table.data(), 64, 4);
    ASSERT_EQ(table.back(), 0);
    ASSERT_EQ(init_dac(700000, 3880), 0);
    ASSERT_EQ(Board_Claim(), 0);
    ASSERT_EQ(send_DAC(table.data(), 64, 2, 0), 0);
    EXPECT_GT(dac_level(DAC_CHANNEL_0), 0);
    EXPECT_NE(Board_Outputs().dac[0], 0u);
    ASSERT_EQ(wait_DAC(), 0);
    EXPECT_GT(dac_level(DAC_CHANNEL_0), 0) << "off only once stopped";
    const uint32_t before = Board_SwitchOffsByOthers();
    Board_SetProgram(BOARD_SHELL);
    ASSERT_EQ(dac_emergency_stop(), 0);
    Board_SetProgram(BOARD_TESTS);
    EXPECT_EQ(Board_SwitchOffsByOthers(), before + 1);
    EXPECT_EQ(Board_Held(), DRV_SWITCHED_OFF);
    EXPECT_EQ(dac_level(DAC_CHANNEL_0), 0);
    EXPECT_EQ(Board_Outputs().dac[0], 0u);
    ASSERT_EQ(Board_Release(), 0);
    // A burst of zeros puts nothing on; one word sets its channel's level.
    std::vector<int32_t> zeros(64, 0);
    ASSERT_EQ(send_DAC(zeros.data(), 64, 0, 2), 0);
    EXPECT_EQ(dac_level(DAC_CHANNEL_0), 0);
    ASSERT_EQ(send_DAC(table.data(), 64, 0, 2), 0);
    const uint32_t zero = DAC_CHANNEL_0;
    ASSERT_EQ(send_DAC(&zero, 1, 0, 2), 0);
    EXPECT_EQ(dac_level(DAC_CHANNEL_0), 0);
}

TEST(DacTables, SineTables) {
    int32_t t[4];
    EXPECT_DOUBLE_EQ(build_sine_table(t, 4, 200, 0.0, 0), 360.0);
    EXPECT_EQ(std::vector<int32_t>(t, t + 4), (std::vector<int32_t>{100, 200, 100, 0}));
    build_sine_table(t, 4, 200, 0.0, 1);
    EXPECT_EQ(std::vector<int32_t>(t, t + 4), (std::vector<int32_t>{0, 100, 0, 100}));
    // The returned phase continues the wave in the next table.
    double phase = build_sine_table(t, 4, 200, 90.0, 0);
    EXPECT_DOUBLE_EQ(phase, 450.0);
    EXPECT_EQ(t[0], 200);
}

TEST(DacTables, BlankingStaysInsideTheTable) {
    struct Case {
        int n, k;
        std::vector<int> zeroed;
    } cases[] = {
        {8, 2, {2, 3, 6, 7}},
        {8, 0, {}},
        {8, 8, {}},
        {8, 9, {}},
        {8, -1, {}},
        {64, 4, {28, 29, 30, 31, 60, 61, 62, 63}},
        // More than half a period: the first half goes silent from its start, never before it.
        {8, 6, {0, 1, 2, 3, 4, 5, 6, 7}},
        {7, 5, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        // Guard words either side catch a write outside the table.
        std::vector<int32_t> mem(c.n + 2, 7);
        blank_half_cycles(mem.data() + 1, c.n, c.k);
        EXPECT_EQ(mem.front(), 7) << c.n << "/" << c.k;
        EXPECT_EQ(mem.back(), 7) << c.n << "/" << c.k;
        std::vector<int> zeroed;
        for (int i = 0; i < c.n; ++i) {
            if (mem[i + 1] == 0) zeroed.push_back(i);
        }
        EXPECT_EQ(zeroed, c.zeroed) << c.n << "/" << c.k;
    }
}

}  // namespace
}  // namespace drivertest
