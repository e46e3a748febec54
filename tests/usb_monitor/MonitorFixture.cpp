/*
 * Starts the monitor on a simulated target and gives tests the helpers to plug devices into it,
 * talk to its kernel objects and inspect its output. SetUp builds the target, USB host, shared
 * buffer and monitor in that order, and the other helpers rely on the objects it requests. Block
 * requests put their data in that one shared buffer, from its first byte, and finish() collects
 * the completion. The spy sits between the host and a simulated key: it forwards the transfers,
 * records them and alters chosen answers on the way back.
 */
#include "tests/usb_monitor/MonitorFixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

#include "tests/support/Command.h"
#include "tests/support/KeyImage.h"

namespace montest {

// The condition is tested before the first sleep, so one that already holds costs no virtual time.
// The last look after the loop catches a condition that came true during the final sleep.
bool runUntil(const std::function<bool()>& done, int maxMs) {
    for (int waited = 0; waited <= maxMs; ++waited) {
        if (done()) return true;
        SleepMilliseconds(1);
    }
    return done();
}

// The generator's sequence is fixed by the C++ standard, so the same length and seed give the same
// bytes again. A test can therefore recompute what an image holds instead of keeping a copy.
std::vector<uint8_t> pattern(size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// ---- The spy ---------------------------------------------------------------------------

void SpyKey::attached(sim::usb::FunctionPort* port) {
    // Both objects get the port: the spy's own code uses port_ in release() and countData(), and
    // the inner key is the one that answers the transfers.
    Function::attached(port);
    inner_->attached(port);
}

void SpyKey::detached() {
    Function::detached();
    inner_->detached();
}

sim::usb::Answer SpyKey::control(const sim::usb::Setup& setup, std::vector<uint8_t>& data) {
    // Request 0xFF of type 0x21 (class, to an interface) is the Bulk-Only Mass Storage Reset. It
    // is counted before the inner key answers, so a refused reset counts too.
    if (setup.requestType == 0x21 && setup.request == 0xFF) ++resets;
    return inner_->control(setup, data);
}

void SpyKey::clearHalt(uint8_t endpoint) {
    ++clearHalts;
    inner_->clearHalt(endpoint);
}

sim::usb::Answer SpyKey::transferOut(uint8_t endpoint, const uint8_t* data, size_t length, size_t& taken) {
    // The inner key goes first, and a transfer it does not acknowledge leaves no trace in the
    // records.
    sim::usb::Answer answer = inner_->transferOut(endpoint, data, length, taken);
    if (answer != sim::usb::Answer::Ack) return answer;
    outLengths.push_back(taken);
    // A command block wrapper is 31 bytes long and starts with "USBC"; the length is tested first,
    // so a shorter transfer is not read past its end.
    if (length == 31 && std::memcmp(data, "USBC", 4) == 0) {
        std::array<uint8_t, 31> cbw;
        std::memcpy(cbw.data(), data, 31);
        cbws.push_back(cbw);
        // Byte 15 is the first byte of the SCSI command inside the wrapper. It stays in
        // lastOpcode_ until the next wrapper, which is how later data and status transfers are
        // matched to their command.
        lastOpcode_ = data[15];
    } else if (lastOpcode_ == 0x2A) {
        // After a WRITE(10) wrapper (0x2A), an OUT transfer that is not itself a wrapper is the
        // command's data.
        countData();
    }
    return answer;
}

void SpyKey::release() {
    // The hold is cleared before the port is signalled; otherwise a transfer tried again at once
    // would be held a second time.
    holdStatusOf = -1;
    if (holding && port_ != nullptr) {
        holding = false;
        port_->ready(sim::usb::UsbKey::kInEndpoint);
    }
}

sim::usb::Answer SpyKey::transferIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t>& data) {
    // A status wrapper is recognised by the 13 bytes asked for. The inner key is not called while
    // holding, so its wrapper is still there to be fetched after release().
    if (maxLength == 13 && holdStatusOf >= 0 && lastOpcode_ == holdStatusOf) {
        holding = true;
        return sim::usb::Answer::Pending;
    }
    sim::usb::Answer answer = inner_->transferIn(endpoint, maxLength, data);
    if (answer != sim::usb::Answer::Ack) return answer;
    inLengths.push_back(data.size());
    const bool wrapper = maxLength == 13 && data.size() == 13;
    if (wrapper) {
        // The rewrites below run in a fixed order on the same wrapper, so a later one wins: with
        // both residues and zeroResidues set the residue ends as 0, and a unit attention overrides
        // cswStatus. Byte 12 is the status.
        if (cswStatusCount > 0) {
            --cswStatusCount;
            data[12] = static_cast<uint8_t>(cswStatus);
        }
        if (staleTags > 0) {
            --staleTags;
            uint32_t tag;
            // Bytes 4 to 7 carry the tag that ties a status to its command. A command with tag 5
            // is answered with tag 4, as if the wrapper of the command before it had arrived late.
            std::memcpy(&tag, &data[4], 4);
            --tag;
            std::memcpy(&data[4], &tag, 4);
        }
        if (residues > 0) {
            --residues;
            const uint32_t residue = 512;
            // Bytes 8 to 11 are the residue, the count of bytes asked for but not moved.
            std::memcpy(&data[8], &residue, 4);
        }
        if (zeroResidues > 0) {
            --zeroResidues;
            std::memset(&data[8], 0, 4);
        }
        // Opcode 0x00 is TEST UNIT READY. Failing it arms attentionSense_, so that the answer to
        // the next REQUEST SENSE (0x03) is rewritten to give the matching reason. Both flags clear
        // themselves, so the fault shows once.
        if (unitAttention && lastOpcode_ == 0x00) {
            data[12] = 1;
            unitAttention = false;
            attentionSense_ = true;
        }
    } else if (attentionSense_ && lastOpcode_ == 0x03 && data.size() >= 3) {
        data[2] = 0x06;  // UNIT ATTENTION
        data[12] = 0x28;
        attentionSense_ = false;
    } else if (lastOpcode_ == 0x28) {
        // Data of a READ(10). Its status wrapper took the first branch and is not counted.
        countData();
    }
    return answer;
}

void SpyKey::countData() {
    ++dataTransfers;
    // The test is for equality, so the pull is set off once: with unplugAtData at 3, the third
    // data transfer triggers it and the fourth does not.
    if (unplugAtData > 0 && dataTransfers == unplugAtData && host != nullptr && port_ != nullptr) {
        sim::usb::UsbHost* h = host;
        const int number = port_->port();
        // Unplugging is scheduled rather than called here, because this code runs inside a
        // transfer of the very device being removed. The lambda holds copies of the host pointer
        // and port number and does not touch the spy.
        port_->schedule(port_->now(), [h, number] { h->unplug(number); });
    }
}

// ---- The fixture -----------------------------------------------------------------------------

void MonitorTest::SetUp() {
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    target = std::make_unique<testsupport::SimTarget>();
    dir = target->root() + "/images";
    std::filesystem::create_directories(dir);
    // The host has to be there before the monitor is spawned: without one the monitor's starting
    // task halts.
    usb = sim::usb::UsbHost::install(target->server(), target->root());
    // 128 pages of 4096 bytes are 524288 bytes, or 1024 blocks of 512, which is the most one block
    // request of a test can move.
    buffer = target->server().addSharedRegion("monitor_test_buffer", 128 * 4096);
    ASSERT_GT(target->spawn(kMonitorName, "MoxUsbMonitor"), 0);
    const std::string& pw = target->password();
    // The semaphore is the last of the monitor's registrations.
    ASSERT_TRUE(
        runUntil([&] { return RequestResource(&keySemaphore, "UsbKeySemaphore", pw.c_str()) == Success; }, 5000))
        << logText();
    ASSERT_EQ(RequestResource(&keyData, "KeyData", pw.c_str()), Success);
    ASSERT_EQ(RequestResource(&device, "UsbKeyDevice", pw.c_str()), Success);
    ASSERT_EQ(RequestResource(&bufferRegion, "monitor_test_buffer", pw.c_str()), Success);
    Address last = 0;
    ASSERT_EQ(GetMemoryRegionAddresses(bufferRegion, &bufferFirst, &last), Success);
}

void MonitorTest::TearDown() {
    // The output is fetched while the target still exists. The monitor runs as a program of its
    // own, so a sanitizer report in its output has to be searched for to fail the test.
    const std::string out = target->server().programOutput();
    EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    usb.reset();
    target.reset();
}

std::vector<std::string> MonitorTest::log() {
    std::vector<std::string> lines;
    // Lines of other programs are dropped and the prefix is cut off, so "[mon] Connected" becomes
    // "Connected" and patterns are written without it.
    const std::string prefix = std::string("[") + kMonitorName + "] ";
    std::istringstream in(target->server().programOutput());
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
    }
    return lines;
}

