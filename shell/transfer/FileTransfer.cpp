#include "shell/transfer/FileTransfer.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/Md5Digest.h"
#include "platform/shellfw/Shell.h"
#include "platform/vfs/Vfs.h"
#include "shell/serialfd/PosixFd.h"

namespace transfer {

namespace {

constexpr unsigned char SOH = 0x01;
constexpr unsigned char STX = 0x02;
constexpr unsigned char EOT = 0x04;
constexpr unsigned char ACK = 0x06;
constexpr unsigned char NAK = 0x15;
constexpr unsigned char CAN = 0x18;
constexpr unsigned char SUB = 0x1A;
constexpr unsigned char CRC_REQUEST = 'C';

constexpr size_t FrameSize = 1029;
constexpr size_t LogSize = 10240;
constexpr size_t MaxNameLength = 1000;
constexpr unsigned long MaxDelay = 3600;  // seconds
// The quiet time on the line before a frame goes out; the longer one where
// the line turns round (the first frame after the receiver's start byte, a
// frame sent again, EOT, whose loss is not retried), so that a receiver
// slowed down by its host has dropped its input before the frame arrives;
// and the most bytes dropped while waiting for it (see settleInput).
constexpr int SettleMs = 1;
constexpr int TurnSettleMs = 250;
constexpr int EotSettleMs = TurnSettleMs;
constexpr int MaxSettleBytes = 2 * static_cast<int>(FrameSize);
// The most bytes dropped after a failed transfer (about a minute and a half
// of a busy line at 115200 baud).
constexpr size_t MaxRemainderBytes = 1u << 20;

// The one frame buffer of sending and receiving.
unsigned char frame[FrameSize];

// One byte of look-ahead on the input.
bool lookAheadValid = false;
unsigned char lookAhead = 0;

// The transfer log.
char logText[LogSize];
size_t logLength = 0;
int verbosity = 1;

// The mode a start of the protocol settled.
bool crcMode = true;
size_t sendBlockSize = 128;
// The next frame is the first since the receiver asked to start.
bool firstAfterStart = false;
// A file of this transfer has just ended with its EOT acknowledged.
bool fileEnded = false;

Console theConsole;
std::string directory = "/";
struct termios savedAttributes;
bool attributesSaved = false;

const std::array<unsigned short, 256> crcTable = [] {
    std::array<unsigned short, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
        t[i] = static_cast<unsigned short>(crc);
    }
    return t;
}();

// ---- text ------------------------------------------------------------------

void writeAll(int fd, const void* data, size_t count) {
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        ssize_t n = posixfd::write(fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        count -= static_cast<size_t>(n);
    }
}

__attribute__((format(printf, 1, 2))) void print(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    writeAll(theConsole.text, text, std::min(static_cast<size_t>(n), sizeof text - 1));
}

enum class Level { Error = 1, Warning = 2, Info = 3 };

__attribute__((format(printf, 2, 3))) void logLine(Level level, const char* format, ...) {
    if (verbosity < static_cast<int>(level)) return;
    char text[1200];
    const char* prefix = level == Level::Error ? "ERROR: " : level == Level::Warning ? "Warning: " : "";
    int p = std::snprintf(text, sizeof text, "%s", prefix);
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text + p, sizeof text - static_cast<size_t>(p), format, args);
    va_end(args);
    if (n < 0) return;
    size_t length = std::min(static_cast<size_t>(p + n), sizeof text - 3);
    std::memcpy(text + length, "\r\n", 2);
    length += 2;
    size_t room = LogSize - 1 - logLength;
    length = std::min(length, room);
    std::memcpy(logText + logLength, text, length);
    logLength += length;
    logText[logLength] = 0;
}

std::string byteName(unsigned char b) {
    switch (b) {
        case SOH:
            return "SOH";
        case STX:
            return "STX";
        case EOT:
            return "EOT";
        case ACK:
            return "ACK";
        case NAK:
            return "NAK";
        case CAN:
            return "CAN";
        case SUB:
            return "SUB";
        default: {
            char text[8];
            std::snprintf(text, sizeof text, "0x%02lX", static_cast<unsigned long>(b));
            return text;
        }
    }
}

// ---- console bytes ---------------------------------------------------------

enum ReadResult { Timeout = 0, Got = 1 };

