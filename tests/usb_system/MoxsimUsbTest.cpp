// A booted instrument and moxsim usb: a provisioned larger-family instrument
// booted with the programs of its boot image (MoxUsbMonitor among them) in
// virtual time comes up and waits for the user's first key; a scanner
// plugged in then from outside wakes the monitor, which takes it.
//
// Interactive virtual time, not strict: with every program waiting for a key
// or a device and nothing due, a strict target would report a deadlock (and
// stop) before anything could be plugged in.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"

namespace usbsystem {
namespace {

namespace fs = std::filesystem;

using testsupport::readAll;
using testsupport::runMoxsim;

// `moxsim boot --virtual-time` of a root in a child process, its output in
// ROOT/boot.log; stopped with `moxsim stop` at the latest when it goes.
class Boot {
public:
    explicit Boot(const std::string& root) : root_(root), log_(root + "/boot.log") {
        pid_ = ::fork();
        if (pid_ == 0) {
            FILE* f = std::freopen(log_.c_str(), "w", stdout);
            if (f == nullptr) ::_exit(126);
            ::dup2(::fileno(stdout), 2);
            const std::string moxsim = testsupport::binDir() + "/moxsim";
            ::execl(moxsim.c_str(), "moxsim", "boot", "--root", root_.c_str(), "--virtual-time",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Boot() {
        if (running()) stop();
    }
    bool running() {
        if (pid_ <= 0) return false;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) != pid_) return true;
        pid_ = -1;
        return false;
    }
    // moxsim stop: the boot's exit status (-1 when it did not exit normally).
    int stop() {
        const auto said = moxsim("stop");
        EXPECT_EQ(said.status, 0) << said.err;
        int st = 0;
        const bool ended = ::waitpid(pid_, &st, 0) == pid_;
        pid_ = -1;
        return ended && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    testsupport::MoxsimResult moxsim(const std::string& args) const {
        return runMoxsim(args + " --root " + root_, root_ + "/moxsim");
    }
    std::string log() const { return readAll(log_); }
    // Polls (the host only waits for the target to get there; the target
    // runs in virtual time) until `done` holds or the boot has ended.
    bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 3000; ++i) {
            if (done()) return true;
            if (!running()) return done();
            ::usleep(10000);
        }
        return done();
    }

private:
    std::string root_, log_;
    pid_t pid_ = -1;
};

TEST(MoxsimUsb, AScannerPluggedIntoABootedInstrumentIsConnectedByTheMonitor) {
    ASSERT_TRUE(fs::exists(testsupport::binDir() + "/MoxUsbMonitor"));
    // The programs take MOX_ROOT and MOX_RM_PASSWORD from the environment
    // before the root's settings, and a simulated target of an earlier case
    // in this process leaves its own there.
    ::unsetenv("MOX_ROOT");
    ::unsetenv("MOX_RM_PASSWORD");
    const std::string root = testsupport::makeScratchDir("moxusbsys");
    const auto provisioned = runMoxsim("provision --model Ambrel --root " + root, root + "/moxsim");
    ASSERT_EQ(provisioned.status, 0) << provisioned.err;
    {
        Boot boot(root);
        // Up and idle: every task waits, for a key or a device.
        const std::string idle = "idle: waiting for keys or board commands";
        std::string status;
        ASSERT_TRUE(boot.waitFor([&] { return (status = boot.moxsim("status").out).find(idle) != std::string::npos; }))
            << status << boot.log();
        EXPECT_NE(status.find("MoxUsbMonitor"), std::string::npos) << status;
        EXPECT_EQ(boot.log().find("Connected"), std::string::npos);

        const auto plugged = boot.moxsim("usb plug scanner");
        EXPECT_EQ(plugged.status, 0) << plugged.err << boot.log();
        EXPECT_NE(plugged.out.find("port 1: scanner, address 1"), std::string::npos) << plugged.out;
        const std::string connected = "[MoxUsbMonitor] Connected\n";
        EXPECT_TRUE(boot.waitFor([&] { return boot.log().find(connected) != std::string::npos; })) << boot.log();
        const auto scanned = boot.moxsim("usb scan 1 MOX-42");
        EXPECT_EQ(scanned.status, 0) << scanned.err;
        EXPECT_NE(scanned.out.find("scanned \"MOX-42\""), std::string::npos) << scanned.out;

        EXPECT_EQ(boot.stop(), 0) << boot.log();
        EXPECT_EQ(boot.log().find("deadlock"), std::string::npos) << boot.log();
    }
    std::error_code ec;
    if (!::testing::Test::HasFailure()) fs::remove_all(root, ec);
}

}  // namespace
}  // namespace usbsystem
