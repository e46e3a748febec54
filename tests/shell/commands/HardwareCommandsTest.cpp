// The service shell's hardware commands on the simulated board: what each
// puts on the board, what it prints, and that malformed commands are refused
// with the board untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/Adc.h"
#include "drivers/DriverState.h"
#include "drivers/Mux.h"
#include "platform/kernel/Kernel.h"
#include "shell/commands/HardwareCommands.h"
#include "sim/board/Board.h"
#include "sim/board/SafetyObserver.h"
#include "tests/shell/commands/CommandBoardFixture.h"
#include "tests/support/SimTarget.h"

namespace {

using namespace shellcmd;

using shelltest::Ran;

// Adds to the shared board fixture a teardown that silences the outputs these cases use, and two
// probes that go round the shell: one reads a device register through the kernel, the other reads
// the target's clock. The cases compare what a command prints with what the board and these probes
// show.
class HardwareCommandsTest : public shelltest::CommandBoardTest {
protected:
    void TearDown() override {
        // Whatever a case left on, the board ends safe.
        run("stop_buzzer");
        // The results of both clean-up commands are ignored because stop_buzzer returns 1 when
        // nothing is sounding, which is the usual state here. They must run before the base
        // class's teardown, since run() works on the fixture's target and board.
        run("dac_stop");
        CommandBoardTest::TearDown();
    }
    // Opens the device by name with the target's password and reads register r. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value, so after a failure
    // the caller still gets a value and goes on.
    Value reg(const char* device, Value r) {
        IODevice d = 0;
        EXPECT_EQ(RequestResource(&d, device, target->password().c_str()), Success);
        Value v = 0;
        EXPECT_EQ(ReadIODeviceRegister(d, r, &v), Success);
        return v;
    }
    // Time on the kernel's clock in nanoseconds. The cases use differences of two readings to
    // measure how long a command held the shell.
    static int64_t nowNs() {
        Time t{};
        GetClockTime(AddressSpaceClock, &t);
        return TimeToNanoseconds(t);
    }
};

TEST_F(HardwareCommandsTest, RelaysSwitchedShowOnTheBoardTheSafetyObserverAndTheMap) {
    Ran r = run("relay -set 3,9,25 -status");
    EXPECT_EQ(r.result, 0) << r.out;
    // The relay number is the bit number in the board's mask, so 3, 9 and 25 give 0x02000208.
    EXPECT_EQ(board->relays(), (1u << 3) | (1u << 9) | (1u << 25));
    std::vector<std::string> on = board->energisedNow();
    // Three relays are closed, but the safety observer counts only relay 9 as an energised output.
    EXPECT_EQ(on, std::vector<std::string>{"relay 9"});
    // The two heading rows give the tens and units of relays 1 to 25, so relay 3 is the third
    // column and relay 25 the last. Relay 0 has no column. Every row ends in CR LF.
    EXPECT_EQ(r.out,
              "                   1 1 1 1 1 1 1 1 1 1 2 2 2 2 2 2\r\n"
              " 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5\r\n"
              "--------------------------------------------------\r\n"
              " 0 0 1 0 0 0 0 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1\r\n");
    // A relay named in both lists is released, then energised.
    r = run("relay -reset 3,9 -set 9");
    EXPECT_EQ(r.result, 0) << r.out;
    // Relay 25 is in neither list and keeps its state, so a relay command changes only what it
    // names.
    EXPECT_EQ(board->relays(), (1u << 9) | (1u << 25));
    r = run("relay -reset all -status");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(board->relays(), 0u);
    EXPECT_TRUE(board->energisedNow().empty());
    EXPECT_NE(r.out.find(std::string(" 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\r\n")), std::string::npos);
}

TEST_F(HardwareCommandsTest, MultiplexerAndConverterReadTheSupply) {
    Ran r = run("moxtest -select inpl_v -gain 1 -status");
    EXPECT_EQ(r.result, 0) << r.out;
    EXPECT_EQ(r.out, "moxtest: Current signals: test:INPL_V gain:1\r\n");
    EXPECT_EQ(board->muxChannel(), MOX_INPL_V);
    // The board reports a code for the gain, not the factor: gain 1 reads back as code 0.
    EXPECT_EQ(board->gainCode(), 0);
    // 230 V mains sensed as 2.3 V RMS: whole periods at 2 kHz.
    r = run("adc_rms 100 2000");
    EXPECT_EQ(r.result, 0);
    double rms = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "ADC: rms = %lf\n", &rms), 1) << r.out;
    // 100 ms at 2 kHz is 200 samples, or five periods of the 50 Hz mains.
    EXPECT_NEAR(rms, 2.3, 0.03);
    // With interim reports every 200 ms over a 1 s run.
    r = run("adc_rms -d 200 1000 1000");
    // Five interim lines, then the whole run's.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out;
    double first = 0;
    // sscanf returns 1 as soon as the number is converted, whether or not the text after it
    // matches. The "- start=0, len=" part therefore needs its own search below.
    ASSERT_EQ(std::sscanf(r.out.c_str(), "ADC: rms = %lf - start=0,", &first), 1) << r.out;
    EXPECT_NEAR(first, 2.3, 0.03) << r.out;
    EXPECT_NE(r.out.find("- start=0, len="), std::string::npos) << r.out;
    // The leading newline rules out the first line of output, so a later line must carry a value
    // from 2.30 up to, but not including, 2.31.
    EXPECT_NE(r.out.find("\nADC: rms = 2.30"), std::string::npos) << r.out;
    r = run("adc_sample 4");
    EXPECT_EQ(r.result, 0);
    // Each sample is printed on a line of its own, so the line count is the sample count.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
    // The converter was closed each time: the next command opens it again.
    r = run("adc_sample 1");
    EXPECT_EQ(r.out.find("Failed"), std::string::npos) << r.out;
}

