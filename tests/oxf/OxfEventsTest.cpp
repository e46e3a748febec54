// Event order, null transitions, and the life of events.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/oxf/OxfFixture.h"

namespace {

using namespace oxftest;

// The values are also the indices into the name table of Sequencer, so id 2 is logged as Ext.
// Holder uses Block and Ext as well.
enum : short { Block = 1, Ext = 2, Self = 3 };

// Logs every event; Block holds the thread until the test opens the gate.
class Sequencer : public OMReactive {
public:
    Log log;
    Signal blocked, gate, done;
    // The number of log lines at which done is posted. Each event adds one line, so the equality
    // is met once; set it before the first event is sent.
    size_t expected = 0;

    int rootState_processEvent() override {
        // The cast holds only for TestEvent, and the name table covers ids 0 to 3, so nothing else
        // may be sent to this object.
        auto* e = static_cast<TestEvent*>(getCurrentEvent());
        static const char* names[] = {"", "Block", "Ext", "Self"};
        log.add(std::string(names[e->getId()]) + std::to_string(e->value));
        if (e->getId() == Block) {
            // Posted before the wait, so that the test knows the thread is held and can fill the
            // queue behind it.
            blocked.post();
            gate.wait();
            // Sent after the gate opens, when the three Ext events are queued already, so Self1
            // lands behind Ext3.
            gen(new TestEvent(Self, 1));
        }
        // Sent while Ext1 is handled. Self1 is in the queue by then, so the log ends with Self1
        // and Self2 in that order.
        if (e->getId() == Ext && e->value == 1) gen(new TestEvent(Self, 2));
        if (log.size() == expected) done.post();
        return eventConsumed;
    }
};

// The task's entry function takes no argument, so it gets its objects through these three
// pointers. They have to be set before the task runs and point at locals of the test.
Sequencer* sendTarget = nullptr;
Signal* sendGo = nullptr;
Signal* sendDone = nullptr;

void otherSender() {
    // Held back until Ext1 is queued, which fixes the place of Ext2 between the test's own two
    // events.
    sendGo->wait();
    sendTarget->send(new TestEvent(Ext, 2));
    sendDone->post();
}

TEST_F(OxfTest, EventsFromEverySenderAreDispatchedInQueueOrderAndSelfSendsGoBehind) {
    OXF::start(true);
    Sequencer s;
    // One Block, three Ext and two Self events.
    s.expected = 6;
    Signal go, sent;
    sendTarget = &s;
    sendGo = &go;
    sendDone = &sent;
    Task other;
    ASSERT_EQ(CreateANSICTask("OtherSender", otherSender, 100, 4096, &other), Success);
    ASSERT_EQ(RunTask(other), Success);

    ASSERT_TRUE(s.send(new TestEvent(Block, 0)));
    ASSERT_TRUE(s.blocked.wait());
    // The main thread is held; three events from two tasks queue up behind it.
    ASSERT_TRUE(s.send(new TestEvent(Ext, 1)));
    go.post();
    // Ext2 is in the queue once this returns; sending Ext3 earlier would leave the order of the
    // two to the scheduler.
    ASSERT_TRUE(sent.wait());
    ASSERT_TRUE(s.send(new TestEvent(Ext, 3)));
    s.gate.post();

    ASSERT_TRUE(s.done.wait());
    EXPECT_EQ(s.log.lines(), (std::vector<std::string>{"Block0", "Ext1", "Ext2", "Ext3", "Self1", "Self2"}));
}

// A chain of completion transitions (Idle -Go-> A -> B -> C), and a guarded
// one in D that is tried again after every event until its guard holds.
class Chain : public OMReactive {
public:
    enum State { Start = 1, Idle, A, B, C, D };
    enum : short { Go = 1, Other = 2, Guarded = 3, Poke = 4 };
    Log log;
    Signal done, evaluated;
    // Atomic because the test sets it while the framework's thread may be reading it.
    std::atomic<bool> flag{false};

    void rootState_entDef() override {
        enter(Start);
        pushNullConfig();  // Start leaves by a completion transition
    }