int MonitorTest::countLog(const std::string& pattern) {
    int n = 0;
    for (const auto& line : log()) n += globMatch(pattern, line) ? 1 : 0;
    return n;
}

bool MonitorTest::waitForLog(const std::string& pattern, int count, int maxMs) {
    // The count covers the whole output since the start, not just new lines: to wait for a second
    // "Connected", ask for a count of 2.
    return runUntil([&] { return countLog(pattern) >= count; }, maxMs);
}

std::string MonitorTest::logText() {
    std::string text = "monitor output:\n";
    for (const auto& line : log()) text += "  " + line + "\n";
    return text;
}

std::string MonitorTest::taskState(const std::string& name) {
    for (const auto& t : target->server().tasks()) {
        if (t.program == kMonitorName && t.name == name) return t.state;
    }
    return "none";
}

// ---- Keyboards ----------------------------------------------------------------------------------

std::shared_ptr<sim::usb::HidKeyboard> MonitorTest::plugKeyboard(int* port) {
    auto keyboard = std::make_shared<sim::usb::HidKeyboard>("keyboard", 0x7a01);
    std::string error;
    const int p = usb->plug(keyboard, &error);
    EXPECT_GT(p, 0) << error;
    if (port != nullptr) *port = p;
    return keyboard;
}