// adc_rms samples in parts of at most 70 ms with gaps between them (the
// main program's checks run in the gaps). On the steady mains channel its
// result is one continuous run's within a converter count (5 V / 4095),
// for whole and broken periods, slow and fast rates and with reports.
TEST_F(HardwareCommandsTest, AdcRmsInPartsReadsAsOneContinuousRun) {
    // An ASSERT, because every figure below depends on this channel and gain; on another input the
    // comparison with 2.3 V would mean nothing.
    ASSERT_EQ(run("moxtest -select inpl_v -gain 1").result, 0);
    struct Case {
        const char* line;
        // These must agree with the command line, as the reference run takes its samples from
        // them: count = milliseconds x rate / 1000, for example 2000 x 8000 / 1000 = 16000.
        uint32_t count, rateHz;
    };
    const Case cases[] = {
        {"adc_rms 1000 2500", 2500, 2500},   // the mains check's rate: 35 parts of 70 ms
        {"adc_rms 1000 3000", 3000, 3000},   // its 60 Hz rate
        {"adc_rms 2000 8000", 16000, 8000},  // the fastest
        {"adc_rms 333 1000", 333, 1000},     // 16.65 periods, the last part short
        {"adc_rms -d 200 1000 2000", 2000, 2000},
    };
    // Volts per converter count, about 1.22 mV. It turns ADC_Rms's result from counts into volts
    // and is also the tolerance allowed between the two ways of sampling.
    constexpr double kCount = 5.0 / 4095.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const int64_t startNs = nowNs();
        const Ran r = run(c.line);
        // The time includes the gaps between the parts. It is only printed for information; no
        // check depends on it.
        const double parted_s = static_cast<double>(nowNs() - startNs) / 1e9;
        // Searching from the end finds the whole run's result: with -d, the interim lines before
        // it begin with the same text.
        const size_t at = r.out.rfind("ADC: rms = ");
        ASSERT_NE(at, std::string::npos) << r.out;
        double parted = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str() + at, "ADC: rms = %lf\n", &parted), 1) << r.out;
        // The same samples in one run of the converter.
        AdcContext* adc = nullptr;
        // ADC_Open supplies the sample buffer and its size, so the samples are evaluated before
        // ADC_Close is called.
        uint16_t* samples = nullptr;
        uint32_t bytes = 0;
        ASSERT_EQ(ADC_Open(&adc, &samples, &bytes), 0);
        ASSERT_EQ(ADC_TimedSample(adc, c.count, c.rateHz), 0);
        // The time limit is worked out from the same count and rate as the run. The buffer is read
        // only after this wait has reported success.
        ASSERT_EQ(ADC_TimedSampleWait(adc, ADC_RunLimitMs(c.count, c.rateHz), nullptr), 0);
        const double whole = ADC_Rms(samples, c.count) * kCount;
        // The next case's adc_rms opens the converter itself, so it is given back before the loop
        // goes on.
        ADC_Close(adc);
        std::printf("%-26s in parts %.6f V (%.2f s), in one run %.6f V: %+.6f V, %+.4f %%\n", c.line, parted, parted_s,
                    whole, parted - whole, 100.0 * (parted - whole) / whole);
        // The first check compares the two methods with each other; the second ties the reference
        // to the known 2.3 V, so that both being wrong by the same amount does not pass.
        EXPECT_NEAR(parted, whole, kCount);
        EXPECT_NEAR(whole, 2.3, 0.03);
    }
}