    // The state is read once per call, so one event takes at most one transition. The chain
    // therefore needs a new null event for each step, which the null configurations ask for.
    int rootState_processEvent() override {
        OMEvent* e = getCurrentEvent();
        int result = eventNotConsumed;
        switch (getCurrentState()) {
            case Start:
                result = startHandler(e);
                break;
            case Idle:
                result = idleHandler(e);
                break;
            case A:
                result = completion(e, B, "A->B", true);
                break;
            case B:
                result = completion(e, C, "B->C", false);
                break;
            case C:
                result = cHandler(e);
                break;
            case D:
                result = dHandler(e);
                break;
        }
        // Posted in whichever state the event arrives and after its handler has run, while the
        // result stays not consumed. That makes Poke a marker for the end of the events before it.
        if (e->isTypeOf(Poke)) done.post();
        return result;
    }

private:
    // No state here has substates, so the current state and the active leaf are the same number.
    void enter(int state) {
        rootState_subState = state;
        rootState_active = state;
    }
    int startHandler(OMEvent* e) {
        if (!e->isTypeOf(OMEvent::NullEventId)) return eventNotConsumed;
        popNullConfig();
        enter(Idle);
        return eventConsumed;
    }
    int idleHandler(OMEvent* e) {
        if (!e->isTypeOf(Go)) return eventNotConsumed;
        log.add("Go");
        enter(A);
        pushNullConfig();
        return eventConsumed;
    }
    // One step of the chain. The pop settles the push made on entering the state being left, and
    // the new push asks for a null event in the next state. From A the count goes 1, 0, 1 and the
    // chain goes on; from B it goes 1, 0 and the chain stops in C.
    int completion(OMEvent* e, int next, const char* line, bool nextHasNull) {
        if (!e->isTypeOf(OMEvent::NullEventId)) return eventNotConsumed;
        log.add(line);
        popNullConfig();
        enter(next);
        if (nextHasNull) pushNullConfig();
        return eventConsumed;
    }
    int cHandler(OMEvent* e) {
        if (e->isTypeOf(Other)) {
            log.add("Other");
            return eventConsumed;
        }
        // Entering D asks for a null event at once, so the guard is tried for the first time
        // before the next queued event.
        if (e->isTypeOf(Guarded)) {
            enter(D);
            pushNullConfig();
            return eventConsumed;
        }
        return eventNotConsumed;
    }
    int dHandler(OMEvent* e) {
        if (!e->isTypeOf(OMEvent::NullEventId)) return eventNotConsumed;
        if (!flag.load()) {
            // The null configuration is not popped, so the state still asks for a null event and
            // the guard gets another try after the next event.
            log.add("guard false");
            evaluated.post();
            return eventNotConsumed;
        }
        log.add("D->Idle");
        popNullConfig();
        enter(Idle);
        // Posted last, so that the test finds the new state and the log line in place when its
        // wait returns.
        evaluated.post();
        return eventConsumed;
    }
};

TEST_F(OxfTest, NullTransitionChainRunsToItsEndBeforeTheNextQueuedEvent) {
    Chain c;
    // The initial transition's completion is taken before startBehavior returns.
    ASSERT_TRUE(c.startBehavior());
    EXPECT_EQ(c.getCurrentState(), Chain::Idle);
    // A second start is refused; the object stays in the state it has reached.
    EXPECT_FALSE(c.startBehavior());
    c.send(new OMEvent(Chain::Go));
    c.send(new OMEvent(Chain::Other));
    c.send(new OMEvent(Chain::Poke));
    // All three events are queued before the thread runs. Other is right behind Go, yet must be
    // logged after both completion steps.
    OXF::start(true);
    ASSERT_TRUE(c.done.wait());
    EXPECT_EQ(c.log.lines(), (std::vector<std::string>{"Go", "A->B", "B->C", "Other"}));
    EXPECT_EQ(c.getActiveState(), Chain::C);
    // Three pushes (on entering Start, A and B) are matched by three pops.
    EXPECT_EQ(c.getNullConfigCount(), 0);
}

TEST_F(OxfTest, GuardedNullTransitionIsTriedAgainAfterEachEventUntilItHolds) {
    OXF::start(true);
    Chain c;
    c.startBehavior();
    c.send(new OMEvent(Chain::Go));
    c.send(new OMEvent(Chain::Guarded));
    c.send(new OMEvent(Chain::Poke));  // not consumed in D; the guard is tried again after it
    ASSERT_TRUE(c.evaluated.wait());   // on entering D
    ASSERT_TRUE(c.evaluated.wait());   // after Poke
    EXPECT_EQ(c.getCurrentState(), Chain::D);
    // The flag alone moves nothing, because the guard is read only when a null event arrives. The
    // Poke after it brings one.
    c.flag = true;
    c.send(new OMEvent(Chain::Poke));
    ASSERT_TRUE(c.evaluated.wait());
    EXPECT_EQ(c.log.lines(), (std::vector<std::string>{"Go", "A->B", "B->C", "guard false", "guard false", "D->Idle"}));
    EXPECT_EQ(c.getCurrentState(), Chain::Idle);
}

// Consumes odd ids only.
class Picky : public OMReactive {
public:
    std::atomic<int> consumed{0};
    std::atomic<int> seen{0};
    Signal done;
    // The number of events after which done is posted. Left at 0 it never is, since seen is at
    // least 1 when compared.
    int total = 0;
    int rootState_processEvent() override {
        int result = getCurrentEvent()->getId() % 2 == 1 ? eventConsumed : eventNotConsumed;
        // Counted before seen, so that the number consumed is final when done is posted.
        if (result == eventConsumed) ++consumed;
        if (++seen == total) done.post();
        return result;
    }
};

TEST_F(OxfTest, EventsAreFreedAfterDispatchWhetherConsumedOrNot) {
    OXF::start(true);
    Picky p;
    p.total = 50;
    // Taken after the start, so that the difference covers the events alone.
    long before = memory_.allocations();
    // The ids run 0, 1, 2, 3 and repeat. Twelve full rounds give 24 odd ids, and of the last two
    // events, with ids 0 and 1, one more is odd: 25.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(p.send(new TestEvent(static_cast<short>(i % 4), i)));
    ASSERT_TRUE(p.done.wait());
    SleepMilliseconds(1);  // the last one is destroyed once its dispatch has returned
    EXPECT_EQ(p.consumed.load(), 25);
    EXPECT_EQ(memory_.allocations() - before, 50);
    EXPECT_EQ(memory_.outstanding(), 0);
}

TEST_F(OxfTest, EventsAreAllocatedWithTheirExactSizeFromTheMemoryManager) {
    // Notes the sizes and passes the calls on. Plain vectors will do, as the framework's thread is
    // not started in this test.
    struct Sizes : OMMemoryManager {
        std::vector<size_t> got, back;
        void* getMemory(std::size_t size) override {
            got.push_back(size);
            return OMMemoryManager::getMemory(size);
        }
        void returnMemory(void* m, std::size_t size) override {
            back.push_back(size);
            OMMemoryManager::returnMemory(m, size);
        }
    } sizes;
    OMMemoryManager::setDefaultManager(&sizes);
    OMEvent* plain = new OMEvent(7);
    OMEvent* withPayload = new TestEvent(8, 1);
    // The size given back has to be that of the TestEvent requested, although the pointer is to
    // the smaller base.
    delete withPayload;  // through the base, as the framework does
    delete plain;
    OMMemoryManager::setDefaultManager(&memory_);
    EXPECT_EQ(sizes.got, (std::vector<size_t>{sizeof(OMEvent), sizeof(TestEvent)}));
    EXPECT_EQ(sizes.back, (std::vector<size_t>{sizeof(TestEvent), sizeof(OMEvent)}));
}

TEST_F(OxfTest, AnEventNotMarkedForDestructionSurvivesDispatchAndCanBeSentAgain) {
    OXF::start(true);
    Picky p;
    p.total = 3;
    OMEvent kept(1);
    // The event lives on the stack, so the framework must not delete it. The loop sends it again
    // only after the handler has seen it, because an event still queued would be refused.
    kept.setDeleteAfterConsume(false);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(p.send(&kept));
        while (p.seen.load() <= i) SleepMilliseconds(1);
    }
    ASSERT_TRUE(p.done.wait());
    EXPECT_EQ(p.consumed.load(), 3);
    EXPECT_EQ(kept.getId(), 1);
}

