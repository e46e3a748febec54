// A block device over a block IODevice of the target, as the USB monitor
// serves the USB key ("UsbKeyDevice"):
//
//   - the device is requested by its resource name with the instrument's
//     resource password (settings::get("rm_password"));
//   - register 9 is the block size (0: no medium), register 10 the block
//     count, register 21 the most blocks a request (128 when it cannot be read);
//   - a transfer is ReadSubBlockFromIODevice / WriteSubBlockToIODevice with the
//     device address = the number of the first block (not a byte offset) and
//     the length in bytes, a whole number of blocks, on a page of shared
//     memory (GetPageFromAddressSpaceFreeList), so a request carries at most
//     one page (4096 bytes) as well; its completion is received on the device
//     and gives the transfer's result. After a good completion the device's
//     transaction record (status kind 2: outcome 1 read done / 2 write done,
//     failed flag, length, first block) must describe the transfer; a device
//     without the record (148, 146) is taken at its completion's word;
//   - 205 (another transfer in progress: the key is still being set up) is
//     asked again every 20 ms, for at most two seconds; 1 (no medium) and
//     every other error end the transfer;
//   - a completion that has not come within ten seconds is given up: register
//     49 (abort) is read, which makes the device fail the request and answer
//     it, and that completion is the transfer's result. A device that does
//     not take the abort (the register read fails) or still does not answer
//     fails the transfer with OperationTimedOut; its completion, when it
//     comes, is taken and dropped before the next request.
//
// Every call of it is a kernel call, so a volume on it is guarded by a kernel
// semaphore (makeLock).
#pragma once

#include <memory>
#include <string>

#include "platform/kernel/Kernel.h"
#include "platform/vfs/BlockDevice.h"

namespace vfs {

class IODeviceBlockDevice : public BlockDevice {
public:
    // Requests the device and reads its geometry. Null and the kernel error
    // when the device cannot be had; a device without medium is had (block size 0).
    static std::shared_ptr<IODeviceBlockDevice> open(const std::string& resource, Error* error);
    ~IODeviceBlockDevice() override;

    uint32_t blockSize() const override { return blockSize_; }
    uint64_t blockCount() const override { return blockCount_; }
    uint32_t maxBlocksPerRequest() const override;
    Error read(uint64_t first, uint32_t count, void* data) override;
    Error write(uint64_t first, uint32_t count, const void* data) override;
    Error refresh() override;
    std::unique_ptr<VolumeLock> makeLock() override;
    void forget() override;

    // The device's register and status kinds.
    static constexpr Value BlockSizeRegister = 9;
    static constexpr Value BlockCountRegister = 10;
    static constexpr Value MaxBlocksRegister = 21;
    static constexpr Value AbortRegister = 49;
    static constexpr Value TransactionStatus = 2;
    // The transaction record's outcomes.
    static constexpr uint32_t ReadDone = 1;
    static constexpr uint32_t WriteDone = 2;

private:
    IODeviceBlockDevice() = default;
    Error transfer(bool write, uint64_t first, uint32_t count, uint8_t* data);
    Error oneRequest(bool write, uint64_t first, uint32_t bytes);
    // A request whose completion has not come: aborted; the completion's result.
    Error abandon();

    IODevice device_ = NullObject;
    MemoryRegion page_ = NullObject;
    Address pageFirst_ = 0;
    uint32_t pageBytes_ = 0;
    uint32_t blockSize_ = 0;
    uint64_t blockCount_ = 0;
    uint32_t maxBlocks_ = 128;
    int late_ = 0;  // completions of requests given up
    bool forgotten_ = false;
};

}  // namespace vfs
