#include "tests/shell/transfer/TransferFixture.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/shellfw/Shell.h"
#include "platform/vfs/Vfs.h"
#include "shell/transfer/FileTransfer.h"

namespace transfertest {

void TransferFixture::SetUp() {
    char folder[] = "/tmp/moxxferXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    root = folder;
    xferDir = root + "/xfer";
    peerDir = root + "/peer";
    peerLog = root + "/peer.log";
    std::filesystem::create_directories(xferDir);
    std::filesystem::create_directories(peerDir);
    setenv("MOX_ROOT", root.c_str(), 1);
    vfs::reset();
    textFd = ::open((root + "/printed.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(textFd, 0);
    transfer::resetConsole();
    transfer::console().text = textFd;
    transfer::console().input = -1;
    transfer::console().output = -1;
    transfer::console().sleep = [this](unsigned long seconds) { sleeps.push_back(seconds); };
    transfer::setWorkingDirectory("/xfer");
}

void TransferFixture::TearDown() {
    if (peer > 0) endPeer(true);
    if (toPeer >= 0) ::close(toPeer);
    if (fromPeer >= 0) ::close(fromPeer);
    if (textFd >= 0) ::close(textFd);
    transfer::resetConsole();
    transfer::setWorkingDirectory("/");
    shellfw::setShellHooks(shellfw::ShellHooks{});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

int TransferFixture::run(int (*command)(int, char**), std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return command(static_cast<int>(words.size()), argv.data());
}

std::string TransferFixture::printed() {
    return readFile(root + "/printed.txt");
}

namespace {

// A new pseudo-terminal in raw mode: master and slave.
void rawPty(int* master, int* slave) {
    ASSERT_EQ(openpty(master, slave, nullptr, nullptr, nullptr), 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(*slave, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(*slave, TCSANOW, &t), 0);
}

}  // namespace

void TransferFixture::startPeer(const std::string& folder, const std::string& script) {
    // One pseudo-terminal for each direction. lrzsz drains and then flushes
    // both queues of its terminal as it ends (TCIOFLUSH on its input); on a
    // serial line its last answer has left by then, but on a pseudo-terminal
    // the flush also throws away what the master has not read yet, so its
    // last ACK would often be lost. Its output on a terminal of its own
    // keeps that answer; its input stays a terminal, with the flushes it
    // makes after each answer.
    int toPeerSlave = -1, fromPeerSlave = -1;
    ASSERT_NO_FATAL_FAILURE(rawPty(&toPeer, &toPeerSlave));
    ASSERT_NO_FATAL_FAILURE(rawPty(&fromPeer, &fromPeerSlave));
    int log = ::open(peerLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(log, 0);
    peer = fork();
    ASSERT_GE(peer, 0);
    if (peer == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        dup2(toPeerSlave, 0);
        dup2(fromPeerSlave, 1);
        dup2(log, 2);
        ::close(toPeer);
        ::close(fromPeer);
        ::close(toPeerSlave);
        ::close(fromPeerSlave);
        ::close(log);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(toPeerSlave);
    ::close(fromPeerSlave);
    ::close(log);
    transfer::console().input = fromPeer;
    transfer::console().output = toPeer;
    // The masters' terminal attributes are the slaves', which are the
    // peer's own: the console's raw mode stays off them.
    transfer::console().rawMode = [] { return 0; };
    transfer::console().cookedMode = [] { return 0; };
}

int TransferFixture::endPeer(bool kill) {
    if (peer <= 0) return -1;
    if (kill) ::kill(peer, SIGKILL);
    int status = 0;
    while (waitpid(peer, &status, 0) < 0 && errno == EINTR) {
    }
    peer = -1;
    return status;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

std::string pattern(size_t size, unsigned seed) {
    std::string data(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<char>(x >> 16);
    }
    return data;
}

std::string md5sum(const std::string& path) {
    std::string command = "md5sum '" + path + "'";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return "";
    char line[256] = {};
    if (fgets(line, sizeof line, p) == nullptr) line[0] = 0;
    pclose(p);
    return std::string(line).substr(0, 32);
}

}  // namespace transfertest
