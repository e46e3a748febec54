// Real time (moxsim boot without --virtual-time, --scale N): the target's time
// follows the host's clock, here one of the test's own, so that the host's
// delays come exactly where the test puts them and nothing depends on how
// fast the host runs. A task paced by its clock's alarm (the square wave of
// the circuit checks) must be woken at the alarm's instants, and the target's
// time must not run on while it answers: otherwise the board samples a line
// the task has not yet switched, and a sound appliance reads as a live-earth
// short. At --scale 10 a host delay of 5 ms is 50 ms of the target's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <tuple>

#include "platform/kernel/Kernel.h"
#include "tests/support/SimTarget.h"

namespace {

using testsupport::SimTarget;
using testsupport::SimTargetOptions;

constexpr int64_t kMs = 1000000;
constexpr int64_t kPeriodMs = 10;  // the square wave's half period at 50 Hz
constexpr double kScale = 10.0;

std::atomic<int64_t> hostNs{0};  // the host's clock as the target follows it
Clock pacerClock = 0;
std::atomic<int> wakes{0};
std::atomic<int> answers{0};
std::atomic<int> goOns{0};  // how often the host has let it go on
constexpr int kWakes = 4;
int64_t wokeAt[kWakes];      // the target's time when the alarm woke it
int64_t answeredAt[kWakes];  // and when it went on, the host having held it up
Semaphore gate = 0;          // what the pacer needs and another task holds

int64_t clockNs(Clock c) {
    Time t{};
    EXPECT_EQ(GetClockTime(c, &t), Success);
    return TimeToNanoseconds(t);
}

void hostLetsGoOn(int n) {
    for (int g = goOns.load(); g < n; g = goOns.load()) goOns.wait(g);
}

bool takeAlarm(int i) {
    if (SynchronousReceive(pacerClock, nullptr) != Success) return false;
    wokeAt[i] = clockNs(pacerClock);
    wakes = i + 1;
    wakes.notify_all();
    return true;
}

void answered(int i) {
    answeredAt[i] = clockNs(pacerClock);
    answers = i + 1;
    answers.notify_all();
}

// As the square wave's task: woken by each alarm, it acts at once, as far as
// the target can tell; here the host keeps it from going on until told.
void pacer() {
    for (int i = 0; i < kWakes; ++i) {
        if (!takeAlarm(i)) return;
        hostLetsGoOn(i + 1);
        answered(i);
    }
    HaltTask(CurrentTask());
}

// Its thread is slow to start on the host: it gets to its first wait only
// when told.
void lateStarter() {
    hostLetsGoOn(1);
    if (takeAlarm(0)) answered(0);
    HaltTask(CurrentTask());
}

// After its first alarm it waits for what another task holds, and meanwhile
// its next alarms come; then it is slow on the host with each of them.
void heldUpPacer() {
    if (!takeAlarm(0) || WaitForSemaphore(gate) != Success) return;
    answered(0);
    for (int i = 1; i < kWakes; ++i) {
        if (!takeAlarm(i)) return;
        hostLetsGoOn(i);
        answered(i);
    }
    HaltTask(CurrentTask());
}

class RealTimeTarget : public ::testing::Test {
protected:
    virtual void (*entry())() { return pacer; }
    void SetUp() override {
        hostNs = 1000 * kMs;
        wakes = 0;
        answers = 0;
        goOns = 0;
        target = std::make_unique<SimTarget>(
            SimTargetOptions{.virtualTime = false, .scale = kScale, .hostClock = [] { return hostNs.load(); }});
        ASSERT_EQ(CreateVirtualClock(AddressSpaceClock, CLOCK_READTIME | CLOCK_ALARM, &pacerClock), Success);
        start = clockNs(pacerClock);
        Time first = TimeFromNanoseconds(start + kPeriodMs * kMs);
        Time period = TimeFromMilliseconds(kPeriodMs);
        ASSERT_EQ(SetClockAlarm(pacerClock, true, &first, &period), Success);
        ASSERT_EQ(CreateSemaphore(0, &gate), Success);
        ASSERT_EQ(CreateANSICTask("Pacer", entry(), 128, 4096, &task), Success);
        ASSERT_EQ(RunTask(task), Success);
    }
    void TearDown() override {
        goOns += kWakes;
        goOns.notify_all();
        SetClockAlarm(pacerClock, false, nullptr, nullptr);
        ReleaseSemaphore(gate);
        target.reset();
    }

