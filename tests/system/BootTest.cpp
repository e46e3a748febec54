// moxsim boot with a demo image: two programs that exchange messages through
// a registered connection.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"

namespace {

namespace fs = std::filesystem;

struct TempRoot {
    TempRoot() {
        char tmpl[] = "/tmp/moxboot.XXXXXX";
        path = ::mkdtemp(tmpl);
    }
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

TEST(Boot, DeadlockInTheImageIsReportedAndStopsTheTarget) {
    TempRoot root;
    std::string out;
    int rc = testsupport::runCommand(
        moxsim() + " boot --root " + root.path + " --virtual-time --program \"pong=" + peer() + " pong Lonely 1\"",
        &out);
    EXPECT_EQ(rc, 3) << out;
    EXPECT_NE(out.find("deadlock"), std::string::npos) << out;
    EXPECT_NE(out.find("pong/Initial"), std::string::npos) << out;
}

TEST(Boot, StatusListsTheTasksOfARunningTargetAndStopEndsIt) {
    TempRoot root;
    pid_t pid = ::fork();
    if (pid == 0) {
        std::string prog = "pong=" + peer() + " pong Waiting 1";
        ::execl(moxsim().c_str(), "moxsim", "boot", "--root", root.path.c_str(), "--virtual-time", "--wait-idle",
                "--program", prog.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string status;
    // Wait for the program to start and settle in its receive.
    for (int i = 0; i < 500; ++i) {
        status.clear();
        testsupport::runCommand(moxsim() + " status --root " + root.path, &status);
        if (status.find("SynchronousReceive") != std::string::npos) break;
        ::usleep(10000);
    }
    EXPECT_NE(status.find("pong"), std::string::npos) << status;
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
