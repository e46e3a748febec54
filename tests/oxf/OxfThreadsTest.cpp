// Framework threads: active objects, blocking handlers, activities served by
// a thread's loop, the main thread on the calling task, and the recursive lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "tests/oxf/OxfFixture.h"

namespace {

using namespace oxftest;

enum : short { Note = 1, Hold = 2, Stop = 3 };

// An active class as the application writes them.
class ActiveThing : public OMThread, public OMReactive {
public:
    ActiveThing(const char* name, int priority) : OMThread(name, priority), OMReactive(nullptr) {
        setThread(this, true);
        startBehavior();
        start();
    }
    ~ActiveThing() override { endDispatching(); }

    Log log;
    Signal blocked, gate, done;
    std::atomic<Task> ranOn{0};
    std::atomic<int> seen{0};
    int expected = 1;

    int rootState_processEvent() override {
        auto* e = static_cast<TestEvent*>(getCurrentEvent());
        ranOn = CurrentTask();
        if (e->getId() == Hold) {
            blocked.post();
            gate.wait(600000);
        }
        log.add(std::to_string(e->value));
        if (++seen == expected) done.post();
        return eventConsumed;
    }
};

TEST_F(OxfTest, AnEventSentFromAnotherThreadIsDispatchedOnTheActiveObjectsOwnThread) {
    OXF::start(true);
    ActiveThing a("TestActive", 77);
    EXPECT_TRUE(a.isActive());
    EXPECT_EQ(a.getThread(), &a);
    ASSERT_TRUE(a.send(new TestEvent(Note, 1)));
    ASSERT_TRUE(a.done.wait());
    EXPECT_EQ(a.ranOn.load(), a.getTask());
    EXPECT_NE(a.ranOn.load(), CurrentTask());
    EXPECT_NE(a.ranOn.load(), OMMainThread::instance()->getTask());
    char name[32];
    ASSERT_EQ(GetTaskName(a.ranOn.load(), name, sizeof name), Success);
    EXPECT_STREQ(name, "TestActive");
    Value prio = 0;
    ASSERT_EQ(GetPriorityAndWeight(a.getTask(), &prio, nullptr), Success);
    EXPECT_EQ(prio, 77u);
    EXPECT_EQ(a.getStackSize(), 10000);
    EXPECT_EQ(a.getMessageQueueSize(), 100);
    EXPECT_TRUE(a.isDynamicQueue());
}

std::atomic<int> senderIndex{0};
ActiveThing* stressTarget = nullptr;
Signal* sendersDone = nullptr;
constexpr int Senders = 4;
constexpr int PerSender = 250;

void stressSender() {
    int me = senderIndex++;
    for (int i = 0; i < PerSender; ++i) stressTarget->send(new TestEvent(Note, me * 10000 + i));
    sendersDone->post();
}

TEST_F(OxfTest, EventsQueuedWhileAHandlerBlocksAreAllDispatchedInOrderPerSender) {
    ActiveThing a("Blocker", 50);
    a.expected = Senders * PerSender + 1;
    Signal finished;
    stressTarget = &a;
    sendersDone = &finished;
    senderIndex = 0;
    ASSERT_TRUE(a.send(new TestEvent(Hold, -1)));
    ASSERT_TRUE(a.blocked.wait());
    // The handler blocks as a fuse monitor would; a thousand events pile up.
    for (int s = 0; s < Senders; ++s) {
        Task t;
        ASSERT_EQ(CreateANSICTask("StressSender", stressSender, 100, 4096, &t), Success);
        ASSERT_EQ(RunTask(t), Success);
    }
    for (int s = 0; s < Senders; ++s) ASSERT_TRUE(finished.wait());
    EXPECT_EQ(a.getQueuedEventCount(), Senders * PerSender);
    a.gate.post();
    ASSERT_TRUE(a.done.wait());
    auto lines = a.log.lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(Senders * PerSender + 1));
    std::vector<int> last(Senders, -1);
    for (size_t i = 1; i < lines.size(); ++i) {
        int v = std::stoi(lines[i]);
        int sender = v / 10000, seq = v % 10000;
        EXPECT_EQ(seq, last[sender] + 1) << "sender " << sender;
        last[sender] = seq;
    }
}

