// The protocol's corner cases against a scripted peer on a socket pair: the
// peer answers each byte the transfer sends as its script says.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shellfw/Shell.h"
#include "shell/transfer/FileTransfer.h"
#include "tests/shell/transfer/TransferFixture.h"

namespace transfertest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace scriptedpeertest {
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

struct EotCase {
    std::string name;
    // The receiver's answers to each EOT it gets, in turn ("" says nothing:
    // the peer has gone, as rx that acknowledged it but whose exit threw the
    // ACK away).
    std::vector<std::string> answers;
    int eots;         // how many the sender wrote
    std::string log;  // a line the log holds ("": no warning)
};

// XMODEM to a receiver as lrzsz's rx answers it, up to the EOT. Every block
// was acknowledged, so the file is whole on the other side: an EOT the peer
// does not answer ends well, with a warning, not with a failure; a NAK
// brings the EOT once more, whose silence is the peer gone as well.
TEST_F(ScriptedPeerTest, XmodemSendEndsWellWhenThePeerHoldsEveryBlock) {
    const std::vector<EotCase> cases = {
        {"ack", {std::string(1, ACK)}, 1, ""},
        {"peer_gone_without_the_ack", {""}, 1, "Warning: No answer to EOT; the peer has ended\r\n"},
        {"nak_then_ack", {std::string(1, NAK), std::string(1, ACK)}, 2, ""},
        {"nak_then_gone", {std::string(1, NAK), ""}, 2, "Warning: No answer to second EOT; the peer has ended\r\n"},
    };
    const std::string data = pattern(200, 12);
    writeFile(xferDir + "/f", data);
    for (const EotCase& c : cases) {
        SCOPED_TRACE(c.name);
        size_t inFrame = 0;
        int eots = 0;
        ScriptedPeer peer(
            [&](char b) -> std::string {
                if (inFrame == 0 && b == EOT) {
                    const size_t at = static_cast<size_t>(eots++);
                    return at < c.answers.size() ? c.answers[at] : "";
                }
                if (++inFrame < 132) return "";
                inFrame = 0;
                return std::string(1, ACK);
            },
            std::string(1, NAK));
        attach(peer);
        const size_t before = printed().size();
        EXPECT_EQ(run(transfer::xmodem, {"xmodem", "-v", "-v", "-s", "f"}), 0);
        EXPECT_EQ(peer.finish(), block(1, data.substr(0, 128)) + block(2, data.substr(128) + std::string(56, 0x1a)) +
                                     std::string(static_cast<size_t>(c.eots), EOT));
        const std::string log = printed().substr(before);
        if (c.log.empty()) {
            EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    }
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

// A YMODEM sender as lrzsz's sb answers a receiver: for each file block 0
// (its name, NUL, then its size text when not null), the data in 128-byte
// CRC blocks, EOT; an empty block 0 after the last.
class BatchSender {
public:
    struct File {
        std::string name;
        const char* size;  // the size text of block 0, null for none
        std::string data;
    };
    explicit BatchSender(std::vector<File> files) : files_(std::move(files)) {}

    std::string operator()(char b) {
        switch (state_) {
            case State::WantStart:  // 'C' for the next block 0
                if (b != 'C') return "";
                state_ = State::HeaderSent;
                if (file_ == files_.size()) return crcBlock(0, "");
                return crcBlock(0, header(files_[file_]));
            case State::HeaderSent:
                if (b != ACK) return "";
                if (file_ == files_.size()) {
                    state_ = State::Done;
                    return "";
                }
                state_ = State::WantData;
                return "";
            case State::WantData:  // 'C' for the file's data
                if (b != 'C') return "";
                state_ = State::Sending;
                block_ = 0;
                return next();
            case State::Sending:
                if (b != ACK) return "";
                return next();
            default:
                return "";
        }
    }
    bool done() const { return state_ == State::Done; }

private:
    enum class State { WantStart, HeaderSent, WantData, Sending, Done };
    static std::string header(const File& f) {
        std::string h = f.name + '\0';
        if (f.size != nullptr) h += f.size;
        return h;
    }
    // The next data block, or EOT after the last (its ACK moves on to the next file).
    std::string next() {
        const std::string& data = files_[file_].data;
        if (block_ * 128 < data.size()) {
            const std::string part = data.substr(block_ * 128, 128);
            ++block_;
            return crcBlock(static_cast<unsigned char>(block_), part + std::string(128 - part.size(), 0x1a));
        }
        if (block_ * 128 >= data.size() && !eotSent_) {
            eotSent_ = true;
            return std::string(1, EOT);
        }
        // The ACK of the EOT: the next file.
        eotSent_ = false;
        ++file_;
        state_ = State::WantStart;
        return "";
    }

    std::vector<File> files_;
    State state_ = State::WantStart;
    size_t file_ = 0, block_ = 0;
    bool eotSent_ = false;
};

// The shell keeps this one file to itself.
std::string keepLocked(const std::string& path) {
    return path == "/xfer/locked.bin" ? "kept from transfers" : "";
}

struct BatchCase {
    std::string name;
    std::vector<BatchSender::File> files;
    std::vector<std::pair<std::string, std::string>> stored;  // the working directory's files and their content
    int result;
    std::vector<std::string> log;  // lines the log holds
};

// A YMODEM batch received: every file is stored under its base name (the
// text after the last '/'), whatever else its name holds; an empty file is
// stored empty; a file whose base name names no file, or that the shell
// keeps from being written, is taken and dropped, and the batch goes on to
// its next file (the command then says it failed).
TEST_F(ScriptedPeerTest, YmodemReceiveStoresEachFileUnderItsBaseName) {
    const std::string one = pattern(300, 21), two = pattern(128, 22);
    const std::vector<BatchCase> cases = {
        {"folders_and_dots_in_names",
         {{"sub/inner.bin", "300", one}, {"in/ya.bin", "128", two}, {"a..b.bin", "128", two}},
         {{"inner.bin", one}, {"ya.bin", two}, {"a..b.bin", two}},
         0,
         {"\"sub/inner.bin\" stored as /xfer/inner.bin\r\n", "3 files successfully received\r\n"}},
        {"empty_files",
         {{"empty.bin", "0 14000000000 100644", ""}, {"nosize.bin", nullptr, ""}, {"after.bin", "300", one}},
         {{"empty.bin", ""}, {"nosize.bin", ""}, {"after.bin", one}},
         0,
         {"3 files successfully received\r\n"}},
        {"names_that_name_no_file",
         {{"sub/", "128", two}, {".", "128", two}, {"x/..", "128", two}, {"ok.bin", "300", one}},
         {{"ok.bin", one}},
         1,
         {"ERROR: Refused file name \"sub/\": it names no file; its data is dropped\r\n",
          "ERROR: Refused file name \".\": it names no file; its data is dropped\r\n",
          "ERROR: Refused file name \"x/..\": it names no file; its data is dropped\r\n",
          "1 file successfully received\r\n", "ERROR: 3 files of the batch not stored\r\n"}},
        {"a_file_the_shell_keeps",
         {{"locked.bin", "300", one}, {"ok.bin", "128", two}},
         {{"locked.bin", "as it was"}, {"ok.bin", two}},
         1,
         {"ERROR: /xfer/locked.bin: kept from transfers; its data is dropped\r\n",
          "ERROR: 1 file of the batch not stored\r\n"}},
    };
    shellfw::ShellHooks hooks;
    hooks.refuseChange = keepLocked;
    shellfw::setShellHooks(hooks);
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(xferDir);
        std::filesystem::create_directories(xferDir);
        writeFile(xferDir + "/locked.bin", "as it was");
        BatchSender sender(c.files);
        ScriptedPeer peer([&](char b) { return sender(b); });
        attach(peer);
        const size_t before = printed().size();
        EXPECT_EQ(run(transfer::ymodem, {"ymodem", "-v", "-v", "-v", "-r"}), c.result);
        peer.finish();
        EXPECT_TRUE(sender.done()) << "the batch did not go through to its end";
        const std::string log = printed().substr(before);
        for (const std::string& line : c.log) EXPECT_NE(log.find(line), std::string::npos) << line << log;
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& e : std::filesystem::directory_iterator(xferDir)) {
            found.emplace_back(e.path().filename().string(), readFile(e.path().string()));
        }
        std::sort(found.begin(), found.end());
        auto want = c.stored;
        if (std::find_if(want.begin(), want.end(), [](const auto& f) { return f.first == "locked.bin"; }) ==
            want.end()) {
            want.emplace_back("locked.bin", "as it was");
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(found, want);
    }
}

}  // namespace
}  // namespace scriptedpeertest
}  // namespace transfertest
