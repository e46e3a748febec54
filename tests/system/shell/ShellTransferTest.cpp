// Files over the service shell's serial line with lrzsz from the host, both
// ways, as a technician sends them with a terminal program's transfer
// commands: the shell's transfer command typed, then sx/rx/sb/rb on the same
// line; the md5 the shell computes held against the host's.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/system/shell/ShellSession.h"

namespace shellsystem {
namespace {

namespace fs = std::filesystem;

constexpr char kPrompt[] = "engineer@moxshell.3> ";
// A file of many blocks: 300 KiB is 300 blocks of 1 KiB, so the block number
// wraps past 255 and the file grows past 64 KiB and 256 KiB on its way, all
// that a megabyte crosses too, in less than a third of its host time (every
// byte the shell takes is a kernel call of its own: the port gives one
// received byte per register read).
constexpr int kBigFile = 300 * 1024;
// Bounds on host time for a transfer to end (the line's own time is virtual).
constexpr int kSmallWallMs = 60000;
constexpr int kBigWallMs = 240000;

// The shell on a line of the host's, the transfer programs on the same line.
class TransferLine : public ::testing::Test {
protected:
    // Opens the line to the booted instrument's shell.
    void openLine() {
        line_ = std::make_unique<SerialLine>(inst_->serialPath());
        ASSERT_TRUE(line_->open());
    }
    // Types a command line and reads its echo, up to the end of the line.
    void type(const std::string& command) {
        line_->write(command + "\r");
        ASSERT_TRUE(line_->readUntil(command));
        ASSERT_TRUE(line_->readUntil("\n"));
    }
    // Types a transfer command whose peer is started next: the target's time
    // is held meanwhile (half the host's pace in virtual time, no faster than
    // the host's in real time), so that the shell still waits for the peer's
    // first byte when a busy host is slow to start it.
    void startTransfer(const std::string& command) {
        inst_->command("serial hold 5000");
        type(command);
    }
    // A command's output up to the next prompt.
    std::string run(const std::string& command) {
        type(command);
        EXPECT_TRUE(line_->readUntil(prompt_, kSmallWallMs));
        return line_->lastTaken();
    }
    // The shell's md5 of a file of the instrument.
    std::string shellMd5(const std::string& targetPath) {
        const std::string out = run("md5 " + targetPath);
        return out.size() >= 32 ? out.substr(0, 32) : out;
    }
    // A peer on the line; its status when it ended in time.
    int runPeer(const std::vector<std::string>& argv, int wallMs, const std::string& dir = "") {
        const pid_t pid = line_->spawnPeer(argv, inst_->root() + "/peer.err", dir);
        const int st = line_->waitPeer(pid, wallMs);
        if (st < 0 && pid > 0) {
            ::kill(pid, SIGKILL);
            line_->waitPeer(pid, 5000);
        }
        return st;
    }
    // The shell's words after a transfer, up to its prompt. lrzsz flushes its
    // terminal both ways as it exits, and on a pseudo-terminal that throws
    // away what the shell wrote and the host has not read yet (on a serial
    // line it would have left): an empty line asks for a prompt again.
    std::string afterTransfer() {
        std::string said;
        if (line_->readUntil(prompt_, 3000)) return line_->lastTaken();
        said = line_->lastTaken();
        line_->write("\r");
        EXPECT_TRUE(line_->readUntil(prompt_, kSmallWallMs)) << inst_->log();
        return said + line_->lastTaken();
    }
    // The same after a transfer whose peer ran on the terminal itself and has
    // ended. lrzsz flushes its terminal both ways as it exits, and on a
    // pseudo-terminal that throws away what the shell wrote and the host has
    // not read yet (on a serial line it would have left), its prompt too.
    // The peer gone, nothing it could send is awaited: the shell's limits for
    // it run at the target's own pace. The shell is back at its prompt once
    // the port has sent it (its own record, which no flush touches): only
    // then an empty line asks for a prompt again, which reaches the shell
    // waiting for a line, never a transfer still waiting for the peer's
    // last answer. Its words: what the port sent last and the line gave.
    std::string afterTerminalTransfer() {
        inst_->command("serial release");
        const std::string prompt = escapedPrompt() + "\n";
        std::string sent;
        bool back = false;
        for (int waited = 0; waited < kSmallWallMs && !back; waited += 20) {
            sent = inst_->command("serial sent");
            back =
                sent.size() >= prompt.size() && sent.compare(sent.size() - prompt.size(), prompt.size(), prompt) == 0;
            if (!back) ::usleep(20000);
        }
        EXPECT_TRUE(back) << sent << "\n" << inst_->log();
        line_->write("\r");
        // The prompt that answers the empty line; the one before it, when the
        // flush left it, comes first.
        EXPECT_TRUE(line_->readUntil("\r\n" + prompt_, kSmallWallMs)) << inst_->log();
        return sent + line_->lastTaken();
    }
    // The prompt as "moxsim serial sent" shows it (printable, a backslash doubled).
    std::string escapedPrompt() const {
        std::string out;
        for (char c : prompt_) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return out;
    }
    // What the peer said, its last lines (lrzsz counts every block).
    std::string peerLog() const {
        const std::string all = testsupport::readAll(inst_->root() + "/peer.err");
        return all.size() > 2000 ? "..." + all.substr(all.size() - 2000) : all;
    }