void MonitorTest::queueReports(const std::shared_ptr<sim::usb::HidKeyboard>& keyboard,
                               const std::vector<sim::usb::KeyReport>& reports) {
    onTarget([&] { EXPECT_TRUE(keyboard->queueReports(reports)); });
}

std::optional<uint32_t> MonitorTest::nextWord(int maxMs) {
    // The immediate flag makes the message travel in the descriptor itself, so the two words
    // arrive in TheAddress and Length and no memory is supplied.
    Buffer message{ImmediateBuffer | LastBuffer, 0, 0, 0};
    const Time timeout = TimeFromMilliseconds(maxMs);
    const Error e = TimedSynchronousReceive(keyData, &message, &timeout);
    if (e != Success) {
        // A timeout is an ordinary result, which lets tests assert that no word comes. Any other
        // error fails the test.
        if (e != OperationTimedOut) ADD_FAILURE() << "receiving a key word: " << ErrorString(e);
        return std::nullopt;
    }
    EXPECT_EQ(message.Transferred, 8u) << "a key message is one immediate message of 8 bytes";
    EXPECT_EQ(message.Length, 0u) << "the second word of a key message is 0";
    return static_cast<uint32_t>(message.TheAddress);
}

std::vector<uint32_t> MonitorTest::words(size_t n, int maxMs) {
    std::vector<uint32_t> got;
    while (got.size() < n) {
        // The limit applies to each word, not to the whole call, and the first gap longer than
        // maxMs ends the collection.
        auto word = nextWord(maxMs);
        if (!word) break;
        got.push_back(*word);
    }
    return got;
}

// ---- The key --------------------------------------------------------------------------------------

std::string MonitorTest::makeImage(const std::string& name, uint64_t blocks) {
    const std::string path = dir + "/" + name;
    // The seed is fixed at 7, so a test can get the expected contents from pattern(blocks * 512,
    // 7).
    const std::vector<uint8_t> bytes = pattern(blocks * 512, 7);
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return path;
}

std::string MonitorTest::makeFatImage(const std::string& name, uint64_t blocks, const std::string& mkfsArgs) {
    const std::string path = dir + "/" + name;
    // mkfs.fat with -C creates the file itself and refuses one that already exists.
    std::filesystem::remove(path);
    std::string out;
    // The size is given in units of 1024 bytes, hence half the blocks: 2880 blocks become 1440. An
    // odd count loses its last block.
    const int rc = testsupport::runCommand(
        "mkfs.fat -C -i 12345678 " + mkfsArgs + " " + testsupport::shellQuoted(path) + " " + std::to_string(blocks / 2),
        &out);
    EXPECT_EQ(rc, 0) << out;
    return path;
}

