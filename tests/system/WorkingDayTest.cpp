// A working day in miniature on booted instruments, driven only from outside
// as a technician drives the instrument: keys, the appliance on the test
// sockets and the mains, through moxsim. Each stage's screen is held against
// its reviewed picture (tests/system/reference).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/Command.h"
#include "tests/system/BootedInstrument.h"

namespace {

using systemtest::BootedInstrument;

// The results column of the group's table.
const systemtest::Region kResultColumn{105, 35, 205, 120};

// The serial number provisioning makes up is on the home page: a fixed one
// keeps the pictures the same from run to run.
void fixSerialNumber(const BootedInstrument& inst) {
    const std::string db = inst.root() + "/config/mox_identification.db";
    EXPECT_EQ(testsupport::sqliteQuery(db,
                                       "UPDATE Identification SET Value = 'SIM0000042' WHERE Name = "
                                       "'SerialNumber'; SELECT changes();"),
              "1\n");
}

// A class I appliance that passes every test of the class I group.
const char* const kSoundKettle =
    "name = sound kettle\n"
    "connected = yes\n"
    "class = 1\n"
    "earth_resistance = 0.05\n"
    "insulation_resistance = 200e6\n"
    "ln_resistance = 26\n"
    "load_va = 2000\n"
    "leakage_ma = 0.3\n";

void plug(const BootedInstrument& inst, const std::string& scenario) {
    const std::string path = inst.root() + "/appliance.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(scenario.c_str(), f);
    std::fclose(f);
    inst.command("appliance " + path);
}

TEST(WorkingDay, TheSmallerFamilyFromSwitchOnThroughAClassIGroupToSwitchOff) {
    BootedInstrument inst("Dorvan");
    fixSerialNumber(inst);
    inst.boot();

    // First start: the language, then the safety warning, then the home page.
    ASSERT_TRUE(inst.showsPicture("tesska_language")) << inst.log();
    inst.key("enter");
    ASSERT_TRUE(inst.showsPicture("tesska_warning")) << inst.log();
    inst.key("enter");
    ASSERT_TRUE(inst.showsPicture("tesska_home")) << inst.log();

    // The class I group on a sound kettle: TEST starts it, OK confirms each
    // powered test, the verdict stays on the screen.
    plug(inst, kSoundKettle);
    inst.key("w");
    ASSERT_TRUE(inst.showsPicture("tesska_class1_ready")) << inst.log();
    inst.key("test");
    ASSERT_TRUE(inst.showsPicture("tesska_class1_load_prompt", 60000, kResultColumn)) << inst.log();
    inst.key("enter");
    ASSERT_TRUE(inst.showsPicture("tesska_class1_leakage_prompt", 60000, kResultColumn)) << inst.log();
    inst.key("enter");
    ASSERT_TRUE(inst.showsPicture("tesska_class1_passed", 60000, kResultColumn)) << inst.log();

    // The board is safe after the run.
    systemtest::MoxsimOutcome board = inst.moxsim("board");
    EXPECT_NE(board.out.find("relays on:\n"), std::string::npos) << board.out;

    // Home, and the power key takes the instrument into its soft off state.
    inst.key("esc");
    ASSERT_TRUE(inst.showsPicture("tesska_home")) << inst.log();
    inst.key("power");
    ASSERT_TRUE(inst.showsPicture("power_down")) << inst.log();
    board = inst.moxsim("board");
    EXPECT_NE(board.out.find("pins: 1=0 "), std::string::npos) << board.out;  // battery supply off
    // Esc on it switches the instrument on again, back to the home page.
    inst.key("esc");
    ASSERT_TRUE(inst.showsPicture("tesska_home")) << inst.log();
    board = inst.moxsim("board");
    EXPECT_NE(board.out.find("pins: 1=1 "), std::string::npos) << board.out;

    EXPECT_EQ(inst.stop(), 0) << inst.log();
    EXPECT_EQ(inst.log().find("deadlock"), std::string::npos) << inst.log();
}

// A new instrument of the larger family: its first start asks for the
// language and the date (soft key 5 keeps the clock's), logs its only user
// in silently, shows the safety warning and opens the home page.
TEST(WorkingDay, TheLargerFamilyStartsThroughItsFirstStartQuestionsToItsHomePage) {
    BootedInstrument inst("Ambrel");
    inst.boot();
    ASSERT_TRUE(inst.showsPicture("velmor_language")) << inst.log();
    inst.key("enter");
    ASSERT_TRUE(inst.showsPicture("velmor_set_date")) << inst.log();
    inst.key("f5");
    ASSERT_TRUE(inst.showsPicture("velmor_warning")) << inst.log();
    inst.key("enter");
    ASSERT_TRUE(inst.showsPicture("velmor_home")) << inst.log();
    EXPECT_EQ(inst.stop(), 0) << inst.log();
    EXPECT_EQ(inst.log().find("SystemStop"), std::string::npos) << inst.log();
}

}  // namespace
