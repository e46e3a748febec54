// The converter driver: exclusive open, plain reads, timed runs against the
// board's waveform, clipping and RMS.
#include <cmath>
#include <vector>

#include "drivers/Adc.h"
#include "drivers/Mux.h"
#include "sim/board/BoardScales.h"
#include "tests/drivers/DriverTestFixture.h"

namespace drivertest {
namespace {

class AdcTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_EQ(Mux_Init(), 0);
        ASSERT_EQ(Mux_SelectGain(0), 0);
        ASSERT_EQ(Mux_Select(MOX_INPL_V), 0);  // the supply: 230 V 50 Hz
        testing::internal::CaptureStdout();
        ASSERT_EQ(ADC_Open(&adc, &buffer, &bytes), 0);
        opened = testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        if (adc != nullptr) ADC_Close(adc);
        adc = nullptr;
        DriverTest::TearDown();
    }
    // The alarm period of a timed run: (2^28 / rate) x 16 units of 2^-32 s.
    static Time period(uint32_t rate) { return Time{0, ((1u << 28) / rate) * 16}; }
    // Counts the board puts out on INPL_V at time t (before dither).
    static double inplCounts(int64_t t) {
        using namespace sim::scales;
        double v = 230.0 * kMainsSenseVPerV * std::sqrt(2.0) * std::fabs(std::sin(2.0 * M_PI * 50.0 * t * 1e-9));
        return v / kAdcFullScaleVolts * kAdcMaxCount;
    }
    AdcContext* adc = nullptr;
    uint16_t* buffer = nullptr;
    uint32_t bytes = 0;
    std::string opened;
};

TEST_F(AdcTest, OpenIsExclusiveAndReadsOneFirstSample) {
    EXPECT_EQ(opened, "");
    EXPECT_EQ(bytes, 256u * 1024u);
    AdcContext* second = nullptr;
    uint16_t* b2 = nullptr;
    uint32_t n2 = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ADC_Open(&second, &b2, &n2), ObjectIsInUse);
    std::string busy = testing::internal::GetCapturedStdout();
    EXPECT_EQ(busy.rfind("EE [ADC_Open:", 0), 0u) << busy;
    EXPECT_NE(busy.find("] ADC: Failed to open ADC: it is busy\n"), std::string::npos) << busy;
    ADC_Close(adc);
    adc = nullptr;
    ASSERT_EQ(ADC_Open(&adc, &buffer, &bytes), 0);
}

TEST_F(AdcTest, TimedRunReturnsTheBoardsWaveformAtTheRequestedRate) {
    for (uint32_t rate : {2500u, 3000u}) {
        SCOPED_TRACE(rate);
        const uint32_t count = rate / 20;  // 50 ms: five half-waves of the rectified supply
        int64_t t0 = nowNs();
        ASSERT_EQ(ADC_TimedSample(adc, count, rate), 0);
        uint32_t taken = 0;
        ASSERT_EQ(ADC_TimedSampleWait(adc, -1, &taken), 0);
        EXPECT_EQ(taken, count);
        // One sample per alarm: the alarm period is (2^28 / rate) x 16 units of 2^-32 s.
        Time period{0, ((1u << 28) / rate) * 16};
        int64_t periodNs = TimeToNanoseconds(period);
        EXPECT_NEAR(static_cast<double>(nowNs() - t0), static_cast<double>(count * periodNs), 50000.0);
        const int64_t conversionNs = static_cast<int64_t>(1e9 / sim::scales::kAdcPlainRateHz);
        for (uint32_t i = 0; i < count; ++i) {
            int64_t at = t0 + (i + 1) * periodNs + conversionNs;
            EXPECT_NEAR(buffer[i], inplCounts(at), 2.0) << i;
        }
        // RMS of whole mains periods is the sensed 2.3 V.
        double expected = 2.3 / sim::scales::kAdcFullScaleVolts * sim::scales::kAdcMaxCount;
        EXPECT_NEAR(ADC_Rms(buffer, count), expected, expected * 0.01);
        EXPECT_EQ(ADC_CheckClipping(buffer, count, 0.5f, 99.0f, 4095.0f), 0);
    }
}

// What a timed run gives: its samples and the instants it started and ended.
struct Burst {
    std::vector<uint16_t> samples;
    int64_t startNs = 0, endNs = 0;
};

