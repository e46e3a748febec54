/*
 * Runs a simulated target on a thread of the test process for as long as the object lives. The
 * constructor makes a scratch root with a fresh password in its instrument.conf, starts the server
 * there, and only then points the kernel client at the server's socket. The destructor goes the
 * other way: the client disconnects before the server is stopped and joined, and the folder goes
 * last. The environment it sets belongs to the whole process, so a later target overwrites an
 * earlier one's values.
 */
#include "tests/support/SimTarget.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelClient.h"
#include "tests/support/TestRoot.h"

namespace testsupport {

std::string binDir() {
    char buf[4096];
    // readlink() writes no terminator, so one byte of the buffer is kept back for it.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    return std::filesystem::path(buf).parent_path().string();
}

static std::string randomText(size_t n) {
    // Without I, O, l, o, 0 and 1, which are easily confused; `sizeof alphabet - 1` below keeps
    // the terminating null from being drawn.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
    std::random_device rd;
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rd() % (sizeof alphabet - 1)];
    return s;
}

SimTarget::SimTarget(SimTargetOptions options) {
    root_ = makeScratchDir("moxtest");
    socket_ = root_ + "/target.sock";
    password_ = randomText(15);
    {
        std::ofstream conf(root_ + "/instrument.conf");
        conf << "rm_password = " << password_ << "\n";
    }
    ::setenv("MOX_ROOT", root_.c_str(), 1);
    ::setenv("MOX_RM_PASSWORD", password_.c_str(), 1);
    sim::TargetConfig cfg;
    cfg.socketPath = socket_;
    cfg.virtualTime = options.virtualTime;
    cfg.allowIdle = options.allowIdle;
    cfg.scale = options.scale;
    cfg.hostClock = options.hostClock;
    // MOX_TEST_ECHO counts as soon as it is set, even to an empty value.
    cfg.echoConsole = options.echoConsole || std::getenv("MOX_TEST_ECHO") != nullptr;
    cfg.keptTextBytes = options.keptTextBytes;
    cfg.resourcePassword = password_;
    cfg.passwordGuards = options.passwordGuards;
    server_ = std::make_unique<sim::TargetServer>(cfg);
    std::string err;
    if (!server_->open(&err)) throw std::runtime_error(err);
    server_->start();
    kernel_client::setTargetSocket(socket_);
    // The test's own thread is a task from now on, so the target counts it as
    // running whenever it is not waiting in a kernel call.
    CurrentTask();
}

SimTarget::~SimTarget() {
    kernel_client::disconnect();
    server_->stop();
    server_->join();
    server_.reset();
    std::error_code ec;
    // The error_code form: a folder that cannot be removed throws nothing out of the destructor.
    std::filesystem::remove_all(root_, ec);
}

int SimTarget::spawn(const std::string& name, const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{binDir() + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    return server_->spawn(name, argv, {"MOX_ROOT=" + root_});
}

}  // namespace testsupport
