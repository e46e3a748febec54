// moxsim boot with the built boot image: moxmain comes up through its
// start-up chain to the start-up dispatcher and waits there for keys; moxsim
// stop ends it. In strict virtual time that wait is a deadlock.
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
#include "tests/support/TestRoot.h"

namespace {

namespace fs = std::filesystem;

using testsupport::readAll;

TEST(MoxmainBoot, TheStartupChainReachesTheStartupDispatcher) {
    std::string root = testsupport::makeScratchDir("moxmainboot");
    std::string log = root + ".log";
    std::string moxsim = testsupport::binDir() + "/moxsim";
    ASSERT_TRUE(fs::exists(testsupport::binDir() + "/moxmain"));
    pid_t pid = ::fork();
    if (pid == 0) {
        FILE* f = std::freopen(log.c_str(), "w", stdout);
        if (f == nullptr) ::_exit(126);
        ::dup2(::fileno(stdout), 2);
        ::execl(moxsim.c_str(), "moxsim", "boot", "--root", root.c_str(), "--virtual-time",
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

struct Instrument {
    Instrument() {
        root = testsupport::makeScratchDir("moxmainidle");
        log = root + "/boot.log";
        // As moxsim provision makes a new root (the build's factory root).
        std::string error;
        EXPECT_TRUE(testsupport::provisionRoot(root, "", &error)) << error;
    }
    ~Instrument() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Runs moxsim with ARGS on this instrument; its exit status, its output in `out`.
    int run(const std::string& args, std::string* out) const {
        out->clear();
        return testsupport::runCommand(moxsim + " " + args + " --root " + root, out);
    }
    // Polls (the host only needs to get there) until the boot log holds `text`, then returns the log.
    std::string logOnceItHas(const std::string& text, size_t from = 0) const {
        std::string out;
        for (int i = 0; i < 1000 && out.find(text, from) == std::string::npos; ++i) {
            ::usleep(10000);
            out = readAll(log);
        }
        return out;
    }
    std::string statusOnceItSays(const std::string& text) const {
        std::string status;
        for (int i = 0; i < 1000; ++i) {
            run("status", &status);
            if (status.find(text) != std::string::npos) break;
            ::usleep(10000);
        }
        return status;
    }
    std::string moxsim = testsupport::binDir() + "/moxsim";
    std::string root, log;
};

const char kIdle[] = "idle: waiting for keys or board commands";

TEST(MoxmainBoot, VirtualTimeWaitsIdleForKeysAndHandlesThemUntilStopped) {
    Instrument inst;
    pid_t pid = ::fork();
    if (pid == 0) {
        FILE* f = std::freopen(inst.log.c_str(), "w", stdout);
        if (f == nullptr) ::_exit(126);
        ::dup2(::fileno(stdout), 2);
        ::execl(inst.moxsim.c_str(), "moxsim", "boot", "--root", inst.root.c_str(), "--virtual-time",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Up and idle: every task waits, and the keypad task waits on its interrupt.
    std::string status = inst.statusOnceItSays(kIdle);
    EXPECT_NE(status.find(kIdle), std::string::npos) << status << readAll(inst.log);
    EXPECT_NE(status.find("KeypadTask"), std::string::npos) << status;
    EXPECT_EQ(status.find("running"), std::string::npos) << status;
    // A first start asks for the language in a window that takes no key but
    // Enter: it is confirmed, and the start-up waits idle in the date form.
    std::string said;
    EXPECT_EQ(inst.run("key enter", &said), 0) << said;
    status = inst.statusOnceItSays(kIdle);
    EXPECT_NE(status.find(kIdle), std::string::npos) << status << readAll(inst.log);
    // The date form of a first start is left only by setting the date: the
    // power key reaches it and is ignored (the interrupts stay as they are),
    // and the target is idle again.
    std::string out = readAll(inst.log);
    size_t before = out.size();
    EXPECT_EQ(inst.run("key power", &said), 0) << said;
    status = inst.statusOnceItSays(kIdle);
    EXPECT_NE(status.find(kIdle), std::string::npos) << status;
    out = readAll(inst.log);
    EXPECT_EQ(out.find("[moxmain] Disabled TEST key interrupt", before), std::string::npos) << out;
    EXPECT_EQ(inst.run("stop", &said), 0) << said;
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    out = readAll(inst.log);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    EXPECT_EQ(out.find("deadlock"), std::string::npos) << out;
}

TEST(MoxmainBoot, StrictVirtualTimeReportsTheFirmwareWaitingForKeysAsADeadlock) {
    Instrument inst;
    std::string out;
    EXPECT_EQ(inst.run("boot --virtual-time --strict", &out), 3) << out;
    EXPECT_NE(out.find("deadlock: every task waits and nothing is due to happen\n"), std::string::npos) << out;
    EXPECT_NE(out.find("moxmain/KeypadTask (priority 201): WaitForActivity"), std::string::npos) << out;
    EXPECT_NE(out.find("moxsim: target stopped (3)"), std::string::npos) << out;
}

}  // namespace