// A timed run is one paced read of the converter. It gives what a task woken
// by a periodic alarm gets when it reads one sample at every alarm: the same
// samples (so the same instants and the same dither), and the same end. The
// rate of 50 kHz paces faster than the converter converts, so each sample
// starts as the one before ends; the last case switches the multiplexer
// during the run, between two samples.
TEST_F(AdcTest, APacedRunGivesTheSamplesOfOneReadPerAlarm) {
    const uint32_t count = 60;
    struct Case {
        uint32_t rate;
        int switchAtMs;  // 0: none
    } cases[] = {{2500, 0}, {3000, 0}, {8000, 0}, {50000, 0}, {2500, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, switch at " + std::to_string(c.switchAtMs) + " ms");
        const int64_t switchNs = static_cast<int64_t>(c.switchAtMs) * 1000000;
        Burst paced;
        paced.startNs = nowNs();
        ASSERT_EQ(ADC_TimedSample(adc, count, c.rate), 0);
        if (switchNs > 0) {
            SleepMilliseconds(static_cast<Value>(c.switchAtMs));
            ASSERT_EQ(Mux_Select(MOX_BATT_CHK), 0);
        }
        uint32_t taken = 0;
        ASSERT_EQ(ADC_TimedSampleWait(adc, -1, &taken), 0);
        ASSERT_EQ(taken, count);
        paced.endNs = nowNs();
        paced.samples.assign(buffer, buffer + count);

        // The same run on a fresh target, brought to the same instant the same way.
        TearDown();
        SetUp();
        Burst single;
        single.startNs = nowNs();
        Clock clock = 0;
        ASSERT_EQ(CreateVirtualClock(AddressSpaceClock, CLOCK_READTIME | CLOCK_ALARM, &clock), Success);
        Time interval = period(c.rate), now{};
        ASSERT_EQ(GetClockTime(clock, &now), Success);
        Time first = TimeFromNanoseconds(TimeToNanoseconds(now) + TimeToNanoseconds(interval));
        ASSERT_EQ(SetClockAlarm(clock, true, &first, &interval), Success);
        const int64_t periodNs = TimeToNanoseconds(interval);
        bool switched = switchNs == 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (!switched && single.startNs + static_cast<int64_t>(i + 1) * periodNs > single.startNs + switchNs) {
                Time rest = TimeFromNanoseconds(single.startNs + switchNs - nowNs());
                ASSERT_EQ(SleepFor(&rest), Success);
                ASSERT_EQ(Mux_Select(MOX_BATT_CHK), 0);
                switched = true;
            }
            ASSERT_EQ(SynchronousReceive(clock, nullptr), Success);
            ASSERT_EQ(ADC_Sample(adc, 1, 1000), 0);
            single.samples.push_back(buffer[0]);
        }
        single.endNs = nowNs();
        SetClockAlarm(clock, false, nullptr, nullptr);
        CloseClock(clock);

        EXPECT_EQ(paced.startNs, single.startNs);
        EXPECT_EQ(paced.endNs, single.endNs);
        EXPECT_EQ(paced.samples, single.samples);
        if (switchNs > 0) {
            EXPECT_NEAR(paced.samples.back(), 3.1 / 5.0 * 4095, 1.0);
        }
        TearDown();
        SetUp();
    }
}

// A run the caller makes itself (ADC_TimedRun) gives what a run handed to
// "AdcTask" and waited for gives, each on a fresh target brought to the same
// instant: the result, the samples, the instants, the converter's count and
// what the driver says, with and without a failure met at a sample.
TEST_F(AdcTest, ARunTheCallerMakesGivesWhatAHandedOverRunGives) {
    struct Case {
        const char* name;
        uint32_t count, rate;
        int failures;  // armed on the converter before the run
    } cases[] = {{"2500Hz", 50, 2500, 0}, {"3000Hz", 60, 3000, 0}, {"aFailureAtTheFirstSample", 10, 2500, 1}};
    struct Run {
        int result = -1;
        std::vector<uint16_t> samples;
        int64_t startNs = 0, endNs = 0;
        Value taken = 0;
        std::string said;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run runs[2];
        for (int caller = 0; caller < 2; ++caller) {
            TearDown();
            SetUp();
            Run& r = runs[caller];
            if (c.failures > 0) {
                ASSERT_EQ(board->failDevice("Spi1Dev2", c.failures, WriteFailed), 0);
            }
            r.startNs = nowNs();
            testing::internal::CaptureStdout();
            if (caller == 0) {
                r.result = ADC_TimedSample(adc, c.count, c.rate);
                if (r.result == 0) r.result = ADC_TimedSampleWait(adc, -1, nullptr);
            } else {
                r.result = ADC_TimedRun(adc, c.count, c.rate);
            }
            r.said = testing::internal::GetCapturedStdout();
            r.endNs = nowNs();
            r.samples.assign(buffer, buffer + c.count);
            r.taken = reg("Spi1Dev2", 6);
        }
        EXPECT_EQ(runs[1].result, runs[0].result);
        EXPECT_EQ(runs[1].result, c.failures > 0 ? WriteFailed : 0);
        EXPECT_EQ(runs[1].samples, runs[0].samples);
        EXPECT_EQ(runs[1].startNs, runs[0].startNs);
        EXPECT_EQ(runs[1].endNs, runs[0].endNs);
        EXPECT_EQ(runs[1].taken, runs[0].taken);
        EXPECT_EQ(runs[1].said, runs[0].said);
    }
    EXPECT_EQ(ADC_TimedRun(adc, bytes / 2 + 1, 2500), IllegalLength);
}

