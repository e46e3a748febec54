// The service shell's console on the target's simulated serial port, in
// virtual time: the pipe of the descriptor layer, the C streams through it,
// the output task's LF to CR LF, raw and cooked modes, the line editor on
// the port, the set-up's failures and the shell task reading the port while
// the output task writes to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/shellfw/Shell.h"
#include "shell/console/SerialConsole.h"
#include "shell/serialfd/PosixFd.h"
#include "shell/serialfd/SerialFd.h"
#include "sim/serial/SerialDevice.h"
#include "tests/support/SimTarget.h"

namespace {

using sim::SerialDevice;

// What the sessions and helper tasks of a case share with the test (the
// session and task entries take no arguments).
struct Shared {
    testsupport::SimTarget* target = nullptr;
    std::shared_ptr<SerialDevice> device;
    std::string print;     // printed by the session
    std::string arriving;  // arrives on the line while the session runs
    std::string readBack;  // what the session read from descriptor 0
    bool raw = false;
    int modeResult = -2;
    int calls = 0;
    int delayMs = 0;
    std::vector<std::string> dispatched;
    // Pipe tests: the reader task's descriptor and what it read.
    int pipeRead = -1;
    size_t pipeGot = 0;
    bool pipeInOrder = true;
    Semaphore done = NullObject;
    // The host terminal and its port.
    int host = -1;
    sim::SerialPort* port = nullptr;
};
Shared shared;

void arrive(const std::string& text) {
    auto d = shared.device;
    std::vector<uint8_t> bytes(text.begin(), text.end());
    shared.target->server().call([d, bytes] { d->receive(bytes); });
}

// Reads descriptor 0 until `count` bytes came or it fails.
std::string readInput(size_t count) {
    std::string got;
    char buf[64];
    while (got.size() < count) {
        ssize_t n = posixfd::read(0, buf, sizeof buf);
        if (n <= 0) {
            ADD_FAILURE() << "read of descriptor 0 failed, errno " << errno;
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = sim::SerialPort::install(target_.server(), "SerialDev3");
        shared = Shared{};
        shared.target = &target_;
        shared.device = port_->device();
        originalOut_ = stdout;
        originalErr_ = stderr;
    }
    void TearDown() override {
        // Whatever a failed case left, the test's streams are its own again.
        posixfd::restoreStandardStreams();
        EXPECT_EQ(stdout, originalOut_);
        EXPECT_EQ(stderr, originalErr_);
        shellfw::setShellHooks({});
    }

    std::string sent() {
        std::string s;
        auto d = port_->device();
        target_.server().call([&] { s = d->sent(); });
        return s;
    }
    bool portOpen() {
        bool open = false;
        auto d = port_->device();
        target_.server().call([&] { open = d->isOpen(); });
        return open;
    }
    // The standard descriptors are the host's again and the port is closed.
    void expectTakenDown() {
        for (int fd : {0, 1, 2}) {
            EXPECT_FALSE(posixfd::isOurs(fd)) << fd;
        }
        EXPECT_FALSE(portOpen());
    }

    testsupport::SimTarget target_;
    std::shared_ptr<sim::SerialPort> port_;
    FILE* originalOut_ = nullptr;
    FILE* originalErr_ = nullptr;
};

// ---- The pipe ------------------------------------------------------------------

void pipeReaderTask() {
    // Reads slowly (small reads) until the end, checking the byte sequence.
    char buf[100];
    for (;;) {
        ssize_t n = posixfd::read(shared.pipeRead, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (static_cast<uint8_t>(buf[i]) != static_cast<uint8_t>((shared.pipeGot + i) % 251)) {
                shared.pipeInOrder = false;
            }
        }
        shared.pipeGot += static_cast<size_t>(n);
    }
    ReleaseSemaphore(shared.done);
}

TEST_F(ConsoleTest, PipeEndsBehaveAsPosixPipes) {
    int fds[2];
    ASSERT_EQ(posixfd::pipe(fds), 0);
    char buf[512];

    // A read takes what is there.
    ASSERT_EQ(posixfd::write(fds[1], "abc", 3), 3);
    EXPECT_EQ(posixfd::read(fds[0], buf, sizeof buf), 3);

    // Empty: a timed read ends after its limit of target time.
    int64_t t0 = target_.now();
    errno = 0;
    EXPECT_EQ(posixfd::readTimed(fds[0], buf, 1, 500), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(target_.now() - t0, 500000000LL);

    // The wrong direction on each end.
    errno = 0;
    EXPECT_EQ(posixfd::read(fds[1], buf, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(posixfd::write(fds[0], "x", 1), -1);
    EXPECT_EQ(posixfd::getAttributes(fds[0], nullptr), -1);

    // A duplicate of the write end keeps the pipe open; the last close ends it
    // after the bytes still in it.
    int copy = posixfd::dup(fds[1]);
    ASSERT_GE(copy, 0);
    ASSERT_EQ(posixfd::write(copy, "de", 2), 2);
    EXPECT_EQ(posixfd::close(fds[1]), 0);
    EXPECT_EQ(posixfd::read(fds[0], buf, sizeof buf), 2);
    EXPECT_EQ(posixfd::close(copy), 0);
    EXPECT_EQ(posixfd::read(fds[0], buf, sizeof buf), 0);
    EXPECT_EQ(posixfd::readTimed(fds[0], buf, 1, 500), 0);
    EXPECT_EQ(posixfd::close(fds[0]), 0);
    errno = 0;
    EXPECT_EQ(posixfd::close(fds[0]), -1);
    EXPECT_EQ(errno, EBADF);

    // No reader: the write fails with EPIPE (and no signal ends the test).
    ASSERT_EQ(posixfd::pipe(fds), 0);
    EXPECT_EQ(posixfd::close(fds[0]), 0);
    errno = 0;
    EXPECT_EQ(posixfd::write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(posixfd::close(fds[1]), 0);
}

// A writer of several pipefuls waits while the pipe is full and goes on as a
// reader task drains it; every byte arrives once, in order.
TEST_F(ConsoleTest, AFullPipeHoldsTheWriterUntilTheReaderDrainsIt) {
    int fds[2];
    ASSERT_EQ(posixfd::pipe(fds), 0);
    ASSERT_EQ(CreateSemaphore(0, &shared.done), Success);
    shared.pipeRead = fds[0];
    std::vector<uint8_t> data(3 * posixfd::PipeCapacity + 123);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);

    // Fill it before the reader runs: a timed read of the full pipe still works.
    ASSERT_EQ(posixfd::write(fds[1], data.data(), posixfd::PipeCapacity), static_cast<ssize_t>(posixfd::PipeCapacity));
    Task reader = NullObject;
    ASSERT_EQ(CreateANSICTask("PipeReader", pipeReaderTask, 100, 8192, &reader), Success);
    ASSERT_EQ(RunTask(reader), Success);
    EXPECT_EQ(posixfd::write(fds[1], data.data() + posixfd::PipeCapacity, data.size() - posixfd::PipeCapacity),
              static_cast<ssize_t>(data.size() - posixfd::PipeCapacity));
    EXPECT_EQ(posixfd::close(fds[1]), 0);
    ASSERT_EQ(WaitForSemaphore(shared.done), Success);
    EXPECT_EQ(shared.pipeGot, data.size());
    EXPECT_TRUE(shared.pipeInOrder);
    posixfd::close(fds[0]);
    CloseTask(reader);
    CloseSemaphore(shared.done);
}

// ---- The console -----------------------------------------------------------------

// Switches the mode, prints, lets bytes arrive and reads them back.
int modeSession() {
    ++shared.calls;
    if (shared.raw) {
        shared.modeResult = moxshell::setSerialRawMode();
    } else {
        shared.modeResult = moxshell::setSerialCookedMode();
    }
    std::printf("%s", shared.print.c_str());
    std::fflush(stdout);
    arrive(shared.arriving);
    shared.readBack = readInput(shared.arriving.size());
    return 7;
}

TEST_F(ConsoleTest, OutputAndInputLineEndsFollowTheMode) {
    struct Case {
        const char* name;
        bool raw;
        const char* print;
        const char* arriving;
        const char* sent;
        const char* read;
    } cases[] = {
        {"cooked", false, "a\nb\n\n", "p\rq\n", "a\r\nb\r\n\r\n", "p\nq\n"},
        {"raw", true, "a\nb\n\n", "p\rq\n", "a\nb\n\n", "p\rq\n"},
        {"raw binary", true, "\r\n\x01\n", "\r\r", "\r\n\x01\n", "\r\r"},
    };
    size_t before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shared.raw = c.raw;
        shared.print = c.print;
        shared.arriving = c.arriving;
        shared.calls = 0;
        EXPECT_EQ(moxshell::runSerialShell("SerialDev3", modeSession), 7);
        EXPECT_EQ(shared.calls, 1);
        EXPECT_EQ(shared.modeResult, 0);
        EXPECT_EQ(shared.readBack, c.read);
        std::string all = sent();
        ASSERT_GE(all.size(), before);
        EXPECT_EQ(all.substr(before), c.sent);
        before = all.size();
        expectTakenDown();
    }
    // Outside a console there is no port to switch.
    EXPECT_EQ(moxshell::setSerialRawMode(), -1);
    EXPECT_EQ(moxshell::setSerialCookedMode(), -1);
}

// What a session prints last, without a line end and after more than a
// pipeful, still reaches the terminal after the session has returned.
int printingSession() {
    ++shared.calls;
    std::printf("%s", shared.print.c_str());
    return 0;
}

TEST_F(ConsoleTest, TheLastOutputReachesTheTerminalAfterTheSession) {
    int host = ::open(port_->path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(host, 0);
    std::string body;
    for (int i = 0; body.size() < 2 * posixfd::PipeCapacity; ++i) body += "line " + std::to_string(i) + "\n";
    shared.print = "a\nb" + body + "end";
    EXPECT_EQ(moxshell::runSerialShell("SerialDev3", printingSession), 0);
    EXPECT_EQ(shared.calls, 1);
    std::string expect;
    for (char ch : shared.print) {
        if (ch == '\n') expect += '\r';
        expect += ch;
    }
    EXPECT_EQ(sent(), expect);
    // The same bytes came out of the host terminal (already there: the port
    // hands them over when it has sent them; the poll only guards a failure).
    std::string fromTerminal;
    char buf[4096];
    while (fromTerminal.size() < expect.size()) {
        pollfd p{host, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        ssize_t n = ::read(host, buf, sizeof buf);
        if (n <= 0) break;
        fromTerminal.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(fromTerminal.substr(0, 5), "a\r\nbl");
    EXPECT_EQ(fromTerminal, expect);
    expectTakenDown();
    ::close(host);
}

// ---- The line editor on the port ---------------------------------------------------

int printPrompt() {
    std::printf("p> ");
    return 0;
}
int recordCommand(int argc, char** argv) {
    std::string words;
    for (int i = 0; i < argc; ++i) words += std::string(i > 0 ? " " : "") + argv[i];
    shared.dispatched.push_back(words);
    std::printf("ran %s\n", argv[0]);
    return 0;
}
// Types on the host terminal once the port is open (what came before is
// dropped by the opening), then runs the loop.
int shellSession() {
    const std::string& typed = shared.arriving;
    if (::write(shared.host, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) return 1;
    shared.port->waitReceived(typed.size());
    char shell[] = "shell", echo[] = "echo";
    char* argv[] = {shell, echo, nullptr};
    return shellfw::runShellLoop(2, argv);
}

TEST_F(ConsoleTest, ALineTypedOnTheTerminalReachesTheLineEditor) {
    shellfw::ShellHooks hooks;
    hooks.printShellPrompt = printPrompt;
    hooks.dispatchCommand = recordCommand;
    shellfw::setShellHooks(hooks);
    moxshell::installConsoleLineInput();
    EXPECT_EQ(shellfw::shellHooks().dispatchCommand, recordCommand);  // the others stay
    ASSERT_NE(shellfw::shellHooks().openLineInput, nullptr);

    int host = ::open(port_->path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(host, 0);
    shared.host = host;
    shared.port = port_.get();
    shared.arriving = "ls -l\rquit\r";

    EXPECT_EQ(moxshell::runSerialShell("SerialDev3", shellSession), 0);
    EXPECT_EQ(shared.dispatched, (std::vector<std::string>{"ls -l"}));
    std::string out = sent();
    // Prompt, echo of the typed line, the command's output with CR LF, the
    // next prompt and the echoed quit.
    size_t first = out.find("p> ls -l");
    ASSERT_NE(first, std::string::npos) << out;
    size_t ran = out.find("ran ls\r\n", first);
    EXPECT_NE(ran, std::string::npos) << out;
    EXPECT_NE(out.find("p> quit", ran), std::string::npos) << out;
    expectTakenDown();
    ::close(host);
}

// ---- Set-up failures ---------------------------------------------------------------------

int countingSession() {
    ++shared.calls;
    return 0;
}

TEST_F(ConsoleTest, ASetUpThatFailsClosesWhatItOpened) {
    struct Case {
        const char* name;
        const char* device;
        int reserveAllBut;  // descriptor numbers of the layer left free (-1: all)
        const char* console;
        const char* error;
    } cases[] = {
        {"no such device", "SerialDev9", -1, "Failed to initialize serial shell.\n", ""},
        {"no device name", nullptr, -1, "Failed to initialize serial shell.\n", ""},
        {"no descriptor for the port", "SerialDev3", 0, "Failed to initialize serial shell.\n", ""},
        {"no descriptors for the pipe", "SerialDev3", 1, "", "pipe() failed, errno: 23\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> held;
        if (c.reserveAllBut >= 0) {
            for (int fd; (fd = posixfd::reserve()) >= 0;) held.push_back(fd);
            for (int i = 0; i < c.reserveAllBut && !held.empty(); ++i) {
                posixfd::release(held.back());
                held.pop_back();
            }
        }
        size_t consoleBefore = target_.server().consoleLog().size();
        shared.calls = 0;
        ::testing::internal::CaptureStderr();
        int rc = moxshell::runSerialShell(c.device, countingSession);
        std::string error = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(shared.calls, 0);
        std::string console = target_.server().consoleLog().substr(consoleBefore);
        if (*c.console != '\0') {
            EXPECT_NE(console.find(c.console), std::string::npos) << console;
        } else {
            EXPECT_EQ(console, "");
        }
        EXPECT_EQ(error, c.error);
        expectTakenDown();
        EXPECT_EQ(stdout, originalOut_);
        for (int fd : held) posixfd::release(fd);
        // Every number the set-up took is free again.
        if (c.reserveAllBut > 0) {
            std::vector<int> again;
            for (int fd; (fd = posixfd::reserve()) >= 0;) again.push_back(fd);
            EXPECT_EQ(again.size(), static_cast<size_t>(posixfd::MaxDescriptors));
            for (int fd : again) posixfd::release(fd);
        }
    }
    // The port can still be used afterwards.
    EXPECT_EQ(moxshell::runSerialShell("SerialDev3", countingSession), 0);
    EXPECT_EQ(shared.calls, 1);
}

// ---- Two tasks on one port ------------------------------------------------------------

void typistTask() {
    SleepMilliseconds(static_cast<Value>(shared.delayMs));
    arrive(shared.arriving);
    ReleaseSemaphore(shared.done);
}

// The shell's task waits for input on the port while the output task is
// sending a long text to it; the input comes at different moments of the
// sending. Neither side may miss the port's news of the other's progress.
int readWhileWritingSession() {
    ++shared.calls;
    Task typist = NullObject;
    if (CreateANSICTask("Typist", typistTask, 150, 8192, &typist) != Success || RunTask(typist) != Success) {
        ADD_FAILURE() << "no typist task";
        return 1;
    }
    std::printf("%s", shared.print.c_str());
    std::fflush(stdout);
    shared.readBack = readInput(shared.arriving.size());
    std::printf("got %s\n", shared.readBack.c_str());
    WaitForSemaphore(shared.done);
    CloseTask(typist);
    return 0;
}

TEST_F(ConsoleTest, TheShellReadsThePortWhileTheOutputTaskWritesToIt) {
    std::string text;
    while (text.size() < 3000) text += "0123456789abcdef\n";  // about 0.3 s of line time
    std::string expect;
    for (char ch : text) {
        if (ch == '\n') expect += '\r';
        expect += ch;
    }
    const int delays[] = {0, 1, 2, 5, 20, 100, 250, 400};
    size_t before = 0;
    for (int delay : delays) {
        SCOPED_TRACE(delay);
        ASSERT_EQ(CreateSemaphore(0, &shared.done), Success);
        shared.delayMs = delay;
        shared.print = text;
        shared.arriving = "k\r";
        shared.calls = 0;
        EXPECT_EQ(moxshell::runSerialShell("SerialDev3", readWhileWritingSession), 0);
        EXPECT_EQ(shared.calls, 1);
        EXPECT_EQ(shared.readBack, "k\n");
        std::string all = sent();
        ASSERT_GE(all.size(), before);
        EXPECT_EQ(all.substr(before), expect + "got k\r\n\r\n");
        before = all.size();
        CloseSemaphore(shared.done);
        expectTakenDown();
    }
}

}  // namespace
