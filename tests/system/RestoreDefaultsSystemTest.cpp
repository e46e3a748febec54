// The factory settings restored by keys on a booted instrument, which the
// watchdog then restarts in the same run of moxsim boot: it starts as a new
// instrument does, with the factory databases and its users. And a table
// of restores cut short: the main application (or the whole simulated
// target) killed with SIGKILL at chosen and seeded moments in the middle.
// After each, the instrument boots again to its home page with databases
// that pass SQLite's integrity check, each of them either the old one or the
// factory copy, never missing or half written.
//
// The moment is a change to the flash files: the restore's main application
// runs with the library restore_killpoint preloaded (RestoreKillPoint.cpp),
// which counts every change below /data0 and /data1 from the restore's first
// one and stops the program before change n. A first restore that runs
// through counts them all and names where the swap of the two databases
// begins and where their renames fall; every change from there on is a cut.
// (The main application started again after the restart makes no change
// below /data1/FactoryBackup, so it counts none.)
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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

constexpr const char* kAsset = "/data0/mox_asset.db";
constexpr const char* kConfig = "/data0/configuration/mox_configuration.db";
constexpr const char* kFactoryAsset = "/data1/mox_asset.db";
constexpr const char* kFactoryConfig = "/data1/configuration/mox_configuration.db";
constexpr const char* kEventLog = "/data0/configuration/eventlog.db";
constexpr int kWallMs = 60000;

// The home page's measured supply and its clock, left out of the comparison.
const Region kHomeSupply{150, 26, 279, 44};
const Region kHomeClock{150, 135, 279, 152, &kHomeSupply};

std::string query(const BootedInstrument& inst, const std::string& file, const std::string& sql) {
    return testsupport::sqliteQuery(inst.root() + file, sql);
}

// An instrument that has been in use: its first start behind it (language
// and date set), a client of its own in the asset database and a marker row
// in its configuration; the factory copies carry markers of their own. A
// fixed serial number keeps the home page the reviewed picture.
void putInUse(const BootedInstrument& inst) {
    const std::string root = inst.root();
    EXPECT_EQ(testsupport::sqliteQuery(root + "/config/mox_identification.db",
                                       "UPDATE Identification SET Value = 'SIM0000042' WHERE Name = 'SerialNumber';"
                                       "SELECT changes();"),
              "1\n");
    fs::create_directories(root + "/data0/configuration");
    fs::copy_file(root + kFactoryConfig, root + kConfig);
    fs::copy_file(root + kFactoryAsset, root + kAsset);
    EXPECT_EQ(query(inst, kConfig,
                    "UPDATE Configuration SET Value = '1' WHERE Name IN ('LanguageSetting', 'DateTimeSet');"
                    "INSERT INTO Configuration (Name, Value) VALUES ('Marker', 'old');"),
              "");
    EXPECT_EQ(query(inst, kAsset,
                    "INSERT INTO Client (ClientId, Address1, Address2, Address3, Address4, Postcode, PrintDate, "
                    "PrintNextDate) VALUES ('OldClient', '', '', '', '', '', 1, 1);"),
              "");
    EXPECT_EQ(query(inst, kFactoryConfig, "INSERT INTO Configuration (Name, Value) VALUES ('Marker', 'factory');"), "");
    EXPECT_EQ(query(inst, kFactoryAsset,
                    "INSERT INTO Client (ClientId, Address1, Address2, Address3, Address4, Postcode, PrintDate, "
                    "PrintNextDate) VALUES ('FactoryClient', '', '', '', '', '', 1, 1);"),
              "");
}

// Which database a working file is: "old", "factory", or what is wrong with it.
std::string assetIs(const BootedInstrument& inst) {
    if (!fs::exists(inst.root() + kAsset)) return "missing";
    const std::string r = query(inst, kAsset,
                                "PRAGMA integrity_check;SELECT (SELECT COUNT(*) FROM Client WHERE ClientId = "
                                "'OldClient') || (SELECT COUNT(*) FROM Client WHERE ClientId = 'FactoryClient');");
    if (r == "ok\n10\n") return "old";
    if (r == "ok\n01\n") return "factory";
    return "unsound: " + r;
}