    std::unique_ptr<ShellInstrument> inst_;
    std::unique_ptr<SerialLine> line_;
    std::string host_;
    std::string prompt_ = kPrompt;
};

// Two binaries share this file, so that each, run whole, stays well within a
// binary's time limit on a busy two-core machine: the transfers of a booted
// instrument and those in virtual time in one, those in real time
// (MOX_TRANSFERS_IN_REAL_TIME) in the other.
#ifndef MOX_TRANSFERS_IN_REAL_TIME

// The instrument as it boots, moxmain at its home page, the shell at the
// engineering level after its password.
class ShellTransfer : public TransferLine {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SHELL_PROGRAM();
        inst_ = std::make_unique<ShellInstrument>();
        host_ = inst_->root() + "/host";
        fs::create_directories(host_);
        inst_->boot();
        // moxmain at its home page: the shell's notice after each command
        // reaches it and prints nothing.
        ASSERT_TRUE(inst_->bringMainHome());
        openLine();
        ASSERT_TRUE(line_->readUntil("Service password: ")) << inst_->log();
        line_->write(inst_->password() + "\r");
        ASSERT_TRUE(line_->readUntil(kPrompt)) << inst_->log();
    }
};

// XMODEM from the host, a small file and one of many 1 KiB blocks.
TEST_F(ShellTransfer, XmodemFromTheHostKeepsTheFile) {
    struct Case {
        const char* name;
        int size;
        bool oneK;
    } cases[] = {{"small", 1000, false}, {"big", kBigFile, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int wallMs = c.size > 100000 ? kBigWallMs : kSmallWallMs;
        const std::string src = host_ + "/" + c.name + ".bin";
        ASSERT_TRUE(writeNoiseFile(src, static_cast<size_t>(c.size), 7u + static_cast<unsigned>(c.size)));
        const std::string want = hostMd5(src);
        // Host to instrument; -l takes the padding of the last block off.
        const std::string target = std::string("/data0/") + c.name + ".bin";
        startTransfer("xmodem -d 1 -l " + std::to_string(c.size) + " -r " + target);
        std::vector<std::string> sx = {"sx"};
        if (c.oneK) sx.push_back("-k");
        sx.push_back(src);
        EXPECT_EQ(runPeer(sx, wallMs), 0) << peerLog();
        std::string said = afterTransfer();
        EXPECT_EQ(said.find("Failed"), std::string::npos) << said;
        EXPECT_EQ(shellMd5(target), want);
        EXPECT_EQ(hostMd5(inst_->hostPath(target)), want);
    }
}

// YMODEM batch from the host: names and sizes travel with the files.
TEST_F(ShellTransfer, YmodemBatchFromTheHostKeepsTheFiles) {
    const std::string a = host_ + "/alpha.bin", b = host_ + "/beta.txt";
    ASSERT_TRUE(writeNoiseFile(a, kBigFile + 123, 11));
    ASSERT_TRUE(writeNoiseFile(b, 777, 12));
    run("cd /data0");
    startTransfer("ymodem -d 1 -r");
    // Plain names travel in the batch: sb runs in the host folder.
    EXPECT_EQ(runPeer({"sb", "-k", "alpha.bin", "beta.txt"}, kBigWallMs, host_), 0) << peerLog();
    std::string said = afterTransfer();
    EXPECT_EQ(said.find("Failed"), std::string::npos) << said;
    EXPECT_EQ(shellMd5("/data0/alpha.bin"), hostMd5(a));
    EXPECT_EQ(shellMd5("/data0/beta.txt"), hostMd5(b));
}

// The instrument sending to rx and rb through the simulated line. rx and
// rb drop their input right after every answer, so now and then a block is
// lost and sent again after the 3-second limit (at half the host's pace while the
// line is busy): a file of 64 KiB here; the senders move megabytes to rx and
// rb on a host pty pair in tests/shell/transfer.
TEST_F(ShellTransfer, SendsToTheHostKeepTheFiles) {
    constexpr int kSize = 64 * 1024;
    ASSERT_TRUE(writeNoiseFile(inst_->hostPath("/data0/out.bin"), kSize, 31));
    const std::string want = hostMd5(inst_->hostPath("/data0/out.bin"));
    ASSERT_FALSE(want.empty());
    startTransfer("xmodem -s /data0/out.bin");
    EXPECT_EQ(runPeer({"rx", "-c", "out.back"}, kBigWallMs, host_), 0) << peerLog();
    std::string said = afterTransfer();
    EXPECT_EQ(said.find("Failed"), std::string::npos) << said;
    EXPECT_EQ(said.find("Timeout"), std::string::npos) << said;
    EXPECT_EQ(hostMd5(host_ + "/out.back"), want);

    const std::string back = host_ + "/back";
    fs::create_directories(back);
    startTransfer("ymodem -s /data0/out.bin");
    EXPECT_EQ(runPeer({"rb"}, kBigWallMs, back), 0) << peerLog();
    said = afterTransfer();
    EXPECT_EQ(said.find("Failed"), std::string::npos) << said;
    EXPECT_EQ(hostMd5(back + "/out.bin"), want);
}

// The peer killed part-way: the shell reports the failure, gives its prompt
// back, and the next command works.
TEST_F(ShellTransfer, TransferCutOffPartWayFailsAndTheShellGoesOn) {
    const std::string src = host_ + "/big.bin";
    ASSERT_TRUE(writeNoiseFile(src, kBigFile, 21));
    struct Case {
        const char* name;
        std::string command;
        std::vector<std::string> peer;
        std::string growing;  // the file whose growth says the transfer is under way
        const char* says;
    } cases[] = {
        {"to the instrument",
         "xmodem -d 1 -r /data0/cut.bin",
         {"sx", "-k", src},
         inst_->hostPath("/data0/cut.bin"),
         "Failed to receive file"},
        {"to the host",
         "xmodem -s /data0/whole.bin",
         {"rx", "-c", "cut.back"},
         host_ + "/cut.back",
         "Failed to send file"},
    };
    // The file the instrument sends.
    fs::copy_file(src, inst_->hostPath("/data0/whole.bin"), fs::copy_options::overwrite_existing);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startTransfer(c.command);
        const pid_t pid = line_->spawnPeer(c.peer, inst_->root() + "/peer.err", host_);
        ASSERT_GT(pid, 0);
        // Under way: a tenth of the file across, which leaves most of it
        // to come while the peer is killed.
        bool underWay = false;
        for (int waited = 0; waited < kBigWallMs && !underWay; waited += 20) {
            underWay = fileSize(c.growing) >= kBigFile / 10;
            if (!underWay) ::usleep(20000);
        }
        EXPECT_TRUE(underWay) << peerLog();
        ::kill(pid, SIGKILL);
        line_->waitPeer(pid, 5000);
        // The peer gone: the shell's retries for it run out in the target's
        // own time, not at the pace held for a live peer.
        inst_->command("serial release");
        ASSERT_TRUE(line_->readUntil(kPrompt, kBigWallMs)) << inst_->log();
        EXPECT_NE(line_->lastTaken().find(c.says), std::string::npos) << line_->lastTaken();
        EXPECT_LT(fileSize(c.growing), kBigFile);
        // The line is the shell's again.
        EXPECT_EQ(run("echo next"), "next\r\n");
        EXPECT_EQ(shellMd5("/data0/whole.bin"), hostMd5(src));
    }
}

#endif  // MOX_TRANSFERS_IN_REAL_TIME

// ---- the same transfers in every kind of target time -------------------------

// How the target's time runs: lrzsz counts its limits on the host's clock
// whatever the target's time does.
struct TimeMode {
    const char* name;
    std::vector<std::string> words;  // moxsim boot's
};
void PrintTo(const TimeMode& m, std::ostream* os) {
    *os << m.name;
}
const TimeMode kTimeModes[] = {
#ifndef MOX_TRANSFERS_IN_REAL_TIME
    {"virtual", {"--virtual-time"}},
#else
    {"scale1", {"--scale", "1"}},
    {"scale10", {"--scale", "10"}},
#endif
};

// The shell alone at the test-gear level (no password, transfers allowed),
// booted in the case's time: moxmain would only add its load, and its
// remote test server is not up in real time before its first-start forms
// are answered (each command's notice then says so, which these cases
// ignore).
class ShellTransferInTime : public TransferLine, public ::testing::WithParamInterface<TimeMode> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SHELL_PROGRAM();
        inst_ = std::make_unique<ShellInstrument>();
        host_ = inst_->root() + "/host";
        fs::create_directories(host_);
        inst_->setTime(GetParam().words);
        inst_->boot({"--program", "shell=" + shellProgramPath() + " -iodev SerialDev3 -level 1"});
        // Its name in the prompt is its argv[0], the path moxsim starts it by.
        prompt_ = "testgear@" + shellProgramPath() + ".3> ";
        openLine();
        // The first prompt may have gone out before the line was open.
        line_->write("\r");
        ASSERT_TRUE(line_->readUntil(prompt_, kSmallWallMs)) << inst_->log();
        run("cd /data0");
    }
};

