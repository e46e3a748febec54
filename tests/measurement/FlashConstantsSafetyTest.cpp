// The flash test reads its constants through the shared loader at its start
// (no longer from the store when it is built): a missing one switches both
// outputs off for the run, and every start is refused with 39 without
// switching anything on.
#include <memory>

#include "core/MoxEvents.h"
#include "measurement/Calibration.h"
#include "measurement/MoxFlashTest.h"
#include "tests/measurement/SafeStateFixture.h"

namespace {

using meastest::EventRecorder;

class FlashConstantTest : public safetytest::SafeStateTest, public ::testing::WithParamInterface<int> {};

TEST_P(FlashConstantTest, AMissingConstantRefusesBothOutputsWith39) {
    appliance("kettle");
    meastest::missingConstant = GetParam();
    MoxFlashTest* t = MoxFlashTest::getInstance();
    for (int output : {1, 2, 1}) {
        SCOPED_TRACE(output);
        auto rec = std::make_unique<EventRecorder>();
        t->send(new EvTestFlashStart(rec.get(), output, 1, 2, false));
        ASSERT_TRUE(rec->waitForFinal(10000));
        ASSERT_NE(rec->last(EvTestAborted::Id), nullptr);
        EXPECT_EQ(rec->lastOf(EvTestAborted::Id).number, 39);
        EXPECT_EQ(rec->count(EvTestInterimResult::Id), 0);
        for (int i = 0; i < 100 && t->getActiveState() != MoxFlashTest::Idle; ++i) SleepMilliseconds(10);
        // The refusal lasts once the outputs are off, whatever the store says later.
        meastest::missingConstant = 0;
    }
    EXPECT_EQ(board->relays(), 0u);
    EXPECT_FALSE(board->state().triacOn());
    for (const sim::EnergisedInterval& i : board->energised()) EXPECT_NE(i.what, "relay 7") << "flash output";
}

INSTANTIATE_TEST_SUITE_P(Constants, FlashConstantTest,
                         ::testing::Values(Calibration::LIVE_V_AC_1, Calibration::FLASH_I_CLASS_I_1,
                                           Calibration::FLASH_I_CLASS_I_1_OFFSET, Calibration::FLASH_I_CLASS_II_1,
                                           Calibration::FLASH_I_CLASS_II_1_OFFSET),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(Calibration::nameOf(i.param));
                         });

}  // namespace
