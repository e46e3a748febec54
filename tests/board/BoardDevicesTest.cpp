// Each device answers its registers as the drivers use them.
#include <cmath>
#include <cstring>
#include <vector>

#include "sim/board/KeyMap.h"
#include "tests/board/BoardTestFixture.h"

namespace boardtest {
namespace {

TEST_F(BoardTest, PortsKeepDirectionLevelsAndStatusBlock) {
    IODevice b = drv->ports[1];
    ASSERT_EQ(WriteIODeviceRegister(b, 2, 0x21), Success);
    ASSERT_EQ(WriteIODeviceRegister(b, 3, 0x20), Success);  // pin 37 output
    ASSERT_EQ(WriteIODeviceRegister(b, 16, 0x20), Success);
    EXPECT_TRUE(board->pin(37));
    EXPECT_TRUE(drv->readPin(37));
    ASSERT_EQ(WriteIODeviceRegister(b, 17, 0x20), Success);
    EXPECT_FALSE(drv->readPin(37));
    uint32_t words[11] = {};
    ASSERT_EQ(ReadIODeviceStatus(b, 19, words, sizeof words), Success);
    EXPECT_EQ(words[0] & 0x21u, 0x21u);
    // Inputs read what the board drives: mains present (71), flash (66 low, 67 high), triac ok (76).
    EXPECT_TRUE(drv->readPin(71));
    EXPECT_FALSE(drv->readPin(66));
    EXPECT_TRUE(drv->readPin(67));
    EXPECT_TRUE(drv->readPin(76));
    EXPECT_TRUE(drv->readPin(74));
    EXPECT_FALSE(drv->readPin(16));
    Value v;
    EXPECT_EQ(ReadIODeviceRegister(b, 40, &v), IllegalRegisterNumber);
    ASSERT_EQ(WriteIODeviceRegister(drv->ports[2], 5, 0x20), Success);
}

TEST_F(BoardTest, RelayLatchFollowsAddressAndDataLinesAtTheStrobe) {
    int before = board->relayStrobes();
    ASSERT_EQ(drv->relay(9, true), Success);
    EXPECT_EQ(board->relays(), 1u << 9);
    // Relay 9: lines 3, 7, 8 and 11 high, strobe at offset 5.
    auto s = board->state();
    EXPECT_EQ(s.levels(0) & 0x988u, 0x988u);
    ASSERT_EQ(drv->relay(10, true), Success);
    ASSERT_EQ(drv->relay(9, false), Success);
    EXPECT_EQ(board->relays(), 1u << 10);
    EXPECT_EQ(board->relayStrobes(), before + 3);
    // Lines alone change nothing until a latch is strobed.
    ASSERT_EQ(WriteIODeviceRegister(drv->ports[0], 16, 0x988), Success);
    EXPECT_EQ(board->relays(), 1u << 10);
    // A strobe at an offset without a latch does nothing.
    ASSERT_EQ(WriteMappedByte(drv->latches.first + 4, 0), Success);
    EXPECT_EQ(board->relays(), 1u << 10);
    for (int r = 1; r <= 25; ++r) {
        if (r != 4) {
            ASSERT_EQ(drv->relay(r, true), Success);
        }
    }
    EXPECT_EQ(board->relays(), 0x3FFFFEEu);
}

TEST_F(BoardTest, MuxAndGainLinesDecodeToChannels) {
    struct Case {
        int channel, gain;
    } cases[] = {{0, 0}, {1, 1}, {4, 2}, {7, 3}, {14, 0}, {15, 2}, {21, 0}, {22, 0}, {23, 1}, {24, 0}, {25, 3}};
    for (auto c : cases) {
        ASSERT_EQ(drv->select(c.channel), Success);
        ASSERT_EQ(drv->gain(c.gain), Success);
        EXPECT_EQ(board->muxChannel(), c.channel);
        EXPECT_EQ(board->gainCode(), c.gain);
    }
    // Channel 23 leaves lines 22 and 28 high and the bank line low.
    drv->select(23);
    auto s = board->state();
    EXPECT_EQ(s.levels(0) & 0x38E00000u, (1u << 22) | (1u << 28));
    EXPECT_FALSE(s.pin(36));
}

TEST_F(BoardTest, ConfigurationRecordTextsRegistersAndPalette) {
    IODevice c = drv->device("ConfigIODevice");
    char text[16] = {};
    ASSERT_EQ(ReadIODeviceStatus(c, 1, text, 15), Success);
    EXPECT_STRNE(text, "");
    EXPECT_EQ(ReadIODeviceStatus(c, 8, text, 15), IllegalStatusBuffer);
    Value v = 0;
    ASSERT_EQ(ReadIODeviceRegister(c, 2, &v), Success);
    EXPECT_NE(v, 0u);
    ASSERT_EQ(ReadIODeviceRegister(c, 8, &v), Success);
    EXPECT_EQ(v, 2u);
    ASSERT_EQ(ReadIODeviceExtendedRegister(c, 3, 0, &v), Success);
    EXPECT_EQ(v, 2u);
    Value base = 0;
    ASSERT_EQ(ReadIODeviceRegister(c, 42, &base), Success);
    ASSERT_EQ(WriteIODeviceRegister(c, base + 1, 0x0017), Success);  // (191, 0, 0)
    ASSERT_EQ(WriteIODeviceRegister(c, base + 15, 0x7FFF), Success);
    auto pal = board->palette();
    EXPECT_EQ(pal[3], 0xBD);
    EXPECT_EQ(pal[4], 0);
    EXPECT_EQ(pal[45], 255);
    EXPECT_EQ(WriteIODeviceRegister(c, base + 256, 0), IllegalRegisterNumber);
}

TEST_F(BoardTest, SerialControllerReportsTheMainsPeriodAndPlaysWords) {
    Value v = 0;
    ASSERT_EQ(ReadIODeviceRegister(drv->ssc, 987, &v), Success);
    EXPECT_EQ(v, 858993459u);
    board->applyScenarioText("mains_frequency = 60");
    ASSERT_EQ(ReadIODeviceRegister(drv->ssc, 987, &v), Success);
    EXPECT_NEAR(42949672950.0 / v, 60.0, 1e-6);
    // A single word: channel 3 (insulation level) = 114 with the range bit.
    ASSERT_EQ(drv->dac({256 + 1536 + 114}), Success);
    EXPECT_EQ(board->dac(3), 114);
    ASSERT_EQ(drv->dac({256 + 1024 + 200}), Success);
    EXPECT_EQ(board->dac(2), 200);
    ASSERT_EQ(WriteIODeviceRegister(drv->ssc, 8, 1), Success);  // emergency stop
    EXPECT_EQ(board->dac(3), 0);
}

TEST_F(BoardTest, ZeroCrossSyncStartsTheTransferOnTheChosenEdge) {
    ASSERT_EQ(WriteIODeviceRegister(drv->ssc, 13, 1), Success);
    for (int polarity : {0, 1}) {
        ASSERT_EQ(WriteIODeviceRegister(drv->ssc, 14, polarity), Success);
        SleepMicroseconds(3333);
        std::vector<uint32_t> words(64, 0);
        Time t0{};
        GetClockTime(AddressSpaceClock, &t0);
        ASSERT_EQ(drv->dac(words, 3880, 2), Success);  // 2 periods of 64 words at 50 Hz
        Time t1{};
        GetClockTime(AddressSpaceClock, &t1);
        int64_t end = TimeToNanoseconds(t1);
        // Ends two periods after a crossing of the chosen edge.
        int64_t start = end - static_cast<int64_t>(2 * 64 * 3880 * 1e9 / 12416000.0);
        double phase = std::fmod(start / 1e9 * 50.0, 1.0);
        EXPECT_NEAR(phase, polarity == 0 ? 0.0 : 0.5, 1e-3) << polarity;
        EXPECT_GE(start, TimeToNanoseconds(t0));
    }
}

TEST_F(BoardTest, RealTimeClockKeepsTimeWatchdogAndBatteryFlag) {
    // Set 2026-03-31 23:59:59.50, Tuesday (2), and let it roll over.
    std::vector<uint8_t> date = {0x50, 0x59, 0x59, 0x23, 2, 0x31, 0x03, 0x26};
    ASSERT_EQ(drv->rtc(true, 0, &date), Success);
    SleepMilliseconds(600);
    std::vector<uint8_t> now(8);
    ASSERT_EQ(drv->rtc(false, 0, &now), Success);
    EXPECT_EQ(now[1], 0x00);
    EXPECT_EQ(now[3], 0x00);
    EXPECT_EQ(now[4], 3);
    EXPECT_EQ(now[5], 0x01);
    EXPECT_EQ(now[6], 0x04);
    EXPECT_EQ(now[7], 0x26);
    std::vector<uint8_t> flags(1);
    ASSERT_EQ(drv->rtc(false, 15, &flags), Success);
    EXPECT_EQ(flags[0] & 0x10, 0);
    std::string answer;
    ASSERT_EQ(board->fault({"rtc-battery", "low"}, &answer), 0);
    ASSERT_EQ(drv->rtc(false, 15, &flags), Success);
    EXPECT_EQ(flags[0] & 0x10, 0x10);
    // Supply-failure mark, cleared by writing the alarm registers.
    board->fault({"rtc-powerfail"}, &answer);
    std::vector<uint8_t> r12(1);
    ASSERT_EQ(drv->rtc(false, 12, &r12), Success);
    EXPECT_EQ(r12[0] & 0x40, 0x40);
    std::vector<uint8_t> zeros(5, 0);
    ASSERT_EQ(drv->rtc(true, 10, &zeros), Success);
    ASSERT_EQ(drv->rtc(false, 12, &r12), Success);
    EXPECT_EQ(r12[0] & 0x40, 0);
    // Watchdog 1 x 62.5 ms: kicked in time it holds, left alone it fires.
    std::vector<uint8_t> wd = {0x84};
    ASSERT_EQ(drv->rtc(true, 9, &wd), Success);
    SleepMilliseconds(50);
    ASSERT_EQ(drv->rtc(true, 9, &wd), Success);
    SleepMilliseconds(50);
    EXPECT_EQ(board->watchdogFires(), 0);
    SleepMilliseconds(20);
    EXPECT_EQ(board->watchdogFires(), 1);
}

TEST_F(BoardTest, KeyMatrixScanAndInterruptsOnlyWhileEnabled) {
    IODevice kp = drv->device("KeyPadIODevice");
    IODevice tk = drv->device("TestKeyIODevice");
    auto sense = [&](int line) {
        for (int d = 0; d < 8; ++d) WriteMappedByte(drv->matrix.first + 8 * d, d == line ? 1 : 0);
        Value v = 0;
        ReadMappedByte(drv->matrix.first + 1, &v);
        return v;
    };
    ASSERT_EQ(board->pressKey("enter"), 0);  // s 5, d 0
    EXPECT_EQ(sense(0), 1u << 5);
    EXPECT_EQ(sense(1), 0u);
    Time none = TimeFromMilliseconds(1);
    // Pressed while disabled: delivered once the interrupt is enabled.
    EXPECT_EQ(TimedSynchronousReceive(kp, nullptr, &none), OperationTimedOut);
    ASSERT_EQ(WriteIODeviceRegister(kp, 1, 0), Success);
    EXPECT_EQ(TimedSynchronousReceive(kp, nullptr, &none), Success);
    board->releaseKey("enter");
    board->tapKey("f3", 100);
    EXPECT_EQ(TimedSynchronousReceive(kp, nullptr, &none), Success);
    EXPECT_EQ(sense(5), 1u << 0);
    SleepMilliseconds(150);
    EXPECT_EQ(sense(5), 0u);
    // TEST key: a notification per edge, level in register 3.
    ASSERT_EQ(WriteIODeviceRegister(tk, 2, 0), Success);
    board->pressKey("test");
    EXPECT_EQ(TimedSynchronousReceive(tk, nullptr, &none), Success);
    Value level = 0;
    ASSERT_EQ(ReadIODeviceRegister(tk, 3, &level), Success);
    EXPECT_EQ(level, 1u);
    board->releaseKey("test");
    EXPECT_EQ(TimedSynchronousReceive(tk, nullptr, &none), Success);
    ASSERT_EQ(ReadIODeviceRegister(tk, 3, &level), Success);
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(board->pressKey("nosuchkey"), 22);

    // Key commands from outside take their turn: the same key tapped twice at
    // one instant is down, up, down, up, and a release waits for the tap
    // before it (Shift held round a letter).
    ASSERT_EQ(board->commandKey("enter", 0), 0);
    ASSERT_EQ(board->commandKey("enter", 0), 0);
    ASSERT_EQ(board->commandKey("shift", 1), 0);
    ASSERT_EQ(board->commandKey("k", 0), 0);
    ASSERT_EQ(board->commandKey("shift", 2), 0);
    EXPECT_EQ(board->commandKey("nosuchkey", 0), 22);
    struct Step {
        int ms;  // after the commands
        Value enter, shift, k;
    };
    const Step steps[] = {
        {50, 1, 0, 0},                   // the first tap
        {125, 0, 0, 0},                  // released, the gap
        {200, 1, 0, 0},                  // the second tap
        {275, 0, 0, 0}, {310, 0, 1, 0},  // Shift down
        {400, 0, 1, 1},                  // k while Shift is held
        {470, 0, 1, 0},                  // k up, Shift still held
        {530, 0, 0, 0},                  // Shift up once the tap and its gap have ended
    };
    int at = 0;
    for (const Step& st : steps) {
        SleepMilliseconds(st.ms - at);
        at = st.ms;
        SCOPED_TRACE(st.ms);
        EXPECT_EQ(sense(0) & (1u << 5), st.enter << 5);  // enter: s 5, d 0
        EXPECT_EQ(sense(1) & (1u << 5), st.shift << 5);  // shift: s 5, d 1
        EXPECT_EQ(sense(6) & (1u << 4), st.k << 4);      // k: s 4, d 6
    }
}

TEST_F(BoardTest, FuseAndMainsCheckInterruptsFollowTheirLines) {
    IODevice fuse = drv->device("FuseIODevice");
    IODevice pd = drv->device("PowerDownIODevice");
    Time lim = TimeFromMilliseconds(1);
    ASSERT_EQ(WriteIODeviceRegister(fuse, 2, 0), Success);
    EXPECT_EQ(board->fuseEnables(), 1);
    std::string a;
    board->fault({"fuse", "blown"}, &a);
    EXPECT_EQ(TimedSynchronousReceive(fuse, nullptr, &lim), Success);
    EXPECT_TRUE(drv->readPin(16));
    ASSERT_EQ(WriteIODeviceRegister(fuse, 1, 0), Success);
    board->fault({"fuse", "ok"}, &a);
    EXPECT_EQ(TimedSynchronousReceive(fuse, nullptr, &lim), OperationTimedOut);
    EXPECT_FALSE(drv->readPin(16));

    ASSERT_EQ(WriteIODeviceRegister(pd, 2, 0), Success);
    board->setMains(false);
    EXPECT_EQ(TimedSynchronousReceive(pd, nullptr, &lim), Success);
    EXPECT_FALSE(drv->readPin(71));
    board->setMains(true);
    EXPECT_TRUE(drv->readPin(71));
    EXPECT_EQ(TimedSynchronousReceive(pd, nullptr, &lim), OperationTimedOut);
    board->fault({"mains-glitch"}, &a);
    EXPECT_EQ(TimedSynchronousReceive(pd, nullptr, &lim), Success);
    EXPECT_TRUE(drv->readPin(71));
}

TEST_F(BoardTest, InjectedDeviceFailuresHitTheNextRequests) {
    ASSERT_EQ(board->failDevice("PortCIODevice", 2, 128), 0);
    uint32_t words[11];
    EXPECT_EQ(ReadIODeviceStatus(drv->ports[2], 19, words, sizeof words), WriteFailed);
    EXPECT_EQ(ReadIODeviceStatus(drv->ports[2], 19, words, sizeof words), WriteFailed);
    EXPECT_EQ(ReadIODeviceStatus(drv->ports[2], 19, words, sizeof words), Success);
    EXPECT_EQ(board->failDevice("NoSuchDevice", 1, 1), 22);
}

// A write sequence on a port: applied in order, or checked whole and refused
// whole, leaving every armed failure for the request it was meant for.
TEST_F(BoardTest, PortWriteSequencesAreAppliedInOrderOrRefusedWhole) {
    struct W {
        uint32_t target, reg, value;
    };
    auto send = [&](IODevice via, const std::vector<W>& w, size_t cut = 0) {
        return WriteIODeviceStatus(via, 32, w.data(), static_cast<Value>(w.size() * sizeof(W) - cut));
    };
    IODevice a = drv->ports[0], b = drv->ports[1];
    ASSERT_EQ(WriteIODeviceRegister(a, 3, 0x988), Success);
    ASSERT_EQ(WriteIODeviceRegister(b, 3, 0x10), Success);
    // Relay 9 (latch 5, output 7) on, and port B's line 4, in one request on port A.
    const std::vector<W> relay9 = {{1, 16, 0x10}, {0, 16, 0x988}, {0, 17, 0}, {8, 5, 0}};
    int strobes = board->relayStrobes();
    ASSERT_EQ(send(a, relay9), Success);
    EXPECT_EQ(board->relays(), 1u << 9);
    EXPECT_EQ(board->relayStrobes(), strobes + 1);
    EXPECT_EQ(board->state().levels(1) & 0x10u, 0x10u);
    // Order counts: the data line is down again before the strobe.
    ASSERT_EQ(send(a, {{0, 17, 0x800}, {8, 5, 0}, {0, 16, 0x800}}), Success);
    EXPECT_EQ(board->relays(), 0u);

    const std::vector<W> release = {{1, 17, 0x10}, {0, 17, 0x800}, {8, 5, 0}};
    struct Bad {
        const char* what;
        std::vector<W> writes;
        size_t cut;
        Error error;
    } bad[] = {
        {"a bad register last", {{1, 17, 0x10}, {0, 17, 0x988}, {0, 19, 0}}, 0, IllegalRegisterNumber},
        {"no such port", {{1, 17, 0x10}, {3, 17, 0x988}}, 0, IllegalObjectNumber},
        {"a strobe outside the window", {{1, 17, 0x10}, {8, 0x100, 0}}, 0, IllegalAddress},
        {"a cut entry", release, 4, IllegalLength},
        {"nothing", {}, 0, IllegalLength},
    };
    ASSERT_EQ(send(a, relay9), Success);
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(send(a, c.writes, c.cut), c.error);
        EXPECT_EQ(board->relays(), 1u << 9);
        EXPECT_EQ(board->state().levels(1) & 0x10u, 0x10u);
    }
    // A failure armed on the port it goes to, or on one it names: refused,
    // and the failure still meets the next request of its port.
    for (const char* port : {"PortAIODevice", "PortBIODevice"}) {
        SCOPED_TRACE(port);
        ASSERT_EQ(board->failDevice(port, 1, WriteFailed), 0);
        strobes = board->relayStrobes();
        EXPECT_EQ(send(a, release), ResourceNotAvailable);
        EXPECT_EQ(board->relays(), 1u << 9);
        EXPECT_EQ(board->relayStrobes(), strobes);
        EXPECT_EQ(WriteIODeviceRegister(port[4] == 'A' ? a : b, 17, 0), WriteFailed);
    }
    // One the sequence does not name is left alone.
    ASSERT_EQ(board->failDevice("PortCIODevice", 1, WriteFailed), 0);
    ASSERT_EQ(send(a, release), Success);
    EXPECT_EQ(board->relays(), 0u);
    EXPECT_EQ(board->state().levels(1) & 0x10u, 0u);
    uint32_t words[11];
    EXPECT_EQ(ReadIODeviceStatus(drv->ports[2], 19, words, sizeof words), WriteFailed);
}

// A test may let the board go while tasks of the target still drive its
// devices (a fixture's teardown): the target keeps it until it ends.
TEST_F(BoardTest, ABoardLetGoBeforeItsTargetStillServesItsDevices) {
    std::weak_ptr<sim::Board> weak = board;
    board.reset();
    ASSERT_FALSE(weak.expired());
    ASSERT_EQ(drv->relay(9, true), Success);
    EXPECT_EQ(weak.lock()->relays(), 1u << 9);
    drv.reset();
    target.reset();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace boardtest