// Reads up to `count` bytes, waiting at most `timeoutMs` for the first:
// the count, or 0 when nothing came. A closed or failed input (the peer
// gone) counts as nothing in time, at once: the retries run out without
// waiting.
ssize_t readWithin(unsigned char* data, size_t count, int timeoutMs) {
    for (;;) {
        ssize_t n = posixfd::readTimed(theConsole.input, data, count, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? 0 : n;
    }
}

// Reads up to `count` bytes, waiting at most the read timeout.
ssize_t readSome(unsigned char* data, size_t count) {
    return readWithin(data, count, theConsole.readTimeoutMs);
}

// One byte, not consumed.
ReadResult peekByte(unsigned char* b) {
    if (!lookAheadValid) {
        if (readSome(&lookAhead, 1) != 1) return Timeout;
        lookAheadValid = true;
    }
    *b = lookAhead;
    return Got;
}

ReadResult readByte(unsigned char* b) {
    if (peekByte(b) != Got) return Timeout;
    lookAheadValid = false;
    return Got;
}

// Reads exactly `count` bytes, each read waiting at most the timeout.
bool readExact(unsigned char* data, size_t count) {
    size_t got = 0;
    if (count > 0 && lookAheadValid) {
        data[got++] = lookAhead;
        lookAheadValid = false;
    }
    while (got < count) {
        ssize_t n = readSome(data + got, count - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

void flushInput() {
    lookAheadValid = false;
}

// Waits until the line has been quiet for `quietMs` before the sender writes
// the next frame (or EOT). Receivers of the lrzsz kind drop their pending
// input right after each answer they write (a TCIFLUSH after every ACK, NAK
// or 'C'): a frame written the moment their answer is read can arrive before
// that flush and be thrown away, and then costs a whole read timeout on both
// sides. Bytes arriving meanwhile are late answers (the second ACK of a
// block sent twice, noise) and are dropped, so that they are not taken as
// the answer to the next frame; a CAN is kept for the next read.
void settleInput(int quietMs) {
    if (lookAheadValid) {
        if (lookAhead == CAN) return;
        lookAheadValid = false;
    }
    for (int i = 0; i < MaxSettleBytes; ++i) {
        unsigned char b;
        if (readWithin(&b, 1, quietMs) != 1) return;
        if (b == CAN) {
            lookAhead = b;
            lookAheadValid = true;
            return;
        }
    }
}

// After a failed transfer the peer may still be sending: the rest of a
// file, its retries, noise. None of it may reach the shell, which would
// take it as typed commands: the input is dropped until the line has been
// quiet for one read timeout.
void dropPeerRemainder() {
    lookAheadValid = false;
    unsigned char buffer[256];
    size_t dropped = 0;
    while (dropped < MaxRemainderBytes) {
        ssize_t n = readWithin(buffer, sizeof buffer, theConsole.readTimeoutMs);
        if (n <= 0) return;
        dropped += static_cast<size_t>(n);
    }
}

void sendByte(unsigned char b) {
    writeAll(theConsole.output, &b, 1);
}

void cancelTransfer() {
    const unsigned char cancel[3] = {CAN, CAN, CAN};
    writeAll(theConsole.output, cancel, sizeof cancel);
}

// ---- console modes ---------------------------------------------------------

int terminalRaw() {
    struct termios t;
    if (::tcgetattr(theConsole.input, &t) != 0) return -1;
    savedAttributes = t;
    attributesSaved = true;
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ::tcsetattr(theConsole.input, TCSANOW, &t);
}

int terminalCooked() {
    if (!attributesSaved) return 0;
    attributesSaved = false;
    return ::tcsetattr(theConsole.input, TCSADRAIN, &savedAttributes);
}

// ---- files -----------------------------------------------------------------

std::string targetPath(const char* path) {
    if (path[0] == '/') return path;
    if (directory.empty() || directory.back() == '/') return directory + path;
    return directory + "/" + path;
}

// The name a received file is stored under: the text after the last '/' of
// the name it came with, so that it lands in the working directory; "" for
// a name that names no file there (nothing after the last '/', "." or "..").
std::string storedName(const std::string& name) {
    const size_t slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    return base == "." || base == ".." ? std::string() : base;
}

// Why the shell does not let a transfer write `path` ("" when it may).
std::string refusedWrite(const std::string& path) {
    const auto refuse = shellfw::shellHooks().refuseChange;
    return refuse != nullptr ? refuse(path) : std::string();
}

// Why the shell does not let a command read `path` ("" when it may).
std::string refusedRead(const std::string& path) {
    const auto refuse = shellfw::shellHooks().refuseRead;
    return refuse != nullptr ? refuse(path) : std::string();
}

// A file the command may not read is said before anything is sent: true when
// `path` may be read.
bool mayRead(const char* command, const std::string& path) {
    const std::string why = refusedRead(path);
    if (why.empty()) return true;
    print("%s: %s: %s\r\n", command, path.c_str(), why.c_str());
    return false;
}

// ---- blocks ----------------------------------------------------------------

// Receives block n: its data size (128 or 1024, the data in frame + 3),
// 0 at the end of the file (EOT, consumed), -1 on failure.
long receiveBlock(unsigned long n) {
    unsigned char expected = static_cast<unsigned char>(n & 0xff);
    unsigned long previous = n == 0 ? 255 : n - 1;
    for (int attempt = 1; attempt <= RetryLimit; ++attempt) {
        unsigned char header;
        if (peekByte(&header) != Got) {
            logLine(Level::Warning, "Timeout waiting for sync char for block %lu; retry %d/%d", n, attempt, RetryLimit);
            continue;
        }
        size_t dataSize;
        if (header == SOH) {
            dataSize = 128;
        } else if (header == STX) {
            dataSize = 1024;
        } else if (header == EOT) {
            lookAheadValid = false;
            return 0;
        } else if (header == CAN) {
            logLine(Level::Error, "Peer cancelled transmission on block %lu", n);
            return -1;
        } else {
            logLine(Level::Warning, "Received invalid sync char %s for block %lu, expected SOH or STX; retry %d/%d",
                    byteName(header).c_str(), n, attempt, RetryLimit);
            flushInput();
            sendByte(NAK);
            continue;
        }
        size_t frameLength = 3 + dataSize + (crcMode ? 2 : 1);
        if (!readExact(frame, frameLength)) {
            logLine(Level::Warning, "Failed to receive block %lu; retry %d/%d", n, attempt, RetryLimit);
            continue;
        }
        unsigned char number = frame[1];
        const unsigned char* data = frame + 3;
        bool valid;
        if (crcMode) {
            unsigned short crc = static_cast<unsigned short>((frame[3 + dataSize] << 8) | frame[4 + dataSize]);
            valid = crc == crc16(data, dataSize);
        } else {
            valid = frame[3 + dataSize] == checksum8(data, dataSize);
        }
        if (static_cast<unsigned char>(number + frame[2]) != 0xff) {
            logLine(Level::Warning, "Received block %lu with corrupted header; retry %d/%d", n, attempt, RetryLimit);
            sendByte(NAK);
        } else if (number == static_cast<unsigned char>(previous & 0xff) && number != expected) {
            logLine(Level::Warning, "Sender sent block %lu another time; skipped; retry %d/%d", previous, attempt,
                    RetryLimit);
            sendByte(ACK);
        } else if (number != expected) {
            logLine(Level::Warning, "Received block %lu with wrong number %u, expected %u; retry %d/%d", n,
                    static_cast<unsigned>(number), static_cast<unsigned>(expected), attempt, RetryLimit);
            sendByte(NAK);
        } else if (!valid) {
            logLine(Level::Warning, "Received block %lu with invalid checksum; retry %d/%d", n, attempt, RetryLimit);
            sendByte(NAK);
        } else {
            sendByte(ACK);
            return static_cast<long>(dataSize);
        }
    }
    logLine(Level::Error, "Too many retries receiving block %lu, giving up", n);
    return -1;
}

// Makes the frame of block n around its `size` data bytes (already in
// frame + 3): its length.
size_t buildFrame(unsigned long n, size_t size) {
    frame[0] = size == 1024 ? STX : SOH;
    frame[1] = static_cast<unsigned char>(n & 0xff);
    frame[2] = static_cast<unsigned char>(~frame[1]);
    size_t length = 3 + size;
    if (crcMode) {
        unsigned short crc = crc16(frame + 3, size);
        frame[length++] = static_cast<unsigned char>(crc >> 8);
        frame[length++] = static_cast<unsigned char>(crc);
    } else {
        frame[length++] = checksum8(frame + 3, size);
    }
    return length;
}

// Sends block n of `size` data bytes (already in frame + 3): 0 or -1.
int sendBlock(unsigned long n, size_t size) {
    const size_t length = buildFrame(n, size);
    for (int attempt = 1; attempt <= RetryLimit; ++attempt) {
        settleInput(attempt > 1 || firstAfterStart ? TurnSettleMs : SettleMs);
        firstAfterStart = false;
        writeAll(theConsole.output, frame, length);
        unsigned char reply;
        if (readByte(&reply) != Got) {
            logLine(Level::Warning, "Timeout waiting for ACK from peer for block %lu; retry %d/%d", n, attempt,
                    RetryLimit);
            continue;
        }
        if (reply == ACK) return 0;
        if (reply == NAK) continue;
        if (reply == CAN) {
            logLine(Level::Error, "Peer cancelled transmission on block %lu", n);
            return -1;
        }
        logLine(Level::Warning, "Received invalid ack char %s for block %lu; retry %d/%d", byteName(reply).c_str(), n,
                attempt, RetryLimit);
    }
    logLine(Level::Error, "Too many retries sending block %lu, giving up", n);
    return -1;
}

// ---- option parsing --------------------------------------------------------

// A whole decimal number that fits; "-5", "12x" and "" are not.
bool parseNumber(const char* text, unsigned long* value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    unsigned long v = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p < '0' || *p > '9') return false;
        unsigned digit = static_cast<unsigned>(*p - '0');
        if (v > (~0UL - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

bool isOption(const char* word) {
    return word[0] == '-' && word[1] != 0 && word[2] == 0;
}

// -d DELAY: 0, or 1 with the message printed.
int parseDelay(int argc, char** argv, int* i, unsigned long* delay) {
    if (*i + 1 >= argc) {
        print("Argument -d needs an integer\r\n");
        return 1;
    }
    const char* value = argv[++*i];
    if (!parseNumber(value, delay)) {
        print("Invalid delay argument \"%s\"\r\n", value);
        return 1;
    }
    if (*delay == 0 || *delay > MaxDelay) {
        print("Invalid delay argument %lu\r\n", *delay);
        return 1;
    }
    return 0;
}

// The wait before receiving: on the target's time base, or on the wall
// clock in a program without a target.
void sleepSeconds(unsigned long seconds) {
    if (theConsole.sleep) {
        theConsole.sleep(seconds);
    } else if (SleepSeconds(static_cast<Value>(seconds)) == TargetStopped) {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
}

void printXmodemUsage() {
    print(
        "Usage: xmodem [-h] [-v] [-c] [-l SIZE] [-d DELAY] <-r|-s PATH>\r\nSend or receive a file using xmodem "
        "protocol. Either \"-r\" \r\n(receive) or \"-s\" (send) must be specified.\r\n  -h         Print this help "
        "message\r\n  -v         Increase verbosity (can be used multiple times)\r\n  -c         Be conservative, "
        "ie. as close as possible to the\r\n               original XModem specifications\r\n  -l SIZE    Indicate "
        "the size of the received file, in bytes\r\n  -d DELAY   Wait for DELAY seconds before receiving the "
        "file\r\n               (Default: %d seconds)\r\n  -r PATH    Receive a file and save it to PATH\r\n         "
        "      (NB: if PATH already exists, it will be truncated)\r\n  -s PATH    Send the file PATH\r\n",
        DefaultReceiveDelay);
}

void printYmodemUsage() {
    print(
        "Usage: ymodem [-h] [-v] [-d DELAY] [-r] [-s PATH1 PATH2...]\r\nSend or receive files using ymodem "
        "protocol. Either \"-r\" \r\n(receive) or \"-s\" (send) must be specified.\r\n  -h         Print this help "
        "message\r\n  -v         Increase verbosity (can be used multiple times)\r\n  -d DELAY   Wait for DELAY "
        "seconds before receiving the file\r\n               (Default: %d seconds)\r\n  -r         Receive "
        "files.\r\n               WARNING: existing files will be overwritten!\r\n  -s PATH    Send the files PATH1 "
        "PATH2...\r\n               If specified, this argument must be the last one\r\n",
        DefaultReceiveDelay);
}

// ---- receiving a file ------------------------------------------------------

// How the sender began a file (startReceiver).
enum class Start { Data, EmptyFile, Failed };

// Asks the sender to start (receiverInit's steps): Data once its first block
// comes, Failed when it does not (logged, the peer cancelled). With
// `emptyAllowed` (a file of a batch whose block 0 gave it no size, or size
// 0) an EOT at once is the whole file, as lrzsz's sb sends an empty one:
// EmptyFile, the EOT left for the first block's read.
Start startReceiver(bool conservative, bool crcRequired, bool emptyAllowed) {
    for (int attempt = 1; attempt <= RetryLimit; ++attempt) {
        unsigned char asked = crcRequired ? CRC_REQUEST : conservative ? NAK : attempt <= 3 ? CRC_REQUEST : NAK;
        sendByte(asked);
        unsigned char b;
        if (peekByte(&b) != Got) {
            logLine(Level::Warning, "Timeout waiting for initial sync char; retry %d/%d", attempt, RetryLimit);
            continue;
        }
        if (b == SOH || b == STX) {
            crcMode = asked == CRC_REQUEST;
            fileEnded = false;
            return Start::Data;
        }
        if (b == CAN) {
            logLine(Level::Warning, "Peer cancelled transfer");
            flushInput();
            return Start::Failed;
        }
        if (b == EOT && fileEnded) {
            // The sender did not take our ACK of its last EOT (lrzsz's sb
            // sends EOT again on any other byte, dropping its input first):
            // it would repeat EOT and never send the next block 0.
            logLine(Level::Warning, "Peer sent EOT again; acknowledged; retry %d/%d", attempt, RetryLimit);
            flushInput();
            sendByte(ACK);
            continue;
        }
        if (b == EOT && emptyAllowed) return Start::EmptyFile;
        logLine(Level::Warning, "Peer sent an invalid initial sync character %s; retry %d/%d", byteName(b).c_str(),
                attempt, RetryLimit);
        flushInput();
    }
    cancelTransfer();
    logLine(Level::Error, "Too many retries trying to initiate transfer; giving up");
    return Start::Failed;
}

// Receives one file into `fd`, or takes its data and drops it when `fd` is
// -1 (a file of a batch that is not stored); `name` names it in the log.
// In a batch (`inBatch`) a file whose size block 0 gave as 0, or not at all,
// may be empty. 0, or -1 on failure (logged; the peer cancelled where the
// transfer broke off).
int receiveData(int fd, const char* name, bool conservative, unsigned long expectedSize, bool inBatch) {
    const Start start = startReceiver(conservative, false, inBatch && expectedSize == 0);  // it cancels itself
    bool failed = start == Start::Failed;
    bool cancel = false;
    unsigned long written = 0;
    for (unsigned long n = 1; !failed; ++n) {
        long size = receiveBlock(n);
        if (size < 0) {
            failed = cancel = true;
            break;
        }
        if (size == 0) {
            sendByte(ACK);
            fileEnded = true;
            break;
        }
        size_t keep = static_cast<size_t>(size);
        if (expectedSize > 0) keep = static_cast<size_t>(std::min<unsigned long>(keep, expectedSize - written));
        if (fd < 0) {
            written += static_cast<unsigned long>(keep);
            continue;
        }
        const unsigned char* data = frame + 3;
        while (keep > 0) {
            ssize_t w = vfs::write(fd, data, keep);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                int e = errno;
                logLine(Level::Error, "Failed to write file: errno=%d [%s]", e, std::strerror(e));
                failed = true;
                break;
            }
            if (w == 0) {
                logLine(Level::Error, "Failed to write file");
                failed = true;
                break;
            }
            data += w;
            keep -= static_cast<size_t>(w);
            written += static_cast<unsigned long>(w);
        }
        if (failed) {
            cancel = true;
            break;
        }
    }
    if (cancel) cancelTransfer();
    if (failed || (written == 0 && start != Start::EmptyFile)) {
        logLine(Level::Error, "Failed to receive file \"%s\"", name);
        return -1;
    }
    if (expectedSize > 0 && written != expectedSize) {
        logLine(Level::Warning, "Received only %lu bytes for file \"%s\", expected %lu", written, name, expectedSize);
    }
    return 0;
}

// Receives one file into `path`, created or truncated: 0 or -1.
int receiveToPath(const char* path, bool conservative, unsigned long expectedSize, bool inBatch) {
    int fd = vfs::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0777);
    if (fd < 0) {
        int e = errno;
        logLine(Level::Error, "Failed to create file \"%s\": errno=%d [%s]", path, e, std::strerror(e));
        cancelTransfer();
        return -1;
    }
    const int result = receiveData(fd, path, conservative, expectedSize, inBatch);
    vfs::close(fd);
    return result;
}

// ---- YMODEM ----------------------------------------------------------------

// Receives a batch: 0 when every file was stored, 1 when the batch went
// through but a file was not stored (its name named no file, or the shell
// does not let it be written: its data is taken and dropped, and the batch
// goes on), -1 when the batch broke off.
int ymodemReceive() {
    int count = 0, dropped = 0;
    for (;;) {
        if (receiverInit(false, true) != 0) {
            cancelTransfer();
            logLine(Level::Error, "Failed to receive block 0 for file %d; aborting", count);
            return -1;
        }
        long size = receiveBlock(0);
        if (size <= 0) {
            cancelTransfer();
            logLine(Level::Error, "Failed to receive block 0 for file %d; aborting", count);
            return -1;
        }
        const char* data = reinterpret_cast<const char*>(frame + 3);
        size_t nameLength = strnlen(data, static_cast<size_t>(size));
        if (nameLength == 0) break;
        if (nameLength >= static_cast<size_t>(size) || nameLength > MaxNameLength) {
            cancelTransfer();
            logLine(Level::Error, "Too long file name");
            logLine(Level::Error, "Failed to receive file %d; aborting", count);
            return -1;
        }
        std::string name(data, nameLength);
        unsigned long expected = 0;
        const char* sizeText = data + nameLength + 1;
        size_t sizeRoom = static_cast<size_t>(size) - nameLength - 1;
        if (sizeRoom > 0 && sizeText[0] != 0) {
            std::string digits(sizeText, strnlen(sizeText, sizeRoom));
            size_t end = digits.find(' ');
            if (!parseNumber(digits.substr(0, end).c_str(), &expected)) {
                expected = 0;
                logLine(Level::Warning, "Received block 0 with invalid file size; file size ignored");
            }
        }
        const std::string stored = storedName(name);
        const std::string path = stored.empty() ? std::string() : targetPath(stored.c_str());
        std::string refusal;
        if (stored.empty()) {
            refusal = "Refused file name \"" + name.substr(0, 80) + "\": it names no file";
        } else if (const std::string why = refusedWrite(path); !why.empty()) {
            refusal = path + ": " + why;
        }
        if (!refusal.empty()) {
            logLine(Level::Error, "%s; its data is dropped", refusal.c_str());
            if (receiveData(-1, name.substr(0, 80).c_str(), false, expected, true) != 0) {
                logLine(Level::Error, "Failed to receive file %d; aborting", count);
                return -1;
            }
            ++dropped;
            continue;
        }
        if (stored != name) logLine(Level::Info, "\"%s\" stored as %s", name.substr(0, 80).c_str(), path.c_str());
        if (receiveToPath(path.c_str(), false, expected, true) != 0) {
            logLine(Level::Error, "Failed to receive file %d; aborting", count);
            return -1;
        }
        ++count;
    }
    logLine(Level::Info, "%d file%s successfully received", count, count > 1 ? "s" : "");
    if (dropped > 0) {
        logLine(Level::Error, "%d file%s of the batch not stored", dropped, dropped > 1 ? "s" : "");
        return 1;
    }
    return 0;
}

// Sends the empty block 0 that ends a batch: 0 or -1. Every file has been
// acknowledged by now, so the peer holds all of the data. A receiver of the
// lrzsz kind ends as it acknowledges this block and flushes its terminal
// both ways as it exits, which can throw that ACK away before it is read:
// silence after the block is the peer gone, not a failed transfer, and the
// block is not sent into the silence again. A peer still there that asks
// again ('C', NAK) gets it again; any other byte is no answer of such a peer
// (a key typed on the terminal once it has gone) and brings nothing back,
// nor does a run of them turn the whole transfer into a failure.
int sendEndOfBatch() {
    if (senderInit(false, true) != 0) return -1;
    std::memset(frame + 3, 0, 128);
    const size_t length = buildFrame(0, 128);
    int strays = 0;
    for (int attempt = 1; attempt <= RetryLimit; ++attempt) {
        settleInput(attempt > 1 || firstAfterStart ? TurnSettleMs : SettleMs);
        firstAfterStart = false;
        writeAll(theConsole.output, frame, length);
        for (;;) {
            unsigned char reply;
            if (readByte(&reply) != Got) {
                logLine(Level::Warning, "No answer to terminating block 0; the peer has ended");
                return 0;
            }
            if (reply == ACK) return 0;
            if (reply == CRC_REQUEST || reply == NAK) break;
            if (reply == CAN) {
                logLine(Level::Error, "Peer cancelled transmission on block 0");
                return -1;
            }
            logLine(Level::Warning, "Received invalid ack char %s for block 0; ignored", byteName(reply).c_str());
            if (++strays >= RetryLimit) {
                logLine(Level::Warning, "No answer to terminating block 0; the peer has ended");
                return 0;
            }
        }
    }
    logLine(Level::Error, "Too many retries sending block 0, giving up");
    return -1;
}

int ymodemSend(int files, char** paths) {
    int count = 0;
    for (int i = 0; i < files; ++i) {
        std::string path = targetPath(paths[i]);
        struct stat st;
        if (vfs::stat(path.c_str(), &st) != 0) {
            int e = errno;
            logLine(Level::Error, "Failed to get info for file \"%s\": errno=%d [%s]", paths[i], e, std::strerror(e));
            return -1;
        }
        const char* slash = std::strrchr(paths[i], '/');
        std::string name = slash != nullptr ? slash + 1 : paths[i];
        if (name.size() > MaxNameLength) {
            logLine(Level::Error, "Too long file name");
            logLine(Level::Error, "Failed to send block 0 for file \"%s\"; aborting", paths[i]);
            return -1;
        }
        size_t blockSize = name.size() > 99 ? 1024 : 128;
        std::memset(frame + 3, 0, blockSize);
        std::memcpy(frame + 3, name.data(), name.size());
        if (st.st_size > 0) {
            std::snprintf(reinterpret_cast<char*>(frame + 3 + name.size() + 1), blockSize - name.size() - 1, "%lu",
                          static_cast<unsigned long>(st.st_size));
        }
        if (senderInit(false, true) != 0 || sendBlock(0, blockSize) != 0) {
            logLine(Level::Error, "Failed to send block 0 for file \"%s\"; aborting", paths[i]);
            return -1;
        }
        if (sendFile(path.c_str(), false) != 0) {
            logLine(Level::Error, "Failed to send file \"%s\"; aborting", paths[i]);
            return -1;
        }
        ++count;
    }
    if (sendEndOfBatch() != 0) {
        logLine(Level::Error, "Failed to send terminating block 0");
        return -1;
    }
    logLine(Level::Info, "%d file%s successfully sent", count, count > 1 ? "s" : "");
    return 0;
}

}  // namespace

// ---- public ----------------------------------------------------------------

Console& console() {
    return theConsole;
}

void resetConsole() {
    theConsole = Console();
}

void setWorkingDirectory(const std::string& d) {
    directory = d.empty() ? "/" : d;
}

const std::string& workingDirectory() {
    return directory;
}

unsigned short crc16(const unsigned char* data, unsigned long length) {
    unsigned short crc = 0;
    for (unsigned long i = 0; i < length; ++i)
        crc = static_cast<unsigned short>((crc << 8) ^ crcTable[((crc >> 8) ^ data[i]) & 0xff]);
    return crc;
}

unsigned char checksum8(const unsigned char* data, unsigned long length) {
    unsigned char sum = 0;
    for (unsigned long i = 0; i < length; ++i) sum = static_cast<unsigned char>(sum + data[i]);
    return sum;
}

void setTransferVerbosity(int v) {
    verbosity = std::clamp(v, 0, 3);
}

std::string transferLog() {
    return std::string(logText, logLength);
}

int beginSerialTransfer() {
    logLength = 0;
    logText[0] = 0;
    int r = theConsole.rawMode ? theConsole.rawMode() : terminalRaw();
    if (r != 0) {
        print(
            "Failed to put terminal into RAW mode; please make sure you linked against the right \"libserialfd.a\" "
            "library\r\n");
        return -1;
    }
    lookAheadValid = false;
    verbosity = 1;
    firstAfterStart = false;
    fileEnded = false;
    return 0;
}

void endSerialTransfer() {
    lookAheadValid = false;
    if (theConsole.cookedMode) {
        theConsole.cookedMode();
    } else {
        terminalCooked();
    }
    if (logLength > 0) print("%s", logText);
}

int receiverInit(bool conservative, bool crcRequired) {
    return startReceiver(conservative, crcRequired, false) == Start::Data ? 0 : -1;
}

int senderInit(bool conservative, bool ignoreNak) {
    for (int attempt = 1; attempt <= RetryLimit; ++attempt) {
        unsigned char b;
        if (readByte(&b) != Got) {
            logLine(Level::Warning, "Timeout waiting for init char; retry %d/%d", attempt, RetryLimit);
            continue;
        }
        if (b == NAK) {
            if (ignoreNak) continue;
            crcMode = false;
            sendBlockSize = 128;
            firstAfterStart = true;
            return 0;
        }
        if (b == CRC_REQUEST) {
            crcMode = true;
            sendBlockSize = conservative ? 128 : 1024;
            firstAfterStart = true;
            return 0;
        }
        if (b == CAN) {
            logLine(Level::Warning, "Peer cancelled transfer");
            return -1;
        }
        logLine(Level::Warning, "Peer sent an invalid init char %s; retry %d/%d", byteName(b).c_str(), attempt,
                RetryLimit);
    }
    logLine(Level::Error, "Too many retries trying to initiate transfer; giving up");
    return -1;
}

int receiveFile(const char* path, bool conservative, unsigned long expectedSize) {
    return receiveToPath(path, conservative, expectedSize, false);
}

int sendFile(const char* path, bool conservative) {
    int fd = vfs::open(path, O_RDONLY);
    if (fd < 0) {
        int e = errno;
        logLine(Level::Error, "Failed to open file \"%s\": errno=%d [%s]", path, e, std::strerror(e));
        return -1;
    }
    bool failed = senderInit(conservative, false) != 0;
    for (unsigned long n = 1; !failed; ++n) {
        size_t got = 0;
        bool end = false;
        while (got < sendBlockSize) {
            ssize_t r = vfs::read(fd, frame + 3 + got, sendBlockSize - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                int e = errno;
                logLine(Level::Error, "Failed to read file: errno=%d [%s]", e, std::strerror(e));
                failed = true;
                break;
            }
            if (r == 0) {
                end = true;
                break;
            }
            got += static_cast<size_t>(r);
        }
        if (failed) {
            cancelTransfer();
            break;
        }
        if (got == 0) break;
        std::memset(frame + 3 + got, SUB, sendBlockSize - got);
        if (sendBlock(n, sendBlockSize) != 0) {
            cancelTransfer();
            failed = true;
            break;
        }
        if (end) break;
    }
    if (!failed) {
        // Every block has been acknowledged: the peer holds the whole file.
        // A receiver of the lrzsz kind acknowledges the EOT as it ends and
        // flushes its terminal both ways as it exits, which can throw that
        // ACK away before it is read: silence after the EOT is the peer
        // gone with the file, not a failed transfer.
        settleInput(EotSettleMs);
        sendByte(EOT);
        unsigned char reply;
        if (readByte(&reply) != Got) {
            logLine(Level::Warning, "No answer to EOT; the peer has ended");
        } else if (reply == NAK) {
            settleInput(EotSettleMs);
            sendByte(EOT);
            if (readByte(&reply) != Got) {
                logLine(Level::Warning, "No answer to second EOT; the peer has ended");
            } else if (reply != ACK) {
                logLine(Level::Warning, "Peer replied %s to second EOT, expected ACK; ignored",
                        byteName(reply).c_str());
            }
        } else if (reply != ACK) {
            logLine(Level::Warning, "Peer replied %s to EOT, expected ACK or NAK; ignored", byteName(reply).c_str());
        }
    }
    vfs::close(fd);
    if (failed) {
        logLine(Level::Error, "Failed to send file \"%s\"", path);
        return -1;
    }
    return 0;
}

namespace {

// A word of a transfer command's options; any other word is refused with a line.
bool optionWord(const char* word) {
    if (isOption(word)) return true;
    print("Invalid argument \"%s\"\r\n", word);
    return false;
}

// A transfer command was given exactly one of -r and -s; else a line says what is wrong.
bool oneDirection(bool receive, bool send) {
    if (!receive && !send) {
        print("You must specifiy -r or -s on the command line\r\n");
        return false;
    }
    if (receive && send) {
        print("Use either -r or -s, not both\r\n");
        return false;
    }
    return true;
}

// Runs `transfer` on the serial line at the verbosity asked for (a receive
// first waits `delay` seconds for the peer to start); the command's status.
template <typename Transfer>
int runSerialTransfer(int requested, bool receive, unsigned long delay, Transfer transfer) {
    if (beginSerialTransfer() != 0) return 1;
    setTransferVerbosity(requested);
    if (receive) sleepSeconds(delay);
    int result = transfer();
    // A transfer that broke off (-1) may leave the peer sending.
    if (result < 0) dropPeerRemainder();
    endSerialTransfer();
    return result == 0 ? 0 : 1;
}

}  // namespace

int xmodem(int argc, char** argv) {
    int requested = 1;
    bool conservative = false;
    unsigned long size = 0;
    unsigned long delay = DefaultReceiveDelay;
    const char* receivePath = nullptr;
    const char* sendPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (!optionWord(word)) return 1;
        switch (word[1]) {
            case 'h':
                printXmodemUsage();
                return 0;
            case 'v':
                ++requested;
                break;
            case 'c':
                conservative = true;
                break;
            case 'l':
                if (i + 1 >= argc) {
                    print("Argument -l needs an integer\r\n");
                    return 1;
                }
                if (!parseNumber(argv[++i], &size)) {
                    print("Invalid file size argument \"%s\"\r\n", argv[i]);
                    return 1;
                }
                if (size == 0) {
                    print("Invalid file size argument %lu\r\n", size);
                    return 1;
                }
                break;
            case 'd':
                if (parseDelay(argc, argv, &i, &delay) != 0) return 1;
                break;
            case 'r':
            case 's':
                if (i + 1 >= argc) {
                    print("Argument -%c needs a PATH\r\n", word[1]);
                    return 1;
                }
                (word[1] == 'r' ? receivePath : sendPath) = argv[++i];
                break;
            default:
                print("Unknown argument %s; try \"xmodem -h\" for help\r\n", word);
                return 1;
        }
    }
    if (!oneDirection(receivePath != nullptr, sendPath != nullptr)) return 1;
    if (receivePath != nullptr) {
        const std::string path = targetPath(receivePath);
        if (const std::string why = refusedWrite(path); !why.empty()) {
            print("xmodem: %s: %s\r\n", path.c_str(), why.c_str());
            return 1;
        }
    } else if (!mayRead("xmodem", targetPath(sendPath))) {
        return 1;
    }
    return runSerialTransfer(requested, receivePath != nullptr, delay, [&] {
        return receivePath != nullptr ? receiveFile(targetPath(receivePath).c_str(), conservative, size)
                                      : sendFile(targetPath(sendPath).c_str(), conservative);
    });
}

int ymodem(int argc, char** argv) {
    int requested = 1;
    unsigned long delay = DefaultReceiveDelay;
    bool receive = false;
    int firstFile = 0;
    for (int i = 1; i < argc && firstFile == 0; ++i) {
        const char* word = argv[i];
        if (!optionWord(word)) return 1;
        switch (word[1]) {
            case 'h':
                printYmodemUsage();
                return 0;
            case 'v':
                ++requested;
                break;
            case 'd':
                if (parseDelay(argc, argv, &i, &delay) != 0) return 1;
                break;
            case 'r':
                receive = true;
                break;
            case 's':
                if (i + 1 >= argc) {
                    print("Argument -s needs a PATH\r\n");
                    return 1;
                }
                firstFile = i + 1;
                break;
            default:
                print("Unknown argument %s; try \"ymodem -h\" for help\r\n", word);
                return 1;
        }
    }
    if (!oneDirection(receive, firstFile != 0)) return 1;
    // Every file of the batch before its first block: none of it is sent.
    for (int i = firstFile; !receive && i < argc; ++i) {
        if (!mayRead("ymodem", targetPath(argv[i]))) return 1;
    }
    return runSerialTransfer(requested, receive, delay, [&] {
        return receive ? ymodemReceive() : ymodemSend(argc - firstFile, argv + firstFile);
    });
}

int md5(int argc, char** argv) {
    if (argc < 2) {
        print("Usage: md5 <file>\r\nCalculate the MD5 sum of the file.\r\n");
        return 1;
    }
    if (!mayRead("md5", targetPath(argv[1]))) return 1;
    int fd = vfs::open(targetPath(argv[1]).c_str(), O_RDONLY);
    if (fd < 0) {
        print("Failed to open file \"%s\"\r\n", argv[1]);
        return 1;
    }
    Md5Digest digest;
    unsigned char chunk[128];
    for (;;) {
        ssize_t n = vfs::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            vfs::close(fd);
            print("Failed to read file \"%s\": errno=%d [%s]\r\n", argv[1], e, std::strerror(e));
            return 1;
        }
        if (n == 0) break;
        digest.update(chunk, static_cast<size_t>(n));
    }
    vfs::close(fd);
    unsigned char out[16];
    digest.finish(out);
    char text[40];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02lx", static_cast<unsigned long>(out[i]));
    print("%s\r\n", text);
    return 0;
}

}  // namespace transfer