TEST_F(HardwareCommandsTest, ClockSetAndReadWithRtcMovesTheKernelClocks) {
    // The date is 13 digits: year, month, day, one weekday digit, then the time. 240715 1 120000
    // is Monday 15 July 2024, 12:00:00.
    Ran r = run("rtc -s 2407151120000");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "Mon  15/07/24 12:00:00.00\r\n");
    std::tm want{};
    // struct tm counts years from 1900 and months from 0, so 124 and 6 mean July 2024. mktime then
    // takes the fields as local time.
    want.tm_year = 124;
    want.tm_mon = 6;
    want.tm_mday = 15;
    want.tm_hour = 12;
    std::time_t expected = std::mktime(&want);
    // Setting the RTC must move both kernel clocks. One second is allowed because they may run on
    // between the command and the reading.
    for (Clock c : {PrimaryClock, HighResClock}) {
        Time t{};
        ASSERT_EQ(GetClockTime(c, &t), Success);
        EXPECT_NEAR(static_cast<double>(t.Seconds), static_cast<double>(expected), 1.0) << c;
    }
    r = run("rtc");
    // The first 23 characters end at the point after the seconds. The hundredths are left out
    // because the clock has been running since it was set.
    EXPECT_EQ(r.out.substr(0, 23), "Mon  15/07/24 12:00:00.") << r.out;
    // The order of the rows matters, as they share one RTC: each -c reads back the calibration
    // that the -a before it stored, and -C reports the frequency test that -E switched on, before
    // -D ends it.
    struct Case {
        const char* line;
        const char* out;
    } cases[] = {
        {"rtc -a 31", "Calibration value successfully set\r\n"},
        {"rtc -c", "Current calibration value: 31\r\n"},
        {"rtc -a -5", "Calibration value successfully set\r\n"},
        {"rtc -c", "Current calibration value: -5\r\n"},
        {"rtc -w", "Watchdog is disabled\r\n"},
        {"rtc -E", "Frequency test successfully enabled\r\nThe IRQ pin should now toggle at 512Hz\r\n"},
        {"rtc -C", "Frequency test is enabled\r\n"},
        {"rtc -D", "Frequency test successfully disabled\r\n"},
        {"rtc -b", "Battery is OK\r\n"},
        {"rtc -p", "The RTC has no power down date recorded\r\n"},
    };
    for (const Case& c : cases) {
        r = run(c.line);
        EXPECT_EQ(r.result, 0) << c.line;
        EXPECT_EQ(r.out, c.out) << c.line;
    }
    r = run("rtc -h");
    // rfind with position 0 can match only at the start of the text, so this checks that the
    // output begins with the usage line; what follows it is left open.
    EXPECT_EQ(r.out.rfind("Usage: rtc [-h] [-s DATE|-p|-e TIME|-w|-d|-k|-c|-a CAL|-E|-C|-D|-b]\r\n", 0), 0u);
}

