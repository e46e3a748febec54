// File transfer over the service console: `xmodem` sends or receives one
// file (128-byte blocks with an 8-bit checksum, or 128- and 1024-byte blocks
// with the 16-bit CRC), `ymodem` a batch of files (a block 0 with the name
// and size before each), `md5` prints a file's digest to check a transfer.
//
// The protocol bytes go through the console's input and output (fds 0 and 1
// in the shell) with the descriptor layer's calls (posixfd): on the serial
// descriptor every wait is a kernel call, and a host descriptor (a pipe, a
// pseudo-terminal) works as well. While a transfer runs the console is raw
// and every message goes into the transfer log, printed once the console is
// cooked again. Before each frame it sends, the sender waits for a quiet
// line (1 ms, 20 ms before EOT): receivers such as lrzsz's drop their input
// right after each answer. A file sent whose blocks were all acknowledged
// ends well even when its EOT gets no answer, and a YMODEM batch so even
// when the empty block 0 that closes it gets none: lrzsz's rx and rb
// acknowledge them as they exit, and the exit can throw that ACK away; the
// block is sent again only when the peer asks again.
//
// Paths are target paths through the file-system client (platform/vfs); a
// relative path is taken in the working directory (setWorkingDirectory,
// "/" at first). A received YMODEM file is stored in the working directory
// under its base name (the text after the last '/' of the name it came
// with); a file whose base name is empty, "." or "..", or whose path the
// shell does not let be written (its refuseChange hook, see
// platform/shellfw/Shell.h), is taken and dropped and the batch goes on.
// An empty file of a batch (block 0 gave no size or 0, and the EOT comes at
// once) is stored empty. A name longer than 1000 characters cancels the
// batch. xmodem -r refuses such a path before the transfer begins; xmodem
// -s, ymodem -s and md5 refuse, before anything is sent, a file the shell
// does not let be read (its refuseRead hook).
#pragma once

#include <functional>
#include <string>

namespace transfer {

// The commands, as the command table calls them: 0 on success (and after
// the help), 1 on an argument error, a console failure or a failed transfer.
int xmodem(int argc, char** argv);
int ymodem(int argc, char** argv);
int md5(int argc, char** argv);

// The console of a transfer, and the seams the shell and the tests set.
struct Console {
    int input = 0;             // protocol bytes in
    int output = 1;            // protocol bytes out
    int text = 1;              // usage, errors and the transfer log
    int readTimeoutMs = 3000;  // the longest wait of every read in the protocol
    // Raw and cooked mode of the console: 0, or -1 when it fails. Empty:
    // the terminal attributes of `input` (raw made with cfmakeraw, cooked
    // the attributes saved when raw mode began).
    std::function<int()> rawMode;
    std::function<int()> cookedMode;
    // The wait before receiving, in seconds. Empty: a sleep on the target's
    // time base (the wall clock in a program without a target).
    std::function<void(unsigned long seconds)> sleep;
};
Console& console();
// Back to fds 0 and 1, 3000 ms, the terminal attributes and the target's sleep.
void resetConsole();

void setWorkingDirectory(const std::string& directory);
const std::string& workingDirectory();

constexpr int DefaultReceiveDelay = 10;  // seconds
constexpr int RetryLimit = 10;

// Starts a transfer: empties the log, makes the console raw, clears the
// look-ahead, sets verbosity 1. 0, or -1 (with a message) when raw mode fails.
int beginSerialTransfer();
// Ends it: clears the look-ahead, makes the console cooked, prints the log.
void endSerialTransfer();
// 0..3 (clamped): 1 errors, 2 warnings too, 3 information too.
void setTransferVerbosity(int verbosity);
std::string transferLog();

// The protocol's steps; 0 on success, -1 on failure (logged).
int receiverInit(bool conservative, bool crcRequired);
int senderInit(bool conservative, bool ignoreNak);
// expectedSize 0: unknown (the last block's padding is kept).
int receiveFile(const char* path, bool conservative, unsigned long expectedSize);
int sendFile(const char* path, bool conservative);

// The XMODEM CRC (polynomial 0x1021, initial 0) and the 8-bit checksum.
unsigned short crc16(const unsigned char* data, unsigned long length);
unsigned char checksum8(const unsigned char* data, unsigned long length);

}  // namespace transfer
