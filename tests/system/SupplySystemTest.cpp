// The instrument's supply on booted instruments of both families, driven as
// on the bench: 300 s on battery switch it off and it goes dark, the mains'
// return powers it up; a system stop and a final fault state of the returning
// supply are left by unplugging and plugging in (`moxsim mains off`, `mains
// on`); a power cut in the middle of a save leaves every database whole or
// absent; a short circuit under the live socket blows the fuse instead of
// giving a harmless reading.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/support/Command.h"
#include "tests/support/TreePaths.h"
#include "tests/system/BootedInstrument.h"
#include "tests/system/KillPointEnv.h"

#ifndef MOX_KILLPOINT_LIBRARY
#error "MOX_KILLPOINT_LIBRARY must name the restore_killpoint library"
#endif

namespace {

namespace fs = std::filesystem;
using systemtest::BootedInstrument;
using systemtest::Picture;
using systemtest::Region;

constexpr int kWallMs = 120000;

// The home page's measured supply and the larger family's clock, left out of the comparison.
const Region kHomeSupply{150, 26, 279, 44};
const Region kHomeClock{150, 135, 279, 152, &kHomeSupply};

// A page of the start-up and the key that answers it.
struct Page {
    const char* picture;
    const char* key;
};

struct Family {
    const char* name;
    const char* model;
    // The start-up's pages a first start and a start after it may show, with their keys.
    std::vector<Page> startUp;
    const char* home;
    const Region* homeSkip;
};

void PrintTo(const Family& f, std::ostream* os) {
    *os << f.name;
}

const Family kSmaller{
    "Smaller", "Dorvan", {{"tesska_language", "enter"}, {"tesska_warning", "enter"}}, "tesska_home", &kHomeSupply};
const Family kLarger{
    "Larger",
    "Ambrel",
    {{"velmor_language", "enter"}, {"velmor_set_date", "f5"}, {"velmor_login", "f5"}, {"velmor_warning", "enter"}},
    "velmor_home",
    &kHomeClock};

// Answers the start-up's pages as they show, each showing once, until `done`
// (host time; the target runs in virtual time).
::testing::AssertionResult answerUntil(const BootedInstrument& inst, const Family& family,
                                       const std::function<bool()>& done) {
    std::vector<Picture> refs;
    for (const Page& p : family.startUp)
        refs.push_back(
            systemtest::readPng(testsupport::sourcePath(MOX_SYSTEM_REFERENCE_DIR) + "/" + p.picture + ".png"));
    int last = -1;
    for (int waited = 0; waited < kWallMs; waited += 20) {
        if (done()) return ::testing::AssertionSuccess();
        const Picture now = inst.screenshot();
        for (size_t i = 0; i < refs.size(); ++i) {
            if (static_cast<int>(i) == last || !systemtest::samePicture(refs[i], now, nullptr)) continue;
            inst.key(family.startUp[i].key);
            last = static_cast<int>(i);
        }
        ::usleep(20000);
    }
    return ::testing::AssertionFailure() << "the start-up did not get there\n" << inst.log();
}

// The start-up answered to the home page.
::testing::AssertionResult toHome(const BootedInstrument& inst, const Family& family) {
    const Picture home =
        systemtest::readPng(testsupport::sourcePath(MOX_SYSTEM_REFERENCE_DIR) + "/" + family.home + ".png");
    return answerUntil(inst, family,
                       [&] { return systemtest::samePicture(home, inst.screenshot(), nullptr, *family.homeSkip); });
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Waits (host time) until the boot's log holds `what` `times` times.
::testing::AssertionResult logged(const BootedInstrument& inst, const std::string& what, size_t times = 1) {
    for (int waited = 0; waited < kWallMs; waited += 20) {
        if (count(inst.log(), what) >= times) return ::testing::AssertionSuccess();
        ::usleep(20000);
    }
    return ::testing::AssertionFailure() << "not " << times << " times in the log: " << what << "\n" << inst.log();
}

class Supply : public ::testing::TestWithParam<Family> {
protected:
    // Dark: the programs stopped, the display black, and status and board say so.
    void expectDark(const BootedInstrument& inst, size_t times) {
        ASSERT_TRUE(logged(inst, "moxsim: the target is dark: no mains and the battery switch off", times));
        // The target answers again once its programs are stopped (on a loaded host that takes a while).
        std::string status;
        for (int waited = 0; waited < kWallMs; waited += 20) {
            status = inst.moxsim("status").out;
            if (status.find("target off: no mains and the battery switch off") != std::string::npos) break;
            ::usleep(20000);
        }
        EXPECT_NE(status.find("target off: no mains and the battery switch off"), std::string::npos) << status;
        const systemtest::MoxsimOutcome board = inst.moxsim("board");
        EXPECT_EQ(board.out.rfind("target: off (dark: no mains and the battery switch off", 0), 0u) << board.out;
        EXPECT_NE(board.out.find("energised (safety observer): nothing"), std::string::npos) << board.out;
        const Picture shot = inst.screenshot();
        ASSERT_FALSE(shot.empty());
        EXPECT_TRUE(std::all_of(shot.begin(), shot.end(), [](uint8_t v) { return v == 0; })) << "a blank display";
        EXPECT_TRUE(inst.running()) << inst.log();
    }
    // Plugged in again: the programs boot again in the same run.
    void plugIn(BootedInstrument& inst, size_t times) {
        inst.command("mains on");
        ASSERT_TRUE(logged(inst, "moxsim: the mains is back: powering up; booting the programs again", times));
    }
};

TEST_P(Supply, ThreeHundredSecondsOnBatterySwitchItOffAndTheMainsReturnStartsItAgain) {
    BootedInstrument inst(GetParam().model);
    inst.fixSerialNumber();
    inst.boot();
    ASSERT_TRUE(toHome(inst, GetParam()));
    inst.command("mains off");
    // On battery for 300 s of the target's time, then the battery switch off.
    ASSERT_TRUE(logged(inst, "BYE BYE! SHUTDOWN ACTIVATED.."));
    ASSERT_NO_FATAL_FAILURE(expectDark(inst, 1));
    ASSERT_NO_FATAL_FAILURE(plugIn(inst, 1));
    ASSERT_TRUE(toHome(inst, GetParam()));
    const systemtest::MoxsimOutcome reading = inst.moxsim("remote test -SELECT MAINS_V");
    EXPECT_EQ(reading.out.rfind("229.", 0) == 0 || reading.out.rfind("230.", 0) == 0, true) << reading.out;
    EXPECT_EQ(inst.stop(), 0) << inst.log();
}

// The start-up's relay check finds an appliance left in: the system stop.
TEST_P(Supply, ASystemStopIsLeftByUnplugging) {
    BootedInstrument inst(GetParam().model);
    inst.fixSerialNumber();
    inst.boot();
    inst.command("appliance kettle");
    ASSERT_TRUE(answerUntil(inst, GetParam(), [&] { return count(inst.log(), "_SystemStop") > 0; }));
    // No key leaves it.
    for (const char* key : {"esc", "enter", "power", "home"}) inst.key(key);
    EXPECT_NE(inst.moxsim("board").out.find("pins: 1=0 "), std::string::npos) << "the battery supply is off";
    // Unplugged and plugged in with the appliance still in: the start-up stops again.
    inst.command("mains off");
    ASSERT_NO_FATAL_FAILURE(expectDark(inst, 1));
    ASSERT_NO_FATAL_FAILURE(plugIn(inst, 1));
    ASSERT_TRUE(logged(inst, "_SystemStop", 2));
    // The appliance taken out while it is unplugged: the start-up goes through.
    inst.command("mains off");
    ASSERT_NO_FATAL_FAILURE(expectDark(inst, 2));
    inst.command("appliance none");
    EXPECT_NE(inst.moxsim("board").out.find("target: off"), std::string::npos) << "still unplugged";
    ASSERT_NO_FATAL_FAILURE(plugIn(inst, 2));
    ASSERT_TRUE(toHome(inst, GetParam()));
    EXPECT_EQ(count(inst.log(), "_SystemStop"), 2u);
    EXPECT_EQ(inst.stop(), 0) << inst.log();
}

// An earth fault on the returning supply is final (error 73, the battery
// supply off): unplugged, and plugged into a sound supply, the instrument
// starts again and tests run.
TEST_P(Supply, AFinalFaultStateIsLeftByUnpluggingAndPluggingIntoASoundSupply) {
    BootedInstrument inst(GetParam().model);
    inst.fixSerialNumber();
    inst.boot();
    ASSERT_TRUE(toHome(inst, GetParam()));
    inst.command("appliance kettle");
    inst.command("mains off");
    inst.command("appliance set mains_wiring neutral_earth_fault");
    inst.command("mains on");
    ASSERT_TRUE(logged(inst, "POWERUP: error - Mains earth fault"));
    EXPECT_EQ(inst.moxsim("remote test -SELECT CONTINUITY").out.rfind("FAIL - 73", 0), 0u);
    // Unplugged (the appliance out, as a start-up wants it), the supply mended, plugged in.
    inst.command("mains off");
    ASSERT_NO_FATAL_FAILURE(expectDark(inst, 1));
    inst.command("appliance set mains_wiring normal");
    inst.command("appliance set connected no");
    ASSERT_NO_FATAL_FAILURE(plugIn(inst, 1));
    ASSERT_TRUE(toHome(inst, GetParam()));
    inst.command("appliance kettle");
    const systemtest::MoxsimOutcome bond = inst.moxsim("remote test -SELECT CONTINUITY");
    EXPECT_EQ(bond.out.rfind("0.07", 0), 0u) << bond.out << bond.err;
    EXPECT_EQ(inst.stop(), 0) << inst.log();
}

// A shorted appliance's load test blows the fuse: a failure, never a harmless
// reading; the fuse stays blown until it is replaced, across a power cut too.
TEST_P(Supply, AShortCircuitsLoadTestBlowsTheFuse) {
    BootedInstrument inst(GetParam().model);
    inst.fixSerialNumber();
    inst.boot();
    ASSERT_TRUE(toHome(inst, GetParam()));
    inst.command("appliance short-circuit");
    const systemtest::MoxsimOutcome va = inst.moxsim("remote test -SELECT VA -SKT 230 -CLASS 1");
    EXPECT_EQ(va.out.rfind("FAIL - ", 0), 0u) << va.out << va.err;
    EXPECT_TRUE(logged(inst, "[board] the fuse blew: the live test socket drew "));
    EXPECT_NE(inst.moxsim("board").out.find("faults: fuse-blown"), std::string::npos);
    // The circuit check finds the short as it is.
    EXPECT_EQ(inst.moxsim("remote test -SELECT LOAD -SKT 230 -TEST LN").out, "Short Circuit\n");
    // A part of the instrument: a power cut and the mains' return do not
    // replace it. The appliance taken out and unplugged (in remote-test mode
    // the battery supply is off: dark at once); the mains back.
    inst.command("appliance none");
    inst.command("mains off");
    ASSERT_NO_FATAL_FAILURE(expectDark(inst, 1));
    ASSERT_NO_FATAL_FAILURE(plugIn(inst, 1));
    std::string board;  // once the target is up again
    for (int waited = 0; waited < kWallMs && board.find("faults:") == std::string::npos; waited += 20) {
        board = inst.moxsim("board").out;
        ::usleep(20000);
    }
    EXPECT_NE(board.find("faults: fuse-blown"), std::string::npos) << board;
    EXPECT_EQ(inst.stop(), 0) << inst.log();
}

INSTANTIATE_TEST_SUITE_P(Families, Supply, ::testing::Values(kSmaller, kLarger), testsupport::CaseName());

// ---- a power cut during a save ----------------------------------------------------------

// The boot's environment for one run (see KillPointEnv), its changes counted from the start.
class KillPoint : public KillPointEnv {
public:
    KillPoint(const BootedInstrument& inst, long stopAt) : KillPointEnv(inst.root(), stopAt, "start") {}
};

std::vector<std::string> lines(const std::string& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

long changesLogged(const std::string& file) {
    long n = 0;
    for (const std::string& line : lines(file)) {
        std::istringstream words(line);
        std::string kind;
        long at = 0;
        words >> kind >> at;
        if (kind == "change") n = std::max(n, at);
    }
    return n;
}

// 'T' when the process is stopped, 0 when it is gone.
char processState(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    if (!std::getline(in, all)) return 0;
    const size_t close = all.rfind(')');
    if (close == std::string::npos || close + 2 >= all.size()) return 0;
    return all[close + 2];
}

// Every database of the instrument's flash files: whole (SQLite's integrity
// check passes) or absent; what is wrong otherwise.
std::string unsoundDatabases(const BootedInstrument& inst) {
    std::string wrong;
    for (const char* file : {"/data0/mox_asset.db", "/data0/configuration/mox_configuration.db",
                             "/data0/configuration/user.db", "/data0/configuration/eventlog.db"}) {
        const std::string path = inst.root() + file;
        if (!fs::exists(path)) continue;
        const std::string r = testsupport::sqliteQuery(path, "PRAGMA integrity_check;");
        if (r != "ok\n") wrong += std::string(" ") + file + ": " + r;
    }
    return wrong;
}

// The larger family's first start makes its databases before its language
// page, while the battery switch is still off (the power-down controller
// watches the mains only from the end of the date page on): a mains loss
// there is a power cut, which stops the main application at whatever change
// it was making.
TEST(SupplyPowerCut, DuringTheFirstStartsSavesEveryDatabaseIsWholeOrAbsentAndTheInstrumentStartsAgain) {
    // A first start, counted: the changes made before its language page.
    long before = 0;
    {
        BootedInstrument inst("Ambrel");
        {
            KillPoint point(inst, 0);
            inst.boot();
        }
        ASSERT_TRUE(inst.showsPicture("velmor_language")) << inst.log();
        // Counted once the count holds still: the page may come before the last write.
        for (long was = -1; before != was; ::usleep(300000)) {
            was = before;
            before = changesLogged(inst.root() + "/killpoint.log");
        }
        const std::string board = inst.moxsim("board").out;
        EXPECT_NE(board.find("pins: 1=0 "), std::string::npos) << "the battery switch off\n" << board;
        EXPECT_EQ(inst.stop(), 0) << inst.log();
    }
    ASSERT_GT(before, 10);
    std::mt19937 random(20270115);
    for (int cut = 0; cut < 3; ++cut) {
        const long stopAt = std::uniform_int_distribution<long>(1, before)(random);
        SCOPED_TRACE("the power cut before change " + std::to_string(stopAt) + " of " + std::to_string(before));
        BootedInstrument inst("Ambrel");
        {
            KillPoint point(inst, stopAt);
            inst.boot();
        }
        const std::string killLog = inst.root() + "/killpoint.log";
        int pid = 0;
        auto stopped = [&] {
            for (const std::string& line : lines(killLog)) {
                std::istringstream words(line);
                std::string kind;
                long n = 0;
                words >> kind >> n;
                if (kind == "stopped") words >> pid;
            }
            return pid != 0;
        };
        // The first start's forms answered as they come, until the stop.
        ASSERT_TRUE(answerUntil(inst, kLarger, stopped));
        ASSERT_GT(pid, 0) << inst.log();
        for (int waited = 0; waited < kWallMs && processState(pid) != 'T'; waited += 20) ::usleep(20000);
        ASSERT_EQ(processState(pid), 'T');
        // The power cut: unplugged with the battery switch off.
        inst.command("mains off");
        ASSERT_TRUE(logged(inst, "moxsim: the target is dark"));
        for (int waited = 0; waited < kWallMs && processState(pid) != 0; waited += 20) ::usleep(20000);
        EXPECT_EQ(processState(pid), 0) << "the main application stopped where it was";
        EXPECT_EQ(unsoundDatabases(inst), "");
        // Plugged in again: it starts, its files as the cut left them, to its home page.
        inst.command("mains on");
        ASSERT_TRUE(logged(inst, "moxsim: the mains is back: powering up"));
        EXPECT_TRUE(toHome(inst, kLarger));
        EXPECT_EQ(inst.stop(), 0) << inst.log();
        EXPECT_EQ(unsoundDatabases(inst), "");
    }
}

}  // namespace
