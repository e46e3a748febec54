// The board's safety observer: every output that can put energy on the test
// sockets (watched relays, the power switch, each DAC channel, a DAC
// waveform) has its on-intervals recorded, and "all off" waits for the last.
#include <functional>
#include <ostream>
#include <string>

#include "sim/board/SafetyObserver.h"
#include "tests/board/BoardTestFixture.h"

namespace boardtest {
namespace {

using sim::SafetyObserver;

// The target's virtual clock in nanoseconds, the time base of the observer's intervals, so the two
// can be compared directly.
int64_t now() {
    Time t{};
    GetClockTime(AddressSpaceClock, &t);
    return TimeToNanoseconds(t);
}

// One DAC word: value, channel (0..3), range bit set.
uint32_t word(int channel, int value) {
    // The value fills the low eight bits and must stay within 0 to 255, or it would spill into the
    // range bit at 256. The channel starts at bit 9: word(3, 114) is 256 + 1536 + 114 = 1906.
    return 256u + 512u * static_cast<uint32_t>(channel) + static_cast<uint32_t>(value);
}

// One output under test: what is the name the observer must report for it, and on and off are the
// register actions that switch it.
struct OutputCase {
    const char* name;
    std::string what;
    std::function<void(BoardDriver&)> on, off;
};
// GoogleTest finds this by argument lookup and prints the case's name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class SafetyObserverOutputs : public BoardTest, public ::testing::WithParamInterface<OutputCase> {};

// The clock is read before switching on and after switching off, so the recorded interval must lie
// between t0 and t1. allOffSince gives a time while everything is off and -1 as long as one output
// is on.
TEST_P(SafetyObserverOutputs, AnOutputOnFor250MillisecondsIsOneIntervalAndHoldsOffAllOff) {
    const OutputCase& c = GetParam();
    EXPECT_GE(board->allOffSince(), 0);
    int64_t t0 = now();
    c.on(*drv);
    EXPECT_EQ(board->allOffSince(), -1);
    EXPECT_EQ(board->energisedNow(), std::vector<std::string>{c.what});
    SleepMilliseconds(250);
    c.off(*drv);
    int64_t t1 = now();
    auto iv = board->energised();
    ASSERT_EQ(iv.size(), 1u);
    EXPECT_EQ(iv[0].what, c.what);
    EXPECT_GE(iv[0].startNs, t0);
    EXPECT_LE(iv[0].endNs, t1);
    // A lower bound only, since the switching calls may add time of their own to the 250 ms sleep.
    EXPECT_GE(iv[0].endNs - iv[0].startNs, 250000000);
    // With a single output, the moment everything went off is the end of its interval.
    EXPECT_EQ(board->allOffSince(), iv[0].endNs);
    EXPECT_TRUE(board->energisedNow().empty());
}

// DacChannel0 uses level 1 to show that the smallest step above 0 already counts as on. The names
// become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Outputs, SafetyObserverOutputs,
    ::testing::Values(OutputCase{"Relay13", SafetyObserver::relayName(13), [](BoardDriver& d) { d.relay(13, true); },
                                 [](BoardDriver& d) { d.relay(13, false); }},
                      // The power switch conducts while pin 5 is driven low.
                      OutputCase{"PowerSwitch", SafetyObserver::kPowerSwitch, [](BoardDriver& d) { d.pin(5, false); },
                                 [](BoardDriver& d) { d.pin(5, true); }},
                      OutputCase{"DacChannel0", SafetyObserver::dacName(0), [](BoardDriver& d) { d.dac({word(0, 1)}); },
                                 [](BoardDriver& d) { d.dac({word(0, 0)}); }},
                      OutputCase{"DacChannel1", SafetyObserver::dacName(1),
                                 [](BoardDriver& d) { d.dac({word(1, 40)}); },
                                 [](BoardDriver& d) { d.dac({word(1, 0)}); }},
                      OutputCase{"DacChannel2", SafetyObserver::dacName(2),
                                 [](BoardDriver& d) { d.dac({word(2, 200)}); },
                                 [](BoardDriver& d) { d.dac({word(2, 0)}); }},
                      // The emergency stop takes a channel to 0 as well as a write of 0.
                      OutputCase{"DacChannel3StoppedByTheEmergencyStop", SafetyObserver::dacName(3),
                                 [](BoardDriver& d) { d.dac({word(3, 255)}); },
                                 [](BoardDriver& d) { WriteIODeviceRegister(d.ssc, 8, 1); }}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(BoardTest, SafetyObserverWatchesAWaveformWhileItPlaysAndItsLastLevels) {
    // 64 words at 312.5 us, played twice: 40 ms; the table ends at 0.
    std::vector<uint32_t> words(64, word(0, 0));
    // Words 60 to 63 stay at level 0, so the channel itself is off once playing ends.
    for (int i = 0; i < 60; ++i) words[i] = word(0, 100);
    int64_t t0 = now();
    ASSERT_EQ(drv->dac(words, 3880, 2, false), Success);
    EXPECT_EQ(board->allOffSince(), -1);
    ASSERT_EQ(drv->waitDac(1000), Success);
    auto wave = board->energised();
    ASSERT_EQ(wave.size(), 1u) << "the last level is 0: only the waveform was on";
    EXPECT_EQ(wave[0].what, SafetyObserver::kDacWaveform);
    // Exact equality works because virtual time does not move between reading the clock and the
    // start of the waveform. The length is exact too: 64 x 312.5 us is 20 ms, played twice.
    EXPECT_EQ(wave[0].startNs, t0);
    EXPECT_EQ(wave[0].endNs - wave[0].startNs, 40000000);
    EXPECT_GE(board->allOffSince(), 0);

    // A table that ends above 0 leaves its channel on after the waveform.
    words.back() = word(0, 7);
    ASSERT_EQ(drv->dac(words, 3880, 1), Success);
    // Only the channel is listed: the waveform's own interval has ended, and the level 7 it left
    // behind keeps allOffSince at -1.
    EXPECT_EQ(board->energisedNow(), std::vector<std::string>{SafetyObserver::dacName(0)});
    EXPECT_EQ(board->allOffSince(), -1);
}

// An armed waveform could start at the next crossing, so it counts as on from the moment it is
// armed, although the DAC still stands at 0.
TEST_F(BoardTest, SafetyObserverCountsAWaveformArmedForACrossingThatNeverComesUntilItIsStopped) {
    // The mains must go off before the waveform is armed, or a crossing would start it.
    ASSERT_EQ(board->setMains(false), 0);
    ASSERT_EQ(WriteIODeviceRegister(drv->ssc, 13, 1), Success);  // start at a zero crossing
    std::vector<uint32_t> words(64, word(0, 100));
    ASSERT_EQ(drv->dac(words, 3880, 2, false), Success);
    SleepMilliseconds(500);
    EXPECT_EQ(board->energisedNow(), std::vector<std::string>{SafetyObserver::kDacWaveform});
    EXPECT_EQ(board->dac(0), 0) << "nothing played";
    int64_t stop = now();
    ASSERT_EQ(WriteIODeviceRegister(drv->ssc, 8, 1), Success);  // emergency stop
    // The emergency stop disarms the waveform at once, so the interval closes at the very time
    // read just before the write.
    EXPECT_EQ(board->allOffSince(), stop);
    auto iv = board->energised();
    ASSERT_EQ(iv.size(), 1u);
    EXPECT_EQ(iv[0].endNs, stop);
}

// Three outputs overlap. The relay and the power switch go off after about 100 ms and the DAC
// channel after about 200 ms, and only that last one may end the wait.
TEST_F(BoardTest, SafetyObserverKeepsOneIntervalPerItemAndAllOffWaitsForTheLast) {
    int64_t t0 = now();
    relays({24});
    ASSERT_EQ(drv->dac({word(3, 114)}), Success);
    ASSERT_EQ(drv->pin(5, false), Success);
    SleepMilliseconds(100);
    ASSERT_EQ(drv->relay(24, false), Success);
    ASSERT_EQ(drv->pin(5, true), Success);
    EXPECT_EQ(board->allOffSince(), -1) << "the DAC channel is still up";
    SleepMilliseconds(100);
    ASSERT_EQ(drv->dac({word(3, 0)}), Success);
    int64_t off = board->allOffSince();
    EXPECT_GE(off, t0 + 200000000);
    // The power switch's name is wrapped in std::string because a braced list in a range-for needs
    // one element type.
    for (const std::string& what :
         {SafetyObserver::relayName(24), std::string(SafetyObserver::kPowerSwitch), SafetyObserver::dacName(3)}) {
        int n = 0;
        // Each match adds 1. A count of 2 would mean that switching one output had split the
        // interval of another.
        for (const auto& i : board->energised()) n += i.what == what;
        EXPECT_EQ(n, 1) << what;
    }
}

}  // namespace
}  // namespace boardtest
