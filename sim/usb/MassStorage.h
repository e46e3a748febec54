// A bulk-only mass-storage USB key (interface class 8, subclass 6 SCSI,
// protocol 0x50; bulk IN 0x81, bulk OUT 0x02) backed by an image file.
//
// The transport: a 31-byte command block wrapper on the OUT endpoint, the
// data stage, a 13-byte status wrapper on the IN endpoint. A wrapper that is
// not valid stalls both endpoints until reset recovery (the class's reset,
// then CLEAR_FEATURE(ENDPOINT_HALT) on each). A data stage the host sizes
// differently from what the command moves follows the class's cases: less
// data than asked is sent short (none: the IN endpoint stalls) with the
// difference as residue, data the command does not want stalls the OUT
// endpoint, more data than the host allows is a phase error. Nothing is ever
// read or written outside the image.
//
// SCSI: TEST UNIT READY, REQUEST SENSE, INQUIRY, READ CAPACITY(10),
// READ(10), WRITE(10) (written to the image at once and flushed), MODE
// SENSE(6); anything else fails with ILLEGAL REQUEST.
//
// Commands (faults): {"not-ready", N}, {"media-error", "read"|"write", LBA},
// {"media-error", "clear"}, {"stall", "in"|"out", N}, {"bad-csw", N},
// {"short-read", N}.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/usb/UsbFunction.h"

namespace sim::usb {

// Sense keys and their additional codes.
struct Sense {
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    bool hasInfo = false;
    uint32_t info = 0;  // the failing block
};
constexpr uint8_t kSenseNotReady = 0x02, kSenseMediumError = 0x03, kSenseIllegalRequest = 0x05,
                  kSenseDataProtect = 0x07, kSenseAbortedCommand = 0x0b;

class UsbKey : public Function {
public:
    static constexpr uint8_t kInEndpoint = 0x81, kOutEndpoint = 0x02;
    static constexpr uint32_t kBlockSize = 512;
    static constexpr uint32_t kCbwSignature = 0x43425355, kCswSignature = 0x53425355;

    // Opens the image (read-write, or read-only); null with a message when it
    // cannot be opened or holds no whole block.
    static std::shared_ptr<UsbKey> open(const std::string& path, bool readOnly, std::string& error);
    ~UsbKey() override;

    std::string kind() const override { return "usbkey"; }
    std::string describe() const override;
    std::vector<uint8_t> deviceDescriptor() const override;
    std::vector<uint8_t> configurationDescriptor() const override;
    uint16_t vendorId() const override;
    uint16_t productId() const override;
    std::vector<InterfaceInfo> interfaces() const override;

    Answer control(const Setup& setup, std::vector<uint8_t>& data) override;
    Answer transferOut(uint8_t endpoint, const uint8_t* data, size_t length, size_t& taken) override;
    Answer transferIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t>& data) override;
    void clearHalt(uint8_t endpoint) override;
    int command(const std::vector<std::string>& words, std::string& answer) override;

    uint64_t blocks() const { return blocks_; }
    bool readOnly() const { return readOnly_; }
    const std::string& path() const { return path_; }
    int reads() const;
    int writes() const;
    bool halted(uint8_t endpoint) const;
    // After a wrapper that was not valid, until the class's reset.
    bool awaitingReset() const;

private:
    UsbKey(std::string path, int fd, uint64_t blocks, bool readOnly);

    enum class Phase { Command, DataIn, DataOut, Status };
    enum class Direction { None, In, Out };
    // What a command means to move.
    struct Intent {
        Direction direction = Direction::None;
        size_t length = 0;
        std::vector<uint8_t> data;  // for IN, unless from the image
        bool fromImage = false;     // IN from / OUT to the image at `offset`
        uint64_t offset = 0;
        bool shortRead = false;
    };

    Answer takeCommandLocked(const uint8_t* data, size_t length);
    Intent executeLocked(const uint8_t* cb, size_t cbLength);
    void failLocked(uint8_t key, uint8_t asc, uint8_t ascq = 0);
    std::vector<uint8_t> statusWrapperLocked();
    void toCommandPhaseLocked();

    const std::string path_;
    const int fd_;
    const uint64_t blocks_;
    const bool readOnly_;

    mutable std::mutex mutex_;
    Phase phase_ = Phase::Command;
    bool inHalted_ = false, outHalted_ = false;
    bool awaitingReset_ = false;
    bool inWaiting_ = false, outWaiting_ = false;  // a transfer answered Pending
    std::vector<uint8_t> notify_;                  // endpoints to tell ready() once unlocked

    // The command in progress.
    uint32_t tag_ = 0;
    uint32_t hostLength_ = 0;
    uint32_t residue_ = 0;
    uint8_t status_ = 0;
    Intent intent_;
    size_t inSent_ = 0, inLimit_ = 0;      // data stage IN: sent so far, to send
    size_t outTaken_ = 0, outUseful_ = 0;  // data stage OUT: taken so far, to write
    bool writeFailed_ = false;
    Sense sense_;

    // Faults.
    int notReady_ = 0, stallIn_ = 0, stallOut_ = 0, badCsw_ = 0, shortRead_ = 0;
    std::set<uint64_t> readErrors_, writeErrors_;

    int reads_ = 0, writes_ = 0;
    uint64_t blocksRead_ = 0, blocksWritten_ = 0;
};

}  // namespace sim::usb
