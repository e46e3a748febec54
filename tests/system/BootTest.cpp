// moxsim boot with a demo image: two programs that exchange messages through
// a registered connection.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace boottest {
namespace {

namespace fs = std::filesystem;

struct TempRoot {
    TempRoot() { path = testsupport::makeScratchDir("moxboot"); }
    ~TempRoot() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

std::string moxsim() {
    return testsupport::binDir() + "/moxsim";
}
std::string peer() {
    return testsupport::binDir() + "/kernel_peer";
}

TEST(Boot, VirtualTimeDemoRunsAndEndsCleanly) {
    TempRoot root;
    std::string out;
    int rc =
        testsupport::runCommand(moxsim() + " boot --root " + root.path + " --virtual-time --program \"pong=" + peer() +
                                    " pong Demo 5\" --program \"ping=" + peer() + " ping Demo 5\"",
                                &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[pong] pong: answered 5 messages"), std::string::npos) << out;
    // Five answers with 100 ms between them: exactly 500 ms of target time.
    EXPECT_NE(out.find("[ping] ping: 5 answers in 500 ms of target time"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(root.path + "/instrument.conf"));
    // The generated passwords never appear in the output.
    EXPECT_EQ(out.find("rm_password"), std::string::npos);
}

using testsupport::readAll;

std::string keyWaiter() {
    return testsupport::binDir() + "/key_waiter";
}

// Virtual time with every task waiting and nothing due: a deadlock when no
// input can end any wait, or always with --strict; otherwise the target waits
// for keys and board commands (see WaitsIdleForKeys... below).
struct DeadlockCase {
    const char* name;
    const char* mode;     // boot's options after --virtual-time
    const char* program;  // NAME=PATH ARGS, PATH a build program
    const char* waitingIn;
};

const DeadlockCase kDeadlocks[] = {
    {"ConnectionNobodyServes", "", "pong=kernel_peer pong Lonely 1", "pong/Initial (priority 128): SynchronousReceive"},
    {"ConnectionNobodyServesStrict", "--strict", "pong=kernel_peer pong Lonely 1",
     "pong/Initial (priority 128): SynchronousReceive"},
    {"KeysAwaitedStrict", "--strict", "keys=key_waiter", "keys/Initial (priority 128): SynchronousReceive on IODevice"},
};

void PrintTo(const DeadlockCase& c, std::ostream* os) {
    *os << c.name;
}

class BootDeadlock : public ::testing::TestWithParam<DeadlockCase> {};

TEST_P(BootDeadlock, IsReportedWithEveryTaskAndStopsTheTargetWithStatus3) {
    TempRoot root;
    std::string program = std::string(GetParam().program);
    program.insert(program.find('=') + 1, testsupport::binDir() + "/");
    std::string out;
    int rc = testsupport::runCommand(moxsim() + " boot --root " + root.path + " --virtual-time " + GetParam().mode +
                                         " --program \"" + program + "\"",
                                     &out);
    EXPECT_EQ(rc, 3) << out;
    EXPECT_NE(out.find("deadlock: every task waits"), std::string::npos) << out;
    EXPECT_NE(out.find(GetParam().waitingIn), std::string::npos) << out;
    // Only the interactive mode says that no input could have helped.
    bool strict = std::string(GetParam().mode) == "--strict";
    EXPECT_EQ(out.find("no key or board command can wake one") != std::string::npos, !strict) << out;
}

INSTANTIATE_TEST_SUITE_P(Boot, BootDeadlock, ::testing::ValuesIn(kDeadlocks),
                         [](const ::testing::TestParamInfo<DeadlockCase>& info) { return info.param.name; });

// Polls moxsim status (the host only needs to get there) until it holds `text`.
std::string statusOnceItSays(const std::string& root, const std::string& text) {
    std::string status;
    for (int i = 0; i < 1000; ++i) {
        status.clear();
        testsupport::runCommand(moxsim() + " status --root " + root, &status);
        if (status.find(text) != std::string::npos) break;
        ::usleep(10000);
    }
    return status;
}

TEST(Boot, VirtualTimeWaitsIdleForKeysAndBoardCommandsUntilStopped) {
    TempRoot root;
    std::string log = root.path + "/boot.log";
    pid_t pid = ::fork();
    if (pid == 0) {
        FILE* f = std::freopen(log.c_str(), "w", stdout);
        if (f == nullptr) ::_exit(126);
        ::dup2(::fileno(stdout), 2);
        std::string prog = "keys=" + keyWaiter();
        ::execl(moxsim().c_str(), "moxsim", "boot", "--root", root.path.c_str(), "--virtual-time", "--program",
                prog.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string status = statusOnceItSays(root.path, "idle: waiting for keys");
    EXPECT_NE(status.find("time 0 ms (virtual, idle: waiting for keys or board commands)"), std::string::npos)
        << status;
    EXPECT_NE(status.find("SynchronousReceive on IODevice"), std::string::npos) << status;
    std::string said;
    // Each key press wakes the program; board commands that wake nobody leave it idle.
    for (const char* command : {"key f1", "mains off", "mains on", "key enter"}) {
        EXPECT_EQ(testsupport::runCommand(moxsim() + " " + command + " --root " + root.path, &said), 0) << said;
    }
    std::string out;
    for (int i = 0; i < 1000 && out.find("key_waiter: key 2") == std::string::npos; ++i) {
        ::usleep(10000);
        out = readAll(log);
    }
    // Idle again; each tap held its key down for 100 ms of target time, the
    // second after the first and the keypad's 50 ms to scan it; waiting took none.
    status = statusOnceItSays(root.path, "time 250 ms (virtual, idle");
    EXPECT_NE(status.find("time 250 ms (virtual, idle: waiting for keys"), std::string::npos) << status;
    EXPECT_EQ(testsupport::runCommand(moxsim() + " stop --root " + root.path, &said), 0) << said;
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    out = readAll(log);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    EXPECT_NE(out.find("[keys] key_waiter: key 1\n[keys] key_waiter: key 2\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("key_waiter: key 3"), std::string::npos) << out;
    EXPECT_EQ(out.find("deadlock"), std::string::npos) << out;
}

TEST(Boot, StatusListsTheTasksOfARunningTargetAndStopEndsIt) {
    TempRoot root;
    pid_t pid = ::fork();
    if (pid == 0) {
        std::string prog = "keys=" + keyWaiter();
        ::execl(moxsim().c_str(), "moxsim", "boot", "--root", root.path.c_str(), "--virtual-time", "--program",
                prog.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Wait for the program to start and settle in its receive.
    std::string status = statusOnceItSays(root.path, "SynchronousReceive");
    EXPECT_NE(status.find("keys"), std::string::npos) << status;
    EXPECT_NE(status.find("Initial"), std::string::npos) << status;
    EXPECT_NE(status.find("blocked"), std::string::npos) << status;
    std::string stopped;
    EXPECT_EQ(testsupport::runCommand(moxsim() + " stop --root " + root.path, &stopped), 0) << stopped;
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st));
    std::string none;
    EXPECT_NE(testsupport::runCommand(moxsim() + " status --root " + root.path, &none), 0);
}

}  // namespace
}  // namespace boottest
