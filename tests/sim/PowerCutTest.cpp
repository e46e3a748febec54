// The supply gone (TargetServer::powerCut): the programs stop where they are.
// On a busy host the kill of a large program takes a while, and its links to
// the target close one at a time; a task whose link has gone may have been
// the only one that input could still wake. A dark target is never a
// deadlock: it waits for its supply, not for its programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "sim/target/TargetServer.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"

namespace {

constexpr const char* kPassword = "pw-of-this-test";

// A device of the target whose receivers only outside input could wake.
class QuietDevice : public sim::Device {};

class PowerCut : public ::testing::Test {
protected:
    void SetUp() override {
        root = testsupport::makeScratchDir("moxcut");
        fifo = root + "/hold";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Open for reading and writing: the program's child can open it at
        // once and reads until this test lets it go (or has gone itself).
        holder = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        // The programs take the resource password from the environment (an
        // earlier case may have left its own there).
        ::setenv("MOX_RM_PASSWORD", kPassword, 1);
        sim::TargetConfig cfg;
        cfg.socketPath = root + "/target.sock";
        cfg.resourcePassword = kPassword;
        cfg.echoConsole = false;
        cfg.virtualTime = true;
        cfg.allowIdle = true;  // as moxsim boot --virtual-time
        server = std::make_unique<sim::TargetServer>(cfg);
        ASSERT_TRUE(server->open());
        server->addDevice("QuietIODevice", std::make_shared<QuietDevice>());
        server->start();
    }
    void TearDown() override {
        if (holder >= 0) ::close(holder);
        if (server) {
            server->stop();
            server->join();
        }
        std::filesystem::remove_all(root);
    }
    // Waits (host time: the program starts on the host) until `done` holds.
    template <class Done>
    bool hostGetsTo(Done done) {
        for (int i = 0; i < 30000; ++i) {
            if (done()) return true;
            ::usleep(1000);
        }
        return false;
    }
    std::string stateOf(const std::string& task) {
        for (const sim::TaskInfo& t : server->tasks())
            if (t.name == task) return t.state;
        return "gone";
    }
    std::string root, fifo;
    int holder = -1;
    std::unique_ptr<sim::TargetServer> server;
};

TEST_F(PowerCut, AProgramStillEndingOnTheHostIsNoDeadlock) {
    ASSERT_GT(server->spawn("peer", {testsupport::binDir() + "/kernel_peer", "end-partly", "QuietIODevice", fifo}), 0);
    // Before the cut it waits for input: a key could still wake its device waiter.
    ASSERT_TRUE(hostGetsTo([&] {
        return server->programOutput().find("[peer] ready") != std::string::npos && server->waitingForInput();
    })) << server->programOutput()
        << server->consoleLog();

    server->powerCut("the test took the supply away");
    // The device waiter's link has gone with the kill; the initial task's is
    // still open on the host (the child holds it) when the exit shows.
    ASSERT_TRUE(hostGetsTo([&] {
        return server->consoleLog().find("peer stopped by the power cut") != std::string::npos &&
               stateOf("DeviceWaiter") != "blocked";
    })) << server->consoleLog();
    // Two turns of the loop: it has looked at its tasks since.
    server->call([] {});
    server->call([] {});

    EXPECT_EQ(server->deadlockReport(), "");
    EXPECT_TRUE(server->isDark());
    EXPECT_NE(stateOf("Initial"), "blocked") << "a task of a program stopped by the cut still waits";
    EXPECT_EQ(server->failedPrograms(), 0);
}

}  // namespace