// A file of many blocks each way with YMODEM: sb sends to the instrument, rb takes
// from it (its answer to the end of the file comes a second after the EOT,
// once the line has stayed quiet).
TEST_P(ShellTransferInTime, YmodemBothWaysKeepsAFileOfManyBlocks) {
    const std::string src = host_ + "/up.bin";
    ASSERT_TRUE(writeNoiseFile(src, kBigFile, 41));
    ASSERT_TRUE(writeNoiseFile(inst_->hostPath("/data0/down.bin"), kBigFile, 42));
    struct Way {
        const char* name;
        std::string command;
        std::vector<std::string> peer;
        std::string dir;             // the peer's folder
        std::string sent, received;  // host paths
    } ways[] = {
        {"to the instrument", "ymodem -d 1 -r", {"sb", "-k", "up.bin"}, host_, src, inst_->hostPath("/data0/up.bin")},
        {"to the host",
         "ymodem -s down.bin",
         {"rb"},
         host_ + "/back",
         inst_->hostPath("/data0/down.bin"),
         host_ + "/back/down.bin"},
    };
    fs::create_directories(host_ + "/back");
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        startTransfer(w.command);
        EXPECT_EQ(runPeer(w.peer, kBigWallMs, w.dir), 0) << peerLog();
        const std::string said = afterTransfer();
        EXPECT_EQ(said.find("Failed"), std::string::npos) << said;
        EXPECT_EQ(hostMd5(w.received), hostMd5(w.sent));
    }
    EXPECT_EQ(shellMd5("up.bin"), hostMd5(src));
}