// Counts its own 10 ms timeouts, re-arming each time.
class Ticker : public OMThread, public OMReactive {
public:
    Ticker() : OMThread("Ticker", 128), OMReactive(nullptr) {
        setThread(this, true);
        startBehavior();
        start();
    }
    ~Ticker() override { endDispatching(); }
    std::atomic<int> ticks{0};
    void rootState_entDef() override { scheduleTimeout(10); }
    int rootState_processEvent() override {
        if (!isCurrentEvent(OMEvent::TimeoutEventId)) return eventNotConsumed;
        ++ticks;
        scheduleTimeout(10);
        return eventConsumed;
    }
};

// Blocks the main thread in a kernel sleep, as a measurement step does.
class Sleeper : public OMReactive {
public:
    std::atomic<int> ticksSeenAfter{-1};
    Ticker* ticker = nullptr;
    Signal done;
    int rootState_processEvent() override {
        SleepMilliseconds(500);
        ticksSeenAfter = ticker->ticks.load();
        done.post();
        return eventConsumed;
    }
};

TEST_F(OxfTest, TimeoutsOfOtherThreadsKeepComingWhileTheMainThreadIsBlocked) {
    OXF::start(true);
    Ticker ticker;
    Sleeper s;
    s.ticker = &ticker;
    int before = ticker.ticks.load();
    s.send(new OMEvent(1));
    ASSERT_TRUE(s.done.wait());
    EXPECT_GE(s.ticksSeenAfter.load() - before, 49);
}

// Activity handlers on framework threads -------------------------------------

std::atomic<int> keyChanges{0};
std::atomic<Task> keyChangeTask{0};
Semaphore keySemaphore = 0;
Signal* keyChanged = nullptr;

Object onKeyChange(Address argument, Activity, Error status, Buffer** buffers) {
    EXPECT_EQ(argument, 42u);
    EXPECT_EQ(status, Success);
    EXPECT_EQ(*buffers, nullptr);
    keyChangeTask = CurrentTask();
    int n = ++keyChanges;
    keyChanged->post();
    return n < 3 ? keySemaphore : 0;  // the third one stops
}

OMActivityHandler keyChangeHandler{42, onKeyChange};

// Sets up its activity on the thread it runs on, as a driver does.
class KeyWatcher : public OMReactive {
public:
    using OMReactive::OMReactive;
    Activity act = 0;
    Signal armed;
    int rootState_processEvent() override {
        EXPECT_EQ(CreateActivity(CurrentTask(), 100, false, keyChangeHandler.id(), &act), Success);
        EXPECT_EQ(AsynchronousReceive(act, keySemaphore, nullptr), Success);
        armed.post();
        return eventConsumed;
    }
};

TEST_F(OxfTest, AnActivityHandlerRunsOnTheTaskThatCreatedTheActivityAndItsAnswerRearmsIt) {
    OXF::start(true);
    Signal changed;
    keyChanged = &changed;
    keyChanges = 0;
    ASSERT_EQ(CreateSemaphore(0, &keySemaphore), Success);
    KeyWatcher w;
    w.send(new OMEvent(1));
    ASSERT_TRUE(w.armed.wait());
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(ReleaseSemaphore(keySemaphore), Success);
        ASSERT_TRUE(changed.wait());
        EXPECT_EQ(keyChanges.load(), i);
        EXPECT_EQ(keyChangeTask.load(), OMMainThread::instance()->getTask());
    }
    // Answered 0: the activity is idle and the next release stays in the semaphore.
    ASSERT_EQ(ReleaseSemaphore(keySemaphore), Success);
    SleepMilliseconds(100);
    EXPECT_EQ(keyChanges.load(), 3);
    Value count = 0;
    ASSERT_EQ(GetSemaphoreValue(keySemaphore, &count), Success);
    EXPECT_EQ(count, 1u);
    CloseActivity(w.act);
}

