// A program killed with SIGKILL in the middle of saving test-group results
// leaves every database readable and every result whole or absent.
//
// The saving program (flows_save_peer) stops itself just before the n-th
// change the database engine makes to a file, n drawn from a seeded generator,
// and is killed there: every state the files can be left in by a kill between
// two writes is reachable this way, and each round is the same from run to
// run. Most rounds stop inside a save; the first ones stop while the program
// is still creating its databases.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 12;           // individual results per saved run
constexpr int kSetupRounds = 4;     // kills while the databases are being made
constexpr int kRounds = 50;         // all rounds
constexpr long kSetupChanges = 30;  // stop points drawn from 1..this while setting up
constexpr long kSaveChanges = 60;   // and from 1..this once saving (about two saves)

// 'T' when the process is stopped, 0 when it is gone.
char processState(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    if (!std::getline(in, all)) return 0;
    size_t close = all.rfind(')');
    if (close == std::string::npos || close + 2 >= all.size()) return 0;
    return all[close + 2];
}

struct Progress {
    std::map<int, int> ended;  // run -> save result
    std::set<int> begun;
    int lastBegun = -1;       // the run begun last, when it did not end
    long changesAtBegin = 0;  // file changes made before that run's save
    std::set<long> changesPerSave;
};

Progress readProgress(const std::string& path) {
    Progress p;
    std::ifstream in(path);
    std::string word;
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        int run = 0;
        long changes = 0;
        l >> word >> run;
        if (word == "begin") {
            l >> changes;
            p.begun.insert(run);
            p.lastBegun = run;
            p.changesAtBegin = changes;
        } else if (word == "end") {
            int r = -1;
            l >> r >> changes;
            p.ended[run] = r;
            p.lastBegun = -1;
            p.changesPerSave.insert(changes - p.changesAtBegin);
        }
    }
    return p;
}