// An event its sender keeps (not marked for destruction) and takes back as
// soon as its handler has run, as a sender whose event lives on its stack
// does once the handler has said it was seen. Any look at it after the
// handler (the call that would destroy an event the framework owns) is
// counted: on a real release it would read freed memory.
class TakenBack : public OMEvent {
public:
    explicit TakenBack(std::atomic<int>* touchedAfter) : OMEvent(1), touchedAfter_(touchedAfter) {
        setDeleteAfterConsume(false);
    }
    // Runs the base version after counting, so the behaviour under test stays as it is. A call
    // counts only if the handler has set released before.
    void destroyAfterDispatch() override {
        if (released.load()) ++*touchedAfter_;
        OMEvent::destroyAfterDispatch();
    }
    std::atomic<bool> released{false};

private:
    // The counter belongs to the test and outlives the event, so it can still be read after the
    // event has gone.
    std::atomic<int>* touchedAfter_;
};

// Its handler hands the event back to its sender before it returns.
class GivesBack : public OMReactive {
public:
    std::atomic<int> seen{0};
    int rootState_processEvent() override {
        ++seen;
        static_cast<TakenBack*>(getCurrentEvent())->released = true;
        return eventConsumed;
    }
};

TEST_F(OxfTest, AnEventItsSenderKeepsIsNotTouchedAfterItsHandlerHasRun) {
    OXF::start(true);
    OMThread worker("Worker");
    worker.start();
    GivesBack onMain, onWorker;
    onWorker.setThread(&worker);
    std::atomic<int> touchedAfter{0};
    // The main thread and a worker are both tried, three events each. Each event is new and ends
    // with its round, so released starts out false.
    for (GivesBack* to : {&onMain, &onWorker}) {
        for (int i = 0; i < 3; ++i) {
            TakenBack e(&touchedAfter);
            ASSERT_TRUE(to->send(&e));
            while (to->seen.load() <= i) SleepMilliseconds(1);
            // Once every task waits: the dispatch that handed it back is over.
            SleepMilliseconds(1);
            EXPECT_EQ(touchedAfter.load(), 0) << "the framework touched an event after its handler gave it back";
        }
    }
}