TEST_F(AdcTest, ARunStillGoingWhenTheConverterClosesEndsWithIt) {
    const int64_t periodNs = TimeToNanoseconds(period(2500));
    ASSERT_EQ(ADC_TimedSample(adc, 5000, 2500), 0);  // two seconds
    SleepMilliseconds(100);
    testing::internal::CaptureStdout();
    ADC_Close(adc);
    adc = nullptr;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Open again at once: the converter is free, and nothing of the old run
    // ends the new one early.
    ASSERT_EQ(ADC_Open(&adc, &buffer, &bytes), 0);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        int64_t t0 = nowNs();
        ASSERT_EQ(ADC_TimedSample(adc, 50, 2500), 0);
        uint32_t taken = 0;
        ASSERT_EQ(ADC_TimedSampleWait(adc, -1, &taken), 0);
        EXPECT_EQ(taken, 50u);
        EXPECT_EQ(nowNs() - t0, 50 * periodNs + static_cast<int64_t>(1e9 / sim::scales::kAdcPlainRateHz));
        SleepMilliseconds(2500);  // past the end the old run would have had
    }
    EXPECT_EQ(reg("Spi1Dev2", 6), 50u);
}

TEST_F(AdcTest, LookingAtARunningRunReportsProgressWithoutAMessage) {
    ASSERT_EQ(ADC_TimedSample(adc, 50, 2500), 0);
    uint32_t taken = 99;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ADC_TimedSampleWait(adc, 0, &taken), OperationTimedOut);
    EXPECT_EQ(taken, 0u);
    SleepMilliseconds(10);
    EXPECT_EQ(ADC_TimedSampleWait(adc, 0, &taken), OperationTimedOut);
    EXPECT_GT(taken, 20u);
    EXPECT_LT(taken, 30u);
    EXPECT_EQ(ADC_TimedSampleWait(adc, 5, &taken), OperationTimedOut);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ADC_TimedSampleWait(adc, 1000, &taken), 0);
    EXPECT_EQ(taken, 50u);
}

// Failures armed before a run: each one ends a run at its first sample, as
// the read of that sample would have met it; looking at a run's progress
// takes none of them.
TEST_F(AdcTest, FailuresArmedBeforeARunEachEndOneRunAtItsFirstSample) {
    ASSERT_EQ(board->failDevice("Spi1Dev2", 2, WriteFailed), 0);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const bool fails = run < 2;
        ASSERT_EQ(ADC_TimedSample(adc, 10, 2500), 0);
        // Before the first sample (one period, 400 us, in), with the run handed to the converter.
        Time early = TimeFromNanoseconds(100000);
        ASSERT_EQ(SleepFor(&early), Success);
        uint32_t taken = 99;
        EXPECT_EQ(ADC_TimedSampleWait(adc, 0, &taken), OperationTimedOut);
        EXPECT_EQ(taken, 0u);
        testing::internal::CaptureStdout();
        EXPECT_EQ(ADC_TimedSampleWait(adc, -1, &taken), fails ? WriteFailed : 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(taken, fails ? 0u : 10u);
        EXPECT_EQ(out.find("ADC: Failed to take sample number 0; exiting now error(") != std::string::npos, fails)
            << out;
    }
}

TEST_F(AdcTest, RunsStartedRightAfterTheLastOneEndedAreNeverLost) {
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(ADC_TimedSample(adc, 2, 3000), 0) << i;
        uint32_t taken = 0;
        ASSERT_EQ(ADC_TimedSampleWait(adc, 1000, &taken), 0) << i;
        ASSERT_EQ(taken, 2u);
    }
}