// sb, rb and rx started on the instrument's terminal itself, as a
// technician starts them from a terminal program: as lrzsz exits it flushes
// the terminal both ways, which on a pseudo-terminal throws away its last
// answer when the instrument has not read it yet (rb's ACK of the empty
// block 0 that ends the batch, rx's ACK of the EOT). Every transfer whose
// files arrived whole ends well, and at once: a few in a row, each way.
TEST_P(ShellTransferInTime, TransfersOnTheTerminalItselfEndWell) {
    constexpr int kTransfers = 4;
    fs::create_directories(host_ + "/back");
    for (int i = 0; i < kTransfers; ++i) {
        SCOPED_TRACE(i);
        const std::string name = "t" + std::to_string(i) + ".bin";
        ASSERT_TRUE(writeNoiseFile(inst_->hostPath("/data0/" + name), 3000 + 100 * static_cast<size_t>(i),
                                   60u + static_cast<unsigned>(i)));
        startTransfer("ymodem -s " + name);
        pid_t pid =
            SerialLine::spawnOnTerminal({"rb"}, inst_->serialPath(), inst_->root() + "/peer.err", host_ + "/back");
        EXPECT_EQ(SerialLine::waitProcess(pid, kSmallWallMs), 0) << peerLog();
        std::string said = afterTerminalTransfer();
        EXPECT_EQ(said.find("Failed"), std::string::npos) << said;
        EXPECT_EQ(hostMd5(host_ + "/back/" + name), hostMd5(inst_->hostPath("/data0/" + name)));

        const std::string up = "u" + std::to_string(i) + ".bin";
        ASSERT_TRUE(
            writeNoiseFile(host_ + "/" + up, 2000 + 100 * static_cast<size_t>(i), 70u + static_cast<unsigned>(i)));
        startTransfer("ymodem -d 1 -r");
        pid = SerialLine::spawnOnTerminal({"sb", "-k", up}, inst_->serialPath(), inst_->root() + "/peer.err", host_);
        EXPECT_EQ(SerialLine::waitProcess(pid, kSmallWallMs), 0) << peerLog();
        said = afterTerminalTransfer();
        EXPECT_EQ(said.find("Failed"), std::string::npos) << said;
        EXPECT_EQ(hostMd5(inst_->hostPath("/data0/" + up)), hostMd5(host_ + "/" + up));

        // XMODEM to rx: whole blocks, since rx keeps the padding of the last one.
        const std::string x = "x" + std::to_string(i) + ".bin";
        ASSERT_TRUE(writeNoiseFile(inst_->hostPath("/data0/" + x), 1024 * (2 + static_cast<size_t>(i)),
                                   80u + static_cast<unsigned>(i)));
        startTransfer("xmodem -s " + x);
        pid = SerialLine::spawnOnTerminal({"rx", "-c", x}, inst_->serialPath(), inst_->root() + "/peer.err",
                                          host_ + "/back");
        EXPECT_EQ(SerialLine::waitProcess(pid, kSmallWallMs), 0) << peerLog();
        said = afterTerminalTransfer();
        EXPECT_EQ(said.find("Failed"), std::string::npos) << said;
        EXPECT_EQ(said.find("Timeout"), std::string::npos) << said;
        EXPECT_EQ(hostMd5(host_ + "/back/" + x), hostMd5(inst_->hostPath("/data0/" + x)));
    }
}

