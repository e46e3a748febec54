// The transfers against Debian's lrzsz (sx/rx for XMODEM, sb/rb for YMODEM)
// on a pseudo-terminal: both directions, the md5 of every file checked with
// the md5 command and with md5sum, and a peer cut off half-way.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/transfer/FileTransfer.h"
#include "tests/shell/transfer/TransferFixture.h"
#include "tests/support/CaseName.h"

namespace transfertest {
namespace {

bool haveLrzsz() {
    return std::filesystem::exists("/usr/bin/sx") && std::filesystem::exists("/usr/bin/rb");
}

#define REQUIRE_LRZSZ()                                                  \
    if (!haveLrzsz()) {                                                  \
        GTEST_SKIP() << "lrzsz is not installed (scripts/install-deps)"; \
    }

class Lrzsz : public TransferFixture {
protected:
    std::string md5Of(const std::string& targetPath) {
        std::size_t before = printed().size();
        EXPECT_EQ(run(transfer::md5, {"md5", targetPath}), 0);
        std::string text = printed().substr(before);
        EXPECT_EQ(text.size(), 34u) << text;
        EXPECT_EQ(text.substr(32), "\r\n");
        return text.substr(0, 32);
    }
};

struct ReceiveCase {
    std::string name;
    std::string sender;             // the sx options
    std::vector<std::string> args;  // our options before -r
    size_t size;
    size_t stored;  // the size the received file has
};

class XmodemReceive : public Lrzsz, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(XmodemReceive, StoresWhatSxSent) {
    REQUIRE_LRZSZ();
    const ReceiveCase& c = GetParam();
    std::string data = pattern(c.size, 7);
    writeFile(peerDir + "/source.bin", data);
    startPeer(peerDir, "exec sx -q " + c.sender + " source.bin");
    std::vector<std::string> words = {"xmodem"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    words.insert(words.end(), {"-r", "got.bin"});
    ASSERT_EQ(run(transfer::xmodem, words), 0) << printed();
    EXPECT_EQ(endPeer(), 0);
    std::string got = readFile(xferDir + "/got.bin");
    ASSERT_EQ(got.size(), c.stored);
    EXPECT_EQ(got.substr(0, std::min(c.size, c.stored)), data.substr(0, std::min(c.size, c.stored)));
    // Without -l the last block's padding stays.
    if (c.stored > c.size) {
        EXPECT_EQ(got.substr(c.size), std::string(c.stored - c.size, '\x1a'));
    }
    EXPECT_EQ(md5Of("/xfer/got.bin"), md5sum(xferDir + "/got.bin"));
    if (c.stored == c.size) {
        EXPECT_EQ(md5Of("got.bin"), md5sum(peerDir + "/source.bin"));
    }
    // The wait before receiving is asked for, not slept.
    std::vector<unsigned long> delay = {10};
    for (size_t i = 0; i + 1 < c.args.size(); ++i) {
        if (c.args[i] == "-d") delay = {std::stoul(c.args[i + 1])};
    }
    EXPECT_EQ(sleeps, delay);
    // Nothing but errors is shown by default, and there were none.
    EXPECT_EQ(printed().find("ERROR"), std::string::npos) << printed();
}

INSTANTIATE_TEST_SUITE_P(
    Sx, XmodemReceive,
    ::testing::Values(ReceiveCase{"crc_128", "-b", {"-l", "5000"}, 5000, 5000},
                      ReceiveCase{"checksum_conservative", "-b", {"-c", "-l", "3001", "-d", "2"}, 3001, 3001},
                      ReceiveCase{"crc_1k_trimmed", "-k -b", {"-l", "1000"}, 1000, 1000},
                      ReceiveCase{"crc_1k_padding_kept", "-k -b", {}, 1000, 1024},
                      ReceiveCase{"three_megabytes", "-k -b", {"-l", "3145000", "-v", "-v"}, 3145000, 3145000}),
    testsupport::CaseName());

struct SendCase {
    std::string name;
    std::string receiver;           // the rx options
    std::vector<std::string> args;  // our options before -s
    size_t size;                    // a whole number of blocks: rx keeps the padding
};

class XmodemSend : public Lrzsz, public ::testing::WithParamInterface<SendCase> {};

TEST_P(XmodemSend, RxStoresTheFile) {
    REQUIRE_LRZSZ();
    const SendCase& c = GetParam();
    writeFile(xferDir + "/out.bin", pattern(c.size, 3));
    startPeer(peerDir, "exec rx -q " + c.receiver + " in.bin");
    std::vector<std::string> words = {"xmodem"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    words.insert(words.end(), {"-s", "/xfer/out.bin"});
    ASSERT_EQ(run(transfer::xmodem, words), 0) << printed();
    EXPECT_EQ(endPeer(), 0);
    EXPECT_EQ(md5sum(peerDir + "/in.bin"), md5Of("out.bin"));
    EXPECT_TRUE(sleeps.empty());
}

INSTANTIATE_TEST_SUITE_P(Rx, XmodemSend,
                         ::testing::Values(SendCase{"checksum", "-b", {}, 128 * 37},
                                           SendCase{"crc_1k", "-c -b", {}, 1024 * 9},
                                           SendCase{"crc_128_conservative", "-c -b", {"-c"}, 128 * 11},
                                           SendCase{"three_megabytes", "-c -b", {}, 3 * 1024 * 1024}),
                         testsupport::CaseName());

TEST_F(Lrzsz, YmodemBatchFromSb) {
    REQUIRE_LRZSZ();
    const std::vector<std::pair<std::string, size_t>> files = {
        {"a.txt", 1}, {"b.bin", 128}, {"c.bin", 1025}, {"big.bin", 2 * 1024 * 1024 + 77}};
    std::string names;
    for (size_t i = 0; i < files.size(); ++i) {
        writeFile(peerDir + "/" + files[i].first, pattern(files[i].second, static_cast<unsigned>(i)));
        names += " " + files[i].first;
    }
    writeFile(xferDir + "/a.txt", "an older a.txt, overwritten");
    startPeer(peerDir, "exec sb -q -b" + names);
    ASSERT_EQ(run(transfer::ymodem, {"ymodem", "-v", "-v", "-d", "1", "-r"}), 0) << printed();
    EXPECT_EQ(endPeer(), 0);
    for (const auto& f : files) {
        EXPECT_EQ(std::filesystem::file_size(xferDir + "/" + f.first), f.second) << f.first;
        EXPECT_EQ(md5Of(f.first), md5sum(peerDir + "/" + f.first)) << f.first;
    }
    EXPECT_NE(printed().find("4 files successfully received\r\n"), std::string::npos) << printed();
    EXPECT_EQ(sleeps, std::vector<unsigned long>{1});
}

// rb (as rx) drops its input after each answer; the sender waits for a quiet
// line before each frame, so no frame is lost and none waits out a timeout.
TEST_F(Lrzsz, YmodemBatchToRb) {
    REQUIRE_LRZSZ();
    const std::vector<std::pair<std::string, size_t>> files = {
        {"one.bin", 700}, {"empty.bin", 0}, {"two.bin", 3 * 1024 * 1024 + 5}};
    std::vector<std::string> words = {"ymodem", "-v", "-v", "-s"};
    std::filesystem::create_directories(xferDir + "/sub");
    for (size_t i = 0; i < files.size(); ++i) {
        writeFile(xferDir + "/sub/" + files[i].first, pattern(files[i].second, 11 + static_cast<unsigned>(i)));
        words.push_back(i == 0 ? "/xfer/sub/" + files[i].first : "sub/" + files[i].first);
    }
    startPeer(peerDir, "exec rb -q -b");
    ASSERT_EQ(run(transfer::ymodem, words), 0) << printed();
    EXPECT_EQ(endPeer(), 0);
    for (const auto& f : files) {
        ASSERT_TRUE(std::filesystem::exists(peerDir + "/" + f.first)) << f.first;
        EXPECT_EQ(md5sum(peerDir + "/" + f.first), md5Of("sub/" + f.first)) << f.first;
    }
    EXPECT_NE(printed().find("3 files successfully sent\r\n"), std::string::npos) << printed();
}

// sb sending names with folders (-f) and an empty file: each file is
// stored under its base name in the working directory, the empty one
// empty, and the batch goes through to its last file.
TEST_F(Lrzsz, YmodemStoresEachFileOfSbUnderItsBaseName) {
    REQUIRE_LRZSZ();
    const std::vector<std::pair<std::string, size_t>> files = {
        {"sub/inner.bin", 700}, {"in/ya.bin", 130}, {"a..b.bin", 1025}, {"empty.bin", 0}, {"last.bin", 5}};
    std::string names;
    for (size_t i = 0; i < files.size(); ++i) {
        std::filesystem::create_directories(std::filesystem::path(peerDir + "/" + files[i].first).parent_path());
        writeFile(peerDir + "/" + files[i].first, pattern(files[i].second, 30 + static_cast<unsigned>(i)));
        names += " " + files[i].first;
    }
    startPeer(peerDir, "exec sb -q -f -b" + names);
    ASSERT_EQ(run(transfer::ymodem, {"ymodem", "-v", "-v", "-v", "-r"}), 0) << printed();
    EXPECT_EQ(endPeer(), 0);
    for (const auto& f : files) {
        const std::string base = std::filesystem::path(f.first).filename().string();
        ASSERT_TRUE(std::filesystem::is_regular_file(xferDir + "/" + base)) << base << "\n" << printed();
        EXPECT_EQ(readFile(xferDir + "/" + base), readFile(peerDir + "/" + f.first)) << base;
    }
    EXPECT_FALSE(std::filesystem::exists(xferDir + "/sub"));
    EXPECT_FALSE(std::filesystem::exists(xferDir + "/in"));
    EXPECT_NE(printed().find("5 files successfully received\r\n"), std::string::npos) << printed();
}

struct CutCase {
    std::string name;
    bool receiving;
    std::string script;
    std::string error;
};

class CutOff : public Lrzsz, public ::testing::WithParamInterface<CutCase> {};

// The peer's stream stops half-way and the peer ends: the transfer gives up
// with its error and the command returns 1, without hanging.
TEST_P(CutOff, EndsWithTheError) {
    REQUIRE_LRZSZ();
    const CutCase& c = GetParam();
    writeFile(peerDir + "/big.bin", pattern(1024 * 1024, 5));
    writeFile(xferDir + "/big.bin", pattern(1024 * 1024, 5));
    // A closed line answers at once; the shorter wait only bounds a peer
    // that lingers without its stream.
    transfer::console().readTimeoutMs = 200;
    startPeer(peerDir, c.script);
    int result = c.receiving ? run(transfer::xmodem, {"xmodem", "-r", "got.bin"})
                             : run(transfer::xmodem, {"xmodem", "-s", "big.bin"});
    EXPECT_EQ(result, 1);
    endPeer(true);
    EXPECT_NE(printed().find(c.error), std::string::npos) << printed();
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, CutOff,
                         ::testing::Values(CutCase{"receiving", true, "sx -q -k -b big.bin | head -c 300000",
                                                   "ERROR: Too many retries receiving block"},
                                           CutCase{"sending", false, "head -c 300000 | rx -q -c -b in.bin",
                                                   "ERROR: Too many retries sending block"}),
                         testsupport::CaseName());

}  // namespace
}  // namespace transfertest
