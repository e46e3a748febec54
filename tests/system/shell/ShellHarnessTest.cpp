// The harness itself, without the shell: the terminal program in tmux shows
// what the far end of a line writes and sends the keys as a VT100 does, and a
// booted target offers its serial port on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"
#include "tests/system/shell/ShellSession.h"

namespace shellsystem {
namespace {

// Reads what the far end got until `want` bytes or the bound.
std::string readFarEnd(int fd, size_t want, int wallMs) {
    std::string got;
    for (int waited = 0; waited <= wallMs && got.size() < want;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            char buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        } else {
            waited += 20;
        }
    }
    return got;
}

TEST(ShellHarness, TerminalShowsTheFarEndAndSendsKeysAsAVt100) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    // The terminal needs a line that stays open while picocom comes.
    const int keep = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(keep, 0);
    {
        const std::string scratch = testsupport::makeScratchDir("moxshellterm");
        TerminalSession term(slave, scratch);
        ASSERT_TRUE(term.started());
        const std::string text = "far end says hello\r\nsecond line\r\n";
        ASSERT_EQ(::write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        EXPECT_TRUE(term.waitFor("far end says hello\nsecond line"));

        // Typed text, then the editing keys: BS for Backspace, the cursor
        // keys' CSI sequences, CR for Enter, the control characters.
        term.type("-set 1");
        for (const char* k : {"BSpace", "Left", "Right", "Up", "Down", "Enter", "C-a", "C-e", "C-k", "C-c"})
            term.key(k);
        const std::string want = std::string("-set 1\b\x1b[D\x1b[C\x1b[A\x1b[B\r\x01\x05\x0b\x03");
        EXPECT_EQ(readFarEnd(master, want.size(), 10000), want);
        // Nothing the terminal echoes by itself.
        EXPECT_EQ(term.sinceMark().find("-set"), std::string::npos) << term.screen();

        // A far end that answers as a shell does: prompt, echo, output, prompt.
        const std::string prompt = "engineer@moxshell.3> ";
        const std::string first = "\r\n" + prompt;
        ASSERT_EQ(::write(master, first.data(), first.size()), static_cast<ssize_t>(first.size()));
        ASSERT_TRUE(term.waitFor(prompt));
        for (const std::string word : {"one", "two"}) {
            term.line("echo " + word);
            const std::string typed = readFarEnd(master, 6 + word.size(), 10000);
            EXPECT_EQ(typed, "echo " + word + "\r");
            const std::string answer = "echo " + word + "\r\n" + word + "\r\r\n" + prompt;
            ASSERT_EQ(::write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
            EXPECT_EQ(term.takeUntil(prompt), "echo " + word + "\n" + word + "\n");
        }
        std::filesystem::remove_all(scratch);
    }
    ::close(keep);
    ::close(master);
}

// lrzsz on both ends of a host pty pair, each through the harness's relay
// as a peer on the target's line runs: the program started on the line takes
// it as its standard input and output, and the file arrives whole. Each end
// needs the relay: lrzsz flushes its terminal after every answer and as it
// exits, and on either end of a pseudo-terminal that throws away bytes still
// on their way (a block, the last ACK), after which the sender waits out its
// 60 s.
TEST(ShellHarness, LrzszPeersRunOnTheLine) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string dir = testsupport::makeScratchDir("moxshelllrzsz");
    ASSERT_TRUE(writeNoiseFile(dir + "/in.bin", 64 * 1024, 3));
    {
        SerialLine line(::ptsname(master));
        ASSERT_TRUE(line.open());
        // Raw from the start, as the target keeps its line (a fresh pty echoes).
        const int raw = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        ASSERT_EQ(::tcgetattr(raw, &t), 0);
        ::cfmakeraw(&t);
        ASSERT_EQ(::tcsetattr(raw, TCSANOW, &t), 0);
        ::close(raw);
        SerialLine farEnd(master);
        ASSERT_TRUE(farEnd.open());
        const pid_t rx = line.spawnPeer({"rx", "-c", "out.bin"}, dir + "/rx.err", dir);
        const pid_t sx = farEnd.spawnPeer({"sx", "-k", dir + "/in.bin"}, dir + "/sx.err", dir);
        EXPECT_EQ(farEnd.waitPeer(sx, 60000), 0) << testsupport::readAll(dir + "/sx.err");
        EXPECT_EQ(line.waitPeer(rx, 60000), 0) << testsupport::readAll(dir + "/rx.err");
    }
    EXPECT_EQ(hostMd5(dir + "/out.bin"), hostMd5(dir + "/in.bin"));
    EXPECT_EQ(hostMd5(dir + "/in.bin").size(), 32u);
    ::close(master);
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
}

// A peer's flush of its input after an answer drops what the line has
// delivered so far, as on a serial line, though the peer sits on a socket
// pair: lrzsz finds the next block's start only so once a late half of a
// block has come.
TEST(ShellHarness, APeersInputFlushDropsWhatTheLineHasDelivered) {
    int line[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
    const std::string dir = testsupport::makeScratchDir("moxshellflush");
    {
        SerialLine far(line[1]);
        // Waits for the stale bytes, flushes, says so, then echoes what comes next.
        const pid_t peer = far.spawnPeer({"python3", "-c",
                                          "import os, select, termios\n"
                                          "select.select([0], [], [])\n"
                                          "try:\n"
                                          "    termios.tcflush(0, termios.TCIFLUSH)\n"
                                          "except termios.error as e:\n"
                                          "    os.write(2, str(e).encode())\n"
                                          "os.write(1, b'F')\n"
                                          "os.write(1, b'[' + os.read(0, 100) + b']')\n"},
                                         dir + "/peer.err", dir);
        ASSERT_GT(peer, 0);
        SerialLine near(line[0]);
        near.write("stale");
        ASSERT_TRUE(near.readUntil("F", 60000)) << testsupport::readAll(dir + "/peer.err");
        near.write("fresh");
        EXPECT_TRUE(near.readUntil("]", 60000));
        EXPECT_EQ(near.lastTaken(), "[fresh") << testsupport::readAll(dir + "/peer.err");
        EXPECT_EQ(far.waitPeer(peer, 60000), 0) << testsupport::readAll(dir + "/peer.err");
    }
    ::close(line[0]);
    ::close(line[1]);
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
}

TEST(ShellHarness, BootedTargetOffersItsSerialPortOnAPseudoTerminal) {
    ShellInstrument inst;
    // A service password to type, in the instrument's settings.
    EXPECT_FALSE(inst.password().empty());
    EXPECT_NE(testsupport::readAll(inst.root() + "/instrument.conf").find("shell_password = " + inst.password()),
              std::string::npos);
    // The main application alone: nothing answers on the line.
    inst.boot({"--program", "main=" + testsupport::binDir() + "/moxmain"});
    const std::string pty = inst.serialPath();
    ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << pty << "\n" << inst.log();
    const int fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_EQ(::isatty(fd), 1);
    if (fd >= 0) ::close(fd);
    {
        TerminalSession term(pty, inst.root());
        ASSERT_TRUE(term.started());
        // Bytes typed reach a port nobody reads: the target goes on.
        term.line("relay -set 1");
        EXPECT_NE(inst.board().find("relays on:"), std::string::npos);
        EXPECT_EQ(inst.boardLine("relays on:").find(" 1 "), std::string::npos);
        // The program is listed under the name it was booted as.
        EXPECT_NE(inst.command("status").find("main "), std::string::npos);
    }
    // Holding the target's time for a peer about to start: a number of
    // milliseconds, nothing else; what the port sent: nothing yet, nobody
    // has opened it.
    const struct {
        const char* words;
        int status;
    } holds[] = {{"serial hold 100", 0}, {"serial hold 0", 0},      {"serial hold", 2},     {"serial hold -1", 2},
                 {"serial hold 5x", 2},  {"serial hold 600001", 2}, {"serial keep 100", 2}, {"serial hold 100 200", 2},
                 {"serial release", 0},  {"serial release 100", 2}, {"serial sent", 0},     {"serial sent 5", 2}};
    for (const auto& h : holds) {
        const Outcome r = inst.moxsim(h.words);
        EXPECT_EQ(r.status, h.status) << h.words << ": " << r.err;
        if (h.status == 0) {
            const std::string words = h.words;
            const char* says = words == "serial release" ? "time released"
                               : words == "serial sent"  ? "0 bytes sent, the last 0:\n\n"
                                                         : "time held";
            EXPECT_EQ(r.out.rfind(says, 0), 0u) << h.words << ": " << r.out;
        }
    }
    EXPECT_EQ(inst.stop(), 0) << inst.log();
}

}  // namespace
}  // namespace shellsystem
