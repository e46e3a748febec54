// The board's own supply and the live socket's current: the board runs while
// the mains or its battery switch (pin 1) keeps it up and goes dark, every
// output let go and the display blank, when neither does; a short circuit
// under the live socket draws what Ohm's law says and blows the fuse.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/Board.h"
#include "sim/board/Scenario.h"
#include "tests/board/BoardTestFixture.h"
#include "tests/support/CaseName.h"

namespace boardtest {
namespace {

constexpr int kBatterySwitch = 1;

// The board with its supply modelled, as moxsim boot installs it.
class SupplyTest : public BoardTest {
protected:
    void SetUp() override { install(""); }
    void install(const std::string& scenario) {
        drv.reset();
        board.reset();
        target = std::make_unique<testsupport::SimTarget>();
        sim::BoardOptions options;
        options.scenario = scenario;
        options.onSupplyLost = [this] { ++lost; };
        options.onSupplyBack = [this] { ++back; };
        board = sim::Board::install(target->server(), options);
        drv = std::make_unique<BoardDriver>(target->password());
    }
    // Relay 13, the power switch and the insulation tester's DAC level on.
    void energise() {
        relays({9, 13, 15, 16, 24});
        ASSERT_EQ(drv->pin(5, false), Success);
        ASSERT_EQ(drv->dac({(3u << 9) | 200u}), Success);
        ASSERT_FALSE(board->energisedNow().empty());
    }
    bool frameBlack() {
        const std::string frame = board->frameMessage();
        const size_t header = frame.find('\n') + 1;
        return std::all_of(frame.begin() + static_cast<long>(header), frame.end(), [](char c) { return c == 0; });
    }
    int lost = 0, back = 0;
};

struct CutCase {
    const char* name;
    int batterySwitch;  // -1: pin 1 never driven, 0 driven low, 1 driven high
    bool switchOffOnBattery;
    bool dark;
};

class SupplyCut : public SupplyTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(SupplyCut, GoesDarkOnlyWithNeitherTheMainsNorTheBatterySwitch) {
    const CutCase& c = GetParam();
    // The display shows something, so that its going blank shows.
    const MappedRegion video = drv->map("_videobuffer");
    std::memset(reinterpret_cast<void*>(video.first), 7, 320 * 240);
    ASSERT_FALSE(frameBlack());
    energise();
    if (c.batterySwitch >= 0) {
        ASSERT_EQ(drv->pin(kBatterySwitch, c.batterySwitch == 1), Success);
    }
    ASSERT_EQ(board->setMains(false), 0);
    if (c.switchOffOnBattery) {
        EXPECT_FALSE(board->dark());
        ASSERT_EQ(drv->pin(kBatterySwitch, false), Success);
    }
    EXPECT_EQ(board->dark(), c.dark);
    EXPECT_EQ(lost, c.dark ? 1 : 0);
    if (c.dark) {
        // Power gone: every latch and line let go, the DAC stopped, the display blank.
        EXPECT_TRUE(board->energisedNow().empty());
        EXPECT_EQ(board->relays(), 0u);
        EXPECT_FALSE(board->pin(kBatterySwitch));
        EXPECT_EQ(board->dac(3), 0);
        EXPECT_TRUE(frameBlack());
        EXPECT_EQ(board->describe().rfind("target: off (dark: no mains and the battery switch off", 0), 0u)
            << board->describe();
    } else {
        EXPECT_FALSE(board->energisedNow().empty());
        EXPECT_FALSE(frameBlack());
        EXPECT_EQ(board->describe().find("target: off"), std::string::npos);
    }
    // The mains back: a dark board asks to be powered up, once.
    ASSERT_EQ(board->setMains(true), 0);
    ASSERT_EQ(board->setMains(false), 0);
    ASSERT_EQ(board->setMains(true), 0);
    EXPECT_EQ(back, c.dark ? 1 : 0);
    EXPECT_EQ(lost, c.dark ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cuts, SupplyCut,
                         ::testing::Values(CutCase{"on battery", 1, false, false},
                                           CutCase{"battery switch off", 0, false, true},
                                           CutCase{"battery switch never driven", -1, false, true},
                                           CutCase{"on battery, then the battery switch off", 1, true, true}),
                         testsupport::CaseName());

// The main program that kept the battery supply on has ended (a crash, a
// kill): nobody is left to switch the supply off, so the board lets the
// battery switch go and gives pin 66 (its remote flash test's line) back.
// On battery the instrument goes off at once; on the mains it goes off once
// it is unplugged. A program that kept no supply on changes nothing.
// The record's page is shared with the live programs, which write their
// words in place at any moment (a hold, the front end's count, the
// selection): a program's end rewrites only the owner, the relays and the
// levels. Here the words after the levels lie on a page that cannot be
// written, so a write-back of the whole record ends the test's child.
TEST_F(SupplyTest, AProgramsEndWritesOnlyTheWordsItSwitchesOff) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto endAndLook = [this] {
        energise();
        const auto pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* pages = mmap(nullptr, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) std::_Exit(3);
        uint8_t* at = static_cast<uint8_t*>(pages) + pageSize - offsetof(MoxBoardRecord, fault);
        const MoxBoardRecord r{BOARD_RECORD_MAGIC, 0, BOARD_SHELL, 1u << 13, {0, 0, 0, 200}, 0, 7, 8, 9, 3};
        std::memcpy(at, &r, sizeof r);
        if (mprotect(static_cast<uint8_t*>(pages) + pageSize, pageSize, PROT_READ) != 0) std::_Exit(3);
        sim::EndedProgram ended;
        ended.name = "moxshell_as";
        ended.registered = {std::string(BOARD_OWNER_TOKEN) + std::to_string(BOARD_SHELL)};
        ended.heldRegion = [at](const std::string& name) {
            return name == BOARD_RECORD_NAME ? sim::MemorySpan{at, sizeof(MoxBoardRecord)} : sim::MemorySpan{};
        };
        std::string said;
        target->server().call([&] { said = board->programEnded(ended); });
        MoxBoardRecord now{};
        std::memcpy(&now, at, sizeof now);
        const bool switchedOff = said.find("switched off") != std::string::npos && now.owner == BOARD_NOBODY &&
                                 now.relays == 0 && now.dac[3] == 0 && board->energisedNow().empty();
        const bool othersKept = now.frontEndTakes == 7 && now.channel == 8 && now.othersOffs == 3;
        std::_Exit(switchedOff && othersKept ? 0 : 2);
    };
    EXPECT_EXIT(endAndLook(), ::testing::ExitedWithCode(0), "");
}

struct EndCase {
    const char* name;
    bool keptTheSupply;  // the ended program registered the supply token
    bool mains;
    bool darkAtOnce;
};

class MainProgramEnd : public SupplyTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(MainProgramEnd, LetsTheBatterySupplyGoSoTheInstrumentCanGoOff) {
    const EndCase& c = GetParam();
    ASSERT_EQ(drv->pin(kBatterySwitch, true), Success);
    ASSERT_EQ(drv->pin(66, true), Success);
    if (!c.mains) {
        ASSERT_EQ(board->setMains(false), 0);
    }
    ASSERT_FALSE(board->dark());
    sim::EndedProgram ended;
    ended.name = "moxmain";
    if (c.keptTheSupply) ended.registered = {BOARD_SUPPLY_TOKEN};
    ended.heldRegion = [](const std::string&) { return sim::MemorySpan{}; };
    std::string said;
    target->server().call([&] { said = board->programEnded(ended); });
    EXPECT_EQ(board->dark(), c.darkAtOnce) << said;
    EXPECT_EQ(lost, c.darkAtOnce ? 1 : 0);
    if (!c.keptTheSupply) {
        EXPECT_EQ(said, "");
        EXPECT_TRUE(board->pin(kBatterySwitch));
        EXPECT_NE(board->state().output[2] & (1u << 2), 0u) << "pin 66 stays the live program's";
        return;
    }
    EXPECT_NE(said.find("moxmain ended keeping the battery supply on: the battery switch let go"), std::string::npos)
        << said;
    EXPECT_FALSE(board->pin(kBatterySwitch));
    if (c.mains) {
        EXPECT_NE(said.find("pin 66"), std::string::npos) << said;
        EXPECT_EQ(board->state().output[2] & (1u << 2), 0u) << "pin 66 an input again";
        // Unplugged, it goes off.
        ASSERT_EQ(board->setMains(false), 0);
        EXPECT_TRUE(board->dark());
        EXPECT_EQ(lost, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, MainProgramEnd,
                         ::testing::Values(EndCase{"on the mains", true, true, false},
                                           EndCase{"on battery", true, false, true},
                                           EndCase{"a program that kept no supply on", false, true, false}),
                         testsupport::CaseName());

TEST_F(SupplyTest, ABoardPluggedIntoNoSupplyStartsDarkAndTheMainsPowersItUp) {
    install("mains_present = no\n");
    EXPECT_TRUE(board->dark());
    EXPECT_EQ(lost, 0);
    // The appliance changed while unplugged leaves the instrument unplugged ...
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"appliance", "kettle"}, {"appliance-text", "connected = no\n"}}) {
        EXPECT_EQ(board->command(words).status, 0) << words[0];
        EXPECT_TRUE(board->dark());
        EXPECT_EQ(back, 0);
        EXPECT_NE(board->describe().find("mains: ABSENT"), std::string::npos);
    }
    // ... until the mains comes.
    EXPECT_EQ(board->command({"mains", "on"}).status, 0);
    EXPECT_EQ(back, 1);
}

// A target whose supply is not modelled (a test's bench supply) never goes dark.
TEST_F(BoardTest, WithoutTheSupplyModelledTheBoardStaysUp) {
    relays({13});
    ASSERT_EQ(drv->pin(kBatterySwitch, false), Success);
    ASSERT_EQ(board->setMains(false), 0);
    EXPECT_FALSE(board->dark());
    EXPECT_EQ(board->energisedNow(), std::vector<std::string>{"relay 13"});
}

// ---- the live socket's current ----------------------------------------------

struct CurrentCase {
    const char* name;
    const char* appliance;  // a preset, or scenario lines on top of none
    double amps;            // what the live socket draws (230 V)
    bool blows;
};

class SocketCurrent : public BoardTest, public ::testing::WithParamInterface<CurrentCase> {};

TEST_P(SocketCurrent, FollowsOhmsLawAndBlowsTheFuseBeyondTheProtection) {
    const CurrentCase& c = GetParam();
    std::string error;
    if (std::string(c.appliance).find('=') == std::string::npos)
        ASSERT_EQ(board->loadPreset(c.appliance), 0);
    else
        ASSERT_EQ(board->applyScenarioText(c.appliance, &error), 0) << error;
    double amps = -1;
    // Off, it draws nothing and blows nothing.
    ASSERT_EQ(board->meter("ln-a-ac", &amps), 0);
    EXPECT_EQ(amps, 0.0);
    // The live socket as the load test switches it on.
    relays({9, 15, 16});
    ASSERT_EQ(drv->pin(5, false), Success);
    const sim::BoardState s = board->state();
    EXPECT_EQ(s.fuseBlown, c.blows);
    EXPECT_EQ(drv->readPin(16), c.blows) << "the fuse detector";
    ASSERT_EQ(board->meter("ln-a-ac", &amps), 0);
    double volts = -1;
    ASSERT_EQ(board->meter("ln-v-ac", &volts), 0);
    if (c.blows) {
        EXPECT_EQ(amps, 0.0) << "the socket is dead";
        EXPECT_EQ(volts, 0.0);
        EXPECT_NE(board->describe().find("faults: fuse-blown"), std::string::npos);
        EXPECT_NE(target->server().consoleLog().find("[board] the fuse blew: the live test socket drew "),
                  std::string::npos)
            << target->server().consoleLog();
        // A new fuse under the short blows again at once; with the socket off it holds.
        std::string answer;
        ASSERT_EQ(board->fault({"fuse", "ok"}, &answer), 0);
        EXPECT_TRUE(board->state().fuseBlown);
        ASSERT_EQ(drv->pin(5, true), Success);
        ASSERT_EQ(board->fault({"fuse", "ok"}, &answer), 0);
        EXPECT_FALSE(board->state().fuseBlown);
    } else {
        EXPECT_NEAR(amps, c.amps, 1e-6 * c.amps);
        EXPECT_EQ(volts, 230.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Appliances, SocketCurrent,
    ::testing::Values(CurrentCase{"kettle", "kettle", 10.0, false},
                      // A motor's cold winding is below its running impedance: the running load counts.
                      CurrentCase{"drill", "drill", 300.0 / 230.0, false},
                      CurrentCase{"leaky heater", "leaky-heater", 2000.0 / 230.0, false},
                      CurrentCase{"the short circuit preset", "short-circuit", 23000.0, true},
                      CurrentCase{"a kettle shorted", "connected = yes\nln_resistance = short\nload_va = 2300\n", 0,
                                  true},
                      CurrentCase{"a resistance alone", "connected = yes\nln_resistance = 23\n", 10.0, false},
                      CurrentCase{"a low resistance alone", "connected = yes\nln_resistance = 10\n", 23.0, true},
                      CurrentCase{"a load beyond the protection", "connected = yes\nload_va = 10000\n", 0, true},
                      CurrentCase{"nothing connected", "connected = no\nln_resistance = short\n", 0.0, false}),
    testsupport::CaseName());

}  // namespace
}  // namespace boardtest
