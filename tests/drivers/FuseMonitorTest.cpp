// The fuse monitor on "FuseTestThread" against the board's fuse detector:
// the tone on the buzzer line while the line is high, the switches, the
// re-trigger filter.
//
// FuseTest is one object per program with a thread on the target it was
// built on: each case forgets it at its end.
#include <gtest/gtest.h>

#include <string>

#include "core/MoxEvents.h"
#include "drivers/Buzzer.h"
#include "measurement/FUSE.h"
#include "measurement/FuseTest.h"
#include "platform/oxf/OXF.h"
#include "tests/drivers/DriverTestFixture.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace fusemonitortest {
namespace {

constexpr int64_t kMs = 1000000;

class FuseMonitorTest : public drivertest::DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_TRUE(OXF::init());
        ASSERT_EQ(Buzzer_Init(), 0);
        fuse = FuseTest::getInstance();
        ASSERT_TRUE(fuse->getMonitoringEnabled());
    }
    void TearDown() override {
        if (fuse != nullptr) FUSE::disable();
        OXF::end();
        FuseTest::resetInstance();
        DriverTest::TearDown();
    }
    void start() {
        fuse->gen(new EvTestFuseStart());
        SleepMilliseconds(10);
        ASSERT_TRUE(fuse->isWatching());
    }
    void setFuse(bool blown) {
        std::string answer;
        ASSERT_EQ(board->fault({"fuse", blown ? "blown" : "ok"}, &answer), 0) << answer;
    }
    // The fuse tone is on now: the buzzer line toggles at 2000 Hz lately.
    bool toneOn() {
        auto tones = board->tones();
        if (tones.empty()) return false;
        const auto& t = tones.back();
        return t.hz > 1900 && t.hz < 2100 && t.startNs + t.durationNs >= target->now() - 2 * kMs;
    }
    int fuseTones() {
        int n = 0;
        for (const auto& t : board->tones())
            if (t.hz > 1900 && t.hz < 2100) ++n;
        return n;
    }

    FuseTest* fuse = nullptr;
};

TEST_F(FuseMonitorTest, ABlownFuseSoundsWhileTheLineStaysHighAndStopsWhenItGoesLow) {
    start();
    ASSERT_EQ(FUSE::enable(), 0);
    setFuse(true);
    // Within a quarter second of the monitor's start: sounds once the line is still high 20 ms later.
    SleepMilliseconds(10);
    EXPECT_FALSE(toneOn());
    SleepMilliseconds(20);
    EXPECT_TRUE(toneOn());
    EXPECT_TRUE(fuse->isSounding());
    SleepMilliseconds(3000);
    EXPECT_TRUE(toneOn());
    ASSERT_EQ(fuseTones(), 1);  // one continuous tone
    EXPECT_GE(board->tones().back().durationNs, 2990 * kMs);
    setFuse(false);
    SleepMilliseconds(10);
    EXPECT_FALSE(toneOn());
    EXPECT_FALSE(fuse->isSounding());
    EXPECT_EQ(fuse->getError(), 0);
    EXPECT_TRUE(fuse->isWatching());
}

TEST_F(FuseMonitorTest, NothingSoundsBeforeTheInterruptIsEnabled) {
    start();
    setFuse(true);
    SleepMilliseconds(500);
    EXPECT_FALSE(toneOn());
    ASSERT_EQ(FUSE::enable(), 0);
    SleepMilliseconds(5);
    EXPECT_TRUE(toneOn());
}

TEST_F(FuseMonitorTest, DisableSilencesAtOnceAndEnableSoundsAgainWhileTheFuseIsStillBlown) {
    start();
    ASSERT_EQ(FUSE::enable(), 0);
    setFuse(true);
    SleepMilliseconds(100);
    ASSERT_TRUE(toneOn());
    ASSERT_EQ(FUSE::disable(), 0);
    EXPECT_FALSE(fuse->isSounding());
    SleepMilliseconds(100);
    EXPECT_FALSE(toneOn());
    // The line did not change: the device has nothing to tell, yet the fuse is still blown.
    ASSERT_EQ(FUSE::enable(), 0);
    SleepMilliseconds(5);
    EXPECT_TRUE(toneOn());
    EXPECT_EQ(fuseTones(), 2);
}

TEST_F(FuseMonitorTest, ARiseWithinAQuarterSecondOfAStopSoundsOnlyIfTheLineIsStillHigh20MsLater) {
    start();
    ASSERT_EQ(FUSE::enable(), 0);
    setFuse(true);
    SleepMilliseconds(100);
    setFuse(false);  // the tone stops; the filter window opens
    SleepMilliseconds(50);
    setFuse(true);  // a bounce: low again 5 ms later
    SleepMilliseconds(5);
    setFuse(false);
    SleepMilliseconds(100);
    EXPECT_EQ(fuseTones(), 1);
    setFuse(true);  // still within the window, and it stays high
    SleepMilliseconds(10);
    EXPECT_FALSE(toneOn());
    SleepMilliseconds(20);
    EXPECT_TRUE(toneOn());
    EXPECT_EQ(fuseTones(), 2);
}

TEST_F(FuseMonitorTest, ARiseDuringAnotherToneGivesNoFuseToneUntilTheNextNotification) {
    start();
    ASSERT_EQ(FUSE::enable(), 0);
    ASSERT_EQ(Buzzer_BeepNoWait(4186, 400), 0);  // about 100 ms
    setFuse(true);
    SleepMilliseconds(300);
    EXPECT_FALSE(fuse->isSounding());
    EXPECT_EQ(fuseTones(), 0);
    setFuse(false);
    SleepMilliseconds(300);
    setFuse(true);
    SleepMilliseconds(5);
    EXPECT_TRUE(toneOn());
}

TEST_F(FuseMonitorTest, ASecondStartIsIgnored) {
    start();
    fuse->gen(new EvTestFuseStart());
    SleepMilliseconds(10);
    EXPECT_EQ(fuse->getCurrentState(), FuseTest::Monitoring);
    ASSERT_EQ(FUSE::enable(), 0);
    setFuse(true);
    SleepMilliseconds(30);
    EXPECT_TRUE(toneOn());
}

// Ending the monitor's thread (at the program's end, or a test case's) ends
// the watch at once, and the tone with it, rather than leaving the thread to
// be closed under it.
TEST_F(FuseMonitorTest, EndingItsThreadEndsTheWatchAndTheTone) {
    start();
    ASSERT_EQ(FUSE::enable(), 0);
    setFuse(true);
    SleepMilliseconds(100);
    ASSERT_TRUE(toneOn());
    fuse->endDispatching();
    EXPECT_FALSE(fuse->isRunning());
    EXPECT_FALSE(fuse->isWatching());
    EXPECT_FALSE(fuse->isSounding());
    EXPECT_EQ(fuse->getError(), 0);
    SleepMilliseconds(10);
    EXPECT_FALSE(toneOn());
}

}  // namespace
}  // namespace fusemonitortest