// No wait on a reading is without a limit. A run whose read never reports
// (abandoned on the converter by a reading that did not take the front
// end) ends a second past its own length with OperationTimedOut, said once,
// even for a client that waits without limit; the converter is then free
// for the next run.
TEST_F(AdcTest, ARunThatNeverReportsEndsPastItsLengthAndTheNextOneRuns) {
    ASSERT_EQ(ADC_TimedSample(adc, 100, 1000), 0);  // 100 ms
    SleepMilliseconds(20);
    // As another reading's "abandon leftovers" write: the read goes without an event.
    ASSERT_EQ(WriteIODeviceRegister(device("Spi1Dev2"), 7, 1), Success);
    const int64_t t0 = nowNs();
    uint32_t taken = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ADC_TimedSampleWait(adc, -1, &taken), OperationTimedOut);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LE((nowNs() - t0) / 1000000, 80 + 1000 + 10) << "past the run's length and its second";
    EXPECT_LT(taken, 30u);
    EXPECT_NE(out.find("ADC: Error while waiting for sample"), std::string::npos) << out;
    ASSERT_EQ(ADC_TimedSample(adc, 50, 2500), 0);
    EXPECT_EQ(ADC_TimedSampleWait(adc, ADC_RunLimitMs(50, 2500), &taken), 0);
    EXPECT_EQ(taken, 50u);
}

// A client that gave up waiting for a run: no new run starts on the buffer
// while that one goes on, and its end, come later, is no answer to the wait
// for the next.
TEST_F(AdcTest, AfterAWaitGivenUpTheOldRunNeitherSharesTheBufferNorAnswersTheNext) {
    ASSERT_EQ(ADC_TimedSample(adc, 100, 1000), 0);
    uint32_t taken = 0;
    EXPECT_EQ(ADC_TimedSampleWait(adc, 10, &taken), OperationTimedOut);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ADC_TimedSample(adc, 10, 1000), ObjectIsInUse);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ADC: Failed to start a timed run: the last one has not ended"), std::string::npos) << out;
    SleepMilliseconds(200);  // the old run has ended, its end not waited for
    const int64_t t0 = nowNs();
    ASSERT_EQ(ADC_TimedSample(adc, 50, 1000), 0);
    EXPECT_EQ(ADC_TimedSampleWait(adc, ADC_RunLimitMs(50, 1000), &taken), 0);
    EXPECT_EQ(taken, 50u);
    EXPECT_GE((nowNs() - t0) / 1000000, 49) << "answered by the old run's end";
}

TEST_F(AdcTest, RateZeroRunsAtOneHertz) {
    int64_t t0 = nowNs();
    ASSERT_EQ(ADC_TimedSample(adc, 2, 0), 0);
    ASSERT_EQ(ADC_TimedSampleWait(adc, -1, nullptr), 0);
    EXPECT_NEAR(static_cast<double>(nowNs() - t0), 2e9, 1e6);
}

TEST_F(AdcTest, CountsOutsideTheRegionAreRefusedBeforeTheDeviceIsTouched) {
    const uint32_t capacity = bytes / 2;
    struct Case {
        uint32_t count;
        int timed, plain;
    } cases[] = {{0, IllegalLength, IllegalAddress}, {capacity + 1, IllegalLength, IllegalAddress}};
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(ADC_TimedSample(adc, c.count, 2500), c.timed);
        EXPECT_EQ(ADC_Sample(adc, c.count, 1000), c.plain);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("ADC: Out of range sample count"), std::string::npos) << out;
        EXPECT_NE(out.find("ADC: Out of range samples pos=0"), std::string::npos) << out;
    }
    EXPECT_EQ(ADC_Sample(adc, 5, 0), 1);
}