TEST(ResultSaveKill, EveryDatabaseReadableAndEveryRunWholeOrAbsent) {
    testsupport::SimTarget target;
    const std::string root = target.root();
    {
        std::ofstream conf(root + "/instrument.conf", std::ios::app);
        conf << "fs_root_password = fs-secret-for-kill-test\npin_salt = kill-test-salt\n";
    }
    std::string error;
    ASSERT_TRUE(testsupport::provisionRoot(root, "Mirvet", &error)) << error;
    const std::string assetDb = root + "/data0/mox_asset.db";
    const std::string progressFile = root + "/progress.txt";

    std::mt19937 random(20240611);
    int stoppedInSave = 0, stoppedOutsideSave = 0, storedAtKill = 0, absentAtKill = 0;
    int runsChecked = 0;
    std::set<long> stopPoints;      // where in a save the program was stopped
    std::set<long> changesPerSave;  // file changes of a whole save
    for (int round = 0; round < kRounds; ++round) {
        const bool setup = round < kSetupRounds;
        const long stopAt = std::uniform_int_distribution<long>(1, setup ? kSetupChanges : kSaveChanges)(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", stop before change " + std::to_string(stopAt));
        fs::remove(progressFile);
        const std::string name = "saver" + std::to_string(round);
        int pid = target.spawn(name, "flows_save_peer",
                               {progressFile, std::to_string(round * 1000), std::to_string(kRows),
                                std::to_string(stopAt), setup ? "setup" : "saves"});
        ASSERT_GT(pid, 0);
        // Until it stops itself (or ends, which it must not).
        char state = 0;
        for (int polls = 0; polls < 20000; ++polls) {
            state = processState(pid);
            if (state == 'T' || state == 0 || state == 'Z' || target.server().liveProgramCount() == 0) break;
            ::usleep(1000);
        }
        ASSERT_EQ(state, 'T') << target.server().programOutput();
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        for (int polls = 0; polls < 20000 && target.server().liveProgramCount() > 0; ++polls) ::usleep(1000);
        ASSERT_EQ(target.server().liveProgramCount(), 0);
        ASSERT_NE(target.server().consoleLog().find(name + " ended by signal 9"), std::string::npos)
            << target.server().consoleLog();

        // Every database file opens (a file left with a hot journal is rolled
        // back by its reader) and is sound: one sqlite3 run for all of them.
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.path().extension() == ".db") files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        std::string attach, checks, expected;
        for (size_t i = 0; i < files.size(); ++i) {
            std::string schema = "d" + std::to_string(i);
            attach += "ATTACH '" + files[i] + "' AS " + schema + ";";
            checks += "SELECT '" + files[i] + "';PRAGMA " + schema + ".integrity_check;";
            expected += files[i] + "\nok\n";
        }
        bool tables = std::find(files.begin(), files.end(), assetDb) != files.end();
        if (tables) {
            size_t at = std::find(files.begin(), files.end(), assetDb) - files.begin();
            checks += "SELECT COUNT(*) FROM d" + std::to_string(at) + ".sqlite_master WHERE name = 'TestResult';";
        }
        std::string answer = testsupport::sqliteQuery(":memory:", attach + checks);
        ASSERT_EQ(answer.substr(0, expected.size()), expected);
        tables = tables && answer.substr(expected.size()) == "1\n";

        Progress progress = readProgress(progressFile);
        if (progress.lastBegun >= 0) {
            ++stoppedInSave;
            if (!setup) stopPoints.insert(stopAt - progress.changesAtBegin);
        } else {
            ++stoppedOutsideSave;
        }
        changesPerSave.insert(progress.changesPerSave.begin(), progress.changesPerSave.end());
        for (const auto& [run, result] : progress.ended) EXPECT_EQ(result, 0) << "run " << run;
        if (!tables) {
            // Stopped before the asset database was made: nothing can have been saved.
            EXPECT_TRUE(progress.ended.empty());
            continue;
        }
        // Whole: each result has all its rows, with its own values; no row
        // without its result. Then the runs of this round that are stored.
        const std::string rows = std::to_string(kRows);
        const std::string from = std::to_string(round * 1000), to = std::to_string(round * 1000 + 1000);
        std::istringstream answers(testsupport::sqliteQuery(
            assetDb,
            "SELECT (SELECT COUNT(*) FROM TestResult t WHERE (SELECT COUNT(*) FROM IndividualTestResult i WHERE "
            "i.TestResultIndex = t.TestResultIndex) <> " +
                rows +
                "), (SELECT COUNT(*) FROM IndividualTestResult WHERE TestResultIndex NOT IN (SELECT TestResultIndex "
                "FROM TestResult)), (SELECT COUNT(*) FROM IndividualTestResult i JOIN TestResult t ON "
                "i.TestResultIndex = t.TestResultIndex WHERE i.Measurement <> 'R' || t.RepairCode || '-' || i.Number "
                "OR t.UserNotes <> 'run ' || t.RepairCode), (SELECT COUNT(*) FROM (SELECT TestResultIndex FROM "
                "IndividualTestResult GROUP BY TestResultIndex HAVING COUNT(DISTINCT Number) <> " +
                rows + " OR MIN(Number) <> 1 OR MAX(Number) <> " + rows +
                "));SELECT RepairCode FROM TestResult WHERE RepairCode >= " + from + " AND RepairCode < " + to + ";"));
        std::string counts;
        std::getline(answers, counts);
        // Results without all their rows | rows without a result | rows of another run | rows missing or doubled.
        EXPECT_EQ(counts, "0|0|0|0");
        std::set<int> stored;
        for (int code; answers >> code;) stored.insert(code);
        for (int run : stored) EXPECT_EQ(progress.begun.count(run), 1u) << "run " << run << " was never begun";
        for (const auto& [run, result] : progress.ended) EXPECT_EQ(stored.count(run), 1u) << "run " << run << " lost";
        if (progress.lastBegun >= 0) {
            if (stored.count(progress.lastBegun) != 0)
                ++storedAtKill;
            else
                ++absentAtKill;
        }
        runsChecked += static_cast<int>(stored.size());
    }
    // The kills must have hit the saves themselves, not only the time between them.
    EXPECT_GE(stoppedInSave, (kRounds - kSetupRounds) / 2);
    EXPECT_GT(runsChecked, 0);
    std::string perSave, points;
    for (long n : changesPerSave) perSave += " " + std::to_string(n);
    for (long n : stopPoints) points += " " + std::to_string(n);
    std::printf(
        "rounds %d: stopped in a save %d (that run then stored %d, absent %d), elsewhere %d; runs checked %d\n"
        "file changes per save:%s; stopped before change:%s\n",
        kRounds, stoppedInSave, storedAtKill, absentAtKill, stoppedOutsideSave, runsChecked, perSave.c_str(),
        points.c_str());
}

}  // namespace