std::string configIs(const BootedInstrument& inst) {
    if (!fs::exists(inst.root() + kConfig)) return "missing";
    const std::string r =
        query(inst, kConfig, "PRAGMA integrity_check;SELECT Value FROM Configuration WHERE Name = 'Marker';");
    if (r == "ok\nold\n") return "old";
    if (r == "ok\nfactory\n") return "factory";
    return "unsound: " + r;
}

// The boot's environment for one run (see KillPointEnv).
class KillPoint : public KillPointEnv {
public:
    KillPoint(const BootedInstrument& inst, long stopAt) : KillPointEnv(inst.root(), stopAt) {}
};

std::string killPointLog(const BootedInstrument& inst) {
    return inst.root() + "/killpoint.log";
}

// Answers what the start-up asks until the home page shows: the language
// and the date after a restore (the factory configuration), who works when
// there is more than one user (the last one, the supervisor who restored),
// the safety warning always. True when the home page came; `firstStart` says
// whether the language was asked, `login` whether a user was.
bool answerStartUp(BootedInstrument& inst, bool* firstStart, bool* login = nullptr) {
    struct Step {
        const char* picture;
        const char* key;  // "" for the home page: done
        const Region* skip;
    };
    const Region none;
    const Step steps[] = {{"velmor_language", "enter", &none},
                          {"velmor_set_date", "f5", &none},
                          {"velmor_login", "f5", &none},
                          {"velmor_warning", "enter", &none},
                          {"velmor_home", "", &kHomeClock}};
    std::vector<Picture> refs;
    for (const Step& s : steps)
        refs.push_back(
            systemtest::readPng(testsupport::sourcePath(MOX_SYSTEM_REFERENCE_DIR) + "/" + s.picture + ".png"));
    *firstStart = false;
    if (login != nullptr) *login = false;
    int last = -1;
    for (int waited = 0; waited < kWallMs; waited += 20) {
        const Picture now = inst.screenshot();
        for (size_t i = 0; i < std::size(steps); ++i) {
            if (static_cast<int>(i) == last || !systemtest::samePicture(refs[i], now, nullptr, *steps[i].skip))
                continue;
            if (steps[i].key[0] == 0) return true;
            if (i == 0) *firstStart = true;
            if (i == 2 && login != nullptr) *login = true;
            inst.key(steps[i].key);
            last = static_cast<int>(i);
        }
        ::usleep(20000);
    }
    return false;
}

// Boots (with the kill point library when `stopAt` is 0 or more) and answers
// the start-up until the home page shows.
bool bootToHome(BootedInstrument& inst, bool* firstStart, long stopAt = -1) {
    if (stopAt >= 0) {
        KillPoint point(inst, stopAt);
        inst.boot();
    } else {
        inst.boot();
    }
    return answerStartUp(inst, firstStart);
}

// From the home page to the restore's question, answered Y: the set-up
// page, its second item ("Default Settings"), Enter on the warning.
void restoreByKeys(const BootedInstrument& inst) {
    for (const char* key : {"right", "down", "enter", "enter", "y"}) inst.key(key);
}

std::vector<std::string> lines(const std::string& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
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

int parentOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    if (!std::getline(in, all)) return 0;
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    return parent;
}

// Where the changes of a whole restore fall.
struct Count {
    long changes = 0;
    long swapStart = 0;     // the first change to a working file's place (a journal beside it removed)
    long assetRename = 0;   // the change that renames the factory copy over the asset database
    long configRename = 0;  // and over the configuration
};

