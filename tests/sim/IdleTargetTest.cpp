// Virtual time when every task waits and nothing is due. Strict (the tests'
// default): a deadlock. Interactive (moxsim boot --virtual-time): the target
// waits for outside input while some task waits on a device of the target, and
// reports a deadlock only when none does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "platform/kernel/Kernel.h"
#include "tests/support/SimTarget.h"

namespace {

using testsupport::SimTarget;

// A device of the target driven from outside, as a board command drives the
// board's: input() answers a register read it holds back, or else raises an
// interrupt.
class OutsideDevice : public sim::Device {
public:
    void submit(sim::DeviceRequest r, sim::DeviceDone done) override {
        if (r.kind != sim::DeviceRequest::ReadRegister) return Device::submit(std::move(r), std::move(done));
        pending_ = std::move(done);
    }
    void input(Value word) {
        if (pending_) {
            auto done = std::move(pending_);
            pending_ = nullptr;
            done(sim::DeviceReply{Success, word, {}});
            return;
        }
        sim::DeviceEvent ev;
        ev.immediate = true;
        ev.word0 = word;
        host()->post(this, ev);
    }

private:
    sim::DeviceDone pending_;
};

constexpr Value kInput = 0x5A;

struct Fixture {
    explicit Fixture(bool interactive) : target(testsupport::SimTargetOptions{true, interactive, false}) {
        target.server().addDevice("OutsideIODevice", device);
        EXPECT_EQ(RequestResource(&outside, "OutsideIODevice", target.password().c_str()), Success);
    }
    // From a host thread outside the target: waits until the target waits for
    // input (the host only needs to get there), then gives it.
    void inputWhenIdle() {
        feeder = std::thread([this] {
            for (int i = 0; i < 5000 && !target.server().waitingForInput(); ++i) ::usleep(1000);
            sawIdle = target.server().waitingForInput();
            target.server().call([this] { device->input(kInput); });
        });
    }
    ~Fixture() {
        if (feeder.joinable()) feeder.join();
    }
    SimTarget target;
    std::shared_ptr<OutsideDevice> device = std::make_shared<OutsideDevice>();
    IODevice outside = 0;
    std::thread feeder;
    std::atomic<bool> sawIdle{false};
};

// One blocking wait of the test's own task; Success and the input word when
// the outside ended it.
struct IdleWait {
    const char* name;
    const char* waitingIn;  // how the deadlock report names it
    bool outsideCanWake;
    Error (*wait)(Fixture& f, Value* got);
};

Error deviceReceive(Fixture& f, Value* got) {
    Buffer b{ImmediateBuffer | LastBuffer, 0, 0, 0};
    Error e = SynchronousReceive(f.outside, &b);
    *got = static_cast<Value>(b.TheAddress);
    return e;
}
Error deviceActivity(Fixture& f, Value* got) {
    Activity act, done;
    EXPECT_EQ(CreateActivity(CurrentTask(), 100, false, 7, &act), Success);
    Buffer b{ImmediateBuffer | LastBuffer, 0, 0, 0};
    EXPECT_EQ(AsynchronousReceive(act, f.outside, &b), Success);
    Address id = 0;
    Error status = Success;
    Error e = WaitForActivity(&done, &id, &status);
    *got = static_cast<Value>(b.TheAddress);
    return e != Success ? e : status;
}
Error deviceRequest(Fixture& f, Value* got) {
    return ReadIODeviceRegister(f.outside, 1, got);
}
Error semaphoreWait(Fixture&, Value*) {
    Semaphore s;
    EXPECT_EQ(CreateSemaphore(0, &s), Success);
    return WaitForSemaphore(s);
}
Error connectionReceive(Fixture&, Value*) {
    Connection a, b;
    EXPECT_EQ(CreateConnection(&a, &b), Success);
    return SynchronousReceive(a, nullptr);
}
// A program's own device: only the program serving it can raise or answer anything.
Error userDeviceReceive(Fixture&, Value*) {
    Connection requests;
    IODevice d;
    EXPECT_EQ(CreateUserIODevice("Unserved", &requests, &d), Success);
    return SynchronousReceive(d, nullptr);
}
Error userDeviceRequest(Fixture&, Value* got) {
    Connection requests;
    IODevice d;
    EXPECT_EQ(CreateUserIODevice("Unserved", &requests, &d), Success);
    return ReadIODeviceRegister(d, 1, got);
}
// The receive on the device is outstanding, but its completion would wake no
// task: this one waits on a semaphore, not for its activities.
Error deviceActivityNotAwaited(Fixture& f, Value*) {
    Activity act;
    EXPECT_EQ(CreateActivity(CurrentTask(), 100, false, 7, &act), Success);
    EXPECT_EQ(AsynchronousReceive(act, f.outside, nullptr), Success);
    Semaphore s;
    EXPECT_EQ(CreateSemaphore(0, &s), Success);
    return WaitForSemaphore(s);
}

const IdleWait kIdleWaits[] = {
    {"DeviceInterrupt", "SynchronousReceive on IODevice", true, deviceReceive},
    {"DeviceInterruptThroughActivity", "WaitForActivity", true, deviceActivity},
    {"DeviceRequestAnsweredLater", "IODevice OutsideIODevice", true, deviceRequest},
    {"Semaphore", "WaitForSemaphore", false, semaphoreWait},
    {"Connection", "SynchronousReceive on connection", false, connectionReceive},
    {"UserModeDeviceInterrupt", "SynchronousReceive on IODevice", false, userDeviceReceive},
    {"UserModeDeviceRequest", "IODevice Unserved", false, userDeviceRequest},
    {"DeviceActivityNotAwaited", "WaitForSemaphore", false, deviceActivityNotAwaited},
};

void PrintTo(const IdleWait& w, std::ostream* os) {
    *os << w.name;
}

class IdleTarget : public ::testing::TestWithParam<IdleWait> {};

TEST_P(IdleTarget, StrictReportsEveryWaitWithNothingDueAsADeadlock) {
    Fixture f(false);
    Value got = 0;
    EXPECT_EQ(GetParam().wait(f, &got), TargetDeadlocked);
    std::string report = f.target.server().deadlockReport();
    EXPECT_NE(report.find(GetParam().waitingIn), std::string::npos) << report;
    EXPECT_EQ(report.find("no key or board command"), std::string::npos) << report;
}

TEST_P(IdleTarget, InteractiveWaitsForInputOnlyWhenInputCanEndTheWait) {
    Fixture f(true);
    if (GetParam().outsideCanWake) f.inputWhenIdle();
    int64_t before = f.target.now();
    Value got = 0;
    Error e = GetParam().wait(f, &got);
    std::string report = f.target.server().deadlockReport();
    if (GetParam().outsideCanWake) {
        EXPECT_EQ(e, Success) << report;
        EXPECT_EQ(got, kInput);
        if (f.feeder.joinable()) f.feeder.join();
        EXPECT_TRUE(f.sawIdle);
        EXPECT_EQ(report, "");
        // Waiting for input takes no target time.
        EXPECT_EQ(f.target.now(), before);
    } else {
        EXPECT_EQ(e, TargetDeadlocked);
        EXPECT_NE(report.find(GetParam().waitingIn), std::string::npos) << report;
        EXPECT_NE(report.find("no key or board command can wake one"), std::string::npos) << report;
        EXPECT_FALSE(f.target.server().waitingForInput());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, IdleTarget, ::testing::ValuesIn(kIdleWaits),
                         [](const ::testing::TestParamInfo<IdleWait>& info) { return info.param.name; });

// Whether input can help is asked again each time the target falls idle: a
// task woken by input that then waits where nothing can reach it deadlocks.
TEST(IdleTargetAgain, AWakeByInputIntoAnUnreachableWaitIsADeadlock) {
    Fixture f(true);
    f.inputWhenIdle();
    Value got = 0;
    ASSERT_EQ(deviceReceive(f, &got), Success);
    f.feeder.join();
    EXPECT_TRUE(f.sawIdle);
    EXPECT_EQ(semaphoreWait(f, &got), TargetDeadlocked);
    EXPECT_NE(f.target.server().deadlockReport().find("WaitForSemaphore"), std::string::npos);
}

// Another task waiting on the device keeps the target waiting for input while
// this one waits on a semaphore that task releases once woken.
Semaphore relay = 0;
IODevice relayDevice = 0;
void relayTask() {
    if (SynchronousReceive(relayDevice, nullptr) == Success) ReleaseSemaphore(relay);
}

TEST(IdleTargetAgain, InputReachesAWaitingTaskThroughAnotherThatWaitsOnTheDevice) {
    Fixture f(true);
    relayDevice = f.outside;
    ASSERT_EQ(CreateSemaphore(0, &relay), Success);
    Task t;
    ASSERT_EQ(CreateANSICTask("Relay", relayTask, 100, 4096, &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    f.inputWhenIdle();
    EXPECT_EQ(WaitForSemaphore(relay), Success);
    f.feeder.join();
    EXPECT_TRUE(f.sawIdle);
    EXPECT_EQ(f.target.server().deadlockReport(), "");
}

}  // namespace
