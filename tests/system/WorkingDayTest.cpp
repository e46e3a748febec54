// A working day in miniature on booted instruments, driven only from outside
// as a technician drives the instrument: keys, the appliance on the test
// sockets and the mains, through moxsim. Each stage's screen is held against
// its reviewed picture (tests/system/reference).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/Command.h"
#include "tests/system/BootedInstrument.h"

namespace {

using systemtest::BootedInstrument;

// The results column of the group's table.
const systemtest::Region kResultColumn{105, 35, 205, 120};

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
    inst.fixSerialNumber();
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
// The home page's measured supply (its last digit is the board's noise), and
// its date and time (the clock runs on while the picture is taken).
const systemtest::Region kHomeSupply{150, 26, 279, 44};
const systemtest::Region kHomeClock{150, 135, 279, 152, &kHomeSupply};

void firstStart(BootedInstrument& inst) {
    inst.boot();
    ASSERT_TRUE(inst.showsPicture("velmor_language")) << inst.log();
    inst.key("enter");
    ASSERT_TRUE(inst.showsPicture("velmor_set_date")) << inst.log();
    inst.key("f5");
    ASSERT_TRUE(inst.showsPicture("velmor_warning")) << inst.log();
    inst.key("enter");
    ASSERT_TRUE(inst.showsPicture("velmor_home", 60000, kHomeClock)) << inst.log();
}

TEST(WorkingDay, TheLargerFamilyStartsThroughItsFirstStartQuestionsToItsHomePage) {
    BootedInstrument inst("Ambrel");
    firstStart(inst);
    EXPECT_EQ(inst.stop(), 0) << inst.log();
    EXPECT_EQ(inst.log().find("SystemStop"), std::string::npos) << inst.log();
}

// Remote-test mode gives the instrument back to its user. A remote test puts
// the power-down window up; the screendump that ends the mode brings the
// family's home page back, and the home key works there. After a test as the
// service shell's test command sends it (the test, then its notice
// "ResetDatabase", which leaves the mode on), Esc on that window ends the
// mode and the home page comes back.
void remoteTestsGiveTheInstrumentBack(const BootedInstrument& inst, const std::string& home,
                                      const systemtest::Region& skip) {
    systemtest::MoxsimOutcome r = inst.moxsim("remote test -SELECT MAINS_V");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(inst.showsPicture("power_down")) << inst.log();
    r = inst.moxsim("remote screendump");
    EXPECT_EQ(r.out, "OK\n") << r.err;
    ASSERT_TRUE(inst.showsPicture(home, 60000, skip)) << inst.log();
    inst.key("home");
    ASSERT_TRUE(inst.showsPicture(home, 60000, skip)) << inst.log();

    r = inst.moxsim("remote test -SELECT BOND -CURRENT 25");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = inst.moxsim("remote ResetDatabase");
    EXPECT_EQ(r.out, "OK\n") << r.err;
    ASSERT_TRUE(inst.showsPicture("power_down")) << inst.log();
    inst.key("esc");
    ASSERT_TRUE(inst.showsPicture(home, 60000, skip)) << inst.log();
    // The board is back on its battery switch, and the home page takes keys.
    systemtest::MoxsimOutcome board = inst.moxsim("board");
    EXPECT_NE(board.out.find("pins: 1=1 "), std::string::npos) << board.out;
    inst.key("home");
    ASSERT_TRUE(inst.showsPicture(home, 60000, skip)) << inst.log();
}

TEST(WorkingDay, RemoteAndShellTestsGiveTheSmallerFamilysHomePageBack) {
    BootedInstrument inst("Dorvan");
    inst.fixSerialNumber();
    inst.boot();
    ASSERT_TRUE(inst.showsPicture("tesska_language")) << inst.log();
    inst.key("enter");
    ASSERT_TRUE(inst.showsPicture("tesska_warning")) << inst.log();
    inst.key("enter");
    ASSERT_TRUE(inst.showsPicture("tesska_home")) << inst.log();
    remoteTestsGiveTheInstrumentBack(inst, "tesska_home", systemtest::Region{});
    EXPECT_EQ(inst.stop(), 0) << inst.log();
}

TEST(WorkingDay, RemoteAndShellTestsGiveTheLargerFamilysHomePageBack) {
    BootedInstrument inst("Ambrel");
    firstStart(inst);
    if (HasFatalFailure()) return;
    remoteTestsGiveTheInstrumentBack(inst, "velmor_home", kHomeClock);
    EXPECT_EQ(inst.stop(), 0) << inst.log();
}

// Types upper-case letters, digits and '-' as the keypad does (Shift held for
// the letters and the '-' on 0).
void typeId(const BootedInstrument& inst, const std::string& id) {
    for (char c : id) {
        if (c >= 'A' && c <= 'Z') {
            inst.command("key shift press");
            inst.key(std::string(1, static_cast<char>(c - 'A' + 'a')));
            inst.command("key shift release");
        } else if (c == '-') {
            inst.command("key shift press");
            inst.key("0");
            inst.command("key shift release");
        } else {
            inst.key(std::string(1, c));
        }
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The instrument's second day: a second user, so the log-in asks who works,
// and a class I group on the instrument. The technician logs in, adds the
// kettle as a new asset, runs its group from the form and prints its label.
TEST(WorkingDay, TheLargerFamilyFromLoginThroughAnAssetsTestGroupToAPrintedLabel) {
    BootedInstrument inst("Ambrel");
    firstStart(inst);
    ASSERT_EQ(inst.stop(), 0) << inst.log();

    const std::string assets = inst.root() + "/data0/mox_asset.db";
    const std::string users = inst.root() + "/data0/configuration/user.db";
    testsupport::sqliteQuery(assets,
                             "INSERT INTO TestGroup (TestGroupIndex, Class, Description, TestGroupId, VoltageOutput) "
                             "VALUES (1, 1, 'Kettles and irons', 'CLASS1', 230);"
                             "INSERT INTO IndividualTestSpecification VALUES (5, 2, 1, 1, 1, 0.5);"
                             "INSERT INTO IndividualTestSpecification VALUES (5, 4, 1, 2, 1, 1.0);");
    // Switched off after logging out: the next start asks for a user.
    testsupport::sqliteQuery(users,
                             "INSERT INTO User (UserIdx, Name, PinHash, Type, Permissions, Settings, MiscA, MiscB, "
                             "DateTime, LicenceNumber) VALUES (2, 'Tester', '', 1, 0, 0, '', '', 0, '');"
                             "UPDATE CurrentUser SET UserIdx = 0;");

    inst.boot();
    ASSERT_TRUE(inst.showsPicture("velmor_login")) << inst.log();
    // The user list, the second user, then soft key 5 logs in.
    inst.key("enter");
    inst.key("down");
    inst.key("enter");
    inst.key("f5");
    ASSERT_TRUE(inst.showsPicture("velmor_warning")) << inst.log();
    inst.key("enter");
    ASSERT_TRUE(inst.showsPicture("velmor_home_tester", 60000, kHomeClock)) << inst.log();

    inst.command("usb plug printer-zpl");
    inst.command("appliance kettle");
    // Soft key 5: a new asset, its ID typed, its group chosen from the list.
    inst.key("f5");
    ASSERT_TRUE(inst.showsPicture("velmor_add_asset")) << inst.log();
    typeId(inst, "KETTLE-7");
    inst.key("enter");
    inst.key("down");
    inst.key("enter");
    inst.key("down");
    inst.key("enter");
    ASSERT_TRUE(inst.showsPicture("velmor_add_asset_filled")) << inst.log();

    // TEST stores the asset and starts its group; TEST again answers the
    // probe question; both tests pass.
    inst.key("test");
    ASSERT_TRUE(inst.showsPicture("velmor_class1_probe")) << inst.log();
    inst.key("test");
    ASSERT_TRUE(inst.showsPicture("velmor_class1_passed", 60000, kResultColumn)) << inst.log();
    systemtest::MoxsimOutcome board = inst.moxsim("board");
    EXPECT_NE(board.out.find("relays on:\n"), std::string::npos) << board.out;

    // Soft key 4 saves the run and prints its label.
    inst.key("f4");
    const std::string job = inst.root() + "/usb/port1-printer-zpl/job-0001.zpl";
    std::string label;
    for (int waited = 0; waited < 60000; waited += 200) {
        label = readFile(job);
        if (label.find("^FDKETTLE-7^FS") != std::string::npos && label.find("^XZ") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_NE(label.find("^FDKETTLE-7^FS"), std::string::npos) << label;
    EXPECT_NE(label.find("^FDPASS^FS"), std::string::npos) << label;
    EXPECT_NE(label.find("Tester"), std::string::npos) << label;

    EXPECT_EQ(testsupport::sqliteQuery(assets, "SELECT AssetId, TestGroupIndex, LocationIndex FROM Asset;"),
              "KETTLE-7|1|1\n");
    EXPECT_EQ(testsupport::sqliteQuery(assets,
                                       "SELECT a.AssetId, t.OverallResult, t.UserName FROM TestResult t, Asset a "
                                       "WHERE t.AssetIndex = a.AssetIndex;"),
              "KETTLE-7|1|Tester\n");
    EXPECT_EQ(inst.stop(), 0) << inst.log();
    EXPECT_EQ(inst.log().find("deadlock"), std::string::npos) << inst.log();
}

}  // namespace