Connection keyDataEnd = 0;
Buffer keyDataBuffer{};
std::atomic<int> keyDataWords[3];
std::atomic<int> keyDataCount{0};

Object onKeyData(Address, Activity, Error status, Buffer** buffers) {
    if (status == Success && keyDataCount < 3)
        keyDataWords[keyDataCount++] = static_cast<int>(keyDataBuffer.TheAddress);
    keyDataBuffer = Buffer{LastBuffer, 0, 0, 0};
    *buffers = &keyDataBuffer;
    return keyDataEnd;
}

OMActivityHandler keyDataHandler{0, onKeyData};

class Scanner : public OMThread, public OMReactive {
public:
    Scanner() : OMThread("Scanner", 100, 32768), OMReactive(nullptr) {
        setThread(this, true);
        startBehavior();
        start();
    }
    ~Scanner() override { endDispatching(); }
    Activity act = 0;
    Signal armed;
    int rootState_processEvent() override {
        EXPECT_EQ(CreateActivity(CurrentTask(), 100, false, keyDataHandler.id(), &act), Success);
        keyDataBuffer = Buffer{LastBuffer, 0, 0, 0};
        EXPECT_EQ(AsynchronousReceive(act, keyDataEnd, &keyDataBuffer), Success);
        armed.post();
        return eventConsumed;
    }
};

TEST_F(OxfTest, AHandlerThatHandsBackAConnectionAndBufferReceivesTheNextMessageTheSameWay) {
    Connection ours;
    ASSERT_EQ(CreateConnection(&ours, &keyDataEnd), Success);
    keyDataCount = 0;
    Scanner s;
    s.send(new OMEvent(1));
    ASSERT_TRUE(s.armed.wait());
    for (int i = 1; i <= 3; ++i) {
        Buffer b{ImmediateBuffer | LastBuffer, static_cast<Address>(0x100 + i), 0, 0};
        ASSERT_EQ(SynchronousSend(ours, &b), Success);
    }
    while (keyDataCount.load() < 3) SleepMilliseconds(1);
    EXPECT_EQ(keyDataWords[0].load(), 0x101);
    EXPECT_EQ(keyDataWords[1].load(), 0x102);
    EXPECT_EQ(keyDataWords[2].load(), 0x103);
    CloseActivity(s.act);
}

TEST_F(OxfTest, ACompletionWithAnUnknownIdIsReportedAndTheLoopGoesOn) {
    ActiveThing a("Host", 100);
    a.expected = 1;
    Semaphore s;
    ASSERT_EQ(CreateSemaphore(0, &s), Success);
    Activity act;
    ASSERT_EQ(CreateActivity(a.getTask(), 100, false, 0x1234, &act), Success);
    ASSERT_EQ(AsynchronousReceive(act, s, nullptr), Success);
    ASSERT_EQ(ReleaseSemaphore(s), Success);
    SleepMilliseconds(10);
    EXPECT_NE(errorText().find("unknown id 0x1234"), std::string::npos);
    a.send(new TestEvent(Note, 5));
    ASSERT_TRUE(a.done.wait());
}

// A handler that blocks on an activity of its own, as a request server does.
struct RequestRecord {
    Activity act = 0;
    Connection end = 0;
    char data[16] = {};
    Buffer buffer{};
};

