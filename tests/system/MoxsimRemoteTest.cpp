// moxsim remote against a target booted as scripts/run boots it (the built boot image, moxmain's remote
// test server in it), in virtual time: a bond test on the kettle prints its result.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"

namespace {

namespace fs = std::filesystem;

using testsupport::readAll;

struct Outcome {
    int status = -1;
    std::string out, err;
};

struct Booted {
    Booted() {
        root = testsupport::makeScratchDir("moxremote");
        log = root + "/boot.log";
        // As scripts/run: a new instrument is provisioned, then booted with every program built.
        Outcome p = moxsim("provision");
        EXPECT_EQ(p.status, 0) << p.err;
        // Its first start is behind it: the language chosen and the date set
        // (the factory's settings, with those two as the user left them).
        // The start-up asks for neither, so the server comes up unattended.
        fs::create_directories(root + "/data0/configuration");
        const std::string settings = root + "/data0/configuration/mox_configuration.db";
        fs::copy_file(root + "/data1/configuration/mox_configuration.db", settings);
        EXPECT_EQ(testsupport::sqliteQuery(settings,
                                           "UPDATE Configuration SET Value = '1' WHERE Name IN "
                                           "('LanguageSetting', 'DateTimeSet');"),
                  "");
        boot();
    }
    // moxsim boot in a child process, its output in `log` (written afresh).
    void boot() {
        pid = ::fork();
        if (pid == 0) {
            FILE* f = std::freopen(log.c_str(), "w", stdout);
            if (f == nullptr) ::_exit(126);
            ::dup2(::fileno(stdout), 2);
            const std::string path = testsupport::binDir() + "/moxsim";
            ::execl(path.c_str(), "moxsim", "boot", "--root", root.c_str(), "--virtual-time",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // moxsim stop; the boot's exit status, or -1.
    int stop() {
        if (pid <= 0) return -1;
        moxsim("stop");
        int st = 0;
        const bool ended = ::waitpid(pid, &st, 0) == pid;
        pid = -1;
        return ended && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    ~Booted() {
        stop();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    Outcome moxsim(const std::string& args) {
        const std::string scratch = root + "/moxsim";
        std::string cmd = testsupport::binDir() + "/moxsim " + args + " --root " + root + " >" + scratch + ".out 2>" +
                          scratch + ".err";
        Outcome r;
        int st = std::system(cmd.c_str());
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = readAll(scratch + ".out");
        r.err = readAll(scratch + ".err");
        return r;
    }
    // Waits (host time) until the target answers moxsim's commands.
    bool waitRunning() {
        for (int i = 0; i < 3000; ++i) {
            if (moxsim("status").status == 0) return true;
            ::usleep(10000);
        }
        return false;
    }
    // A request, again while the server is not up yet (the resource manager has no end to give).
    Outcome remote(const std::string& words) {
        Outcome r;
        for (int i = 0; i < 3000; ++i) {
            r = moxsim("remote " + words);
            if (r.status != 1 || r.err.find("(error 138)") == std::string::npos) break;
            ::usleep(10000);  // the host getting the target there; the target runs in virtual time
        }
        return r;
    }
    std::string root, log;
    pid_t pid = -1;
};

TEST(MoxsimRemote, ABondTestOnTheKettlePrintsItsResult) {
    ASSERT_TRUE(fs::exists(testsupport::binDir() + "/moxmain"));
    Booted target;
    ASSERT_GT(target.pid, 0);
    // The kettle goes in once start-up is behind the instrument (its mains
    // watch has switched the battery supply on, pin 1), as a technician plugs
    // it in: plugged in during the start-up's relay checks it stops the
    // instrument ("Possible relay 10 fault"), and a stopped instrument tests nothing.
    Outcome board;
    for (int i = 0; i < 6000; ++i) {
        board = target.moxsim("board");
        if (board.status == 0 && board.out.find(" 1=1 ") != std::string::npos) break;
        ::usleep(10000);
    }
    ASSERT_NE(board.out.find(" 1=1 "), std::string::npos) << board.out << readAll(target.log);
    Outcome plugged = target.moxsim("appliance kettle");
    ASSERT_EQ(plugged.status, 0) << plugged.err << readAll(target.log);
    // Twice: the end moxsim gave back is still registered once that moxsim has ended.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Outcome r = target.remote("test -SELECT BOND -CURRENT 25");
        ASSERT_EQ(r.status, 0) << r.err << readAll(target.log);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(std::regex_match(r.out, std::regex("[0-9]+\\.[0-9]{6}\n"))) << r.out;
        // The kettle's earth is 0.07 ohm.
        EXPECT_NEAR(std::strtod(r.out.c_str(), nullptr), 0.07, 0.02) << r.out;
    }
    Outcome stopped = target.moxsim("stop");
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    int st = 0;
    ASSERT_EQ(::waitpid(target.pid, &st, 0), target.pid);
    target.pid = -1;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << readAll(target.log);
    EXPECT_EQ(readAll(target.log).find("deadlock"), std::string::npos) << readAll(target.log);
}

// `count` requests with wrong passwords at once, as many programs; how many were refused.
int guessAtOnce(const Booted& target, int count) {
    const std::string moxsim = testsupport::binDir() + "/moxsim";
    std::string script = "pids=''; for i in $(seq " + std::to_string(count) + "); do MOX_RM_PASSWORD=guess$i " +
                         moxsim + " remote ResetDatabase --root " + target.root +
                         " >/dev/null 2>&1 & pids=\"$pids $!\"; done; refused=0; for p in $pids; do wait $p || "
                         "refused=$((refused+1)); done; echo $refused";
    std::string out;
    testsupport::runCommand("bash -c '" + script + "'", &out);
    return std::atoi(out.c_str());
}

// Ten wrong passwords at once, then the right one: it is handed over only at
// its turn, the wait the tenth wrong one set, not at once; and the same when
// the target is stopped after the guesses and booted again at the same root.
// A measurement's console lines are on the console as soon as they are
// written, not one run late or lost when the instrument is stopped: the
// RCD test's trip-time line is in the log once its answer has come.
TEST(MoxsimRemote, AnRcdTestsLinesAreOnTheConsoleWhenItAnswers) {
    ASSERT_TRUE(fs::exists(testsupport::binDir() + "/moxmain"));
    Booted target;
    ASSERT_GT(target.pid, 0);
    Outcome board;
    for (int i = 0; i < 6000; ++i) {
        board = target.moxsim("board");
        if (board.status == 0 && board.out.find(" 1=1 ") != std::string::npos) break;
        ::usleep(10000);
    }
    ASSERT_NE(board.out.find(" 1=1 "), std::string::npos) << board.out << readAll(target.log);
    Outcome plugged = target.moxsim("appliance rcd-30ma");
    ASSERT_EQ(plugged.status, 0) << plugged.err << readAll(target.log);
    Outcome r = target.remote("test -SELECT RCD -OPT 1,0");
    ASSERT_EQ(r.status, 0) << r.err << readAll(target.log);
    ASSERT_TRUE(std::regex_match(r.out, std::regex("[0-9]+\\.[0-9]{6}\n"))) << r.out;
    // The answer's time is the line's, printed before the answer went out.
    const std::string line = "[moxmain] RCDTest::calculateTripTime: time: " + r.out.substr(0, r.out.size() - 1);
    const std::string log = readAll(target.log);
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(MoxsimRemote, AfterGuessesTheRightPasswordWaitsItsTurnAlsoAfterAPowerUp) {
    ASSERT_TRUE(fs::exists(testsupport::binDir() + "/moxmain"));
    Booted target;
    ASSERT_GT(target.pid, 0);
    ASSERT_TRUE(target.waitRunning()) << readAll(target.log);
    Outcome up = target.remote("ResetDatabase");
    ASSERT_EQ(up.status, 0) << up.err << readAll(target.log);
    const std::regex waited(
        "\"ShellTestInterface\" was refused 10 times in a row for a wrong password before this "
        "request, which waited [0-9]+\\.[0-9] s for its turn");
    for (const bool powerUp : {false, true}) {
        SCOPED_TRACE(powerUp ? "after a power-up" : "in the same run");
        EXPECT_EQ(guessAtOnce(target, 10), 10);
        if (powerUp) {
            EXPECT_EQ(target.stop(), 0) << readAll(target.log);
            const std::string kept = readAll(target.root + "/password-guards");
            EXPECT_NE(kept.find("\n10 "), std::string::npos) << kept;
            target.boot();
            ASSERT_TRUE(target.waitRunning()) << readAll(target.log);
        }
        Outcome r = target.remote("ResetDatabase");
        ASSERT_EQ(r.status, 0) << r.err << readAll(target.log);
        EXPECT_EQ(r.out, "OK\n");
        EXPECT_TRUE(std::regex_search(readAll(target.log), waited)) << readAll(target.log);
    }
    EXPECT_FALSE(fs::exists(target.root + "/password-guards")) << "the right password ended the count";
}

}  // namespace
