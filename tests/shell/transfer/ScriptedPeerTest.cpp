// The protocol's corner cases against a scripted peer on a socket pair: the
// peer answers each byte the transfer sends as its script says.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "shell/transfer/FileTransfer.h"
#include "tests/shell/transfer/TransferFixture.h"

namespace transfertest {
namespace {

constexpr char SOH = 0x01, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;

// Reacts to each byte received: what to send back.
using Script = std::function<std::string(char)>;

class ScriptedPeer {
public:
    // `opening`: sent before the first byte comes.
    explicit ScriptedPeer(Script s, const std::string& opening = "") : script(std::move(s)) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours = fds[0];
        theirs = fds[1];
        EXPECT_EQ(::write(theirs, opening.data(), opening.size()), static_cast<ssize_t>(opening.size()));
        worker = std::thread([this] {
            char b;
            while (::read(theirs, &b, 1) == 1) {
                received += b;
                std::string reply = script(b);
                if (!reply.empty() && ::send(theirs, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
            }
        });
    }
    // Ends the peer once the transfer is over: what it received.
    std::string finish() {
        // The end of our stream first: a close with late bytes unread here
        // would reset the peer's side before it has read everything.
        ::shutdown(ours, SHUT_WR);
        worker.join();
        ::close(ours);
        ::close(theirs);
        return received;
    }

    int ours = -1;

private:
    Script script;
    int theirs = -1;
    std::thread worker;
    std::string received;
};

std::string block(unsigned char n, const std::string& data, bool breakSum = false) {
    std::string f = {SOH, static_cast<char>(n), static_cast<char>(~n)};
    f += data;
    auto sum = transfer::checksum8(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    f += static_cast<char>(breakSum ? sum + 1 : sum);
    return f;
}

// A 128-byte block with the CRC.
std::string crcBlock(unsigned char n, std::string data) {
    data.resize(128, '\0');
    std::string f = {SOH, static_cast<char>(n), static_cast<char>(~n)};
    f += data;
    auto crc = transfer::crc16(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    f += static_cast<char>(crc >> 8);
    f += static_cast<char>(crc & 0xff);
    return f;
}

class ScriptedPeerTest : public TransferFixture {
protected:
    void attach(ScriptedPeer& peer) {
        transfer::console().input = peer.ours;
        transfer::console().output = peer.ours;
        transfer::console().rawMode = [] { return 0; };
        transfer::console().cookedMode = [] { return 0; };
        // The peer below stays silent on purpose; its silence is short, yet
        // long enough for its answers on a busy host (this runs in host time).
        transfer::console().readTimeoutMs = 200;
    }
};

// A sender that only knows checksum mode: three 'C' unanswered, then NAKs.
// A block with a bad checksum is asked again, a repeated block is
// acknowledged and not written twice; -l trims the padding.
TEST_F(ScriptedPeerTest, ChecksumFallbackBadAndRepeatedBlocks) {
    std::string data = pattern(128, 9);
    int naks = 0, acks = 0;
    ScriptedPeer peer([&](char b) -> std::string {
        if (b == NAK) return block(1, data, ++naks == 1);
        if (b == ACK) {
            ++acks;
            if (acks == 1) return block(1, data);
            if (acks == 2) return std::string(1, EOT);
        }
        return "";
    });
    attach(peer);
    EXPECT_EQ(run(transfer::xmodem, {"xmodem", "-v", "-v", "-l", "100", "-r", "f.bin"}), 0);
    std::string sent = peer.finish();
    EXPECT_EQ(sent.substr(0, 4), std::string("CCC") + NAK);
    EXPECT_EQ(readFile(xferDir + "/f.bin"), data.substr(0, 100));
    std::string log = printed();
    EXPECT_NE(log.find("Warning: Timeout waiting for initial sync char; retry 3/10\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("retry 4/10"), std::string::npos) << log;
    EXPECT_NE(log.find("Warning: Received block 1 with invalid checksum; retry 1/10\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Warning: Sender sent block 1 another time; skipped; retry 1/10\r\n"), std::string::npos) << log;
}

// An empty file: EOT at once, nothing else.
TEST_F(ScriptedPeerTest, EmptyFileSendsEotAtOnce) {
    writeFile(xferDir + "/empty", "");
    ScriptedPeer peer([](char b) -> std::string { return b == EOT ? std::string(1, ACK) : ""; }, "C");
    attach(peer);
    EXPECT_EQ(run(transfer::xmodem, {"xmodem", "-s", "empty"}), 0) << printed();
    EXPECT_EQ(peer.finish(), std::string(1, EOT));
    EXPECT_EQ(printed(), "");
}

// A receiver that cancels: the sender stops with the error; a receiver that
// never answers: the sender gives up after ten tries.
TEST_F(ScriptedPeerTest, SenderStopsOnCancelAndSilence) {
    writeFile(xferDir + "/f", pattern(300, 2));
    {
        bool cancelled = false;
        ScriptedPeer peer(
            [&](char) -> std::string { return std::exchange(cancelled, true) ? "" : std::string(1, CAN); }, "C");
        attach(peer);
        EXPECT_EQ(run(transfer::xmodem, {"xmodem", "-s", "f"}), 1);
        std::string sent = peer.finish();
        EXPECT_EQ(sent.substr(sent.size() - 3), std::string(3, CAN));
        EXPECT_NE(printed().find("ERROR: Peer cancelled transmission on block 1\r\n"), std::string::npos) << printed();
        EXPECT_NE(printed().find("ERROR: Failed to send file \"/xfer/f\"\r\n"), std::string::npos) << printed();
    }
    {
        ScriptedPeer peer([](char) -> std::string { return ""; });
        attach(peer);
        EXPECT_EQ(run(transfer::xmodem, {"xmodem", "-v", "-v", "-s", "f"}), 1);
        EXPECT_EQ(peer.finish(), "");
        EXPECT_NE(printed().find("Warning: Timeout waiting for init char; retry 10/10\r\n"
                                 "ERROR: Too many retries trying to initiate transfer; giving up\r\n"),
                  std::string::npos)
            << printed();
    }
}

struct LateCase {
    std::string name;
    std::string afterBlock1;  // the receiver's answer to block 1, late bytes included
    int result;
    bool block2Twice;  // block 2 is sent again after its NAK, then EOT
    std::string log;
};

// Bytes that come after the answer to a block (a second ACK, a CAN) are
// read before the next block goes out: a late ACK is dropped, not taken as
// the answer to block 2 (whose NAK then brings block 2 again); a CAN is
// kept and stops the transfer.
TEST_F(ScriptedPeerTest, LateAnswersBeforeTheNextBlock) {
    const std::vector<LateCase> cases = {
        {"second_ack_dropped", {ACK, ACK}, 0, true, ""},
        {"cancel_kept", {ACK, CAN, CAN}, 1, false, "ERROR: Peer cancelled transmission on block 2\r\n"},
    };
    std::string data = pattern(256, 4);
    writeFile(xferDir + "/f", data);
    for (const LateCase& c : cases) {
        SCOPED_TRACE(c.name);
        size_t inFrame = 0;
        int frames = 0;
        ScriptedPeer peer(
            [&](char b) -> std::string {
                if (inFrame == 0 && b == EOT) return std::string(1, ACK);
                if (++inFrame < 132) return "";
                inFrame = 0;
                ++frames;
                if (frames == 1) return c.afterBlock1;
                return std::string(1, frames == 2 ? NAK : ACK);
            },
            std::string(1, NAK));
        attach(peer);
        std::size_t before = printed().size();
        EXPECT_EQ(run(transfer::xmodem, {"xmodem", "-s", "f"}), c.result);
        std::string sent = peer.finish();
        std::string block1 = block(1, data.substr(0, 128)), block2 = block(2, data.substr(128));
        if (c.block2Twice) {
            EXPECT_EQ(sent, block1 + block2 + block2 + EOT);
        } else {
            EXPECT_EQ(sent, block1 + block2 + std::string(3, CAN));
        }
        std::string log = printed().substr(before);
        if (c.log.empty()) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
    }
}

// A YMODEM sender that did not get the ACK of its EOT (lrzsz's sb drops
// its input before each EOT and sends it again on any byte but ACK): the
// EOT that comes again instead of the next block 0 is acknowledged again,
// and the batch ends with its empty block 0.
TEST_F(ScriptedPeerTest, YmodemReceiveAcknowledgesARepeatedEot) {
    const std::string data = pattern(100, 6);
    int state = 0;
    ScriptedPeer peer([&](char b) -> std::string {
        switch (state) {
            case 0:  // the receiver's first 'C': the file's block 0
                if (b != 'C') return "";
                state = 1;
                return crcBlock(0, std::string("a.bin\0"
                                               "100",
                                               9));
            case 1:
                if (b == ACK) state = 2;
                return "";
            case 2:
                if (b != 'C') return "";
                state = 3;
                return crcBlock(1, data);
            case 3:
                if (b != ACK) return "";
                state = 4;
                return std::string(1, EOT);
            case 4:  // the ACK of the EOT, lost on its way
                if (b == ACK) state = 5;
                return "";
            case 5:  // the receiver asks for the next block 0: EOT once more
                if (b != 'C') return "";
                state = 6;
                return std::string(1, EOT);
            case 6:
                if (b == ACK) state = 7;
                return "";
            case 7:
                if (b != 'C') return "";
                state = 8;
                return crcBlock(0, "");
            default:
                return "";
        }
    });
    attach(peer);
    EXPECT_EQ(run(transfer::ymodem, {"ymodem", "-v", "-v", "-r"}), 0) << printed();
    peer.finish();
    EXPECT_EQ(state, 8);
    EXPECT_EQ(readFile(xferDir + "/a.bin"), data);
    EXPECT_NE(printed().find("Warning: Peer sent EOT again; acknowledged; retry 1/10\r\n"), std::string::npos)
        << printed();
}

struct EndOfBatchCase {
    std::string name;
    // The receiver's answers to each terminating block 0 it gets, in turn
    // ("" says nothing: the peer has gone, as rb that acknowledged it but
    // whose exit threw the ACK away).
    std::vector<std::string> answers;
    int result;
    int terminatingBlocks;  // how many the sender wrote
    std::string log;        // a line the log holds
};

// A YMODEM batch to a receiver as lrzsz's rb answers it, up to the empty
// block 0 that ends the batch. Every file was acknowledged, so the data is
// whole on the other side: a batch end the peer does not answer ends well,
// with the one block and a warning, not with ten blocks into the silence and
// a failure; a peer still there that asks again gets it again; a stray byte
// is no such request.
TEST_F(ScriptedPeerTest, YmodemSendEndsTheBatchWhenThePeerTookEveryFile) {
    const std::vector<EndOfBatchCase> cases = {
        {"ack", {std::string(1, ACK)}, 0, 1, ""},
        {"peer_gone_without_the_ack", {""}, 0, 1, "Warning: No answer to terminating block 0; the peer has ended\r\n"},
        {"asked_again_then_ack", {"C", std::string(1, ACK)}, 0, 2, ""},
        {"asked_again_then_gone", {std::string(1, NAK), ""}, 0, 2, "the peer has ended"},
        // A key typed on the terminal once rb has gone brings no block back.
        {"a_stray_byte_then_silence", {"\r"}, 0, 1, "Warning: Received invalid ack char 0x0D for block 0; ignored\r\n"},
        {"a_typed_line", {"ls -l /data0\r"}, 0, 1, "the peer has ended"},
        {"cancelled", {std::string(2, CAN)}, 1, 1, "ERROR: Failed to send terminating block 0\r\n"},
        {"never_taken", std::vector<std::string>(10, "C"), 1, 10, "ERROR: Too many retries sending block 0, giving up"},
    };
    const std::string data = pattern(300, 8);
    writeFile(xferDir + "/f.bin", data);
    const std::string terminating = crcBlock(0, "");
    for (const EndOfBatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // rb's side: each frame, EOT and block 0 answered as it answers them.
        std::string frame;
        size_t need = 0;
        int files = 0, ends = 0;
        ScriptedPeer peer(
            [&](char b) -> std::string {
                if (need == 0) {
                    if (b == EOT) return std::string(1, ACK) + "C";
                    frame.assign(1, b);
                    need = b == 0x02 ? 1029 : 133;
                    return "";
                }
                frame += b;
                if (frame.size() < need) return "";
                need = 0;
                if (frame == terminating) {
                    const size_t at = static_cast<size_t>(ends++);
                    return at < c.answers.size() ? c.answers[at] : "";
                }
                // Block 0 of the file: ACK, then ask for its data; a data block: ACK.
                if (frame[1] == 0) {
                    ++files;
                    return std::string(1, ACK) + "C";
                }
                return std::string(1, ACK);
            },
            "C");
        attach(peer);
        const size_t before = printed().size();
        EXPECT_EQ(run(transfer::ymodem, {"ymodem", "-v", "-v", "-s", "f.bin"}), c.result);
        peer.finish();
        const std::string log = printed().substr(before);
        EXPECT_EQ(files, 1);
        EXPECT_EQ(ends, c.terminatingBlocks);
        if (c.log.empty()) {
            EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("1 file successfully sent") != std::string::npos, c.result == 0) << log;
    }
}

}  // namespace
}  // namespace transfertest