std::shared_ptr<SpyKey> MonitorTest::plugKey(const std::string& image,
                                             const std::vector<std::vector<std::string>>& faults, int* port) {
    std::string error;
    auto key = sim::usb::UsbKey::open(image, false, error);
    EXPECT_NE(key, nullptr) << error;
    if (key == nullptr) return nullptr;
    // The faults are set before the plug, so they can already act on the monitor's first transfers
    // with the key.
    for (const auto& words : faults) {
        std::string answer;
        EXPECT_EQ(key->command(words, answer), 0) << answer;
    }
    auto spy = std::make_shared<SpyKey>(key);
    // countData() needs the host for unplugAtData and does nothing without it.
    spy->host = usb.get();
    const int p = usb->plug(spy, &error);
    EXPECT_GT(p, 0) << error;
    if (port != nullptr) *port = p;
    return spy;
}

Error MonitorTest::readRegister(Value reg, Value* value) {
    return ReadIODeviceRegister(device, reg, value);
}

Error MonitorTest::writeRegister(Value reg, Value value) {
    return WriteIODeviceRegister(device, reg, value);
}

Error MonitorTest::readStatus(Value kind, void* out, Value length) {
    return ReadIODeviceStatus(device, kind, out, length);
}

bool MonitorTest::waitReady(int maxMs) {
    return runUntil(
        [&] {
            Value size = 0;
            // A refused register read counts as not ready yet, just like a 0.
            return readRegister(9, &size) == Success && size != 0;
        },
        maxMs);
}

Error MonitorTest::startRead(uint64_t first, uint32_t bytes) {
    return ReadSubBlockFromIODevice(device, static_cast<Address>(first), bufferRegion, bufferFirst, bytes);
}

BlockResult MonitorTest::finish(uint32_t bytes, bool read) {
    BlockResult result;
    const Time limit = TimeFromMilliseconds(20000);
    // No buffer is passed because only the completion status is wanted; the data is already in the
    // shared region.
    result.completion = TimedSynchronousReceive(device, nullptr, &limit);
    EXPECT_NE(result.completion, OperationTimedOut) << "a block request got no reply\n" << logText();
    EXPECT_EQ(readStatus(2, result.record.data(), 16), Success);
    // The bytes are copied out because the next request reuses the buffer. After a failed read,
    // data stays empty.
    if (read && result.completion == Success) result.data.assign(buffer.data, buffer.data + bytes);
    return result;
}

BlockResult MonitorTest::readBlocks(uint64_t first, uint32_t bytes, bool once) {
    BlockResult result;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Clearing the buffer before each attempt keeps bytes of an earlier request from passing
        // as data just read.
        std::memset(buffer.data, 0, bytes);
        result.request = startRead(first, bytes);
        // Look at request before completion: when a request is refused, completion still has the
        // value from the attempt before, or Success on the first.
        if (result.request != Success) return result;
        result = finish(bytes, true);
        // Only the busy answer is retried. If the key stays busy for all 100 attempts, the caller
        // gets that last busy result.
        if (once || result.completion != TooManyOutstandingRequests) break;
        SleepMilliseconds(20);
    }
    return result;
}

BlockResult MonitorTest::writeBlocks(uint64_t first, const std::vector<uint8_t>& bytes, bool once) {
    BlockResult result;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::memcpy(buffer.data, bytes.data(), bytes.size());
        result.request = WriteSubBlockToIODevice(device, static_cast<Address>(first), bufferRegion, bufferFirst,
                                                 static_cast<Value>(bytes.size()));
        if (result.request != Success) return result;
        result = finish(static_cast<uint32_t>(bytes.size()), false);
        if (once || result.completion != TooManyOutstandingRequests) break;
        SleepMilliseconds(20);
    }
    return result;
}

Value MonitorTest::semaphoreCount() {
    Value count = 0;
    EXPECT_EQ(GetSemaphoreValue(keySemaphore, &count), Success);
    return count;
}

std::vector<uint8_t> MonitorTest::imageBytes(const std::string& image, uint64_t offset, size_t length) {
    std::vector<uint8_t> bytes(length);
    const int fd = ::open(image.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    // Reads the file behind the key directly, not through the monitor, so a test can see what a
    // write really left there. A range past the end of the file fails the test.
    EXPECT_EQ(::pread(fd, bytes.data(), length, static_cast<off_t>(offset)), static_cast<ssize_t>(length));
    ::close(fd);
    return bytes;
}

}  // namespace montest