// A transfer cut off by the host part-way, the peer killed or cancelled:
// the shell says so, gives its prompt back, and the same transfer tried
// again at once goes through whole.
TEST_P(ShellTransferInTime, CutTransferFailsAndGoesThroughWhenTriedAgain) {
    constexpr int kSize = 256 * 1024;
    const std::string src = host_ + "/cut.bin";
    ASSERT_TRUE(writeNoiseFile(src, kSize, 51));
    ASSERT_TRUE(writeNoiseFile(inst_->hostPath("/data0/out.bin"), kSize, 52));
    struct Cut {
        const char* name;
        std::string command;
        std::vector<std::string> peer;
        int signal;  // SIGKILL: the peer gone; SIGTERM: lrzsz cancels (CAN) and ends
        std::function<bool()> underWay;
        std::string received, sent;  // host paths
        const char* says;
    } cuts[] = {
        {"to the instrument, sender killed",
         "ymodem -d 1 -r",
         {"sb", "-k", "cut.bin"},
         SIGKILL,
         [&] { return fileSize(inst_->hostPath("/data0/cut.bin")) >= kSize / 4; },
         inst_->hostPath("/data0/cut.bin"),
         src,
         "Failed to receive file"},
        // rb writes its file as it ends; it counts the blocks as they come.
        {"to the host, receiver cancelled",
         "ymodem -s out.bin",
         {"rb"},
         SIGTERM,
         [&] { return peerLog().find("Blocks received: 64") != std::string::npos; },
         host_ + "/out.bin",
         inst_->hostPath("/data0/out.bin"),
         "Failed to send file"},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.name);
        startTransfer(c.command);
        const pid_t pid = line_->spawnPeer(c.peer, inst_->root() + "/peer.err", host_);
        ASSERT_GT(pid, 0);
        bool underWay = false;
        for (int waited = 0; waited < kBigWallMs && !underWay; waited += 20) {
            underWay = c.underWay();
            if (!underWay) ::usleep(20000);
        }
        EXPECT_TRUE(underWay) << peerLog();
        ::kill(pid, c.signal);
        EXPECT_GE(line_->waitPeer(pid, kSmallWallMs), 0);
        inst_->command("serial release");
        ASSERT_TRUE(line_->readUntil(prompt_, kBigWallMs)) << inst_->log();
        EXPECT_NE(line_->lastTaken().find(c.says), std::string::npos) << line_->lastTaken() << "\npeer: " << peerLog();
        // Tried again at once: the whole file.
        fs::remove(c.received);
        startTransfer(c.command);
        EXPECT_EQ(runPeer(c.peer, kBigWallMs, host_), 0) << peerLog();
        const std::string said = afterTransfer();
        EXPECT_EQ(said.find("Failed"), std::string::npos) << said;
        EXPECT_EQ(hostMd5(c.received), hostMd5(c.sent));
    }
}

INSTANTIATE_TEST_SUITE_P(Time, ShellTransferInTime, ::testing::ValuesIn(kTimeModes),
                         [](const ::testing::TestParamInfo<TimeMode>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace shellsystem