TEST_F(HardwareCommandsTest, DacCommandsOnTheBoard) {
    Ran r = run("dac_val 2 1 128");
    EXPECT_EQ(r.out, "");
    // Commands number the DAC channels from 1 and the board from 0: channel 2 is dac(1), and
    // channel 4 below is dac(3). The arguments are channel, multiplier and value.
    EXPECT_EQ(board->dac(1), 128);
    r = run("dac_val 4 2 7");
    EXPECT_EQ(board->dac(3), 7);
    const std::vector<std::string> on = board->energisedNow();
    EXPECT_NE(std::find(on.begin(), on.end(), "dac channel 3"), on.end());
    run("dac_stop");
    EXPECT_EQ(board->dac(1), 0);
    EXPECT_EQ(board->dac(3), 0);

    // Three 50 Hz periods of 64 samples: divider 3880, mode 2, no wait.
    r = run("dac_sin 1 1 3 50 0 100 64 0");
    EXPECT_EQ(r.result, 0) << r.out;
    EXPECT_EQ(reg("SSC1IODevice", 1), 3880u);
    EXPECT_EQ(reg("SSC1IODevice", 5), 2u);
    sim::RcdBurst burst = board->state().burst;
    ASSERT_TRUE(burst.scheduled);
    // The burst holds the 64 samples of one period, although three periods were asked for. Word 16
    // is a quarter of the way through, at the peak of the sine, so it equals the amplitude of 100.
    ASSERT_EQ(burst.words.size(), 64u);
    EXPECT_EQ(burst.words[16], 100u);
    EXPECT_TRUE(board->state().dacWaveform);
    run("dac_stop");
    EXPECT_TRUE(board->energisedNow().empty());

    // Ten steps from 0 by 25, 82 666 us apart, on channel 1 at range x1.
    int64_t t0 = nowNs();
    // Here the multiplier comes first and the channel second, the reverse of dac_val.
    r = run("dac_ramp 1 1 10 1000 0 250");
    EXPECT_EQ(r.result, 0) << r.out;
    // The step is 250 / 10 = 25 and the first value is 0, so the tenth is 9 x 25 = 225. The end
    // value 250 itself is not output.
    EXPECT_EQ(board->dac(0), 225);
    // The command returns only when the ramp is over, about 826.66 ms after the start, with 5 ms
    // allowed either way.
    EXPECT_NEAR(static_cast<double>(nowNs() - t0), 10 * 82666e3, 5e6);
    run("dac_stop");

    r = run("get_frequency");
    EXPECT_EQ(r.out, "Frequency = 50.000000\n");
}

TEST_F(HardwareCommandsTest, BuzzerIsSetUpSoundsAndStops) {
    Ran r = run("buzzer 1000 100");
    EXPECT_EQ(r.result, 0) << r.out;
    // The 100 ms tone has to end by itself first, because a start while the buzzer is sounding is
    // refused, as the third command shows.
    SleepMilliseconds(200);
    // A duration of -1 sounds until stop_buzzer, so the length of this tone is set by the 300 ms
    // sleep below.
    r = run("buzzer 2000 -1");
    EXPECT_EQ(r.result, 0) << r.out;
    r = run("buzzer 2000 -1");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, "Buzzer is already running!\n");
    SleepMilliseconds(300);
    r = run("stop_buzzer");
    EXPECT_EQ(r.result, 0);
    EXPECT_FALSE(board->pin(20));
    r = run("stop_buzzer");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, "Buzzer not started!\n");
    auto tones = board->tones();
    // Three starts but two tones: the refused one neither added a tone nor cut short the one
    // already sounding.
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_NEAR(tones[0].hz, 1000, 15);
    EXPECT_NEAR(static_cast<double>(tones[0].durationNs), 100e6, 2e6);
    EXPECT_NEAR(static_cast<double>(tones[1].durationNs), 300e6, 3e6);
}

