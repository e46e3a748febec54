#include "platform/vfs/IODeviceBlockDevice.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/Settings.h"

namespace vfs {

namespace {

constexpr Value BusyRetryMilliseconds = 20;
constexpr int BusyRetries = 100;               // two seconds
constexpr int64_t CompletionSeconds = 10;      // the device's own retries included
constexpr int64_t AbortCompletionSeconds = 1;  // after the abort register was read

// A binary kernel semaphore: a task waiting for the volume waits in the kernel.
class SemaphoreLock : public VolumeLock {
public:
    SemaphoreLock() {
        if (CreateBinarySemaphore(&sem_) != Success) sem_ = NullObject;
    }
    ~SemaphoreLock() override {
        if (sem_ != NullObject) CloseSemaphore(sem_);
    }
    bool lock() override { return sem_ != NullObject && WaitForSemaphore(sem_) == Success; }
    void unlock() override {
        if (sem_ != NullObject) ReleaseSemaphore(sem_);
    }
    void forget() override { sem_ = NullObject; }

private:
    Semaphore sem_ = NullObject;
};

}  // namespace

std::shared_ptr<IODeviceBlockDevice> IODeviceBlockDevice::open(const std::string& resource, Error* error) {
    Error unused;
    if (error == nullptr) error = &unused;
    std::shared_ptr<IODeviceBlockDevice> d(new IODeviceBlockDevice);
    *error = RequestResource(&d->device_, resource.c_str(), settings::get("rm_password").c_str());
    if (*error != Success) {
        d->device_ = NullObject;
        return nullptr;
    }
    *error = GetPageFromAddressSpaceFreeList(&d->page_);
    Address last = 0;
    if (*error == Success) *error = GetMemoryRegionAddresses(d->page_, &d->pageFirst_, &last);
    if (*error == Success && last < d->pageFirst_) *error = IllegalAddress;
    if (*error != Success) return nullptr;
    d->pageBytes_ = static_cast<uint32_t>(last - d->pageFirst_ + 1);
    *error = d->refresh();
    if (*error != Success) return nullptr;
    return d;
}

IODeviceBlockDevice::~IODeviceBlockDevice() {
    if (forgotten_) return;
    if (page_ != NullObject) PutPageOnAddressSpaceFreeList(page_);
    if (device_ != NullObject) CloseIODevice(device_);
}

void IODeviceBlockDevice::forget() {
    forgotten_ = true;
}

std::unique_ptr<VolumeLock> IODeviceBlockDevice::makeLock() {
    return std::make_unique<SemaphoreLock>();
}

uint32_t IODeviceBlockDevice::maxBlocksPerRequest() const {
    if (blockSize_ == 0 || blockSize_ > pageBytes_) return 1;
    return std::max<uint32_t>(1, std::min(maxBlocks_, pageBytes_ / blockSize_));
}

Error IODeviceBlockDevice::refresh() {
    Value size = 0, count = 0, most = 0;
    Error e = ReadIODeviceRegister(device_, BlockSizeRegister, &size);
    if (e != Success) return e;
    if (size != 0) {
        e = ReadIODeviceRegister(device_, BlockCountRegister, &count);
        if (e != Success) return e;
    }
    blockSize_ = size;
    blockCount_ = size != 0 ? count : 0;
    maxBlocks_ = ReadIODeviceRegister(device_, MaxBlocksRegister, &most) == Success && most != 0 ? most : 128;
    return Success;
}

Error IODeviceBlockDevice::read(uint64_t first, uint32_t count, void* data) {
    return transfer(false, first, count, static_cast<uint8_t*>(data));
}

Error IODeviceBlockDevice::write(uint64_t first, uint32_t count, const void* data) {
    return transfer(true, first, count, static_cast<uint8_t*>(const_cast<void*>(data)));
}

Error IODeviceBlockDevice::transfer(bool write, uint64_t first, uint32_t count, uint8_t* data) {
    if (blockSize_ == 0) return Failure;  // no medium
    if (count == 0 || blockSize_ > pageBytes_) return IllegalLength;
    if (first >= blockCount_ || count > blockCount_ - first) return IllegalAddress;
    const uint32_t perRequest = maxBlocksPerRequest();
    while (count > 0) {
        uint32_t n = std::min(count, perRequest);
        uint32_t bytes = n * blockSize_;
        if (write) {
            if (Error e = CopyToMemoryRegion(page_, 0, data, bytes); e != Success) return e;
        }
        if (Error e = oneRequest(write, first, bytes); e != Success) return e;
        if (!write) {
            if (Error e = CopyFromMemoryRegion(page_, 0, data, bytes); e != Success) return e;
        }
        first += n;
        count -= n;
        data += bytes;
    }
    return Success;
}

Error IODeviceBlockDevice::oneRequest(bool write, uint64_t first, uint32_t bytes) {
    // A completion that came after its request was given up is not taken
    // for the next request's.
    const Time now{0, 0};
    while (late_ > 0 && TimedSynchronousReceive(device_, nullptr, &now) != OperationTimedOut) --late_;
    Error e = Success;
    for (int attempt = 0;; ++attempt) {
        e = write ? WriteSubBlockToIODevice(device_, static_cast<Address>(first), page_, pageFirst_, bytes)
                  : ReadSubBlockFromIODevice(device_, static_cast<Address>(first), page_, pageFirst_, bytes);
        // The request is taken at once; its result is the completion's.
        if (e == Success) {
            const Time limit{CompletionSeconds, 0};
            e = TimedSynchronousReceive(device_, nullptr, &limit);
            if (e == OperationTimedOut) e = abandon();
        }
        if (e != TooManyOutstandingRequests || attempt + 1 >= BusyRetries) break;
        SleepMilliseconds(BusyRetryMilliseconds);
    }
    if (e != Success) return e;
    uint32_t record[4] = {};
    Error s = ReadIODeviceStatus(device_, TransactionStatus, record, sizeof record);
    if (s == IllegalStatusBuffer || s == OperationNotImplemented) return Success;
    if (s != Success) return s;
    // A completion that does not describe this transfer (a short reply, a
    // failure that completed without its error) is not taken as data.
    if (record[0] != (write ? WriteDone : ReadDone) || record[1] != 0 || record[2] != bytes ||
        record[3] != static_cast<uint32_t>(first)) {
        return Failure;
    }
    return Success;
}

Error IODeviceBlockDevice::abandon() {
    // The abort register makes the device end the request (with Failure,
    // unless it has just ended it); its reply comes before the register's,
    // so the completion is normally here already.
    Value unused = 0;
    if (ReadIODeviceRegister(device_, AbortRegister, &unused) == Success) {
        const Time limit{AbortCompletionSeconds, 0};
        const Error e = TimedSynchronousReceive(device_, nullptr, &limit);
        if (e != OperationTimedOut) return e;
    }
    // Not ended: its completion is dropped before the next request.
    ++late_;
    return OperationTimedOut;
}

}  // namespace vfs
