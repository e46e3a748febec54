// The USB monitor program on a simulated target in virtual time: the
// simulated USB host installed, MoxUsbMonitor started as its own address
// space, and the test's thread as the main application: it reads "KeyData"
// (requested with the resource password), and uses "UsbKeyDevice" and
// "UsbKeySemaphore" as the USB key driver does.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "sim/usb/Keyboard.h"
#include "sim/usb/MassStorage.h"
#include "sim/usb/UsbHost.h"
#include "tests/support/Glob.h"
#include "tests/support/SimTarget.h"

namespace montest {

constexpr const char* kMonitorName = "mon";

// Waits in virtual time (1 ms steps) until `done` holds; false after `maxMs`.
bool runUntil(const std::function<bool()>& done, int maxMs);
using testsupport::globMatch;

// A USB key that lets a test see and steer the transport: every command
// block wrapper, the IN transfers and their lengths, the class resets; it
// can rewrite status wrappers, answer one TEST UNIT READY with unit
// attention, hold the status wrapper of a command (a transfer that does not
// end), and pull itself after a number of data transfers. Reach its fields
// through MonitorTest::onTarget.
class SpyKey : public sim::usb::Function {
public:
    explicit SpyKey(std::shared_ptr<sim::usb::UsbKey> inner) : inner_(std::move(inner)) {}

    std::vector<std::array<uint8_t, 31>> cbws;  // every wrapper the key took
    std::vector<size_t> inLengths;              // bytes of each IN transfer given
    std::vector<size_t> outLengths;             // bytes of each OUT transfer taken (wrappers included)
    int resets = 0;                             // the class's reset requests
    int clearHalts = 0;
    // Rewrites of the next status wrappers.
    int cswStatus = -1;  // this status in the next `cswStatusCount` wrappers
    int cswStatusCount = 0;
    int staleTags = 0;           // the next wrappers carry the tag before their command's
    int residues = 0;            // the next wrappers say that 512 bytes were not moved
    int zeroResidues = 0;        // the next wrappers say that every byte was moved
    bool unitAttention = false;  // the next TEST UNIT READY fails, its sense says UNIT ATTENTION
    // Pulls the key when the data transfers of READ(10) and WRITE(10) reach this count (0: never).
    int unplugAtData = 0;
    int dataTransfers = 0;
    // The status wrapper after a command with this opcode is not given (the
    // transfer waits) until release(); -1: none.
    int holdStatusOf = -1;
    bool holding = false;  // such a transfer is waiting
    sim::usb::UsbHost* host = nullptr;

    void release();

    sim::usb::UsbKey& key() { return *inner_; }
    std::string kind() const override { return inner_->kind(); }
    std::string describe() const override { return inner_->describe(); }
    std::vector<uint8_t> deviceDescriptor() const override { return inner_->deviceDescriptor(); }
    std::vector<uint8_t> configurationDescriptor() const override { return inner_->configurationDescriptor(); }
    uint16_t vendorId() const override { return inner_->vendorId(); }
    uint16_t productId() const override { return inner_->productId(); }
    std::vector<sim::usb::InterfaceInfo> interfaces() const override { return inner_->interfaces(); }
    void attached(sim::usb::FunctionPort* port) override;
    void detached() override;
    sim::usb::Answer control(const sim::usb::Setup& setup, std::vector<uint8_t>& data) override;
    sim::usb::Answer transferOut(uint8_t endpoint, const uint8_t* data, size_t length, size_t& taken) override;
    sim::usb::Answer transferIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t>& data) override;
    void clearHalt(uint8_t endpoint) override;

private:
    void countData();

    std::shared_ptr<sim::usb::UsbKey> inner_;
    uint8_t lastOpcode_ = 0xFF;
    bool attentionSense_ = false;
};

// The answer of one block request to "UsbKeyDevice".
struct BlockResult {
    Error request = Success;     // the request itself
    Error completion = Success;  // its completion (the reply's status)
    std::array<uint32_t, 4> record{};
    std::vector<uint8_t> data;  // a read's bytes
};

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs fn on the target's thread (where the simulated devices live).
    void onTarget(const std::function<void()>& fn) { target->server().call(fn); }

    // The monitor's output lines, how many match, the whole text for messages.
    std::vector<std::string> log();
    int countLog(const std::string& pattern);
    bool waitForLog(const std::string& pattern, int count = 1, int maxMs = 5000);
    std::string logText();
    // The state of a task of the monitor ("halted", "blocked", ...).
    std::string taskState(const std::string& name);

    // ---- Keyboards ----
    std::shared_ptr<sim::usb::HidKeyboard> plugKeyboard(int* port = nullptr);
    void queueReports(const std::shared_ptr<sim::usb::HidKeyboard>& keyboard,
                      const std::vector<sim::usb::KeyReport>& reports);
    // The next key word on "KeyData" (the message's second word must be 0).
    std::optional<uint32_t> nextWord(int maxMs = 1000);
    // Exactly `n` words (fewer when they stop coming).
    std::vector<uint32_t> words(size_t n, int maxMs = 2000);

    // ---- The key ----
    // An image of `blocks` blocks of 512 bytes, filled with a pattern (or a
    // FAT volume made by mkfs.fat with `mkfsArgs`).
    std::string makeImage(const std::string& name, uint64_t blocks);
    std::string makeFatImage(const std::string& name, uint64_t blocks, const std::string& mkfsArgs = "-F 12");
    // Plugs a key on the image; `faults` are its commands ({"stall", "in", "1"}), given before it is plugged.
    std::shared_ptr<SpyKey> plugKey(const std::string& image, const std::vector<std::vector<std::string>>& faults = {},
                                    int* port = nullptr);
    // Register 9 not 0 within `maxMs`.
    bool waitReady(int maxMs = 2000);
    Error readRegister(Value reg, Value* value);
    Error writeRegister(Value reg, Value value);
    Error readStatus(Value kind, void* buffer, Value length);
    // A block request; one answered 205 (the key is busy) is asked again
    // every 20 ms for two seconds, as the main application does, unless `once`.
    BlockResult readBlocks(uint64_t first, uint32_t bytes, bool once = false);
    BlockResult writeBlocks(uint64_t first, const std::vector<uint8_t>& bytes, bool once = false);
    // Starts a block request without waiting for its completion.
    Error startRead(uint64_t first, uint32_t bytes);
    // Waits for the completion of a request started and reads its record.
    BlockResult finish(uint32_t bytes, bool read);
    Value semaphoreCount();
    // The bytes of an image file.
    static std::vector<uint8_t> imageBytes(const std::string& image, uint64_t offset, size_t length);

    std::unique_ptr<testsupport::SimTarget> target;
    std::shared_ptr<sim::usb::UsbHost> usb;
    std::string dir;  // the case's folder for images
    Connection keyData = NullObject;
    IODevice device = NullObject;
    Semaphore keySemaphore = NullObject;
    sim::MemorySpan buffer;  // the memory of block requests (128 pages)
    MemoryRegion bufferRegion = NullObject;
    Address bufferFirst = 0;
};

// A pattern of bytes that differs from block to block.
std::vector<uint8_t> pattern(size_t length, unsigned seed);

}  // namespace montest