TEST_F(AdcTest, PlainReadIsMaskedAndAFailedSampleEndsARunEarly) {
    ASSERT_EQ(Mux_Select(MOX_BATT_CHK), 0);  // 3.1 V DC
    ASSERT_EQ(ADC_Sample(adc, 1000, -1), 0);
    double counts = 3.1 / 5.0 * 4095;
    for (int i : {0, 500, 999}) EXPECT_NEAR(buffer[i], counts, 1.0);

    ASSERT_EQ(ADC_TimedSample(adc, 50, 2500), 0);
    SleepMilliseconds(4);  // about ten samples in
    ASSERT_EQ(board->failDevice("Spi1Dev2", 1, WriteFailed), 0);
    testing::internal::CaptureStdout();
    uint32_t taken = 0;
    EXPECT_EQ(ADC_TimedSampleWait(adc, -1, &taken), WriteFailed);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GT(taken, 5u);
    EXPECT_LT(taken, 50u);
    EXPECT_NE(out.find("ADC: Failed to take sample number " + std::to_string(taken) + "; exiting now error("),
              std::string::npos)
        << out;
    // The next run works again.
    ASSERT_EQ(ADC_TimedSample(adc, 5, 2500), 0);
    EXPECT_EQ(ADC_TimedSampleWait(adc, -1, &taken), 0);
    EXPECT_EQ(taken, 5u);
}

// A caller that polls a started read (the RCD test looks at its capture
// every second with a short wait) is told of the time-out and says nothing
// of it: the read goes on, and the next wait collects it. A bounded whole
// read that times out, and any other failure of a polled one, is logged.
TEST_F(AdcTest, APolledReadsTimeOutSaysNothingButItsFailureIsLogged) {
    constexpr uint32_t kLong = 100000;
    ASSERT_EQ(ADC_StartSample(adc, kLong), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ADC_WaitSample(adc, 1), OperationTimedOut);
    EXPECT_EQ(ADC_WaitSample(adc, 1), OperationTimedOut);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "an expected time-out is no error";
    EXPECT_EQ(ADC_WaitSample(adc, ADC_SampleLimitMs(kLong)), 0);

    testing::internal::CaptureStdout();
    EXPECT_EQ(ADC_Sample(adc, kLong, 1), OperationTimedOut);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ADC: Failed to wait for IODevice reply: OperationTimedOut"), std::string::npos) << out;
    EXPECT_EQ(ADC_WaitSample(adc, ADC_SampleLimitMs(kLong)), 0);

    ASSERT_EQ(board->failDevice("Spi1Dev2", 1, WriteFailed), 0);
    testing::internal::CaptureStdout();
    const int started = ADC_StartSample(adc, 10);
    const int waited = started == 0 ? ADC_WaitSample(adc, 100) : started;
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(waited, WriteFailed);
    EXPECT_NE(out.find("EE ["), std::string::npos) << out;
}

TEST_F(AdcTest, ClippedChannelOnTheBoardIsSeenAsClipped) {
    std::string answer;
    ASSERT_EQ(board->fault({"clip", std::to_string(MOX_INPL_V)}, &answer), 0);
    ASSERT_EQ(ADC_TimedSample(adc, 50, 2500), 0);
    ASSERT_EQ(ADC_TimedSampleWait(adc, -1, nullptr), 0);
    EXPECT_EQ(buffer[10], 4095);
    EXPECT_EQ(ADC_CheckClipping(buffer, 50, 0.5f, 99.0f, 4095.0f), 1);
}

TEST(AdcFunctions, ClippingThresholdAndPercentage) {
    struct Case {
        uint16_t high;
        uint32_t n;
        int clipped;
    } cases[] = {{4054, 200, 1}, {4054, 201, 0}, {4053, 200, 0}, {4095, 50, 1}, {4053, 1, 0}};
    for (const Case& c : cases) {
        std::vector<uint16_t> s(c.n, 2048);
        s[0] = c.high;
        EXPECT_EQ(ADC_CheckClipping(s.data(), c.n, 0.5f, 99.0f, 4095.0f), c.clipped) << c.high << " of " << c.n;
    }
    EXPECT_EQ(ADC_CheckClipping(nullptr, 0, 0.5f, 99.0f, 4095.0f), 0);
}

TEST(AdcFunctions, RootMeanSquare) {
    const uint16_t a[] = {3, 4};
    EXPECT_DOUBLE_EQ(ADC_Rms(a, 2), std::sqrt(12.5));
    const uint16_t b[] = {2048, 2048, 2048};
    EXPECT_DOUBLE_EQ(ADC_Rms(b, 3), 2048.0);
    EXPECT_DOUBLE_EQ(ADC_Rms(a, 0), 0.0);
    // 4095 squared many times over does not overflow.
    std::vector<uint16_t> big(131072, 4095);
    EXPECT_DOUBLE_EQ(ADC_Rms(big.data(), static_cast<uint32_t>(big.size())), 4095.0);
}

}  // namespace
}  // namespace drivertest