class RequestServer : public OMThread, public OMReactive {
public:
    RequestServer() : OMThread("RequestServer", 127), OMReactive(nullptr) {
        setThread(this, true);
        startBehavior();
        start();
    }
    ~RequestServer() override { endDispatching(); }
    RequestRecord rec;
    Log log;
    Signal waiting, done;
    size_t expected = 0;
    int rootState_processEvent() override {
        auto* e = static_cast<TestEvent*>(getCurrentEvent());
        if (e->getId() == Hold) {
            EXPECT_EQ(CreateActivity(CurrentTask(), 1, false, reinterpret_cast<Address>(&rec), &rec.act), Success);
            rec.buffer = Buffer{DataBuffer | LastBuffer, reinterpret_cast<Address>(rec.data), sizeof rec.data, 0};
            EXPECT_EQ(AsynchronousReceive(rec.act, rec.end, &rec.buffer), Success);
            waiting.post();
            Error status = Failure;
            EXPECT_EQ(OMThread::waitForActivity(rec.act, &status), Success);
            log.add(std::string("request ") + std::string(rec.data, rec.buffer.Transferred));
        } else {
            log.add("event " + std::to_string(e->value));
        }
        if (log.size() == expected) done.post();
        return eventConsumed;
    }
};

Semaphore deferredSem = 0;
Log* deferredLog = nullptr;
Object onDeferred(Address, Activity, Error, Buffer**) {
    deferredLog->add("key change");
    return 0;
}
OMActivityHandler deferredHandler{0, onDeferred};

TEST_F(OxfTest, AHandlerWaitingForItsOwnActivityLosesNeitherEventsNorOtherCompletions) {
    Connection client;
    RequestServer srv;
    ASSERT_EQ(CreateConnection(&client, &srv.rec.end), Success);
    srv.expected = 5;
    deferredLog = &srv.log;
    ASSERT_EQ(CreateSemaphore(0, &deferredSem), Success);
    Activity keyAct;
    ASSERT_EQ(CreateActivity(srv.getTask(), 100, false, deferredHandler.id(), &keyAct), Success);
    ASSERT_EQ(AsynchronousReceive(keyAct, deferredSem, nullptr), Success);

    srv.send(new TestEvent(Hold));
    ASSERT_TRUE(srv.waiting.wait());
    // While the handler waits: three events and another activity's completion.
    for (int i = 1; i <= 3; ++i) srv.send(new TestEvent(Note, i));
    ReleaseSemaphore(deferredSem);
    SleepMilliseconds(10);
    char request[] = "start";
    Buffer b{DataBuffer | LastBuffer, reinterpret_cast<Address>(request), 5, 0};
    ASSERT_EQ(SynchronousSend(client, &b), Success);
    ASSERT_TRUE(srv.done.wait());
    EXPECT_EQ(srv.log.lines(),
              (std::vector<std::string>{"request start", "key change", "event 1", "event 2", "event 3"}));
}

// Ending a thread whose handler is busy ------------------------------------

// A handler that waits, either for an activity of its own through the
// framework (which an end cuts short) or in a plain kernel wait (which it
// cannot).
class Waiter : public OMThread, public OMReactive {
public:
    explicit Waiter(bool plainWait) : OMThread("Waiter", 100), OMReactive(nullptr), plainWait_(plainWait) {
        EXPECT_EQ(CreateSemaphore(0, &never), Success);
        setThread(this, true);
        startBehavior();
        start();
    }
    ~Waiter() override {
        endDispatching();
        CloseSemaphore(never);
    }
    Semaphore never = 0;  // nobody releases it
    Signal waiting;
    std::atomic<Error> first{Success}, second{Success};
    std::atomic<bool> stopSeen{false};
    int rootState_processEvent() override {
        if (!isCurrentEvent(Hold)) return eventConsumed;
        if (plainWait_) {
            waiting.post();
            WaitForSemaphore(never);
            return eventConsumed;
        }
        Activity act = 0;
        EXPECT_EQ(CreateActivity(CurrentTask(), 1, false, 0, &act), Success);
        EXPECT_EQ(AsynchronousReceive(act, never, nullptr), Success);
        waiting.post();
        Error status = Success;
        first = OMThread::waitForActivity(act, &status);
        stopSeen = stopRequested();
        // Asked to end already: the next wait does not block.
        second = OMThread::waitForActivity(act, &status);
        ResetActivity(act);
        CloseActivity(act);
        return eventConsumed;
    }

private:
    bool plainWait_;
};