Count countChanges(const std::string& log) {
    Count c;
    for (const std::string& line : lines(log)) {
        std::istringstream words(line);
        std::string kind, call, file;
        long n = 0;
        words >> kind >> n >> call >> file;
        if (kind != "change") continue;
        c.changes = n;
        // Before the swap, the only changes below /data0 are writes of the
        // factory copies beside the working files.
        if (c.swapStart == 0 && call != "write" && file.compare(0, 6, "data0/") == 0) c.swapStart = n;
        if (call == "rename" && file == "data0/mox_asset.db") c.assetRename = n;
        if (call == "rename" && file == "data0/configuration/mox_configuration.db") c.configRename = n;
    }
    return c;
}

enum class Kill { Program, Target };

struct Cut {
    std::string name;
    long stopAt;
    Kill kill;
};

constexpr const char* kUsers = "/data0/configuration/user.db";

TEST(RestoreDefaultsSystem, ByKeysAndCutShortAtAnyChangeItBootsToAWorkingInstrument) {
    // ---- a whole restore by keys: the factory databases, and a restart in the same run ----
    Count count;
    {
        BootedInstrument inst("Ambrel");
        putInUse(inst);
        bool firstStart = true;
        ASSERT_TRUE(bootToHome(inst, &firstStart, 0)) << inst.log();
        EXPECT_FALSE(firstStart);
        // A second user: the users are not part of the factory settings.
        EXPECT_EQ(query(inst, kUsers,
                        "INSERT INTO User (UserIdx, Name, PinHash, Type, Permissions, Settings, MiscA, MiscB, "
                        "DateTime, LicenceNumber) VALUES (2, 'Tester', '', 1, 0, 0, '', '', 0, '');"
                        "SELECT UserIdx, Name FROM User ORDER BY UserIdx;"),
                  "1|default\n2|Tester\n");
        restoreByKeys(inst);
        // The watchdog restarts the instrument, and moxsim boots its programs
        // again, as the instrument comes back up: the same run goes on.
        ASSERT_TRUE(inst.waitForLog("moxsim: target reset (watchdog); booting the programs again\n", kWallMs))
            << inst.log();
        ASSERT_TRUE(inst.running()) << inst.log();
        count = countChanges(killPointLog(inst));
        EXPECT_EQ(assetIs(inst), "factory");
        EXPECT_EQ(configIs(inst), "factory");
        EXPECT_EQ(query(inst, "/data1/FactoryBackup/mox_asset.db",
                        "SELECT COUNT(*) FROM Client WHERE ClientId = 'OldClient';"),
                  "1\n");
        EXPECT_EQ(query(inst, "/data1/FactoryBackup/mox_configuration.db",
                        "SELECT Value FROM Configuration WHERE Name = 'Marker';"),
                  "old\n");
        EXPECT_EQ(query(inst, kEventLog,
                        "SELECT COUNT(*) FROM GeneralLog WHERE Message = 'Restore to Factory Default';"
                        "SELECT Parameters FROM SystemLog WHERE Message = 'Restore to Factory Default';"),
                  "1\nInitiated By: default\n");
        EXPECT_EQ(query(inst, kUsers, "SELECT UserIdx FROM CurrentUser;"), "0\n");
        // It starts as a new instrument does, the language and the date asked
        // for, and its users kept: the log-in asks which of the two works.
        bool login = false;
        ASSERT_TRUE(answerStartUp(inst, &firstStart, &login)) << inst.log();
        EXPECT_TRUE(firstStart);
        EXPECT_TRUE(login);
        EXPECT_EQ(query(inst, kUsers, "SELECT UserIdx, Name FROM User ORDER BY UserIdx;"), "1|default\n2|Tester\n");
        EXPECT_EQ(inst.stop(), 0) << inst.log();
        const std::string log = inst.log();
        EXPECT_EQ(log.find("moxsim: target reset"), log.rfind("moxsim: target reset")) << "one restart: " << log;
        EXPECT_EQ(assetIs(inst), "factory");
        EXPECT_EQ(configIs(inst), "factory");
    }
    ASSERT_GT(count.swapStart, 0);
    ASSERT_LT(count.swapStart, count.assetRename);
    ASSERT_GT(count.configRename, count.assetRename);
    ASSERT_GE(count.changes, count.configRename);

    // ---- the same restore cut short ------------------------------------------------------
    // Before every change of the swap (the journals beside each working file
    // removed, the renames of both databases, whatever follows), the program
    // or the whole target killed in turn; and at two seeded changes anywhere.
    std::vector<Cut> cuts;
    for (long n = count.swapStart; n <= count.changes; ++n) {
        const std::string what = n == count.assetRename    ? "TheAssetRename"
                                 : n == count.configRename ? "TheConfigurationRename"
                                                           : "Change" + std::to_string(n);
        cuts.push_back({"BeforeSwap" + what, n, (n - count.swapStart) % 2 == 0 ? Kill::Target : Kill::Program});
    }
    std::mt19937 random(20261215);
    auto anyChange = [&] { return std::uniform_int_distribution<long>(1, count.changes)(random); };
    cuts.push_back({"Seeded1", anyChange(), Kill::Program});
    cuts.push_back({"Seeded2", anyChange(), Kill::Target});
    std::string summary;
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name + ": stopped before change " + std::to_string(cut.stopAt) + " of " +
                     std::to_string(count.changes));
        BootedInstrument inst("Ambrel");
        putInUse(inst);
        bool firstStart = true;
        ASSERT_TRUE(bootToHome(inst, &firstStart, cut.stopAt)) << inst.log();
        const std::string killLog = killPointLog(inst);
        restoreByKeys(inst);
        // Until the main application stops itself before the change.
        int pid = 0;
        for (int waited = 0; waited < kWallMs && pid == 0; waited += 20) {
            for (const std::string& line : lines(killLog)) {
                std::istringstream words(line);
                std::string kind;
                long n = 0;
                words >> kind >> n;
                if (kind == "stopped") words >> pid;
            }
            if (pid == 0) ::usleep(20000);
        }
        ASSERT_GT(pid, 0) << inst.log();
        for (int waited = 0; waited < kWallMs && processState(pid) != 'T'; waited += 20) ::usleep(20000);
        ASSERT_EQ(processState(pid), 'T');
        const int target = parentOf(pid);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        if (cut.kill == Kill::Target) {
            ASSERT_GT(target, 1);
            ASSERT_EQ(::kill(target, SIGKILL), 0);
            inst.waitForEnd(kWallMs);
        } else {
            inst.stop();
        }
        ASSERT_FALSE(inst.running());

        // Each database is whole: the old one until its rename, the factory copy after.
        const std::string assetThen = assetIs(inst), configThen = configIs(inst);
        EXPECT_EQ(assetThen, cut.stopAt > count.assetRename ? "factory" : "old");
        EXPECT_EQ(configThen, cut.stopAt > count.configRename ? "factory" : "old");
        // The log row went before any file changed.
        EXPECT_EQ(
            query(inst, kEventLog, "SELECT COUNT(*) FROM GeneralLog WHERE Message = 'Restore to Factory Default';"),
            "1\n");

        // And the instrument works: it boots to its home page, its files as they were.
        ASSERT_TRUE(bootToHome(inst, &firstStart)) << inst.log();
        EXPECT_EQ(firstStart, configThen == "factory");
        EXPECT_EQ(inst.stop(), 0) << inst.log();
        EXPECT_EQ(assetIs(inst), assetThen);
        EXPECT_EQ(configIs(inst), configThen);
        summary += "  " + cut.name + ": before change " + std::to_string(cut.stopAt) + ", " +
                   (cut.kill == Kill::Target ? "target" : "moxmain") + " killed; asset " + assetThen +
                   ", configuration " + configThen + "\n";
    }
    std::printf("a whole restore: %ld changes, the asset database renamed at %ld, the configuration at %ld\n%s",
                count.changes, count.assetRename, count.configRename, summary.c_str());
}

}  // namespace
