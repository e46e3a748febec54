// Relays, multiplexer and gain, chip select and the driver log against the board.
#include "drivers/Board.h"
#include "drivers/ChipSelect.h"
#include "drivers/DriverLog.h"
#include "drivers/DriverState.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "tests/drivers/DriverTestFixture.h"

namespace drivertest {
namespace {

constexpr uint32_t bit(int n) {
    return 1u << n;
}

using RelayTest = DriverTest;

TEST_F(RelayTest, EveryFittedRelaySetsAndClearsItsOwnLatchBitOthersAreRefused) {
    EXPECT_EQ(Relay_Set(9), 1) << "before Relay_Init";
    ASSERT_EQ(Relay_Init(), 0);
    EXPECT_EQ(Relay_Init(), 0);
    EXPECT_EQ(board->relays(), 0u);
    for (int relay = -1; relay <= MOX_NUM_RELAYS; ++relay) {
        bool fitted = relay >= 1 && relay <= 25 && relay != 4;
        int strobes = board->relayStrobes();
        EXPECT_EQ(Relay_Set(relay), fitted ? 0 : 1) << relay;
        EXPECT_EQ(board->relays(), fitted ? bit(relay) : 0u) << relay;
        EXPECT_EQ(Relay_Reset(relay), fitted ? 0 : 1) << relay;
        EXPECT_EQ(board->relays(), 0u) << relay;
        EXPECT_EQ(board->relayStrobes() - strobes, fitted ? 2 : 0) << relay;
    }
}

TEST_F(RelayTest, AddressAndDataLinesOfTheWrite) {
    ASSERT_EQ(Relay_Init(), 0);
    // Relay 9: latch 5 output 7, energised: lines 3, 7, 8 and 11 high.
    ASSERT_EQ(Relay_Set(MOX_RELAY_LIVE_V_OUT), 0);
    EXPECT_EQ(portLevels(0) & 0x988u, 0x988u);
    // Relay 10: latch 6 output 0, released: all four low.
    ASSERT_EQ(Relay_Reset(MOX_RELAY_LIVE_NEUTRAL_COMBINE), 0);
    EXPECT_EQ(portLevels(0) & 0x988u, 0u);
    EXPECT_STREQ(MOX_RELAY_NAMES[MOX_RELAY_CONT_FWD_REV_CURRENT_SELECT], "MOX_RELAY_CONT_FWD_REV_CURRENT_SELECT");
    EXPECT_EQ(MOX_NUM_RELAYS, 26);
}

TEST_F(RelayTest, ResetAllReleasesEveryFittedRelayAndGoesOnPastAFailure) {
    ASSERT_EQ(Relay_Init(), 0);
    for (int r : {1, 2, 13, 25}) ASSERT_EQ(Relay_Set(r), 0);
    int strobes = board->relayStrobes();
    ASSERT_EQ(Relay_ResetAll(), 0);
    EXPECT_EQ(board->relayStrobes() - strobes, 24);
    EXPECT_EQ(board->relays(), 0u);

    for (int r : {1, 2, 13, 25}) ASSERT_EQ(Relay_Set(r), 0);
    // The first write of relay 1 fails: it keeps its state, the rest are released.
    ASSERT_EQ(board->failDevice("PortAIODevice", 1, WriteFailed), 0);
    strobes = board->relayStrobes();
    EXPECT_EQ(Relay_ResetAll(), WriteFailed);
    EXPECT_EQ(board->relayStrobes() - strobes, 23);
    EXPECT_EQ(board->relays(), bit(1));
}

// Whatever holds the outputs off, an energising write is refused with the
// first refusal that stands (this program's stop, a faulty supply, the mains
// gone or a mains loss not recovered from, an unconfirmed safe state,
// another program owning the outputs) and writes nothing; a release always
// goes through.
TEST_F(RelayTest, AnEnergisingWriteIsRefusedWithTheFirstRefusalThatStandsAndAReleaseNever) {
    constexpr uint32_t kAllHolds = BOARD_HOLD_MAINS_LOSS | BOARD_HOLD_UNCONFIRMED | BOARD_HOLD_SUPPLY_FAULT;
    struct Case {
        const char* name;
        uint32_t holds;
        bool shellOwns;
        bool mainsGone;
        bool stopped;
        int refusal;
    } cases[] = {
        {"nothing", 0, false, false, false, 0},
        {"theShellOwns", 0, true, false, false, DRV_BUSY},
        {"unconfirmed", BOARD_HOLD_UNCONFIRMED, false, false, false, DRV_UNCONFIRMED},
        // With the mains there, the unconfirmed safe state is why a mains loss's hold stands.
        {"mainsLossAndUnconfirmed", BOARD_HOLD_MAINS_LOSS | BOARD_HOLD_UNCONFIRMED, true, false, false,
         DRV_UNCONFIRMED},
        {"mainsGone", BOARD_HOLD_UNCONFIRMED, true, true, false, DRV_HELD},
        {"supplyFault", kAllHolds, true, true, false, DRV_SUPPLY_FAULT},
        {"stopped", kAllHolds, true, true, true, DRV_STOPPED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drv_forget_state();
        ASSERT_EQ(Relay_Init(), 0);
        if (c.shellOwns) {
            Board_SetProgram(BOARD_SHELL);
            ASSERT_EQ(Board_Claim(), 0);
            Board_SetProgram(BOARD_TESTS);
        }
        ASSERT_EQ(Board_SetHold(c.holds, 1), 0);
        ASSERT_EQ(board->applyScenarioText(c.mainsGone ? "mains_present = false\n" : "mains_present = true\n"), 0);
        if (c.stopped) Board_Stop(1);
        const int strobes = board->relayStrobes();
        EXPECT_EQ(Relay_Set(MOX_RELAY_LIVE_V_OUT), c.refusal);
        EXPECT_EQ(board->relays(), c.refusal == 0 ? bit(MOX_RELAY_LIVE_V_OUT) : 0u);
        EXPECT_EQ(board->relayStrobes() - strobes, c.refusal == 0 ? 1 : 0);
        EXPECT_EQ(Relay_Reset(MOX_RELAY_LIVE_V_OUT), 0);
        EXPECT_EQ(board->relays(), 0u);
        EXPECT_EQ(Relay_Energised(), 0u);
        // Back to an idle board for the next case.
        ASSERT_EQ(Board_SetHold(kAllHolds, 0), 0);
        ASSERT_EQ(board->applyScenarioText("mains_present = true\n"), 0);
        Board_SetProgram(BOARD_SHELL);
        ASSERT_EQ(Board_Release(), 0);
        Board_SetProgram(BOARD_TESTS);
        ASSERT_EQ(Board_Owner(), BOARD_NOBODY);
    }
}

// Relays another program owns that this one releases count one switch-off
// each, in a reset of one relay and in the reset of all; releasing a relay
// already off, or one's own, counts nothing.
TEST_F(RelayTest, ReleasingAnotherOwnersRelaysCountsOneSwitchOffPerRelay) {
    ASSERT_EQ(Relay_Init(), 0);
    ASSERT_EQ(Board_Claim(), 0);
    for (int r : {1, 2, 13}) ASSERT_EQ(Relay_Set(r), 0);
    const uint32_t before = Board_SwitchOffsByOthers();
    Board_SetProgram(BOARD_SHELL);
    ASSERT_EQ(Relay_Reset(1), 0);
    EXPECT_EQ(Board_SwitchOffsByOthers(), before + 1);
    ASSERT_EQ(Relay_Reset(1), 0);
    EXPECT_EQ(Board_SwitchOffsByOthers(), before + 1);
    ASSERT_EQ(Relay_ResetAll(), 0);
    EXPECT_EQ(Board_SwitchOffsByOthers(), before + 3);
    EXPECT_EQ(Relay_Energised(), 0u);
    Board_SetProgram(BOARD_TESTS);
    // Switched off by another program: nothing energised again until the claim is given back.
    EXPECT_EQ(Relay_Set(2), DRV_SWITCHED_OFF);
    ASSERT_EQ(Board_Release(), 0);
    ASSERT_EQ(Board_Claim(), 0);
    ASSERT_EQ(Relay_Set(2), 0);
    ASSERT_EQ(Relay_ResetAll(), 0);
    EXPECT_EQ(Board_SwitchOffsByOthers(), before + 3);
    EXPECT_EQ(board->relays(), 0u);
    ASSERT_EQ(Board_Release(), 0);
}

TEST_F(RelayTest, TheSharedSemaphoreIsCreatedOnceAndSerialisesTwoPrograms) {
    ASSERT_EQ(Relay_Init(), 0);
    Semaphore found = 0;
    ASSERT_EQ(RequestResource(&found, "RelayDriverMutex", target->password().c_str()), Success);
    // Registered with the resource-manager password: a stranger cannot take it.
    EXPECT_NE(RequestResource(&found, "RelayDriverMutex", ""), Success);

    struct Case {
        int holdMs;
        int expected;  // our write while the other program holds the latches
    } cases[] = {{300, 0}, {5000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holdMs);
        ASSERT_EQ(Relay_ResetAll(), 0);
        ASSERT_GT(target->spawn("shell", "drivers_peer", {"hold-relays", std::to_string(c.holdMs), "20"}), 0);
        Semaphore holding = 0;
        int64_t heldSince = 0;
        bool held = false;  // target time 0 is a valid instant, so not a sentinel
        for (int i = 0; i < 1000 && !held; ++i) {
            if (RequestResource(&holding, "PeerHoldsRelays", target->password().c_str()) == Success) {
                heldSince = nowNs();
                held = true;
            } else {
                SleepMilliseconds(1);
            }
        }
        ASSERT_TRUE(held) << target->server().programOutput();
        int strobes = board->relayStrobes();
        EXPECT_EQ(Relay_Set(MOX_RELAY_LIVE_V_OUT), c.expected);
        int64_t waited = nowNs() - heldSince;
        if (c.expected == 0) {
            // Our write went through only once the other program let go.
            EXPECT_GE(waited, (c.holdMs - 1) * 1000000LL);
            EXPECT_TRUE(board->relays() & bit(9));
        } else {
            // The wait is bounded; nothing was written.
            EXPECT_GE(waited, BOARD_LOCK_WAIT_MS * 1000000LL);
            EXPECT_LT(waited, static_cast<int64_t>(c.holdMs) * 1000000LL);
            EXPECT_EQ(board->relayStrobes(), strobes);
        }
        // The other program's own write lands on the same latches.
        for (int i = 0; i < 10000 && (board->relays() & bit(20)) == 0; ++i) SleepMilliseconds(1);
        EXPECT_TRUE(board->relays() & bit(20)) << target->server().programOutput();
        // Its registrations go with it when it ends. Its exit is the host's
        // (slow under the sanitizers' leak check at exit): allow a minute of
        // target time, a millisecond a round.
        for (int i = 0; i < 60000 && target->server().liveProgramCount() > 0; ++i) SleepMilliseconds(1);
        ASSERT_EQ(target->server().liveProgramCount(), 0);
    }
}

TEST_F(DriverTest, ChipSelectTimingIsWrittenOnceAndRetriedAfterAFailure) {
    ASSERT_EQ(board->failDevice("PortCIODevice", 1, WriteFailed), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(initMoxCs5(), WriteFailed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "initMoxCs5: Error - Couldn't write to PortCIODevice\r\n");
    EXPECT_EQ(reg("ChipSelectIODevice", 4), 0u);
    ASSERT_EQ(initMoxCs5(), 0);
    EXPECT_EQ(reg("PortCIODevice", 5), 0x20u);
    const Value expected[4][2] = {{4, 0x08000800}, {5, 0x13011301}, {6, 0x00240024}, {7, 0}};
    for (const auto& e : expected) EXPECT_EQ(reg("ChipSelectIODevice", e[0]), e[1]) << e[0];
    // Done: a second call touches nothing (the pending failure is still there).
    ASSERT_EQ(board->failDevice("ChipSelectIODevice", 1, WriteFailed), 0);
    EXPECT_EQ(initMoxCs5(), 0);
    Value v = 0;
    EXPECT_EQ(ReadIODeviceRegister(device("ChipSelectIODevice"), 4, &v), WriteFailed);
}

TEST(DriverLog, LevelIsNotFilteredAndTheLineIsTheFormatAlone) {
    for (int level : {0, 3, 4}) {
        testing::internal::CaptureStdout();
        int n = drv_log(level, "EE [%s:%d] ADC: %s\n", "ADC_Open", 12, "text");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "EE [ADC_Open:12] ADC: text\n");
        EXPECT_EQ(n, static_cast<int>(out.size()));
    }
}

using MuxTest = DriverTest;

TEST_F(MuxTest, EveryChannelAndGainReachesTheBoard) {
    EXPECT_EQ(Mux_Select(1), 1);
    EXPECT_EQ(Mux_SelectGain(1), 1);
    ASSERT_EQ(Mux_Init(), 0);
    for (int ch = 0; ch < MOX_NUM_MUX_CHANNELS; ++ch) {
        ASSERT_EQ(Mux_Select(ch), 0) << ch;
        EXPECT_EQ(board->muxChannel(), ch) << MOX_MUX_SIGNAL_NAMES[ch];
    }
    for (int g = 0; g < MOX_NUM_GAINS; ++g) {
        ASSERT_EQ(Mux_SelectGain(g), 0);
        EXPECT_EQ(board->gainCode(), g);
    }
    EXPECT_STREQ(MOX_MUX_SIGNAL_NAMES[MOX_RELAY_CHK], "MOX_RELAY_CHK");
    EXPECT_STREQ(MOX_MUX_SIGNAL_NAMES[MOX_CONTY_I], "CONTY_I");
}

// The gain and the channel in one go end where the two selections one
// after the other end, whatever refuses or fails: the result, which of the
// two failed, the lines on the board and the selection in its record.
TEST_F(MuxTest, GainAndChannelInOneGoEndAsTheTwoSelectionsDo) {
    ASSERT_EQ(Mux_Init(), 0);
    ASSERT_EQ(Board_Init(), 0);
    struct Case {
        const char* name;
        int gain, channel;
        const char* failing;  // a port whose next writes fail
        int failures;         // how many of them
    } cases[] = {
        {"aSingleChannel", 2, MOX_FLASH_I, nullptr, 0},
        {"aPairOnTheHighBank", 3, MOX_CONTY_V, nullptr, 0},
        {"gainOne", 0, MOX_LEAK_RCD_I, nullptr, 0},
        {"aGainOutOfRange", MOX_NUM_GAINS, MOX_LIVE_V, nullptr, 0},
        {"aChannelOutOfRange", 1, MOX_NUM_MUX_CHANNELS, nullptr, 0},
        {"ground", 1, MOX_GROUND, nullptr, 0},
        {"theGainsPortFails", 2, MOX_MAINS_VOLTAGE, "PortBIODevice", 1},
        {"theGainsPortFailsTwice", 2, MOX_HI_TOUCH_I, "PortBIODevice", 2},
        {"theChannelsPortFails", 3, MOX_BOND_LOAD_I, "PortAIODevice", 1},
    };
    struct End {
        int result, failed, gain, channel, lines, noted[2];
    };
    auto start = [&] {
        EXPECT_EQ(Mux_SelectGain(1), 0);
        EXPECT_EQ(Mux_Select(MOX_INPN_V), 0);
    };
    auto end = [&](int result, int failed) {
        End e{result, failed, board->gainCode(), board->muxChannel(), static_cast<int>(portLevels(0)), {}};
        Board_Selection(&e.noted[0], &e.noted[1]);
        return e;
    };
    // The failures armed, and those left over taken back.
    auto arm = [&](const Case& c, int failures) {
        if (c.failing != nullptr) {
            EXPECT_EQ(board->failDevice(c.failing, failures, WriteFailed), 0);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        arm(c, c.failures);
        int e = Mux_SelectGain(c.gain);
        const End apart = e != 0 ? end(e, 1) : [&] {
            const int f = Mux_Select(c.channel);
            return end(f, f != 0 ? 2 : 0);
        }();
        arm(c, 0);
        start();
        arm(c, c.failures);
        int failed = -1;
        const int result = Mux_SelectGainAndChannel(c.gain, c.channel, &failed);
        const End together = end(result, failed);
        arm(c, 0);
        EXPECT_EQ(together.result, apart.result);
        EXPECT_EQ(together.failed, apart.failed);
        EXPECT_EQ(together.gain, apart.gain);
        EXPECT_EQ(together.channel, apart.channel);
        EXPECT_EQ(together.lines, apart.lines);
        EXPECT_EQ(together.noted[0], apart.noted[0]);
        EXPECT_EQ(together.noted[1], apart.noted[1]);
    }
}

TEST_F(MuxTest, LinesOfPairsClearAndRefusals) {
    ASSERT_EQ(Mux_Init(), 0);
    constexpr uint32_t kSelect = 0x38E00000u;
    struct Case {
        int channel, result;
        uint32_t lines;
        bool bankHigh;
    } cases[] = {
        {MOX_MAINS_VOLTAGE, 0, bit(22) | bit(28), false},
        {MOX_CONTY_V, 0, bit(21) | bit(22) | bit(23) | bit(27) | bit(28) | bit(29), true},
        {MOX_CONTY_I, 0, bit(22) | bit(23) | bit(28) | bit(29), true},
        {MOX_RELAY_CHK, 0, bit(29), true},
        {0, 0, 0, false},
        {-5, 0, 0, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Mux_Select(MOX_CONTY_V_LO), 0);  // something selected before
        EXPECT_EQ(Mux_Select(c.channel), c.result) << c.channel;
        EXPECT_EQ(portLevels(0) & kSelect, c.lines) << c.channel;
        EXPECT_EQ(board->state().pin(32 + 4), c.bankHigh) << c.channel;
    }
    ASSERT_EQ(Mux_Select(MOX_BATT_CHK), 0);
    ASSERT_EQ(Mux_SelectGain(3), 0);
    uint32_t a = portLevels(0), b = portLevels(1);
    EXPECT_EQ(Mux_Select(26), 1);
    EXPECT_EQ(Mux_SelectGain(4), 1);
    EXPECT_EQ(portLevels(0), a);
    EXPECT_EQ(portLevels(1), b);
    // A negative gain leaves x1; the channel keeps its lines.
    EXPECT_EQ(Mux_SelectGain(-1), 0);
    EXPECT_EQ(board->gainCode(), 0);
    EXPECT_EQ(board->muxChannel(), MOX_BATT_CHK);
}

// A selection is one write sequence on the ports; while a failure is armed
// on either port the drivers write one by one instead, so each armed failure
// fails exactly one selection, on the write it always failed on.
TEST_F(MuxTest, AFailureOnEitherPortFailsOneSelectionAtItsWrite) {
    ASSERT_EQ(Mux_Init(), 0);
    constexpr uint32_t kSelect = 0x38E00000u;
    const uint32_t bank = bit(4);
    struct Case {
        const char* port;
        int count;
        // Port A select lines and port B bank line after the failed selection.
        uint32_t lines, bankLine;
    } cases[] = {
        // Port B's bank clear is the first write: nothing moves.
        {"PortBIODevice", 1, bit(27) | bit(28) | bit(29), bank},
        // Port A's clear is the second: the bank line is down already.
        {"PortAIODevice", 1, bit(27) | bit(28) | bit(29), 0},
        // Two failures: two selections fail, the third goes through.
        {"PortAIODevice", 2, bit(27) | bit(28) | bit(29), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " x" + std::to_string(c.count));
        ASSERT_EQ(Mux_Select(MOX_CONTY_V_LO), 0);
        ASSERT_EQ(board->failDevice(c.port, c.count, WriteFailed), 0);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(Mux_Select(MOX_MAINS_VOLTAGE), WriteFailed) << i;
            EXPECT_EQ(portLevels(0) & kSelect, c.lines) << i;
            EXPECT_EQ(portLevels(1) & bank, c.bankLine) << i;
        }
        EXPECT_EQ(Mux_Select(MOX_MAINS_VOLTAGE), 0);
        EXPECT_EQ(board->muxChannel(), MOX_MAINS_VOLTAGE);
        EXPECT_EQ(portLevels(0) & kSelect, bit(22) | bit(28));
    }
    // The gain on port B: the failed change leaves the gain it had.
    ASSERT_EQ(Mux_SelectGain(2), 0);
    ASSERT_EQ(board->failDevice("PortBIODevice", 1, WriteFailed), 0);
    EXPECT_EQ(Mux_SelectGain(3), WriteFailed);
    EXPECT_EQ(board->gainCode(), 2);
    EXPECT_EQ(Mux_SelectGain(3), 0);
    EXPECT_EQ(board->gainCode(), 3);
}

TEST_F(RelayTest, AFailureOnThePortFailsOneRelayWriteAtItsWrite) {
    ASSERT_EQ(Relay_Init(), 0);
    ASSERT_EQ(Relay_Set(MOX_RELAY_LIVE_V_OUT), 0);
    // The release's first write fails: no strobe, the relay stays on and in doubt.
    ASSERT_EQ(board->failDevice("PortAIODevice", 1, WriteFailed), 0);
    int strobes = board->relayStrobes();
    EXPECT_EQ(Relay_Reset(MOX_RELAY_LIVE_V_OUT), WriteFailed);
    EXPECT_EQ(board->relayStrobes(), strobes);
    EXPECT_EQ(board->relays(), bit(MOX_RELAY_LIVE_V_OUT));
    EXPECT_NE(Relay_Energised() & bit(MOX_RELAY_LIVE_V_OUT), 0u);
    // The next one goes through, with one strobe.
    EXPECT_EQ(Relay_Reset(MOX_RELAY_LIVE_V_OUT), 0);
    EXPECT_EQ(board->relayStrobes(), strobes + 1);
    EXPECT_EQ(board->relays(), 0u);
    EXPECT_EQ(Relay_Energised() & bit(MOX_RELAY_LIVE_V_OUT), 0u);
}

}  // namespace
}  // namespace drivertest