TEST_F(OxfTest, NoMemoryForAnEventMeansNoEventAndTheSendIsRefusedQuietly) {
    Picky p;
    memory_.refuse = true;
    // The manager returns null, and new must then give a null pointer without running the
    // constructor. Sending that pointer has to be a plain refusal.
    TestEvent* e = new TestEvent(1, 5);
    EXPECT_EQ(e, nullptr);
    EXPECT_FALSE(p.send(e));
    // A timeout needs memory from the same manager, so it gets none either.
    EXPECT_EQ(p.scheduleTimeout(100), nullptr);
    memory_.refuse = false;
    EXPECT_EQ(OMMainThread::instance()->getQueuedEventCount(), 0);
}

TEST_F(OxfTest, TheSameEventQueuedTwiceIsRefusedAndDispatchedOnce) {
    Picky p;
    p.total = 1;
    OMEvent* e = new OMEvent(1);
    ASSERT_TRUE(p.send(e));
    // The thread is not running yet, so the first send is still in the queue. The refusal must
    // leave the event alive, since that entry is dispatched later.
    EXPECT_FALSE(p.send(e));
    EXPECT_NE(errorText().find("queued already"), std::string::npos);
    OXF::start(true);
    ASSERT_TRUE(p.done.wait());
    // Time in which a second dispatch would show up in the count.
    SleepMilliseconds(50);
    EXPECT_EQ(p.seen.load(), 1);
}

// Holds its thread until the gate opens.
class Holder : public OMReactive {
public:
    using OMReactive::OMReactive;
    Signal blocked, gate;
    std::atomic<int> seen{0};
    int rootState_processEvent() override {
        if (getCurrentEvent()->isTypeOf(Block)) {
            blocked.post();
            gate.wait();
        }
        // Counted after the gate, so a held event does not show in seen until it is let go.
        ++seen;
        return eventConsumed;
    }
};

