// What a peer still sends after a transfer failed (the rest of a file, its
// retries, noise) is dropped by the transfer: none of it is left on the
// console's input, where the shell would read it as typed commands.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "shell/transfer/FileTransfer.h"
#include "tests/shell/transfer/TransferFixture.h"

namespace transfertest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace peerremaindertest {
namespace {

constexpr char CAN = 0x18;

class PeerRemainderTest : public TransferFixture {};

TEST_F(PeerRemainderTest, NothingOfAFailedTransferIsLeftForTheShell) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string peerSends;  // all of it waiting before the transfer starts
    };
    std::string commands;
    for (int i = 0; i < 40; ++i) commands += "relay -set 3\n";
    const std::vector<Case> cases = {
        {"receive, a peer sending text", {"xmodem", "-r", "f.bin"}, commands},
        {"send, a receiver that cancels then sends text", {"xmodem", "-s", "f"}, "C" + std::string(2, CAN) + commands},
        {"batch receive, a peer sending text", {"ymodem", "-r"}, commands},
    };
    writeFile(xferDir + "/f", pattern(300, 5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ASSERT_EQ(::write(fds[1], c.peerSends.data(), c.peerSends.size()), static_cast<ssize_t>(c.peerSends.size()));
        transfer::console().input = fds[0];
        transfer::console().output = fds[0];
        transfer::console().rawMode = [] { return 0; };
        transfer::console().cookedMode = [] { return 0; };
        transfer::console().readTimeoutMs = 20;
        std::vector<std::string> words = c.words;
        EXPECT_EQ(run(c.words[0] == "xmodem" ? transfer::xmodem : transfer::ymodem, words), 1) << printed();
        char left[64];
        ssize_t n = ::recv(fds[0], left, sizeof left, MSG_DONTWAIT);
        EXPECT_EQ(n, -1) << printed()
                         << "left for the shell: " << std::string(left, n > 0 ? static_cast<size_t>(n) : 0);
        EXPECT_EQ(errno, EAGAIN);
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

}  // namespace
}  // namespace peerremaindertest
}  // namespace transfertest
