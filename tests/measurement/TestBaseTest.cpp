// The test base: its flags, the moving average, and the protocol towards
// the client as a client sees it.
#include <mutex>
#include <vector>

#include "core/MoxEvents.h"
#include "measurement/MoxTestBase.h"
#include "platform/oxf/OXF.h"
#include "tests/measurement/MeasurementFixture.h"

namespace meastest {
namespace {

// The window holds four values and the mean is over what is there so far: 2, 4, 6, 8 give 2, 3, 4,
// 5. The fifth value pushes out the 2, so (4 + 6 + 8 + 10) / 4 = 7, and the sixth the 4, giving 9.
TEST(MovingAverage, MeanOfTheLastFourAndOfFewerAtFirst) {
    MovingAverage avg;
    std::vector<double> got;
    for (double x : {2.0, 4.0, 6.0, 8.0, 10.0, 12.0}) got.push_back(avg.add(x));
    EXPECT_EQ(got, (std::vector<double>{2, 3, 4, 5, 7, 9}));
    // Without the reset the 5 would join 8, 10 and 12 and give 8.75; an emptied window gives the 5
    // back as its own mean.
    avg.reset();
    EXPECT_EQ(avg.getCount(), 0);
    EXPECT_EQ(avg.add(5), 5);
}

// Records the ids of the events it is sent, and their first value.
class Recorder : public OMReactive {
public:
    // Runs when the framework dispatches a queued event, not inside the send call, hence the lock
    // shared with seen(). An event of another type adds its id but no value, so ids and values
    // pair up by index only while the four types below are sent.
    int rootState_processEvent() override {
        OMEvent* e = getCurrentEvent();
        std::lock_guard<std::mutex> g(m);
        ids.push_back(e->getId());
        if (auto* f = dynamic_cast<EvTestFinished*>(e)) values.push_back(f->result);
        if (auto* a = dynamic_cast<EvTestAborted*>(e)) values.push_back(a->error);
        if (auto* p = dynamic_cast<EvTestPause*>(e)) values.push_back(p->error);
        if (auto* i = dynamic_cast<EvTestInterimResult*>(e)) values.push_back(i->value);
        return eventConsumed;
    }
    // Returns a copy, so the caller can compare it after the lock is released.
    std::vector<short> seen() {
        std::lock_guard<std::mutex> g(m);
        return ids;
    }
    std::mutex m;  // guards the vectors only, no kernel call inside
    std::vector<short> ids;
    std::vector<double> values;
};

// A test on the base that sends what it is told to.
class ScriptedTest : public MoxTestBase {
public:
    using MoxTestBase::average;
    using MoxTestBase::sendAborted;
    using MoxTestBase::sendFinished;
    using MoxTestBase::sendInterimResult;
    using MoxTestBase::sendPause;
};

class TestBaseTest : public MeasurementTest {
protected:
    void SetUp() override {
        MeasurementTest::SetUp();
        ASSERT_TRUE(OXF::init());
        OXF::start(true);
    }
    // Undoes SetUp in reverse: event dispatch ends before the base fixture is taken down.
    void TearDown() override {
        OXF::end();
        MeasurementTest::TearDown();
    }
    // Lets the main thread dispatch what was queued.
    static void settle() { SleepMilliseconds(50); }
};

TEST_F(TestBaseTest, FlagsStartEnabledAndTheBaseConsumesNothing) {
    ScriptedTest test;
    EXPECT_FALSE(test.getCalibrationLoaded());
    EXPECT_TRUE(test.getClassIEnabled());
    EXPECT_TRUE(test.getClassIIEnabled());
    EXPECT_TRUE(test.getExtensionLeadEnabled());
    EXPECT_EQ(test.getClient(), nullptr);
    EXPECT_EQ(test.getCurrentState(), 0);
    // Only the first start takes the state from 0 to 1; a repeated one returns false and leaves it
    // at 1.
    EXPECT_TRUE(test.startBehavior());
    EXPECT_FALSE(test.startBehavior());
    EXPECT_EQ(test.getCurrentState(), 1);
    EXPECT_EQ(test.getActiveState(), 1);
    EXPECT_EQ(test.rootState_processEvent(), OMReactive::eventNotConsumed);
    test.setClassIEnabled(false);
    test.setClassIIEnabled(false);
    test.setExtensionLeadEnabled(false);
    test.setCalibrationLoaded(true);
    EXPECT_FALSE(test.getClassIEnabled() || test.getClassIIEnabled() || test.getExtensionLeadEnabled());
    EXPECT_TRUE(test.getCalibrationLoaded());
    // Had the 4 stayed in the window, the mean after adding 5 would be 4.5.
    test.average().add(4);
    test.resetAverage();
    EXPECT_EQ(test.average().add(5), 5);
}

TEST_F(TestBaseTest, ARunEndsWithExactlyOneFinalEventToItsClient) {
    Recorder client;
    client.startBehavior();
    ScriptedTest test;
    test.startBehavior();

    // Without a client nothing goes anywhere.
    EXPECT_FALSE(test.sendInterimResult(1, 2, 3));
    EXPECT_FALSE(test.sendFinished(1.0));

    // Setting the client also opens a run, which the first final event closes.
    test.setClient(&client);
    EXPECT_TRUE(test.sendInterimResult(1.5, 2.5, 1));
    EXPECT_TRUE(test.sendPause(44));
    EXPECT_TRUE(test.sendFinished(0.25));
    EXPECT_FALSE(test.sendAborted(22)) << "a second final event";
    EXPECT_FALSE(test.sendInterimResult(1, 2, 3)) << "nothing after the end";
    settle();
    EXPECT_EQ(client.seen(), (std::vector<short>{EvTestInterimResult::Id, EvTestPause::Id, EvTestFinished::Id}));
    EXPECT_EQ(client.values, (std::vector<double>{1.5, 44, 0.25}));

    // The next start is a new run.
    test.setClient(&client);
    // The run is open again although the last one had finished, and an abort closes it just as a
    // finish does.
    EXPECT_TRUE(test.sendAborted(36));
    EXPECT_FALSE(test.sendFinished(1));
    settle();
    EXPECT_EQ(client.seen().back(), EvTestAborted::Id);
    EXPECT_EQ(client.values.back(), 36);
    // Three events from the first run and one from the second: the refused sends queued nothing.
    EXPECT_EQ(client.seen().size(), 4u);
}

}  // namespace
}  // namespace meastest
