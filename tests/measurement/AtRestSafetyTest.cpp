// What the power-down window goes by (CleanUp::atRest): at rest only when
// the board reads nothing that can put energy on the sockets. The
// backlight's DAC channel cannot; a burst's table that ends in zeros still
// drives its channel while it plays; relays in doubt after power-up are not
// known to be released.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "drivers/Board.h"
#include "drivers/Dac.h"
#include "measurement/CleanUp.h"
#include "tests/measurement/MeasurementFixture.h"

namespace {

using meastest::MeasurementTest;

// One DAC word: its channel in bits 9-10, its level in the low byte.
uint32_t word(int channel, uint32_t level) {
    return (static_cast<uint32_t>(channel) << 9) | level;
}

struct DacCase {
    const char* name;
    std::vector<uint32_t> words;
    bool atRest;
};

void PrintTo(const DacCase& c, std::ostream* os) {
    *os << c.name;
}

class AtRest : public MeasurementTest, public ::testing::WithParamInterface<DacCase> {};

TEST_P(AtRest, FollowsTheDacChannelsThatFeedTheSockets) {
    const DacCase& c = GetParam();
    initHardware();
    ASSERT_EQ(CleanUp::getInstance()->makeSafe(false), 0);
    ASSERT_TRUE(CleanUp::atRest());
    ASSERT_EQ(send_DAC(c.words.data(), static_cast<uint32_t>(c.words.size()), 0, 0), 0);
    EXPECT_EQ(CleanUp::atRest(), c.atRest) << CleanUp::energisedOutputs();
    // The stop leaves every channel that feeds the sockets off again.
    ASSERT_EQ(dac_emergency_stop(), 0);
    EXPECT_TRUE(CleanUp::atRest()) << CleanUp::energisedOutputs();
}

INSTANTIATE_TEST_SUITE_P(Dac, AtRest,
                         ::testing::Values(DacCase{"Backlight", {word(BOARD_BACKLIGHT_DAC, 200)}, true},
                                           DacCase{"Channel1", {word(1, 100)}, false},
                                           DacCase{"BurstEndingInZeros", {word(1, 100), word(1, 0), word(1, 0)}, false},
                                           DacCase{"BurstOnTheBacklight",
                                                   {word(BOARD_BACKLIGHT_DAC, 100), word(BOARD_BACKLIGHT_DAC, 0)},
                                                   true},
                                           DacCase{"Zeros", {word(1, 0)}, true}),
                         [](const ::testing::TestParamInfo<DacCase>& i) { return std::string(i.param.name); });

// Before any program has released the relays they are in doubt: not at
// rest, although the safe state has not failed.
TEST_F(MeasurementTest, RelaysInDoubtAfterPowerUpAreNotAtRest) {
    ASSERT_TRUE(CleanUp::safeStateConfirmed());
    EXPECT_FALSE(CleanUp::atRest()) << CleanUp::energisedOutputs();
    initHardware();
    ASSERT_EQ(CleanUp::getInstance()->makeSafe(false), 0);
    EXPECT_TRUE(CleanUp::atRest()) << CleanUp::energisedOutputs();
}

}  // namespace
