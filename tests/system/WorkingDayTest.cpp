// A working day in miniature on booted instruments, driven only from outside
// as a technician drives the instrument: keys, the appliance on the test
// sockets and the mains, through moxsim. Each stage's screen is held against
// its reviewed picture (tests/system/reference).
#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>
#include <string>

#include "tests/support/Command.h"
#include "tests/system/BootedInstrument.h"

namespace {

using systemtest::BootedInstrument;

// The serial number provisioning makes up is on the home page: a fixed one
// keeps the pictures the same from run to run.
void fixSerialNumber(const BootedInstrument& inst) {
    const std::string db = inst.root() + "/config/mox_identification.db";
    EXPECT_EQ(testsupport::sqliteQuery(db, "UPDATE Identification SET Value = 'SIM0000042' WHERE Name = "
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
    ASSERT_TRUE(inst.showsPicture("tesska_class1_load_prompt")) << inst.log();
    inst.key("enter");
    ASSERT_TRUE(inst.showsPicture("tesska_class1_leakage_prompt")) << inst.log();
    inst.key("enter");
    ASSERT_TRUE(inst.showsPicture("tesska_class1_passed")) << inst.log();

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

    EXPECT_EQ(inst.stop(), 0) << inst.log();
    EXPECT_EQ(inst.log().find("deadlock"), std::string::npos) << inst.log();
}

// The mains goes and comes back on an instrument at work: while it is gone
// the instrument runs on battery with the keys held (a key that opens a test
// does nothing); once it is back and the supply checked the same key opens
// the test.
struct MainsCase {
    const char* name;
    const char* model;
    const char* home;    // the home page's picture
    const char* key;     // a key that opens a test from the home page
    const char* opened;  // and the picture of what it opens
};

void PrintTo(const MainsCase& c, std::ostream* os) {
    *os << c.name;
}

class MainsAtWork : public ::testing::TestWithParam<MainsCase> {};

TEST_P(MainsAtWork, AMainsLossHoldsTheKeysAndItsReturnGivesThemBack) {
    const MainsCase& c = GetParam();
    const std::string family = c.name;
    BootedInstrument inst(c.model);
    fixSerialNumber(inst);
    inst.boot();
    ASSERT_TRUE(inst.showsPicture(family + "_language")) << inst.log();
    inst.key("enter");
    if (family == "velmor") {
        // The first start asks for the date; soft key 5 keeps the clock's.
        ASSERT_TRUE(inst.showsPicture("velmor_set_date")) << inst.log();
        inst.key("f5");
    }
    ASSERT_TRUE(inst.showsPicture(family + "_warning")) << inst.log();
    inst.key("enter");
    ASSERT_TRUE(inst.showsPicture(c.home)) << inst.log();
    plug(inst, kSoundKettle);

    inst.command("mains off");
    // On battery: the key is held, the home page stays.
    ASSERT_TRUE(inst.waitForGeneralLog("Startup From Battery")) << inst.log();
    inst.key(c.key);
    ::usleep(500 * 1000);
    EXPECT_TRUE(inst.showsPicture(c.home, 0)) << inst.log();

    inst.command("mains on");
    bool opened = false;
    for (int attempt = 0; attempt < 20 && !opened; ++attempt) {
        inst.key(c.key);
        opened = inst.showsPicture(c.opened, 1000);
    }
    EXPECT_TRUE(opened) << inst.log();

    EXPECT_EQ(inst.stop(), 0) << inst.log();
    EXPECT_EQ(inst.log().find("SHUTDOWN"), std::string::npos) << inst.log();
}

const MainsCase kMainsCases[] = {
    {"tesska", "Dorvan", "tesska_home", "w", "tesska_class1_ready"},
    {"velmor", "Ambrel", "velmor_home", "quicktest", "velmor_quick_test"},
};

INSTANTIATE_TEST_SUITE_P(Families, MainsAtWork, ::testing::ValuesIn(kMainsCases),
                         [](const ::testing::TestParamInfo<MainsCase>& i) { return std::string(i.param.name); });

}  // namespace
