// A block device over an image file of the host: a disk image made by
// mkfs.fat or copied from a medium. The image's size gives the block count
// (a partial last block does not count).
#pragma once

#include <memory>
#include <string>

#include "platform/vfs/BlockDevice.h"

namespace vfs {

class ImageBlockDevice : public BlockDevice {
public:
    // Null when the file cannot be opened (errno says why). A device opened
    // without `writable` refuses writes with WriteFailed.
    static std::shared_ptr<ImageBlockDevice> open(const std::string& path, bool writable = true,
                                                  uint32_t blockSize = 512);
    ~ImageBlockDevice() override;

    uint32_t blockSize() const override { return blockSize_; }
    uint64_t blockCount() const override { return blockCount_; }
    Error read(uint64_t first, uint32_t count, void* data) override;
    Error write(uint64_t first, uint32_t count, const void* data) override;
    Error refresh() override;

    // Every request, for tests: blocks asked for beyond the image, and the
    // number of requests.
    uint64_t requests() const { return requests_; }
    uint64_t outOfRange() const { return outOfRange_; }

private:
    ImageBlockDevice(int fd, bool writable, uint32_t blockSize) : fd_(fd), writable_(writable), blockSize_(blockSize) {}
    Error check(uint64_t first, uint32_t count);

    int fd_;
    bool writable_;
    uint32_t blockSize_;
    uint64_t blockCount_ = 0;
    uint64_t requests_ = 0;
    uint64_t outOfRange_ = 0;
};

}  // namespace vfs