TEST_F(OxfTest, AHandlerWaitingForItsOwnActivityIsToldToReturnWhenItsThreadIsEnded) {
    Waiter w(false);
    ASSERT_TRUE(w.send(new TestEvent(Hold)));
    ASSERT_TRUE(w.waiting.wait());
    // Queued behind the handler: destroyed with the thread, never dispatched.
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(w.send(new TestEvent(Note, i)));
    w.endDispatching();
    EXPECT_FALSE(w.isRunning());
    EXPECT_EQ(w.first.load(), TargetStopped);
    EXPECT_EQ(w.second.load(), TargetStopped);
    EXPECT_TRUE(w.stopSeen.load());
    EXPECT_EQ(errorText().find("still busy"), std::string::npos) << errorText();
}

// Destroying it tells the test that the event in hand was freed. The flag is
// shared: the closed task's host thread may destroy the event after the test
// has given up waiting and gone.
class HeldEvent : public TestEvent {
public:
    explicit HeldEvent(std::shared_ptr<std::atomic<bool>> freed) : TestEvent(Hold), freed_(std::move(freed)) {}
    ~HeldEvent() override { freed_->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> freed_;
};

TEST_F(OxfTest, AThreadStuckInAPlainKernelWaitIsClosedAndItsEventsAreFreed) {
    auto freedFlag = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool>& freed = *freedFlag;
    Waiter w(true);
    ASSERT_TRUE(w.send(new HeldEvent(freedFlag)));
    ASSERT_TRUE(w.waiting.wait());
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(w.send(new TestEvent(Note, i)));
    w.endDispatching();
    EXPECT_FALSE(w.isRunning());
    EXPECT_NE(errorText().find("OMThread Waiter: still busy after 2000 ms; its task is closed"), std::string::npos)
        << errorText();
    EXPECT_EQ(w.getQueuedEventCount(), 0);
    // The event in hand goes when the closed task's host thread unwinds,
    // which it does in its own (host) time; the bound only keeps a fault
    // from hanging the run.
    for (int i = 0; i < 6000 && !freed.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(freed.load());
}

// The main thread on the calling task --------------------------------------

class Stopper : public OMReactive {
public:
    Log log;
    std::atomic<Task> ranOn{0};
    int rootState_processEvent() override {
        auto* e = static_cast<TestEvent*>(getCurrentEvent());
        ranOn = CurrentTask();
        log.add(std::to_string(e->value));
        if (e->getId() == Stop) OXF::end();
        return eventConsumed;
    }
};

TEST_F(OxfTest, StartWithoutForkRunsTheMainLoopOnTheCallingTaskUntilTheFrameworkEnds) {
    Stopper s;
    s.send(new TestEvent(Note, 1));
    s.send(new TestEvent(Note, 2));
    s.send(new TestEvent(Stop, 3));
    s.send(new TestEvent(Note, 4));  // after the end: destroyed, not dispatched
    OXF::start();
    EXPECT_EQ(s.ranOn.load(), CurrentTask());
    EXPECT_EQ(s.log.lines(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_FALSE(OXF::isInitialized());
    EXPECT_EQ(memory_.outstanding(), 0);
}

// The recursive lock ----------------------------------------------------------

// The test's seam in the lock's timed wait (the binary links
// TimedWaitForSemaphore through the wrapper below): when the task
// `failedWaitOf` sees its timed wait fail, `timedWaitEnds` runs before the
// failure is returned, once.
std::atomic<Task> failedWaitOf{0};
void (*timedWaitEnds)() = nullptr;

OMProtected* sharedLock = nullptr;
std::atomic<int64_t> takenAtMs{-1};
std::atomic<bool> triedWhileHeld{true};
Signal* lockerDone = nullptr;

void locker() {
    triedWhileHeld = sharedLock->tryLock();
    sharedLock->lock();
    Time t{};
    GetClockTime(AddressSpaceClock, &t);
    takenAtMs = TimeToNanoseconds(t) / 1000000;
    sharedLock->unlock();
    lockerDone->post();
}

TEST_F(OxfTest, TheProtectedLockIsRecursiveForItsHolderAndMakesOthersWait) {
    OMProtected lock;
    Signal done;
    sharedLock = &lock;
    lockerDone = &done;
    takenAtMs = -1;
    int64_t t0 = nowMs();
    lock.lock();
    lock.lock();
    EXPECT_TRUE(lock.isLockedByCurrentTask());
    Task t;
    ASSERT_EQ(CreateANSICTask("Locker", locker, 100, 4096, &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    SleepMilliseconds(100);
    lock.unlock();  // still held once
    SleepMilliseconds(100);
    EXPECT_EQ(takenAtMs.load(), -1);
    lock.unlock();
    ASSERT_TRUE(done.wait());
    EXPECT_FALSE(triedWhileHeld.load());
    EXPECT_EQ(takenAtMs.load(), t0 + 200);
    lock.unlock();  // not held: refused
    EXPECT_NE(errorText().find("does not hold the lock"), std::string::npos);
    {
        OMProtected::Guard g(lock);
        EXPECT_TRUE(lock.isLockedByCurrentTask());
    }
    EXPECT_FALSE(lock.isLockedByCurrentTask());
}

// A holder that reads back to back: gives the lock back and takes it again
// at once, `hogRounds` times, holding it 20 ms each time.
std::atomic<int> hogRounds{0};
std::atomic<bool> hogging{false};
Signal* hogDone = nullptr;

void hogger() {
    hogging = true;
    for (int i = 0; i < hogRounds.load(); ++i) {
        sharedLock->lock();
        SleepMilliseconds(20);
        sharedLock->unlock();
    }
    hogging = false;
    hogDone->post();
}

TEST_F(OxfTest, ATimedTakeWaitsInTurnAndGivesUpAtItsLimit) {
    OMProtected lock;
    Signal done;
    sharedLock = &lock;
    hogDone = &done;
    hogRounds = 50;
    Task t;
    ASSERT_EQ(CreateANSICTask("Hogger", hogger, 100, 4096, &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    SleepMilliseconds(5);
    ASSERT_TRUE(hogging.load());
    // Queued behind the holder, it is next when the holder lets go, however
    // fast the holder wants it back.
    int64_t t0 = nowMs();
    ASSERT_TRUE(lock.tryLockFor(100));
    EXPECT_EQ(nowMs(), t0 + 15);
    EXPECT_TRUE(hogging.load());
    EXPECT_TRUE(lock.tryLockFor(0)) << "the holder takes it again without a wait";
    lock.unlock();
    lock.unlock();
    ASSERT_TRUE(done.wait());

    // Held all the while: the wait ends at its limit without the lock.
    hogRounds = 1;
    Signal done2;
    hogDone = &done2;
    ASSERT_EQ(CreateANSICTask("Hogger2", hogger, 100, 4096, &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    SleepMilliseconds(1);
    t0 = nowMs();
    EXPECT_FALSE(lock.tryLockFor(10));
    EXPECT_EQ(nowMs(), t0 + 10);
    EXPECT_FALSE(lock.isLockedByCurrentTask());
    ASSERT_TRUE(done2.wait());
}

// Takers that give up at their limits, among others that wait for good:
// the lock is never held by two at once, and it is free once all are done.
std::atomic<int> inside{0};
std::atomic<int> mostInside{0};
std::atomic<int> gaveUp{0};
std::atomic<int> contendersLeft{0};
Signal* contendersDone = nullptr;

void contend(int seed, bool timed) {
    for (int i = 0; i < 40; ++i) {
        const bool got = timed ? sharedLock->tryLockFor(1 + (seed + i) % 3) : (sharedLock->lock(), true);
        if (!got) {
            ++gaveUp;
            continue;
        }
        const int now = ++inside;
        int most = mostInside.load();
        while (now > most && !mostInside.compare_exchange_weak(most, now)) {
        }
        SleepMilliseconds(1 + (seed + i) % 2);
        --inside;
        sharedLock->unlock();
    }
    if (--contendersLeft == 0) contendersDone->post();
}

void timedContender1() {
    contend(1, true);
}
void timedContender2() {
    contend(2, true);
}
void timedContender3() {
    contend(3, true);
}
void waitingContender() {
    contend(0, false);
}

TEST_F(OxfTest, TakersThatGiveUpNeverLetTwoHoldTheLock) {
    OMProtected lock;
    Signal done;
    sharedLock = &lock;
    contendersDone = &done;
    inside = 0;
    mostInside = 0;
    gaveUp = 0;
    contendersLeft = 4;
    void (*bodies[])() = {timedContender1, timedContender2, timedContender3, waitingContender};
    for (auto body : bodies) {
        Task t;
        ASSERT_EQ(CreateANSICTask("Contender", body, 100, 4096, &t), Success);
        ASSERT_EQ(RunTask(t), Success);
    }
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(mostInside.load(), 1);
    EXPECT_GT(gaveUp.load(), 0) << "some waits ran out";
    EXPECT_TRUE(lock.tryLock()) << "free once every taker is done";
    lock.unlock();
}

// A timed taker whose wait runs out just as the holder lets go: the holder
// has counted it among the waiters and handed the lock over through the
// semaphore, so the taker takes that hand-over. Left there, it would let
// the next taker in beside whoever holds the lock then. The interleaving
// is made exact by the test's own timed wait (see the wrapper at the end).
Signal* letGo = nullptr;
Signal* letGone = nullptr;
Signal* secondTry = nullptr;
Signal* secondTried = nullptr;
std::atomic<bool> secondGot{false};

void holdUntilToldThenTryAgain() {
    sharedLock->lock();
    letGo->wait();
    sharedLock->unlock();
    letGone->post();
    secondTry->wait();
    secondGot = sharedLock->tryLockFor(5);
    if (secondGot) sharedLock->unlock();
    secondTried->post();
}

TEST_F(OxfTest, ATimedTakerThatGivesUpAsTheHolderLetsGoTakesTheHandOver) {
    OMProtected lock;
    Signal go, gone, again, tried;
    sharedLock = &lock;
    letGo = &go;
    letGone = &gone;
    secondTry = &again;
    secondTried = &tried;
    secondGot = false;
    Task t;
    ASSERT_EQ(CreateANSICTask("Holder", holdUntilToldThenTryAgain, 100, 4096, &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    SleepMilliseconds(1);
    // The wait runs out with the lock held; before this task looks at the
    // count again, the holder lets go.
    timedWaitEnds = [] {
        letGo->post();
        letGone->wait();
    };
    failedWaitOf = CurrentTask();
    const bool got = lock.tryLockFor(10);
    EXPECT_EQ(failedWaitOf.exchange(0), 0) << "the wait ran out";
    EXPECT_TRUE(got) << "handed the lock as it gave up";
    if (got) lock.unlock();
    // Held again: nobody else may be let in beside its holder.
    lock.lock();
    again.post();
    ASSERT_TRUE(tried.wait());
    EXPECT_FALSE(secondGot.load()) << "two held the lock at once";
    lock.unlock();
    EXPECT_TRUE(lock.tryLock()) << "free once every taker is done";
    lock.unlock();
}

// A timed taker whose limit comes just after the holder let go to it alone,
// and whose hand-over is late (the holder is held up between counting it and
// handing over): it gives up at its limit, not when the hand-over comes.
// The hand-over it left behind lets nobody in beside a later holder, and the
// lock is free once all are done. The holder's hand-over is held up by the
// test's own release (see the wrapper at the end).
std::atomic<Task> slowHandOverOf{0};
void (*handOverHeldUp)() = nullptr;

void holdThenHandOverLate() {
    sharedLock->lock();
    letGo->wait();
    slowHandOverOf = CurrentTask();
    sharedLock->unlock();
    secondTry->wait();
    secondGot = sharedLock->tryLockFor(5);
    if (secondGot) sharedLock->unlock();
    secondTried->post();
}

TEST_F(OxfTest, ATimedTakeNeverWaitsPastItsLimitForALateHandOver) {
    OMProtected lock;
    Signal go, gone, again, tried;
    sharedLock = &lock;
    letGo = &go;
    letGone = &gone;
    secondTry = &again;
    secondTried = &tried;
    secondGot = false;
    Task t;
    ASSERT_EQ(CreateANSICTask("Holder", holdThenHandOverLate, 100, 4096, &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    SleepMilliseconds(1);
    // The hand-over 500 ms late.
    handOverHeldUp = [] {
        letGone->post();
        SleepMilliseconds(500);
    };
    timedWaitEnds = [] {
        letGo->post();
        letGone->wait();
    };
    failedWaitOf = CurrentTask();
    const int64_t t0 = nowMs();
    const bool got = lock.tryLockFor(10);
    EXPECT_EQ(failedWaitOf.exchange(0), 0) << "the wait ran out";
    EXPECT_EQ(nowMs(), t0 + 10) << "waited past its limit";
    EXPECT_FALSE(got);
    if (got) lock.unlock();
    // Held again, before and after the late hand-over comes: nobody else
    // may be let in beside its holder.
    lock.lock();
    SleepMilliseconds(600);
    EXPECT_EQ(slowHandOverOf.load(), 0) << "the hand-over came";
    again.post();
    ASSERT_TRUE(tried.wait());
    EXPECT_FALSE(secondGot.load()) << "two held the lock at once";
    lock.unlock();
    EXPECT_TRUE(lock.tryLock()) << "free once every taker is done";
    lock.unlock();
    // And handed over in turn as before.
    hogRounds = 3;
    Signal done;
    hogDone = &done;
    ASSERT_EQ(CreateANSICTask("Hogger3", hogger, 100, 4096, &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    SleepMilliseconds(5);
    const int64_t t1 = nowMs();
    ASSERT_TRUE(lock.tryLockFor(100));
    EXPECT_EQ(nowMs(), t1 + 15);
    lock.unlock();
    ASSERT_TRUE(done.wait());
}

}  // namespace

// The wrapper of the kernel's release (linked with --wrap, see
// CMakeLists.txt): the test's seam, then the real release.
extern "C" Error __real__Z16ReleaseSemaphorej(Semaphore sem);

extern "C" Error __wrap__Z16ReleaseSemaphorej(Semaphore sem) {
    Task me = CurrentTask();
    if (me != 0 && slowHandOverOf.compare_exchange_strong(me, 0)) handOverHeldUp();
    return __real__Z16ReleaseSemaphorej(sem);
}

// The wrapper of the kernel's timed wait (linked with --wrap, see
// CMakeLists.txt): the real wait, then the test's seam.
extern "C" Error __real__Z21TimedWaitForSemaphorejPK4Time(Semaphore sem, const Time* timeout);

extern "C" Error __wrap__Z21TimedWaitForSemaphorejPK4Time(Semaphore sem, const Time* timeout) {
    const Error e = __real__Z21TimedWaitForSemaphorejPK4Time(sem, timeout);
    Task me = CurrentTask();
    if (e != Success && me != 0 && failedWaitOf.compare_exchange_strong(me, 0)) timedWaitEnds();
    return e;
}
