// moxsim boot with the built boot image: moxmain comes up through its
// start-up chain to the start-up dispatcher and waits there; moxsim stop ends it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(MoxmainBoot, TheStartupChainReachesTheStartupDispatcher) {
    char tmpl[] = "/tmp/moxmainboot.XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    std::string log = root + ".log";
    std::string moxsim = testsupport::binDir() + "/moxsim";
    ASSERT_TRUE(fs::exists(testsupport::binDir() + "/moxmain"));
    pid_t pid = ::fork();
    if (pid == 0) {
        FILE* f = std::freopen(log.c_str(), "w", stdout);
        if (f == nullptr) ::_exit(126);
        ::dup2(::fileno(stdout), 2);
        ::execl(moxsim.c_str(), "moxsim", "boot", "--root", root.c_str(), "--virtual-time", "--wait-idle",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string reached = "[moxmain] moxmain start: EvMoxUiStartupBegin received by MoxStartupController";
    std::string out;
    // The target runs in virtual time; this only waits for the host to get there.
    for (int i = 0; i < 1000 && out.find(reached) == std::string::npos; ++i) {
        ::usleep(10000);
        out = readAll(log);
    }
    std::string stopped;
    EXPECT_EQ(testsupport::runCommand(moxsim + " stop --root " + root, &stopped), 0) << stopped;
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    out = readAll(log);
    EXPECT_NE(out.find(reached), std::string::npos) << out;
    // The chain, in order, on moxmain's console.
    size_t at = 0;
    for (const char* step :
         {"moxmain start: framework initialised", "moxmain start: MoxSystemController forwards EvStart",
          "moxmain start: GUI kit started", "moxmain start: EvMoxUiStartupBegin sent to MoxStartupController",
          "moxmain start: EvMoxUiStartupBegin received by MoxStartupController"}) {
        size_t next = out.find(step, at);
        EXPECT_NE(next, std::string::npos) << step << "\n" << out;
        if (next != std::string::npos) at = next;
    }
    EXPECT_EQ(out.find("deadlock"), std::string::npos) << out;
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::remove(log, ec);
}

}  // namespace
