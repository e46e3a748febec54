/*
 * Serves fixed-size blocks from a host file through positioned reads and writes, so the
 * descriptor's own offset plays no part. open() checks the block size, opens the file and measures
 * it with refresh(); read() and write() then pass each request through check() before they touch
 * the file. The block count is a snapshot, so a change of the file's size goes unnoticed until the
 * next refresh().
 */
#include "platform/vfs/ImageBlockDevice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace vfs {

namespace {

// Guards sections without kernel calls only.
class MutexLock : public VolumeLock {
public:
    bool lock() override {
        m_.lock();
        return true;
    }
    void unlock() override { m_.unlock(); }

private:
    std::mutex m_;
};

}  // namespace

std::unique_ptr<VolumeLock> BlockDevice::makeLock() {
    return std::make_unique<MutexLock>();
}

std::shared_ptr<ImageBlockDevice> ImageBlockDevice::open(const std::string& path, bool writable, uint32_t blockSize) {
    // The last test demands a power of two: 4096 & 4095 is 0, while 1536 & 1535 is 1024 and is
    // refused.
    if (blockSize < 512 || blockSize > 65536 || (blockSize & (blockSize - 1)) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::shared_ptr<ImageBlockDevice> d(new ImageBlockDevice(fd, writable, blockSize));
    if (d->refresh() != Success) {
        errno = EIO;
        return nullptr;
    }
    return d;
}

ImageBlockDevice::~ImageBlockDevice() {
    ::close(fd_);
}

Error ImageBlockDevice::refresh() {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Failure;
    blockCount_ = static_cast<uint64_t>(st.st_size) / blockSize_;
    return Success;
}

Error ImageBlockDevice::check(uint64_t first, uint32_t count) {
    ++requests_;
    if (count == 0 || count > maxBlocksPerRequest()) return IllegalLength;
    // Compared by subtraction, since first + count could wrap. With 100 blocks, first 98 and count
    // 3 give 3 > 2, which is refused.
    if (first >= blockCount_ || count > blockCount_ - first) {
        ++outOfRange_;
        return IllegalAddress;
    }
    return Success;
}

Error ImageBlockDevice::read(uint64_t first, uint32_t count, void* data) {
    if (Error e = check(first, count); e != Success) return e;
    size_t want = static_cast<size_t>(count) * blockSize_;
    auto* p = static_cast<char*>(data);
    off_t at = static_cast<off_t>(first * blockSize_);
    while (want > 0) {
        ssize_t n = ::pread(fd_, p, want, at);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the end of the file, as when the image shrank after refresh(); retrying would
        // loop forever.
        if (n <= 0) return Failure;
        p += n;
        at += n;
        want -= static_cast<size_t>(n);
    }
    return Success;
}

Error ImageBlockDevice::write(uint64_t first, uint32_t count, const void* data) {
    if (Error e = check(first, count); e != Success) return e;
    if (!writable_) return WriteFailed;
    size_t want = static_cast<size_t>(count) * blockSize_;
    const auto* p = static_cast<const char*>(data);
    off_t at = static_cast<off_t>(first * blockSize_);
    while (want > 0) {
        ssize_t n = ::pwrite(fd_, p, want, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return WriteFailed;
        p += n;
        at += n;
        want -= static_cast<size_t>(n);
    }
    return Success;
}

}  // namespace vfs
