// `moxsim usb` against a target booted by moxsim in a temporary root, in
// virtual time, with a program in it that follows USB devices as a class
// driver does: the exit statuses and texts of the commands, and the events
// the program sees when a device is plugged in and taken out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"

namespace {

namespace fs = std::filesystem;

using testsupport::readAll;

using Result = testsupport::MoxsimResult;

Result moxsim(const std::string& args, const std::string& scratch) {
    return testsupport::runMoxsim(args, scratch);
}

// Owns a directory for one test: the constructor makes it, the destructor removes it with all its
// content. The error_code overload lets a failed removal pass quietly, where the throwing one
// would end the process from inside a destructor.
struct TempRoot {
    TempRoot() { path = testsupport::makeScratchDir("moxsimusb"); }
    ~TempRoot() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

// Polls the host for what another process writes (its start, its output),
// at most ten seconds of the host's.
template <class F>
bool eventually(F&& done) {
    // 1000 rounds with a 10 ms sleep each make the ten seconds; the time done() takes comes on
    // top. The condition is tried before the sleep, so one that already holds costs no wait.
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        ::usleep(10000);
    }
    return false;
}

struct Case {
    std::string args;  // after "moxsim usb"
    int status;
    std::string expect;  // in stdout when 0, else in the one stderr line
};

// GoogleTest builds a new fixture object for each test, so no test sees the root of another.
class MoxsimUsb : public ::testing::Test {
protected:
    void check(const Case& c) {
        // The root goes after the case's own arguments. With empty args the command is "usb
        // --root DIR", still a usb command without a subcommand.
        Result r = moxsim("usb " + c.args + " --root " + root.path, root.path + "/cmd");
        SCOPED_TRACE("moxsim usb " + c.args);
        EXPECT_EQ(r.status, c.status) << "stdout: " << r.out << "stderr: " << r.err;
        if (c.status == 0) {
            EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
            // rfind from position 0 can match only at the very start, so this asks for a prefix.
            EXPECT_EQ(r.err.rfind("moxsim: ", 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
            EXPECT_EQ(r.out, "");
        }
    }

    TempRoot root;
};

TEST_F(MoxsimUsb, WithoutATargetTheCommandsFailAndHelpNamesTheKinds) {
    check({"list", 1, "no target is running at " + root.path});
    check({"plug printer-zpl", 1, "no target is running"});
    // A usage error has status 2 even with no target running; a well-formed command that finds
    // none has status 1.
    check({"", 2, "usage: moxsim usb"});
    Result help = moxsim("help usb", root.path + "/h");
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"printer-zpl", "printer-ptouch", "keyboard", "scanner", "usbkey IMAGE", "port<N>-<kind>"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word << "\n" << help.out;
    Result all = moxsim("help", root.path + "/h");
    // The newline and the trailing space ask for a line that begins with the command, not a
    // mention inside other text.
    EXPECT_NE(all.out.find("\nmoxsim usb "), std::string::npos) << all.out;
}

TEST_F(MoxsimUsb, PlugListAndUnplugAgainstABootedTarget) {
    const std::string log = root.path + "/boot.log";
    const std::string program = "usb=" + testsupport::binDir() + "/usb_event_peer";
    pid_t pid = ::fork();
    // The child leaves only through exec or _exit. A return from here would run the fixture's
    // destructor in the child too and remove the root under the parent.
    if (pid == 0) {
        FILE* f = std::freopen(log.c_str(), "w", stdout);
        if (f == nullptr) ::_exit(126);
        ::dup2(::fileno(stdout), 2);
        // The programs read the instrument's password from its root, not from an earlier test's target.
        ::unsetenv("MOX_RM_PASSWORD");
        ::unsetenv("MOX_ROOT");
        std::string moxsimPath = testsupport::binDir() + "/moxsim";
        ::execl(moxsimPath.c_str(), "moxsim", "boot", "--root", root.path.c_str(), "--virtual-time", "--program",
                program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // The log is looked at first, so the status command runs only once the program has registered.
    ASSERT_TRUE(eventually([&] {
        return readAll(log).find("usb_event_peer: registered") != std::string::npos &&
               moxsim("status --root " + root.path, root.path + "/s").out.find("idle:") != std::string::npos;
    })) << readAll(log);

    // These rows run in order with nothing plugged in. Port 2 exists but is empty, which is status
    // 1; port 9 is out of range, which is status 2. The plain "memory" row expects the 4 that the
    // row before it reported.
    const Case cases[] = {
        {"list", 0, "port 1: empty\nport 2: empty\nport 3: empty\nport 4: empty\n"},
        {"list extra", 2, "usage: usb list"},
        {"unplug 2", 1, "port 2 is empty"},
        {"unplug 9", 2, "usage: usb unplug PORT (1..4)"},
        {"memory 4", 0, "endpoint records free: 4"},
        {"memory", 0, "endpoint records free: 4"},
        {"memory lots", 2, "usage: usb memory [N]"},
        {"frobnicate 1", 1, "port 1 is empty"},
        {"frobnicate", 2, "usage: usb plug KIND"},
        {"plug", 2, "usage: usb plug KIND [ARGS]"},
        {"plug no-such-kind", 2, "no-such-kind"},
    };
    for (const Case& c : cases) check(c);

    // Called directly, since check() looks only for a part of the output and here the whole text
    // has to match.
    Result plugged = moxsim("usb plug printer-zpl --root " + root.path, root.path + "/p");
    EXPECT_EQ(plugged.status, 0) << plugged.err;
    EXPECT_EQ(plugged.out, "port 1: printer-zpl, address 1\n");
    check({"list", 0, "port 1: printer-zpl, address 1"});
    check({"list", 0, "endpoint records free: "});
    // The program's line can reach the log after the plug command has returned, hence the polling.
    // This text is also part of the "disconnect" line, so the check has to come before the unplug.
    EXPECT_TRUE(eventually([&] { return readAll(log).find("connect address 1 endpoint") != std::string::npos; }))
        << readAll(log);
    EXPECT_TRUE(fs::is_directory(root.path + "/usb/port1-printer-zpl"));
    check({"unplug 1", 0, "port 1: unplugged printer-zpl"});
    check({"list", 0, "port 1: empty"});
    EXPECT_TRUE(eventually([&] { return readAll(log).find("disconnect address 1 endpoint") != std::string::npos; }))
        << readAll(log);
    check({"list", 0, "port 1: empty"});
    Result stop = moxsim("stop --root " + root.path, root.path + "/stop");
    EXPECT_EQ(stop.status, 0) << stop.err;
    int st = 0;
    // waitpid has no time limit: it counts on the stop command to end the boot process.
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << readAll(log);
    // Read after the process has been waited for, so its last output is in the log.
    EXPECT_EQ(readAll(log).find("deadlock"), std::string::npos) << readAll(log);
}

}  // namespace