TEST_F(HardwareCommandsTest, RcdWaveformAtTheZeroCrossingAndWithoutMains) {
    int64_t t0 = nowNs();
    Ran r = run("rcd 1 2 0 100 64 0 180");
    EXPECT_EQ(r.result, 0) << r.out;
    EXPECT_EQ(r.out, "");
    // Registers 13 and 14 hold the zero-crossing synchronisation and its polarity. The last
    // argument, 180, selects polarity 1.
    EXPECT_EQ(reg("SSC1IODevice", 13), 1u);
    EXPECT_EQ(reg("SSC1IODevice", 14), 1u);
    EXPECT_EQ(reg("SSC1IODevice", 1), 3880u);
    sim::RcdBurst burst = board->state().burst;
    ASSERT_TRUE(burst.scheduled);
    // Mode n = 2: on this board two periods of 64 words.
    EXPECT_NEAR(static_cast<double>(burst.endNs - burst.startNs), 2 * 64 * burst.wordNs, 1.0);
    // The burst is placed in time at the zero crossing, so it may begin later than the command,
    // but not before it.
    EXPECT_GE(burst.startNs, t0);
    EXPECT_EQ(board->dac(0), 0);  // back to zero after the waveform
    // The command waits (int)(n / f + 1) s after the burst.
    EXPECT_GE(nowNs() - t0, 1000000000);
    EXPECT_TRUE(board->energisedNow().empty());

    // Without mains the board holds its outputs off: nothing is armed.
    ASSERT_EQ(board->setMains(false), 0);
    r = run("rcd 1 2 0 100 64 0 0");
    // The same kind of waveform that ran above is now turned down with a failing result, and the
    // checks below make sure that no waveform was left waiting for the mains to return.
    EXPECT_NE(r.result, 0);
    EXPECT_EQ(r.out, "rcd: refused: the instrument is on battery\n");
    EXPECT_TRUE(board->energisedNow().empty());
    EXPECT_FALSE(board->state().dacWaveform);
}

// What a refused command must not change.
struct BoardSnapshot {
    uint32_t relays;
    std::vector<int> dac;
    int mux, gain;
    std::vector<uint32_t> levels, outputs;
    // A count of tones, not the buzzer's present state, so that a tone which has already ended by
    // the time of the comparison is still noticed.
    size_t tones;
    bool waveform;
    std::vector<std::string> energised;
    // The defaulted comparison covers every member. A field added here must also be filled in the
    // test's snapshot lambda, which initialises the members by position.
    bool operator==(const BoardSnapshot&) const = default;
};

