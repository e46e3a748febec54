// The shell's switch-offs against a running test of the main application
// (drivers_peer, a program of its own), with the main application's step
// made exactly inside the shell's switch-off: between its look at what is on
// and its write, or between its write and its count. The step is made from
// the test's own wrappers of the kernel's port calls (see the end and
// CMakeLists.txt). Either the run's output comes wholly before the
// switch-off (switched off and counted, so that the run ends) or wholly
// after it (left on, nothing counted); never switched off uncounted, and
// never on again over a switch-off not yet counted.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "drivers/Board.h"
#include "platform/kernel/Kernel.h"
#include "tests/shell/commands/CommandBoardFixture.h"

namespace {

// The seam: when the task `seamTask` makes the kernel call named by
// `seamCall` (with register `seamReg`, for a register write), `seamStep`
// runs once, after the call.
enum class Call { None, PortStatus, RegisterWrite };
std::atomic<Task> seamTask{0};
std::atomic<Call> seamCall{Call::None};
Value seamReg = 0;
std::function<void()> seamStep;

void seamAfter(Call call, Value reg) {
    Task me = CurrentTask();
    if (me == 0 || seamCall.load() != call || (call == Call::RegisterWrite && reg != seamReg)) return;
    if (!seamTask.compare_exchange_strong(me, 0)) return;
    seamCall = Call::None;
    seamStep();
}

class SwitchOffRaceTest : public shelltest::CommandBoardTest {
protected:
    void SetUp() override {
        CommandBoardTest::SetUp();
        ASSERT_EQ(run("relay -reset all").result, 0);
    }
    void TearDown() override {
        seamTask = 0;
        seamCall = Call::None;
        CommandBoardTest::TearDown();
    }
    std::string output() { return target->server().programOutput(); }
    // Waits at most `ms` of target time for `text` in the programs' output after `from`.
    bool saw(const std::string& text, size_t from, int ms) {
        for (int i = 0; i < ms; ++i) {
            if (output().find(text, from) != std::string::npos) return true;
            SleepMilliseconds(1);
        }
        return output().find(text, from) != std::string::npos;
    }
    bool isOn(const std::string& what) {
        for (const std::string& on : board->energisedNow()) {
            if (on == what) return true;
        }
        return false;
    }
    void arm(Call call, Value reg, std::function<void()> step) {
        seamStep = std::move(step);
        seamReg = reg;
        seamCall = call;
        seamTask = CurrentTask();
    }
    // The main application's test up, its output switched on ("claimpower"
    // or "claimdac"), waiting for the next step.
    void runningTest(const std::string& what) {
        const size_t from = output().size();
        ASSERT_GT(target->spawn("main", "drivers_peer", {"board", what}), 0);
        ASSERT_TRUE(saw("peer stays up", from, 5000)) << output();
        ASSERT_NE(output().find("peer board " + what + " = 0", from), std::string::npos) << output();
    }
    // The running test let go for its next step: it switches its output on once more.
    void letTheTestGoOn() {
        Semaphore stay = 0;
        ASSERT_EQ(RequestResource(&stay, "DriversPeerStay", target->password().c_str()), Success);
        ASSERT_EQ(ReleaseSemaphore(stay), Success);
    }
    // How long the seam gives the other program's step: it cannot finish
    // while the shell holds the board.
    static constexpr int kStepMs = 200;
};

TEST_F(SwitchOffRaceTest, APowerOnBetweenTheShellsLookAndItsSwitchOffIsCountedOrComesAfter) {
    const uint32_t before = Board_SwitchOffsByOthers();
    const size_t from = output().size();
    // Right after the switch-off has looked at what is on, a test starts and
    // switches the power on.
    arm(Call::PortStatus, 0, [&] {
        ASSERT_GT(target->spawn("main", "drivers_peer", {"board", "claimpower"}), 0);
        saw("peer board claimpower = ", from, kStepMs);
    });
    const shelltest::Ran r = run("ioport -port a -pins 5 -data 1");
    EXPECT_EQ(r.result, 0) << r.out;
    EXPECT_EQ(seamTask.load(), 0) << "the seam was reached";
    ASSERT_TRUE(saw("peer stays up", from, 5000)) << output();
    ASSERT_NE(output().find("peer board claimpower = 0", from), std::string::npos) << output();
    const uint32_t counted = Board_SwitchOffsByOthers() - before;
    if (isOn("power switch")) {
        EXPECT_EQ(counted, 0u) << "the run's power came after the switch-off";
    } else {
        EXPECT_EQ(counted, 1u) << "the run's power switched off and not counted: its run reads on";
    }
}

struct BetweenWriteAndCount {
    const char* name;
    const char* test;     // the running test's output: "claimpower" or "claimdac"
    const char* command;  // the shell's switch-off
    Value reg;            // its register write the seam follows
    const char* output;   // as the safety observer names it
};

const BetweenWriteAndCount kBetween[] = {
    {"the power switch", "claimpower", "ioport -port a -pins 5 -data 1", 16, "power switch"},
    {"the DAC", "claimdac", "dac_stop", 8, "dac channel 3"},
};

TEST_F(SwitchOffRaceTest, AnOutputSwitchedOnAgainAsTheShellSwitchesOffIsLeftOffAndCounted) {
    for (const BetweenWriteAndCount& c : kBetween) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        runningTest(c.test);
        ASSERT_TRUE(isOn(c.output)) << board->describe();
        const uint32_t before = Board_SwitchOffsByOthers();
        const size_t from = output().size();
        const std::string again = std::string("peer ") + c.test + " again = ";
        // Right after the shell's switch-off write, the test switches its output on again.
        arm(Call::RegisterWrite, c.reg, [&] {
            letTheTestGoOn();
            saw(again, from, kStepMs);
        });
        const shelltest::Ran r = run(c.command);
        EXPECT_EQ(r.result, 0) << r.out;
        EXPECT_EQ(seamTask.load(), 0) << "the seam was reached";
        ASSERT_TRUE(saw(again, from, 5000)) << output();
        EXPECT_FALSE(isOn(c.output)) << "on again over the shell's switch-off: " << output().substr(from);
        EXPECT_TRUE(board->energisedNow().empty()) << board->describe();
        EXPECT_EQ(Board_SwitchOffsByOthers(), before + 1);
        // The record says what the board has.
        const BoardOutputs o = Board_Outputs();
        ASSERT_TRUE(o.known);
        EXPECT_EQ(o.dac[3], 0u);
        EXPECT_EQ(o.pins, 0u);
    }
}

}  // namespace

// The wrappers of the kernel's port calls (linked with --wrap, see
// CMakeLists.txt): the real call, then the test's seam.
extern "C" Error __real__Z18ReadIODeviceStatusjjPvj(IODevice dev, Value kind, void* buffer, Value length);
extern "C" Error __real__Z21WriteIODeviceRegisterjjj(IODevice dev, Value reg, Value value);

extern "C" Error __wrap__Z18ReadIODeviceStatusjjPvj(IODevice dev, Value kind, void* buffer, Value length) {
    const Error e = __real__Z18ReadIODeviceStatusjjPvj(dev, kind, buffer, length);
    seamAfter(Call::PortStatus, 0);
    return e;
}

extern "C" Error __wrap__Z21WriteIODeviceRegisterjjj(IODevice dev, Value reg, Value value) {
    const Error e = __real__Z21WriteIODeviceRegisterjjj(dev, reg, value);
    seamAfter(Call::RegisterWrite, reg);
    return e;
}