    // Waits (host time) until the pacer waits in a kernel call, which is
    // when the host's clock may move on; false when it has woken more than
    // `woken` times meanwhile (an alarm came while it answered the last).
    bool pacerWaits(int woken) {
        for (int i = 0; i < 10000 && wakes.load() <= woken; ++i) {
            for (const sim::TaskInfo& t : target->server().tasks()) {
                if (t.name == "Pacer" && t.state == "blocked") return true;
            }
            ::usleep(200);
        }
        return false;
    }
    static void waitFor(std::atomic<int>& count, int n) {
        for (int c = count.load(); c < n; c = count.load()) count.wait(c);
    }
    void letPacerGoOn() {
        ++goOns;
        goOns.notify_all();
    }
    static void hostMovesOn(int64_t ms) { hostNs += ms * kMs; }
    // The target's time once it has taken in the host's last move: the first
    // reading that differs from `before`.
    int64_t timeAfter(int64_t before) {
        int64_t t = clockNs(pacerClock);
        for (int i = 0; i < 10000 && t == before; ++i) {
            ::usleep(200);
            t = clockNs(pacerClock);
        }
        return t;
    }

    std::unique_ptr<SimTarget> target;
    Task task = 0;
    int64_t start = 0;
};

TEST_F(RealTimeTarget, APacedTaskWakesAtItsAlarmsHoweverLateTheHostIs) {
    ASSERT_TRUE(pacerWaits(0));
    // The host falls behind by 50 ms, 500 ms of the target's, before the
    // first alarm is looked at.
    hostMovesOn(50);
    waitFor(wakes, 1);
    // Woken, the task is kept from going on by the host for as long again.
    hostMovesOn(50);
    letPacerGoOn();
    waitFor(answers, 1);
    EXPECT_TRUE(pacerWaits(1)) << "no alarm came while it answered the first";
    // One period later (host time), the next alarm.
    hostMovesOn(static_cast<int64_t>(kPeriodMs / kScale));
    waitFor(wakes, 2);
    letPacerGoOn();
    waitFor(answers, 2);

    EXPECT_EQ(wokeAt[0] - start, kPeriodMs * kMs) << "woken at its alarm's instant, not when the host got to it";
    EXPECT_EQ(answeredAt[0], wokeAt[0]) << "time stands while the woken task has not waited again";
    EXPECT_EQ(wokeAt[1] - start, 2 * kPeriodMs * kMs) << "the next alarm at its own instant";
    EXPECT_EQ(answeredAt[1], wokeAt[1]);
}

// The host a second late with the woken task (ten seconds of the target's,
// where a quarter of a second used to be the limit): time stands at the
// alarm until the task has run, and status says what it stands for and how
// far behind the host's pace that has put the target.
TEST_F(RealTimeTarget, ALateHostHoldsTimeAtTheAlarmUntilThePacedTaskHasRun) {
    ASSERT_TRUE(pacerWaits(0));
    hostMovesOn(1);
    waitFor(wakes, 1);
    hostMovesOn(1000);
    EXPECT_EQ(clockNs(pacerClock), wokeAt[0]) << "time ran on past the alarm the host has not run yet";
    const std::string held = target->server().status();
    EXPECT_NE(held.find("standing now (1000 ms of host time) for"), std::string::npos) << held;
    EXPECT_NE(held.find("/Pacer\n"), std::string::npos) << held;
    letPacerGoOn();
    waitFor(answers, 1);
    ASSERT_TRUE(pacerWaits(1));
    hostMovesOn(static_cast<int64_t>(kPeriodMs / kScale));
    waitFor(wakes, 2);
    letPacerGoOn();
    waitFor(answers, 2);

    EXPECT_EQ(answeredAt[0], wokeAt[0]);
    EXPECT_EQ(wokeAt[1] - start, 2 * kPeriodMs * kMs) << "the next alarm a period on from where time stood";
    const std::string after = target->server().status();
    EXPECT_NE(after.find("behind the host: target time stood 1000 ms of host time while tasks it woke ran (the "
                         "longest 1000 ms)"),
              std::string::npos)
        << after;
    EXPECT_EQ(after.find("standing now"), std::string::npos) << after;
    EXPECT_EQ(target->server().consoleLog().find("has held time"), std::string::npos) << target->server().consoleLog();
}

// A task that has not waited again after half a minute of host time is taken
// for stuck, not late: time goes on without it, from where it stood, and the
// console says so.
TEST_F(RealTimeTarget, AWokenTaskStuckForHalfAMinuteOfHostTimeHoldsTimeNoLonger) {
    ASSERT_TRUE(pacerWaits(0));
    hostMovesOn(1);
    waitFor(wakes, 1);
    hostMovesOn(29999);
    EXPECT_EQ(clockNs(pacerClock), wokeAt[0]);
    hostMovesOn(1);
    const int64_t held = clockNs(pacerClock);
    EXPECT_EQ(held, wokeAt[0]);
    hostMovesOn(1);
    EXPECT_EQ(clockNs(pacerClock) - held, static_cast<int64_t>(kScale * kMs));
    EXPECT_NE(target->server().consoleLog().find("Pacer has held time for 30 s of host time without waiting "
                                                 "again; time goes on without it"),
              std::string::npos)
        << target->server().consoleLog();
    letPacerGoOn();
    waitFor(answers, 1);
}

class LateStartingTask : public RealTimeTarget {
protected:
    void (*entry())() override { return lateStarter; }
};

// The square wave's task is started 400 ms before the samples are taken; a
// thread the host takes longer than that to start (40 ms at --scale 10) left
// the line low through the whole reading.
TEST_F(LateStartingTask, RunsToItsFirstWaitBeforeTimeGoesOn) {
    // 25 alarms' worth of host time before its thread gets to its first wait.
    hostMovesOn(25);
    EXPECT_EQ(clockNs(pacerClock), start) << "time stands while the task started has not waited yet";
    letPacerGoOn();
    ASSERT_TRUE(pacerWaits(0));
    EXPECT_EQ(wakes.load(), 0) << "no alarm came while it started";
    hostMovesOn(static_cast<int64_t>(kPeriodMs / kScale));
    waitFor(answers, 1);
    EXPECT_EQ(wokeAt[0] - start, kPeriodMs * kMs);
}

class HeldUpPacer : public RealTimeTarget {
protected:
    void (*entry())() override { return heldUpPacer; }
};

// Behind its alarms (it waited for another task meanwhile), the task takes
// the ones it missed one after another; each answer is a host round trip.
// Time must not run on past further alarms while it catches up: on a busy
// host at --scale 10 the square wave's task fell a dozen alarms behind and
// stayed there, the line held at one level for most of a reading.
TEST_F(HeldUpPacer, TimeWaitsForItToCatchUpWithItsAlarms) {
    ASSERT_TRUE(pacerWaits(0));
    hostMovesOn(1);
    waitFor(wakes, 1);
    ASSERT_TRUE(pacerWaits(1));  // now waiting for the gate
    // Alarms 2 and 3 come while it waits for the gate.
    hostMovesOn(2);
    ASSERT_EQ(timeAfter(start + kPeriodMs * kMs), start + 3 * kPeriodMs * kMs);
    ASSERT_EQ(ReleaseSemaphore(gate), Success);
    waitFor(wakes, 2);
    EXPECT_EQ(wokeAt[1] - start, 3 * kPeriodMs * kMs) << "the missed alarm 2, at once";
    // Busy on the host with it for three periods: alarm 4 comes, and time
    // stands there until the task has taken 3 and 4 and waits again.
    hostMovesOn(3);
    EXPECT_EQ(timeAfter(start + 3 * kPeriodMs * kMs) - start, 4 * kPeriodMs * kMs);
    letPacerGoOn();
    waitFor(wakes, 3);
    letPacerGoOn();
    waitFor(wakes, 4);
    EXPECT_EQ(wokeAt[2] - start, 4 * kPeriodMs * kMs);
    EXPECT_EQ(wokeAt[3] - start, 4 * kPeriodMs * kMs);
    EXPECT_EQ(answeredAt[2], wokeAt[2]);
}

// A key of the matrix as the board has it: pressed, it raises the keypad's
// interrupt, and a tap lets it go 100 ms of target time later.
class TappedKey : public sim::Device {
public:
    Error readRegister(Value, Value& out) override {
        out = down_ ? 1 : 0;
        return Success;
    }
    void tap() {
        down_ = true;
        host()->post(this, sim::DeviceEvent{});
        host()->schedule(host()->now() + 100 * kMs, [this] { down_ = false; });
    }

private:
    bool down_ = false;
};

IODevice keyDevice = 0;
Semaphore keyWord = 0;  // the scanner's word to the window's task
int64_t tappedAt = 0;
Value scannedLevel = 0;
int64_t scannedAt = 0, windowWokeAt = 0, windowActedAt = 0;

// As the keypad's task: its interrupt's activity wakes it, it reads the
// matrix and hands a word on; here the host is slow to run it.
void scanner() {
    Activity irq = 0, done = 0;
    Address id = 0;
    Error status = Success;
    if (CreateActivity(CurrentTask(), 127, false, 0, &irq) != Success ||
        AsynchronousReceive(irq, keyDevice, nullptr) != Success || WaitForActivity(&done, &id, &status) != Success)
        return;
    wakes = 1;
    wakes.notify_all();
    hostLetsGoOn(1);
    ReadIODeviceRegister(keyDevice, 0, &scannedLevel);
    scannedAt = clockNs(pacerClock);
    ReleaseSemaphore(keyWord);
    HaltTask(CurrentTask());
}

// As the window the key is meant for, woken by the scanner's word.
void window() {
    if (WaitForSemaphore(keyWord) != Success) return;
    windowWokeAt = clockNs(pacerClock);
    wakes = 2;
    wakes.notify_all();
    hostLetsGoOn(2);
    windowActedAt = clockNs(pacerClock);
    answers = 1;
    answers.notify_all();
    HaltTask(CurrentTask());
}

// A key tapped from outside (moxsim key) while the host is busy: the task its
// interrupt wakes must find it still down however late the host runs it, and
// what that task hands on must reach its window at the instant of the key,
// not after the window's time has run on (a first Enter swallowed on a
// start-up window).
class TappedKeyTarget : public RealTimeTarget {
protected:
    void SetUp() override {
        RealTimeTarget::SetUp();
        target->server().addDevice("TappedKeyIODevice", key);
        ASSERT_EQ(RequestResource(&keyDevice, "TappedKeyIODevice", target->password().c_str()), Success);
        ASSERT_EQ(CreateSemaphore(0, &keyWord), Success);
        using Body = void (*)();
        for (auto [name, body, task] :
             {std::tuple{"Scanner", Body{scanner}, &scannerTask}, std::tuple{"Window", Body{window}, &windowTask}}) {
            ASSERT_EQ(CreateANSICTask(name, body, 128, 4096, task), Success);
            ASSERT_EQ(RunTask(*task), Success);
        }
    }
    // The pacer of the fixture stays halted before its first alarm.
    void (*entry())() override {
        return [] { HaltTask(CurrentTask()); };
    }
    bool blocked(const std::string& name) {
        for (int i = 0; i < 10000; ++i) {
            for (const sim::TaskInfo& t : target->server().tasks())
                if (t.name == name && t.state == "blocked") return true;
            ::usleep(200);
        }
        return false;
    }
    std::shared_ptr<TappedKey> key = std::make_shared<TappedKey>();
    Task scannerTask = 0, windowTask = 0;
};

TEST_F(TappedKeyTarget, IsSeenDownAndReachesItsWindowAtTheInstantItWasTapped) {
    ASSERT_EQ(SetClockAlarm(pacerClock, false, nullptr, nullptr), Success);
    ASSERT_TRUE(blocked("Scanner"));
    ASSERT_TRUE(blocked("Window"));
    target->server().call([this] {
        tappedAt = target->server().now();
        key->tap();
    });
    waitFor(wakes, 1);
    // A second of host time (ten of the target's) before the scanner runs on.
    hostMovesOn(1000);
    letPacerGoOn();
    waitFor(wakes, 2);
    hostMovesOn(1000);
    letPacerGoOn();
    waitFor(answers, 1);

    EXPECT_EQ(scannedLevel, 1u) << "the tap was over before the woken scanner read the key";
    EXPECT_EQ(scannedAt, tappedAt);
    EXPECT_EQ(windowWokeAt, tappedAt) << "the scanner's word reached its window late";
    EXPECT_EQ(windowActedAt, tappedAt);
}

}  // namespace