TEST_F(HardwareCommandsTest, MalformedCommandsAreRefusedWithTheBoardUntouched) {
    // Something on the board to leave alone.
    ASSERT_EQ(run("relay -set 9").result, 0);
    // The relay, the input, the gain and the DAC are all set to something, so a refused command
    // that clears or resets one of them shows up as well as one that sets it.
    ASSERT_EQ(run("moxtest -select batt_chk -gain 6").result, 0);
    ASSERT_EQ(run("dac_val 3 1 40").result, 0);
    // These two registers are not part of BoardSnapshot, so they are read through the kernel here
    // and compared separately after each case.
    const Value zcSync = reg("SSC1IODevice", 13), zcPolarity = reg("SSC1IODevice", 14);
    auto snapshot = [this] {
        sim::BoardState s = board->state();
        return BoardSnapshot{board->relays(),
                             {board->dac(0), board->dac(1), board->dac(2), board->dac(3)},
                             board->muxChannel(),
                             board->gainCode(),
                             {s.levels(0), s.levels(1), s.levels(2)},
                             {s.output[0], s.output[1], s.output[2]},
                             board->toneCount(),
                             s.dacWaveform,
                             board->energisedNow()};
    };
    const BoardSnapshot before = snapshot();
    // Several rows catch values that would pass if cut short or rounded: 259 would be relay 3 in
    // eight bits, 0x1ffffffff would be a full mask in 32, 1 ms at 1 Hz gives 0 samples, and a ramp
    // from 0 to 5 in ten steps has a step of 0.
    struct Case {
        const char* line;
        // Not every refusal is a failing result: the adc_rms, dac_val, dac_sin and rcd rows return
        // 0, so for them the printed text is what tells a refusal from a success.
        int result;
        const char* says;  // a line the refusal prints
    } cases[] = {
        {"relay -set 32", 1, "relay: Error - relay list \"32\": each relay is a number up to 31\n"},
        {"relay -set 259", 1, "each relay is a number up to 31"},
        {"relay -set 1,99999999999", 1, "each relay is a number up to 31"},
        {"relay -set abc", 1, "each relay is a number up to 31"},
        {"relay -reset", 1, "parse error: -reset\n"},
        {"relay -on 3", 1, "relay: arg -on not recognised\n"},
        {"ioport -port d -data 1", 1, "-port parse error\n"},
        {"ioport -port a -pins 32 -data 1", 1, "-pins parse error: 32\n"},
        {"ioport -port a -pins , -data 1", 1, "-pins parse error: ,\n"},
        {"ioport -port a -mask 0 -data 1", 1, "Error: empty -mask specified\n-mask parse error: 0\n"},
        {"ioport -port a -mask 0x1ffffffff -data 1", 1, "-mask parse error: 0x1ffffffff\n"},
        {"ioport -port a -mask 0x10 -func x", 1, "-func parse error: x\n"},
        {"ioport -port a -mask 0x10 -data 2", 1, "-data parse error: 2\n"},
        {"ioport -port a -mask 0x10 -pullup maybe", 1, "-pullup parse error: maybe\n"},
        {"ioport -mask 0x10 -data 1", 1, "ioport -port <a|b|c>"},
        {"moxtest -select nothing", 1, "moxtest [-status] [-select <GROUND | LIVE_V"},
        {"moxtest -gain 3", 1, "| CONTY_V | CONTY_I>] [-gain <1|2|6|22>] [--help]\r\n"},
        {"moxtest -select", 1, "parse error: -select\n"},
        {"adc_sample 0", 1, "Invalid argument: 0\n"},
        {"adc_sample 12abc", 1, "Invalid argument: 12abc\n"},
        {"adc_sample 99999999999999", 1, "Invalid argument: 99999999999999"},
        {"adc_sample 1000000", 1, "Invalid argument: 1000000 (at most 131072 samples)\n"},
        {"adc_rms 0 1000", 0, "Out of range duration: 0 (min 1 ms)\n"},
        {"adc_rms 1000 9000", 0, "Out of range frequency: 9000 (min 1 Hz, max 8,000 Hz)\n"},
        {"adc_rms -d 100 10 10", 0, "Out of range debug delay: 100 (min 200 ms)\n"},
        {"adc_rms 1 1", 0, "Out of range sample count: 0"},
        {"adc_rms 100000 8000", 0, "Out of range sample count: 800000"},
        {"rtc -s 240715112000", 1, "Invalid date \"240715112000\"\r\n"},
        {"rtc -s 2413151120000", 1, "Invalid date \"2413151120000\"\r\n"},
        {"rtc -s 24071511200x0", 1, "Invalid date"},
        {"rtc -a -32", 1, "Out of range CAL argument: -32 (must be between -31 and +31, both included)\r\n"},
        {"rtc -e 0", 1, "Invalid TIME argument: 0\r\n"},
        {"rtc -s", 1, "Argument -s needs a DATE\r\n"},
        {"rtc x", 1, "Invalid argument \"x\"\r\n"},
        {"rtc -xy", 1, "Invalid argument \"-xy\"\r\n"},
        {"rtc -q", 1, "Unknown argument -q; try \"rtc -h\" for help\r\n"},
        {"rtc -1", 1, "Invalid argument \"-1\"\r\n"},
        {"rtc --", 1, "Invalid argument \"--\"\r\n"},
        {"dac_val 5 1 0", 0, "Please specify a channel (c)\n"},
        {"dac_val 1 3 0", 0, "Please specify a multiplier (m)\n"},
        {"dac_val 1 1 256", 0, "Please specify a value between 0 and 255 (a)\n"},
        {"dac_sin 1 1 0 50 0 100 64 0", 0, "number of cycles"},
        {"dac_sin 1 1 3 50 0 100 256 0", 0, "Invalid Resoloution. 1 to 255 (R)"},
        {"dac_sin 1 1 3 1000000 0 100 255 0", 0, "Frequency too high for the resolution (f)\n"},
        {"dac_sin 1 1 100000 50 0 100 64 0", 0, "number of cycles"},
        {"dac_sin 1 1 3 0 0 100 64 0", 0, "Please specify a frequency >0 (f)\n"},
        {"dac_ramp 1 1 10 1000 0 5", 1, "cannot take 10 steps"},
        {"dac_ramp 3 1 10 1000 0 250", 1, "Please specify a multiplier (m)\n"},
        {"dac_ramp '' 1 10 1000 0 250", 1, "Please specify a multiplier (m)\n"},
        {"dac_ramp 1 5 10 1000 0 250", 1, "Please specify a chennel (c)\n"},
        {"dac_ramp 1 1 10 1000 0 256", 1, "Value of steps exceed the range of the DAC\n"},
        {"dac_ramp 1 1 10 -5 0 250", 1, "(t)"},
        {"buzzer 50 100", 1, "Minimum frequency = 100\n\n"},
        {"buzzer 9000 10", 1, "Maximum frequency = 8000\n\n"},
        {"buzzer 100 100000", 1, "Maximum duration"},
        {"rcd 1 0 0 100 64 0 0", 0, "Please specify (n) number of cycles > 1 \n"},
        {"rcd 1 2 0 300 64 0 0", 0, "Please specify a amplitude between 1 and 255 (a)\n"},
        {"rcd 1 2 0 100 64 11 0", 0, "blanking"},
        {"rcd 1 2 0 100 64 0 90", 0, "polarity"},
        {"rcd 1 2 0 100 64 0 0 -1", 0, "sleep"},
        {"rcd 1 10000 0 100 64 0 0", 0, "number of cycles up to 60 s"},
    };
    // All cases run on the same board without setting it up again. The one snapshot stays valid
    // only because nothing may change, and a command that does change something also fails the
    // rows after it.
    for (const Case& c : cases) {
        Ran r = run(c.line);
        EXPECT_EQ(r.result, c.result) << c.line << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.line << "\n" << r.out;
        EXPECT_TRUE(snapshot() == before) << c.line;
        EXPECT_EQ(reg("SSC1IODevice", 13), zcSync) << c.line;
        EXPECT_EQ(reg("SSC1IODevice", 14), zcPolarity) << c.line;
    }
    // The shell's own status must still agree with the board after all the refusals, so the set-up
    // made at the start is read back through the commands too.
    Ran r = run("moxtest -status");
    EXPECT_EQ(r.out, "moxtest: Current signals: test:BATT_CHK gain:6\r\n");
    r = run("relay -status");
    EXPECT_NE(r.out.find(" 0 0 0 0 0 0 0 0 1 0"), std::string::npos) << r.out;
}

