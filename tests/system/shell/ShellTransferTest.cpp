// Files over the service shell's serial line with lrzsz from the host, both
// ways, as a technician sends them with a terminal program's transfer
// commands: the shell's transfer command typed, then sx/rx/sb/rb on the same
// line; the md5 the shell computes held against the host's.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/system/shell/ShellSession.h"

namespace shellsystem {
namespace {

namespace fs = std::filesystem;

constexpr char kPrompt[] = "engineer@moxshell.3> ";
// A megabyte: the simulated line moves about 23 kB per second of host time
// (3 MiB take some 130 s each way), which is more than the suite can spend.
constexpr int kBigFile = 1024 * 1024;
// Bounds on host time for a transfer to end (the line's own time is virtual).
constexpr int kSmallWallMs = 60000;
constexpr int kBigWallMs = 240000;

class ShellTransfer : public ::testing::Test {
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
        line_ = std::make_unique<SerialLine>(inst_->serialPath());
        ASSERT_TRUE(line_->open());
        ASSERT_TRUE(line_->readUntil("Service password: ")) << inst_->log();
        line_->write(inst_->password() + "\r");
        ASSERT_TRUE(line_->readUntil(kPrompt)) << inst_->log();
    }

    // Types a command line and reads its echo, up to the end of the line.
    void type(const std::string& command) {
        line_->write(command + "\r");
        ASSERT_TRUE(line_->readUntil(command));
        ASSERT_TRUE(line_->readUntil("\n"));
    }
    // Types a transfer command whose peer is started next: the target's time
    // is held (runs at half the host's pace) meanwhile, so that the shell still waits for
    // the peer's first byte when a busy host is slow to start it.
    void startTransfer(const std::string& command) {
        inst_->command("serial hold 5000");
        type(command);
    }
    // A command's output up to the next prompt.
    std::string run(const std::string& command) {
        type(command);
        EXPECT_TRUE(line_->readUntil(kPrompt, kSmallWallMs));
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
        if (line_->readUntil(kPrompt, 3000)) return line_->lastTaken();
        said = line_->lastTaken();
        line_->write("\r");
        EXPECT_TRUE(line_->readUntil(kPrompt, kSmallWallMs)) << inst_->log();
        return said + line_->lastTaken();
    }
    std::string peerLog() const { return testsupport::readAll(inst_->root() + "/peer.err"); }

    std::unique_ptr<ShellInstrument> inst_;
    std::unique_ptr<SerialLine> line_;
    std::string host_;
};

// XMODEM from the host, a small file and one of a few megabytes.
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

// The peer killed half-way: the shell reports the failure, gives its prompt
// back, and the next command works.
TEST_F(ShellTransfer, TransferCutOffHalfWayFailsAndTheShellGoesOn) {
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
        // Under way: a quarter of the file across.
        bool underWay = false;
        for (int waited = 0; waited < kBigWallMs && !underWay; waited += 20) {
            underWay = fileSize(c.growing) >= kBigFile / 4;
            if (!underWay) ::usleep(20000);
        }
        EXPECT_TRUE(underWay) << peerLog();
        ::kill(pid, SIGKILL);
        line_->waitPeer(pid, 5000);
        ASSERT_TRUE(line_->readUntil(kPrompt, kBigWallMs)) << inst_->log();
        EXPECT_NE(line_->lastTaken().find(c.says), std::string::npos) << line_->lastTaken();
        EXPECT_LT(fileSize(c.growing), kBigFile);
        // The line is the shell's again.
        EXPECT_EQ(run("echo next"), "next\r\n");
        EXPECT_EQ(shellMd5("/data0/whole.bin"), hostMd5(src));
    }
}

}  // namespace
}  // namespace shellsystem
