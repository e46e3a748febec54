// The service shell's hardware commands and the board they share with the
// main application: refused on battery and while one of its tests owns the
// outputs, with one clear line and nothing energised; accepted when the
// instrument is idle on the mains. The main application is a second program
// on the target here (drivers_peer), as it is on the instrument.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/Board.h"
#include "drivers/DriverState.h"
#include "drivers/Mux.h"
#include "platform/kernel/Kernel.h"
#include "shell/commands/BoardInterlock.h"
#include "shell/commands/HardwareCommands.h"
#include "sim/board/Board.h"
#include "sim/board/SafetyObserver.h"
#include "tests/shell/commands/CommandBoardFixture.h"
#include "tests/support/SimTarget.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace boardinterlocktest {
namespace {

using namespace shellcmd;

class BoardInterlockTest : public shelltest::CommandBoardTest {
protected:
    void SetUp() override {
        CommandBoardTest::SetUp();
        // The shell's driver set-up first, as at the instrument's start.
        ASSERT_EQ(run("relay -reset all").result, 0);
    }
    // The main application's side, as a program of its own: "hold" (on
    // battery), "claim" (a test running), "unconfirmed" (a safe state not
    // confirmed), "fault" (a faulty supply returned), "lift"; several joined
    // by '+' in turn. A claim stands for a test that is running: its program
    // stays up (a program that ends gives up what it owned), until the case ends.
    void mainApplication(const std::string& whats) {
        if (const size_t plus = whats.find('+'); plus != std::string::npos) {
            mainApplication(whats.substr(0, plus));
            mainApplication(whats.substr(plus + 1));
            return;
        }
        const std::string& what = whats;
        const bool running = what == "claim";
        std::vector<std::string> args{"board", what};
        if (running) args.emplace_back("stay");
        const size_t said = target->server().programOutput().size();
        ASSERT_GT(target->spawn("main", "drivers_peer", args), 0);
        const std::string done = running ? "peer stays up" : "peer board " + what + " = ";
        for (int i = 0; i < 60000 && target->server().programOutput().find(done, said) == std::string::npos; ++i)
            SleepMilliseconds(1);
        if (!running) {
            for (int i = 0; i < 60000 && target->server().liveProgramCount() > 0; ++i) SleepMilliseconds(1);
            ASSERT_EQ(target->server().liveProgramCount(), 0);
        }
        ASSERT_NE(target->server().programOutput().find("peer board " + what + " = 0", said), std::string::npos)
            << target->server().programOutput();
    }
};

struct Command {
    const char* line;
    // What it puts on the board when accepted ("" for the front end only).
    const char* energises;
};

const Command kCommands[] = {
    {"relay -set 9,13,20", "relay 9"},
    {"dac_val 4 1 200", "dac channel 3"},
    {"dac_ramp 1 4 10 100 0 200", "dac channel 3"},
    {"dac_sin 4 1 5 50 0 100 20 0", "dac waveform"},
    {"rcd 1 5 0 100 20 0 0", "dac waveform"},
    {"ioport -port a -pins 5 -func o -data 0", "power switch"},
    {"moxtest -select LIVE_V -gain 6", ""},
};

bool sawOn(const std::vector<sim::EnergisedInterval>& intervals, const std::string& what) {
    for (const auto& i : intervals) {
        if (i.what == what) return true;
    }
    return false;
}

TEST_F(BoardInterlockTest, HardwareCommandsAreRefusedOnBatteryAndDuringATestAndRunWhenIdle) {
    struct Condition {
        const char* name;
        const char* mainApplication;  // what the main application holds ("" idle, or not up yet)
        bool mainsOff;                // the board on battery
        const char* says;             // the shell's line, "" when accepted
    } conditions[] = {
        {"on battery", "hold", true, "refused: the instrument is on battery"},
        // The main application still in its start-up, its mains watch not
        // started: the board's own supply holds the outputs off.
        {"on battery before the mains watch", "", true, "refused: the instrument is on battery"},
        {"a test running", "claim", false, "refused: a test is running"},
        {"the safe state not confirmed", "unconfirmed", false, "refused: the safe state is not confirmed"},
        // The mains back after a loss whose safe state could not be
        // confirmed: the hold stands for that, not for the battery.
        {"the mains back over an unconfirmed safe state", "hold+unconfirmed", false,
         "refused: the safe state is not confirmed"},
        {"a faulty supply returned", "fault", false, "refused: the supply is faulty (error 73)"},
        {"idle on the mains", "", false, ""},
    };
    for (const Condition& c : conditions) {
        for (const Command& command : kCommands) {
            SCOPED_TRACE(std::string(c.name) + ": " + command.line);
            TearDown();
            SetUp();
            if (c.mainApplication[0] != '\0') mainApplication(c.mainApplication);
            if (c.mainsOff) {
                ASSERT_EQ(board->setMains(false), 0);
            }
            const int channel = board->muxChannel(), gain = board->gainCode();
            const size_t before = board->energised().size();
            shelltest::Ran r = run(command.line);
            if (c.says[0] != '\0') {
                EXPECT_NE(r.result, 0) << r.out;
                EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
                // One line, and nothing of the command's own happened.
                EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
                EXPECT_EQ(board->energised().size(), before);
                EXPECT_TRUE(board->energisedNow().empty());
                EXPECT_EQ(board->muxChannel(), channel);
                EXPECT_EQ(board->gainCode(), gain);
            } else {
                EXPECT_EQ(r.result, 0) << r.out;
                EXPECT_EQ(r.out.find("refused"), std::string::npos) << r.out;
                if (command.energises[0] != '\0') {
                    EXPECT_TRUE(sawOn(board->energised(), command.energises));
                } else {
                    EXPECT_EQ(board->muxChannel(), static_cast<int>(MOX_LIVE_V));
                    EXPECT_EQ(board->gainCode(), 2);
                }
            }
        }
    }
}

// Switching off is never refused: on battery, during a test, with the safe
// state unconfirmed. Only energising is interlocked.
TEST_F(BoardInterlockTest, SwitchOffsGoThroughInEveryState) {
    struct SwitchOff {
        const char* line;
        const char* goesOff;  // what the safety observer must no longer see on ("": a port line)
    } const switchOffs[] = {{"relay -reset 9", "relay 9"},
                            {"relay -reset all", "relay 9"},
                            {"dac_stop", "dac channel 3"},
                            {"dac_val 4 1 0", "dac channel 3"},
                            {"ioport -port a -pins 5 -data 1", ""},
                            {"ioport -port a -pins 4,14 -data 0", ""},
                            // The battery supply itself switched off.
                            {"ioport -port a -pins 1 -data 0", ""}};
    struct Condition {
        const char* name;
        const char* mainApplication;
        // A test's claim is refused while the shell holds something on: then
        // there is nothing of the shell's left to switch off.
        bool shellKeepsItsOutputs;
    } conditions[] = {{"on battery", "hold", true},
                      {"a test running", "claim", false},
                      {"the safe state not confirmed", "unconfirmed", true},
                      {"a faulty supply returned", "fault", true},
                      {"idle on the mains", "", true}};
    auto isOn = [this](const std::string& what) {
        for (const std::string& on : board->energisedNow()) {
            if (on == what) return true;
        }
        return false;
    };
    for (const Condition& c : conditions) {
        for (const SwitchOff& off : switchOffs) {
            SCOPED_TRACE(std::string(c.name) + ": " + off.line);
            TearDown();
            SetUp();
            ASSERT_EQ(run("relay -set 9").result, 0);
            ASSERT_EQ(run("dac_val 4 1 200").result, 0);
            if (!c.shellKeepsItsOutputs) {
                ASSERT_EQ(run("relay -reset 9").result, 0);
                ASSERT_EQ(run("dac_val 4 1 0").result, 0);
            }
            if (c.mainApplication[0] != '\0') mainApplication(c.mainApplication);
            const bool wasOn = off.goesOff[0] != '\0' && isOn(off.goesOff);
            EXPECT_EQ(wasOn, c.shellKeepsItsOutputs && off.goesOff[0] != '\0') << board->describe();
            shelltest::Ran r = run(off.line);
            EXPECT_EQ(r.result, 0) << r.out;
            EXPECT_EQ(r.out.find("refused"), std::string::npos) << r.out;
            if (off.goesOff[0] != '\0') {
                EXPECT_FALSE(isOn(off.goesOff)) << off.goesOff << " still on";
            }
        }
    }
}

TEST_F(BoardInterlockTest, WhileTheShellHoldsAnOutputOnTheOutputsAreTheShells) {
    ASSERT_EQ(run("relay -set 13").result, 0);
    EXPECT_EQ(Board_Owner(), BOARD_SHELL);
    // The main application's claim is refused while relay 13 stays on ...
    ASSERT_GT(target->spawn("main", "drivers_peer", {"board", "claim"}), 0);
    for (int i = 0; i < 60000 && target->server().liveProgramCount() > 0; ++i) SleepMilliseconds(1);
    EXPECT_NE(target->server().programOutput().find("peer board claim = " + std::to_string(DRV_BUSY)),
              std::string::npos)
        << target->server().programOutput();
    // ... and goes through once the shell has switched it off.
    ASSERT_EQ(run("relay -reset 13").result, 0);
    EXPECT_EQ(Board_Owner(), BOARD_NOBODY);
    mainApplication("claim");
}

// A select energises nothing and takes no claim: on a board whose record
// still has every relay in doubt (nobody has released them since power-up,
// as before the main application's start-up has), the outputs stay nobody's
// and the main application's start-up checks claim them.
using FreshBoardRecord = shelltest::CommandBoardTest;

TEST_F(FreshBoardRecord, ASelectTakesNoClaim) {
    ASSERT_EQ(Board_Init(), 0);
    ASSERT_NE(Board_Outputs().relays, 0u) << "the relays in doubt";
    shelltest::Ran r = run("moxtest -select ground -gain 1");
    EXPECT_EQ(r.result, 0) << r.out;
    EXPECT_EQ(Board_Owner(), BOARD_NOBODY);
    ASSERT_GT(target->spawn("main", "drivers_peer", {"board", "claim"}), 0);
    for (int i = 0; i < 60000 && target->server().liveProgramCount() > 0; ++i) SleepMilliseconds(1);
    EXPECT_NE(target->server().programOutput().find("peer board claim = 0"), std::string::npos)
        << target->server().programOutput();
}

// A reading begun with nothing selected since power-up reads the board as it
// came up (channel 0 at gain x1), and goes on doing so when another
// program's selects came in between its parts. The selects begin a little
// after the reading: begun at the same instant, either could have the
// front end first.
TEST_F(FreshBoardRecord, AReadingBegunWithNothingSelectedGoesOnAsItBegan) {
    ASSERT_GT(target->spawn("main", "drivers_peer", {"select-loop", "40", std::to_string(MOX_INPL_V), "0", "20"}), 0);
    shelltest::Ran r = run("adc_rms 1000 1000");
    for (int i = 0; i < 60000 && target->server().liveProgramCount() > 0; ++i) SleepMilliseconds(1);
    ASSERT_EQ(r.result, 0) << r.out;
    EXPECT_EQ(r.out, "ADC: rms = 0.000000\n") << "read the other program's channel";
    EXPECT_NE(target->server().programOutput().find("peer select-loop = 0"), std::string::npos)
        << target->server().programOutput();
}

// The shell's readings are refused while one of the main application's tests
// runs and on battery, with one line.
TEST_F(BoardInterlockTest, ReadingsAreRefusedDuringATestAndOnBattery) {
    struct Condition {
        const char* name;
        const char* mainApplication;
        bool mainsOff;
        const char* says;
    } conditions[] = {
        {"on battery", "", true, "refused: the instrument is on battery"},
        {"a test running", "claim", false, "refused: a test is running"},
        {"idle on the mains", "", false, ""},
    };
    for (const Condition& c : conditions) {
        for (const char* line : {"adc_sample 10", "adc_rms 100 1000"}) {
            SCOPED_TRACE(std::string(c.name) + ": " + line);
            TearDown();
            SetUp();
            if (c.mainApplication[0] != '\0') mainApplication(c.mainApplication);
            if (c.mainsOff) {
                ASSERT_EQ(board->setMains(false), 0);
            }
            shelltest::Ran r = run(line);
            if (c.says[0] != '\0') {
                EXPECT_NE(r.result, 0);
                EXPECT_EQ(r.out, std::string(line).substr(0, std::string(line).find(' ')) + ": " + c.says + "\n");
            } else {
                EXPECT_EQ(r.result, 0) << r.out;
                EXPECT_EQ(r.out.find("refused"), std::string::npos) << r.out;
            }
        }
    }
}

// A long reading gives the front end back between parts: another program's
// reading (the main application's supply check) gets it within one part, and
// the shell's reading goes on on the channel and gain it began with.
TEST_F(BoardInterlockTest, ALongReadingLetsAnotherProgramInWithinAPartAndGoesOnOnItsChannel) {
    ASSERT_EQ(run("moxtest -select inpl_v -gain 1").result, 0);
    shelltest::Ran alone = run("adc_rms 2000 1000");
    ASSERT_EQ(alone.result, 0) << alone.out;
    const double expected = std::strtod(alone.out.substr(alone.out.find('=') + 1).c_str(), nullptr);
    ASSERT_GT(expected, 0.05) << alone.out;

    ASSERT_GT(target->spawn("main", "drivers_peer", {"board", "takefrontend", "500"}), 0);
    shelltest::Ran shared = run("adc_rms 2000 1000");
    for (int i = 0; i < 60000 && target->server().liveProgramCount() > 0; ++i) SleepMilliseconds(1);
    ASSERT_EQ(shared.result, 0) << shared.out;
    const double got = std::strtod(shared.out.substr(shared.out.find('=') + 1).c_str(), nullptr);
    EXPECT_NEAR(got, expected, expected * 0.02) << shared.out;
    const std::string peer = target->server().programOutput();
    const size_t at = peer.find("peer waited ");
    ASSERT_NE(at, std::string::npos) << peer;
    const long waited = std::strtol(peer.c_str() + at + 12, nullptr, 10);
    EXPECT_LE(waited, kReadingPartMs + 20) << peer;
    EXPECT_NE(peer.find("peer board takefrontend = 0"), std::string::npos) << peer;
}

// At every rate: a reading whose samples are further apart than a part
// gives the front end back between them, so another program (a remote
// supply check) waits no longer than a part for it at 1 Hz either; the
// reading still takes its samples one interval apart.
TEST_F(BoardInterlockTest, AtEveryRateAReadingLetsAnotherProgramInWithinAPart) {
    for (int rate : {1, 5, 9, 13, 1000}) {
        SCOPED_TRACE("at " + std::to_string(rate) + " Hz");
        TearDown();
        SetUp();
        ASSERT_EQ(run("moxtest -select inpl_v -gain 1").result, 0);
        // Just after the third sample's part, or its wait, began.
        const int peerAfterMs = 2 * 1000 / rate + 5;
        ASSERT_GT(target->spawn("main", "drivers_peer", {"board", "takefrontend", std::to_string(peerAfterMs)}), 0);
        Time before{}, after{};
        GetClockTime(AddressSpaceClock, &before);
        shelltest::Ran r = run("adc_rms -d 1000 3000 " + std::to_string(rate));
        GetClockTime(AddressSpaceClock, &after);
        for (int i = 0; i < 60000 && target->server().liveProgramCount() > 0; ++i) SleepMilliseconds(1);
        ASSERT_EQ(r.result, 0) << r.out;
        // Three reports, each of a second's samples, then the whole run's.
        EXPECT_NE(r.out.find("- start=" + std::to_string(2 * rate) + ", len=" + std::to_string(rate) + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("\nADC: rms = "), std::string::npos) << r.out;
        const int64_t tookMs = (TimeToNanoseconds(after) - TimeToNanoseconds(before)) / 1000000;
        EXPECT_GE(tookMs, 2990) << "its samples one interval apart";
        EXPECT_LE(tookMs, 3000 + 100);
        const std::string peer = target->server().programOutput();
        const size_t at = peer.find("peer waited ");
        ASSERT_NE(at, std::string::npos) << peer;
        EXPECT_LE(std::strtol(peer.c_str() + at + 12, nullptr, 10), kReadingPartMs) << peer;
        EXPECT_NE(peer.find("peer board takefrontend = 0"), std::string::npos) << peer;
    }
}

// Another program's reading holds the front end (the main application's, or
// its calibration's): the shell's selects and readings wait for it and give
// up with one line, the multiplexer and gain left where the reading has them.
TEST_F(BoardInterlockTest, TheShellNeverMovesOrReadsTheFrontEndUnderAnotherProgramsReading) {
    ASSERT_EQ(run("moxtest -select GROUND -gain 1").result, 0);
    const int channel = board->muxChannel(), gain = board->gainCode();
    ASSERT_GT(target->spawn("main", "drivers_peer", {"board", "frontend", "30000"}), 0);
    for (int i = 0; i < 60000 && target->server().programOutput().find("peer holds the front end") == std::string::npos;
         ++i)
        SleepMilliseconds(1);
    ASSERT_NE(target->server().programOutput().find("peer holds the front end"), std::string::npos);
    const struct {
        const char* line;
        const char* says;
    } commands[] = {
        {"moxtest -select LIVE_V -gain 6", "moxtest: refused: the front end is busy\n"},
        {"adc_sample 10", "adc_sample: refused: the front end is busy\n"},
        {"adc_rms 100 1000", "adc_rms: refused: the front end is busy\n"},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.line);
        shelltest::Ran r = run(c.line);
        EXPECT_NE(r.result, 0) << r.out;
        EXPECT_EQ(r.out, c.says);
        EXPECT_EQ(board->muxChannel(), channel);
        EXPECT_EQ(board->gainCode(), gain);
    }
    for (int i = 0; i < 120000 && target->server().liveProgramCount() > 0; ++i) SleepMilliseconds(1);
    // Given back, the front end is the shell's to move again.
    EXPECT_EQ(run("moxtest -select LIVE_V -gain 6").result, 0);
    EXPECT_EQ(board->muxChannel(), static_cast<int>(MOX_LIVE_V));
}

}  // namespace
}  // namespace boardinterlocktest