TEST_F(OxfTest, AFixedSizeQueueRefusesEventsBeyondItsSizeAndFreesThem) {
    OMThread small("SmallQueue", 100, 10000, 2, false);
    small.start();
    Holder h(&small);
    ASSERT_TRUE(h.send(new OMEvent(Block)));
    // Block has left the queue once this returns, so both places are free for the next two events.
    ASSERT_TRUE(h.blocked.wait());
    EXPECT_TRUE(h.send(new OMEvent(Ext)));
    EXPECT_TRUE(h.send(new OMEvent(Ext)));
    // Nobody here deletes the refused event; the check in TearDown for outstanding memory shows
    // that the framework did.
    EXPECT_FALSE(h.send(new OMEvent(Ext)));
    EXPECT_NE(errorText().find("event queue full"), std::string::npos);
    EXPECT_EQ(small.getQueuedEventCount(), 2);
    h.gate.post();
    while (h.seen.load() < 3) SleepMilliseconds(1);
    SleepMilliseconds(20);
    EXPECT_EQ(h.seen.load(), 3);
}

TEST_F(OxfTest, ADestroyedObjectLosesItsQueuedEventsAndTimeoutsWithoutLeaks) {
    OMThread worker("Worker");
    worker.start();
    Holder h(&worker);
    auto* doomed = new Picky;
    doomed->setThread(&worker);
    ASSERT_TRUE(h.send(new OMEvent(Block)));
    ASSERT_TRUE(h.blocked.wait());
    for (int i = 0; i < 3; ++i) doomed->send(new OMEvent(1));
    ASSERT_NE(doomed->scheduleTimeout(10), nullptr);
    ASSERT_NE(doomed->scheduleTimeout(1000), nullptr);
    SleepMilliseconds(20);  // the first timeout is queued behind the held event by now
    // Three events and the 10 ms timeout. The one of 1000 ms is still pending in the timer
    // manager, so the deletion has to clean up in both places.
    EXPECT_EQ(worker.getQueuedEventCount(), 4);
    // The worker is held in the handler of another object, so it cannot be dispatching to this one
    // meanwhile.
    delete doomed;
    EXPECT_EQ(worker.getQueuedEventCount(), 0);
    EXPECT_EQ(OMTimerManager::instance()->getPendingCount(), 0u);
    EXPECT_EQ(memory_.outstanding(), 1);  // the held event
    h.gate.post();
    // Shows that the worker still takes events after the deletion.
    ASSERT_TRUE(h.send(new OMEvent(Ext)));
    while (h.seen.load() < 2) SleepMilliseconds(1);
}

}  // namespace

namespace {

using namespace oxftest;

class Chainer : public OMReactive {
public:
    Signal done;
    std::atomic<int> left{0};
    int rootState_processEvent() override {
        // With left at 1000 the test's own event is followed by 999 self-sends, and the last one
        // finds 0 and posts. The count is back at 0, so the next round can set it again.
        if (--left > 0)
            gen(new OMEvent(1));
        else
            done.post();
        return eventConsumed;
    }
};

TEST_F(OxfTest, ALongChainOfSelfSendsRunsThrough) {
    OXF::start(true);
    Chainer c;
    for (int round = 0; round < 3; ++round) {
        c.left = 1000;
        c.send(new OMEvent(1));
        ASSERT_TRUE(c.done.wait()) << round;
    }
}

}  // namespace

namespace {

using namespace oxftest;

TEST_F(OxfTest, ASendAfterTheQueueRanDryAtTheEndOfAFullBatchStillWakesTheThread) {
    OMThread worker("Worker");
    worker.start();
    Holder h(&worker);
    // The loop takes events in batches of 32: the held one and 31 more make
    // one full batch that leaves the queue empty.
    ASSERT_TRUE(h.send(new OMEvent(Block)));
    ASSERT_TRUE(h.blocked.wait());
    for (int i = 0; i < 31; ++i) ASSERT_TRUE(h.send(new OMEvent(Ext)));
    h.gate.post();
    while (h.seen.load() < 32) SleepMilliseconds(1);
    ASSERT_TRUE(h.send(new OMEvent(Ext)));
    // Bounded, so that a wake-up that never comes ends in a failed check and not in an endless
    // wait.
    for (int i = 0; i < 1000 && h.seen.load() < 33; ++i) SleepMilliseconds(1);
    EXPECT_EQ(h.seen.load(), 33);
}

}  // namespace
