// A transfer's console for tests: an instrument root in a temporary folder
// (the working directory "/xfer" of the transfer is <root>/xfer), the text
// the commands print caught in a file, the wait before receiving recorded
// instead of slept, and a peer: an lrzsz program on pseudo-terminals, or a
// scripted peer on a socket pair.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace transfertest {

class TransferFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `command` with its words on the console.
    int run(int (*command)(int, char**), std::vector<std::string> words);
    // The text the commands printed so far.
    std::string printed();

    // Starts `script` (a /bin/sh command line) in `folder` with its standard
    // input on the slave side of a new pseudo-terminal whose master is the
    // console's output, and its standard output on the slave side of another
    // whose master is the console's input. Its error output goes to peerLog.
    void startPeer(const std::string& folder, const std::string& script);
    // Waits for the peer to end (after killing it when `kill`): its status.
    int endPeer(bool kill = false);

    std::string root;     // the instrument root
    std::string xferDir;  // <root>/xfer, the working directory "/xfer"
    std::string peerDir;  // the peer's folder
    std::string peerLog;
    std::vector<unsigned long> sleeps;  // the waits asked for, in seconds

private:
    int textFd = -1;
    int toPeer = -1;    // master of the peer's input
    int fromPeer = -1;  // master of the peer's output
    pid_t peer = -1;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
// A deterministic pseudo-random content.
std::string pattern(size_t size, unsigned seed);
// md5sum's digest of a file.
std::string md5sum(const std::string& path);

}  // namespace transfertest