// A number that is no fitted relay is asked of the driver, which refuses
// it: the error line names the relay, the command fails, nothing moves and
// the relays named beside it are still switched.
TEST_F(HardwareCommandsTest, RelaysThatAreNotFittedAreRefusedByTheDriver) {
    // 0, 26 and 31 lie outside the status map's 25 columns, while 4 has a column but no relay. All
    // four are within the parser's limit of 31, so they get as far as the driver, unlike 32 in the
    // malformed cases.
    for (int relay : {0, 4, 26, 31}) {
        const std::string n = std::to_string(relay);
        SCOPED_TRACE("relay " + n);
        Ran r = run("relay -set " + n);
        EXPECT_EQ(r.result, 1) << r.out;
        EXPECT_EQ(r.out, "relay: Error - Couldn't SET relay:" + n + "\r\n");
        EXPECT_EQ(board->relays(), 0u) << board->describe();
        r = run("relay -reset " + n);
        EXPECT_EQ(r.result, 1) << r.out;
        EXPECT_EQ(r.out, "relay: Error - Couldn't RESET relay:" + n + "\r\n");
    }
    // One bad relay in a list makes the whole command fail, yet relay 3 is still switched and
    // -status still prints the map. A failing result therefore does not mean that nothing moved.
    Ran r = run("relay -set 0,3 -status");
    EXPECT_EQ(r.result, 1) << r.out;
    EXPECT_NE(r.out.find("relay: Error - Couldn't SET relay:0\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(board->relays(), 1u << 3);
    EXPECT_NE(r.out.find(" 0 0 1 0 0"), std::string::npos) << r.out;
    EXPECT_EQ(run("relay -reset all").result, 0);
}

TEST(HardwareCommandTable, LevelsOfTheCommands) {
    std::string level1, level0;
    // Names are collected in table order, and any level other than 1 goes to the second list.
    // Adding, renaming, moving or re-levelling a command therefore fails one of the comparisons
    // below and has to be entered there deliberately.
    for (int i = 0; i < kHardwareCommandCount; ++i) {
        (kHardwareCommands[i].minLevel == 1 ? level1 : level0) += std::string(kHardwareCommands[i].name) + " ";
    }
    EXPECT_EQ(level1, "ioport relay moxtest rtc adc_sample adc_rms ");
    EXPECT_EQ(level0, "dac_ramp dac_sin dac_val dac_stop get_frequency buzzer stop_buzzer rcd ");
}

}  // namespace
