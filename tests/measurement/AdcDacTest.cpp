// The converter and DAC classes against the board: bursts in volts, clipping,
// the class lock around started reads, and DAC writes and ramps.
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "core/ErrorNumbers.h"
#include "drivers/Adc.h"
#include "drivers/Dac.h"
#include "drivers/Mux.h"
#include "measurement/TestHardware.h"
#include "sim/board/BoardScales.h"
#include "tests/measurement/MeasurementFixture.h"

namespace meastest {
namespace {

using AdcTest = MeasurementTest;

TEST_F(AdcTest, StandardBurstFollowsTheMainsFrequency) {
    struct Case {
        double hertz;
        int working;
        uint32_t rate;
    } cases[] = {{50.0, 50, 2500}, {54.9, 55, 2500}, {55.05, 55, 3000}, {60.0, 60, 3000}};
    for (const Case& c : cases) {
        forgetHardware();
        drv_forget_state();
        useSupply(230, c.hertz, 230, c.working);
        ADC* adc = ADC::getInstance();
        ASSERT_EQ(adc->getStatus(), 0) << c.hertz;
        EXPECT_EQ(ADC::standardCount(), 50u);
        EXPECT_EQ(ADC::standardRate(), c.rate) << c.hertz;
    }
}

// The converter is opened once, at start-up; the supply can change after it
// (started on battery, or plugged into another supply since): the standard
// burst stays one period of the supply there is at each reading.
TEST_F(AdcTest, StandardBurstFollowsTheSupplyAfterStartUp) {
    struct Case {
        const char* name;
        const char* atStart;
        double laterHertz;
        uint32_t rate;
    } cases[] = {
        {"50 Hz, then 60 Hz", "mains_frequency = 50\n", 60.0, 3000},
        {"60 Hz, then 50 Hz", "mains_frequency = 60\n", 50.0, 2500},
        {"on battery, then 60 Hz", "mains_present = no\n", 60.0, 3000},
        {"on battery, then 50 Hz", "mains_present = no\n", 50.0, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forgetHardware();
        drv_forget_state();
        ASSERT_EQ(board->applyScenarioText(std::string("mains_present = yes\n") + c.atStart), 0);
        ASSERT_EQ(ADC::getInstance()->checkOpen(), 0);
        ASSERT_EQ(
            board->applyScenarioText("mains_present = yes\nmains_frequency = " + std::to_string(c.laterHertz) + "\n"),
            0);
        EXPECT_EQ(ADC::standardCount(), 50u);
        EXPECT_EQ(ADC::standardRate(), c.rate);
    }
    // A frequency that cannot be read leaves the rate as it was.
    ASSERT_EQ(board->failDevice("SSC1IODevice", 1, WriteFailed), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ADC::standardRate(), 2500u);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(board->applyScenarioText("mains_frequency = 60\n"), 0);
    EXPECT_EQ(ADC::standardRate(), 3000u);
    ASSERT_EQ(board->failDevice("SSC1IODevice", 1, WriteFailed), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ADC::standardRate(), 3000u);
    testing::internal::GetCapturedStdout();
}

TEST_F(AdcTest, FrequencyOutOfToleranceStillOpensAReadFailureDoesNot) {
    useSupply(230, 52.0, 230, 50);
    EXPECT_EQ(ADC::getInstance()->getStatus(), 0);
    forgetHardware();
    drv_forget_state();
    ASSERT_EQ(board->failDevice("SSC1IODevice", 1, WriteFailed), 0);
    testing::internal::CaptureStdout();
    ADC* adc = ADC::getInstance();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(adc->getStatus(), 74);
    EXPECT_EQ(adc->checkOpen(), 22);
    double v = 0;
    EXPECT_EQ(adc->getRMS(50, 2500, &v), 22);
    EXPECT_EQ(adc->startSampling(10), 22);
    EXPECT_EQ(adc->waitSampling(10), 1);
    EXPECT_EQ(adc->getSamples(1), 22);
    // The converter was given back, not left busy.
    AdcContext* h = nullptr;
    uint16_t* buffer = nullptr;
    uint32_t bytes = 0;
    EXPECT_EQ(ADC_Open(&h, &buffer, &bytes), 0);
    ADC_Close(h);
}

TEST_F(AdcTest, RmsInVoltsAtTheConverterInputAndClippedBurstsRejected) {
    initHardware();
    ADC* adc = ADC::getInstance();
    double v = 0;
    ASSERT_EQ(Mux_Select(MOX_BATT_CHK), 0);
    ASSERT_EQ(adc->getRMS(50, 2500, &v), 0);
    EXPECT_NEAR(v, sim::scales::kBatteryCheckVolts, 0.005);
    ASSERT_EQ(Mux_Select(MOX_MAINS_VOLTAGE), 0);
    ASSERT_EQ(adc->getRMS(50, 2500, &v), 0);
    EXPECT_NEAR(v, 230 * sim::scales::kMainsSenseVPerV, 0.01);

    std::string answer;
    ASSERT_EQ(board->fault({"clip", std::to_string(MOX_MAINS_VOLTAGE)}, &answer), 0) << answer;
    v = -1;
    EXPECT_EQ(adc->getRMS(50, 2500, &v), 32);
    EXPECT_EQ(v, -1) << "no value from a clipped burst";
    EXPECT_EQ(adc->getRMS(50, 2500, nullptr), 22);
    EXPECT_EQ(adc->getRMS(0, 2500, &v), 29);
}

TEST_F(AdcTest, PollingAStartedReadKeepsTheLockUntilTheReadEnds) {
    initHardware();
    ADC* adc = ADC::getInstance();
    ASSERT_EQ(Mux_Select(MOX_BATT_CHK), 0);
    // A long plain read, polled as the RCD capture polls it.
    const uint32_t count = 4150;  // 100 ms at the plain conversion rate
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(adc->startSampling(count), 0);
        int64_t started = nowNs();
        int64_t burstEnd = -1;
        Helper other([&] {
            double v = 0;
            EXPECT_EQ(adc->getRMS(50, 2500, &v), 0);
            burstEnd = nowNs();
        });
        int timeouts = 0;
        int r;
        while ((r = adc->waitSampling(10)) == OperationTimedOut) ++timeouts;
        int64_t readEnd = nowNs();
        EXPECT_EQ(r, 0);
        EXPECT_GE(timeouts, 8) << round;
        other.join();
        // The other burst waited for the read: it took its 20 ms after it.
        EXPECT_GE(burstEnd - readEnd, 19000000) << round;
        EXPECT_GE(readEnd - started, 99000000) << round;
    }
}

TEST_F(AdcTest, PlainSamplesAreConverterCountsOfTheSelectedChannel) {
    initHardware();
    ADC* adc = ADC::getInstance();
    ASSERT_EQ(Mux_Select(MOX_BATT_CHK), 0);
    ASSERT_EQ(adc->getSamples(3), 0);
    int expected = static_cast<int>(sim::scales::kBatteryCheckVolts / 5.0 * 4095);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(adc->getBuffer()[i], expected, 2);
}

// A plain read that the converter never completes (abandoned on it, as a
// reading that did not take the front end abandons what it finds) ends with
// the read's error once its limit has passed, instead of holding the caller
// and the front end for good; the next read then runs.
TEST_F(AdcTest, APlainReadThatNeverCompletesEndsAtItsLimit) {
    initHardware();
    ADC* adc = ADC::getInstance();
    ASSERT_EQ(Mux_Select(MOX_BATT_CHK), 0);
    IODevice converter = 0;
    ASSERT_EQ(RequestResource(&converter, "Spi1Dev2", target->password().c_str()), Success);
    const uint32_t count = 4150;  // 100 ms at the plain conversion rate
    const int limitMs = ADC_SampleLimitMs(count);
    std::atomic<int> result{-1};
    std::atomic<int64_t> endedNs{0};
    testing::internal::CaptureStdout();
    const int64_t t0 = nowNs();
    auto* reader = new Helper([&] {
        const int r = adc->getSamples(count);
        endedNs = nowNs();
        result = r;
    });
    SleepMilliseconds(20);
    // The read goes on the converter without its end ever being reported.
    ASSERT_EQ(WriteIODeviceRegister(converter, 7, 1), Success);
    for (int waited = 0; waited < limitMs + 2000 && result.load() < 0; waited += 10) SleepMilliseconds(10);
    const std::string out = testing::internal::GetCapturedStdout();
    if (result.load() < 0) {
        // Still waiting: the caller is held for good. Its task is left behind.
        ADD_FAILURE() << "the read has not ended " << msSince(t0) << " ms after it started";
        return;
    }
    reader->join();
    delete reader;
    EXPECT_EQ(result.load(), err::AdcSample);
    const int64_t tookMs = (endedNs.load() - t0) / 1000000;
    EXPECT_GE(tookMs, limitMs - 5) << "it waited for the read to its limit";
    EXPECT_LE(tookMs, limitMs + 50);
    EXPECT_NE(out.find("Failed to get ADC samples:"), std::string::npos) << out;
    // The front end was given back: the next read is taken at once.
    ASSERT_EQ(adc->getSamples(3), 0);
    const int expected = static_cast<int>(sim::scales::kBatteryCheckVolts / 5.0 * 4095);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(adc->getBuffer()[i], expected, 2);
}

// The clipped line's reading is taken from the buffer only by the task that
// holds the front end (another task's burst may be in it otherwise), and
// never past the buffer's end.
TEST_F(AdcTest, TheClippedReadingIsReadUnderTheFrontEndAndWithinTheBuffer) {
    initHardware();
    ADC* adc = ADC::getInstance();
    const uint32_t capacity = adc->bufferSamples();
    ASSERT_GT(capacity, 0u);
    const double battery = sim::scales::kBatteryCheckVolts;
    struct Case {
        const char* name;
        bool held;
        uint32_t count;
        double volts;  // NaN: no reading
    } cases[] = {
        {"not held", false, 3, std::nan("")},
        {"held, the burst read", true, 3, battery},
        {"held, no samples", true, 0, 0.0},
        {"held, the whole buffer", true, capacity, -1.0},  // any number
        {"held, past the buffer's end", true, capacity + 1, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double reading = 0.0;
        if (c.held) {
            TestHardware::FrontEnd frontEnd;
            ASSERT_EQ(TestHardware::selectChannel(MOX_BATT_CHK), 0);
            ASSERT_EQ(TestHardware::samples(3), 0);
            reading = TestHardware::clippedRms(c.count);
        } else {
            {
                TestHardware::FrontEnd frontEnd;
                ASSERT_EQ(TestHardware::selectChannel(MOX_BATT_CHK), 0);
                ASSERT_EQ(TestHardware::samples(3), 0);
            }
            reading = TestHardware::clippedRms(c.count);
        }
        if (std::isnan(c.volts)) {
            EXPECT_TRUE(std::isnan(reading)) << reading;
        } else if (c.volts < 0) {
            EXPECT_FALSE(std::isnan(reading));
        } else {
            EXPECT_NEAR(reading, c.volts, 0.01);
        }
    }
}

using DacTest = MeasurementTest;

// Samples the DAC output of a channel every 1 ms while `run` runs on a task
// of its own: the distinct levels in the order they appeared.
std::vector<int> levelsDuring(sim::Board& board, int channel, const std::function<int()>& run, int* result) {
    std::vector<int> levels{board.dac(channel)};
    bool done = false;
    Helper h([&] {
        *result = run();
        done = true;
    });
    while (!done) {
        SleepMicroseconds(1000);
        int v = board.dac(channel);
        if (v != levels.back()) levels.push_back(v);
    }
    h.join();
    int v = board.dac(channel);
    if (v != levels.back()) levels.push_back(v);
    levels.erase(levels.begin());
    return levels;
}

TEST_F(DacTest, SingleWritesCheckRangeChannelAndValue) {
    DAC* dac = DAC::getInstance();
    struct Case {
        int range, channel, value, result;
    } cases[] = {
        {128, 0, 10, 22}, {0, 100, 10, 22}, {0, 0, 256, 22}, {0, 0, -1, 22}, {256, 512, 10, 0}, {0, 1536, 255, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dac->writeValue(c.range, c.channel, c.value), c.result)
            << c.range << " " << c.channel << " " << c.value;
    }
    EXPECT_EQ(board->dac(1), 10);
    EXPECT_TRUE(board->state().dacRange[1]);
    EXPECT_EQ(dac->getBuffer()[0], 1536u + 255u) << "the word of the last write";
    EXPECT_EQ(board->dac(3), 255);
    double hz = 0;
    ASSERT_EQ(dac->getFrequency(&hz), 0);
    EXPECT_NEAR(hz, 50.0, 1e-6);
}

TEST_F(DacTest, RampsStepAndEndOnTheirEndValue) {
    DAC* dac = DAC::getInstance();
    struct Case {
        const char* what;
        bool up;
        int steps, start, end;
        std::vector<int> levels;
    } cases[] = {
        {"up 10..20", true, 5, 10, 20, {10, 12, 14, 16, 18, 20}},
        {"up 0..115", true, 20, 0, 115, {0,  5,  10, 15, 20, 25, 30, 35, 40,  45,  50,  55,
                                         60, 65, 70, 75, 80, 85, 90, 95, 100, 105, 110, 115}},
        {"down 20..10", false, 5, 20, 10, {20, 18, 16, 14, 12, 10}},
        // A span smaller than the steps: steps of 1, and the ramp ends.
        {"up 0..15 in 20", true, 20, 0, 15, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"down 30..25 in 20", false, 20, 30, 25, {30, 29, 28, 27, 26, 25}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(dac->writeValue(0, DAC_CHANNEL_3, c.up ? 255 : 0), 0);
        int result = -1;
        auto levels = levelsDuring(
            *board, 3,
            [&] {
                return c.up ? dac->rampup(0, DAC_CHANNEL_3, 200.0f, c.steps, c.start, c.end)
                            : dac->rampdown(0, DAC_CHANNEL_3, 200.0f, c.steps, c.start, c.end);
            },
            &result);
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_EQ(levels, c.levels) << c.what;
        EXPECT_EQ(board->dac(3), c.end) << c.what;
    }
}

TEST_F(DacTest, RampArgumentsOutsideTheDacAreRefused) {
    DAC* dac = DAC::getInstance();
    testing::internal::CaptureStdout();
    struct Case {
        bool up;
        int range, channel, steps, start, end;
    } cases[] = {
        {true, 128, 0, 5, 0, 10}, {true, 0, 0, 0, 0, 10},   {true, 0, 0, 5, 252, 253}, {true, 0, 0, 5, 20, 10},
        {true, 0, 0, 5, 0, 256},  {true, 0, 7, 5, 0, 10},   {true, 0, 0, 5, -3, 10},   {false, 128, 0, 5, 20, 10},
        {false, 0, 0, 0, 20, 10}, {false, 0, 0, 20, 20, 0}, {false, 0, 0, 5, 10, 20},  {false, 0, 7, 5, 20, 10},
        {false, 0, 0, 5, 20, -1},
    };
    int before = board->dac(0);
    for (const Case& c : cases) {
        int r = c.up ? dac->rampup(c.range, c.channel, 200.0f, c.steps, c.start, c.end)
                     : dac->rampdown(c.range, c.channel, 200.0f, c.steps, c.start, c.end);
        EXPECT_EQ(r, 22) << c.up << " " << c.range << " " << c.channel << " " << c.steps << " " << c.start << " "
                         << c.end;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("DAC::rampdown: Please specify a correct chennel"), std::string::npos);
    EXPECT_NE(out.find("DAC::rampdown: The end must be lower than start"), std::string::npos);
    EXPECT_EQ(board->dac(0), before);
}

}  // namespace
}  // namespace meastest
