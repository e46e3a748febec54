/*
 * Answers kernel IODevice requests from an image file in place of a real key. The constructor
 * publishes the object through `current` and starts a task, which picks it up in serveEntry and
 * loops in serve(). Test threads change the medium and the faults while that loop runs: medium and
 * spoil text under m_, counters and triggers as atomics, `current` and serving_ under the gate.
 * Each block request is counted, then checked for a swap, a pull, a missing key, a busy answer and
 * its size, in that order, before the image is read or written.
 */
#include "tests/support/ServedKey.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <vector>

#include "platform/kernel/IODeviceService.h"

namespace testsupport {

namespace {

// The key the serving task serves, and whether that task is in serve():
// the destructor waits for it to leave before the object goes.
std::mutex gate;
std::condition_variable left;
ServedKey* current = nullptr;

constexpr uint32_t kReadDone = 1, kWriteDone = 2, kReadFailed = 13, kWriteFailed = 14, kFailedFlag = 2;

}  // namespace

ServedKey::ServedKey(const std::string& password) {
    {
        // Set before the task runs, because serveEntry takes no argument and finds its object
        // here.
        std::lock_guard<std::mutex> g(gate);
        current = this;
    }
    // The chain stops at the first failure; handles of later steps stay NullObject, which the
    // destructor checks before closing.
    ok_ = CreateUserIODevice("UsbKey", &serviceEnd_, &device_) == Success &&
          RegisterResource(device_, "UsbKeyDevice", password.c_str()) == Success &&
          CreateSemaphore(0, &semaphore_) == Success &&
          RegisterResource(semaphore_, "UsbKeySemaphore", password.c_str()) == Success &&
          CreateANSICTask("UsbMonitor", &ServedKey::serveEntry, 200, 65536, &task_) == Success &&
          RunTask(task_) == Success;
}

ServedKey::~ServedKey() {
    // Closing the task ends its link: its next kernel call ends its thread,
    // so a task in serve() (even between a reply and its next receive)
    // leaves it there. The object stays until it has.
    if (task_ != NullObject) CloseTask(task_);
    {
        std::unique_lock<std::mutex> g(gate);
        // A task that has not yet passed the gate now finds null and returns without touching the
        // object. One that has passed it set serving_ under the same lock, so the wait below
        // covers it.
        if (current == this) current = nullptr;
        left.wait(g, [this] { return !serving_; });
    }
    // Closed only after the wait, since serve() uses both objects until it leaves.
    if (serviceEnd_ != NullObject) CloseConnection(serviceEnd_);
    if (semaphore_ != NullObject) CloseSemaphore(semaphore_);
}

// The returned pointer shares ownership, so a request under way keeps its image open even if
// pull() drops the medium meanwhile.
std::shared_ptr<vfs::ImageBlockDevice> ServedKey::medium() const {
    std::lock_guard<std::mutex> g(m_);
    return medium_;
}

bool ServedKey::plugged() const {
    return medium() != nullptr;
}

void ServedKey::release(int times) {
    for (int i = 0; i < times; ++i) {
        // Counted before the semaphore is released, so a waiter it wakes already sees the new
        // count.
        ++releases;
        ReleaseSemaphore(semaphore_);
    }
}

bool ServedKey::plug(const std::string& image, bool writable) {
    auto device = vfs::ImageBlockDevice::open(image, writable);
    if (!device) return false;
    {
        std::lock_guard<std::mutex> g(m_);
        medium_ = device;
    }
    // Comes after the medium is set, so whoever the semaphore wakes finds the new key. A failed
    // open returns earlier and leaves the old medium in place.
    release(1);
    return true;
}

void ServedKey::pull() {
    {
        std::lock_guard<std::mutex> g(m_);
        if (!medium_) return;
        medium_.reset();
    }
    // One release for each bulk endpoint that goes.
    release(2);
}

void ServedKey::pullAtBlockRequest(int n) {
    pulledAt_ = 0;
    // With 7 requests counted, n = 1 stores 8, the number the next request gets.
    pullAt_ = n > 0 ? blockRequests.load() + n : 0;
}

void ServedKey::spoilWritesContaining(const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    spoilText_ = text;
}

bool ServedKey::swapAtBlockRequest(int n, const std::string& image) {
    auto device = vfs::ImageBlockDevice::open(image, true);
    if (!device) return false;
    {
        std::lock_guard<std::mutex> g(m_);
        swapTo_ = device;
    }
    swappedAt_ = 0;
    // Armed last, so the serving task finds swapTo_ filled once it sees the trigger.
    swapAt_ = blockRequests.load() + n;
    return true;
}

void ServedKey::reply(int32_t status, uint32_t value, const void* data, size_t length) {
    std::vector<uint8_t> out(sizeof(IODeviceServiceReply) + length);
    IODeviceServiceReply rep{status, value};
    std::memcpy(out.data(), &rep, sizeof rep);
    if (length > 0) std::memcpy(out.data() + sizeof rep, data, length);
    Buffer tx{DataBuffer | LastBuffer, reinterpret_cast<Address>(out.data()), static_cast<Value>(out.size()), 0};
    SynchronousSend(serviceEnd_, &tx);
}

void ServedKey::serveEntry() {
    ServedKey* key;
    {
        std::lock_guard<std::mutex> g(gate);
        key = current;
        if (key == nullptr) return;
        key->serving_ = true;
    }
    // A closed task's next kernel call ends its thread there (pthread_exit,
    // which unwinds): the guard says it has left either way.
    struct Leaving {
        ServedKey* key;
        ~Leaving() {
            {
                std::lock_guard<std::mutex> g(gate);
                key->serving_ = false;
            }
            // Once the lock is released the destructor may finish, so nothing of `key` is touched
            // here; `left` belongs to the file and outlives it.
            left.notify_all();
        }
    } leaving{key};
    key->serve();
}

void ServedKey::serve() {
    // Room for the request header and 128 blocks of 4096 bytes, 524288 bytes of data.
    std::vector<uint8_t> buf(sizeof(IODeviceServiceRequest) + 128 * 4096);
    for (;;) {
        Buffer rx{DataBuffer | LastBuffer, reinterpret_cast<Address>(buf.data()), static_cast<Value>(buf.size()), 0};
        // Any other result ends the loop and the task. Each request received is answered by
        // exactly one reply() below, whichever branch it takes.
        if (SynchronousReceive(serviceEnd_, &rx) != WaitingForAReply) return;
        IODeviceServiceRequest req;
        std::memcpy(&req, buf.data(), sizeof req);
        std::shared_ptr<vfs::ImageBlockDevice> key = medium();
        const uint32_t blockSize = key ? key->blockSize() : 0;
        switch (req.Operation) {
            case IOServiceReadRegister:
                if (req.Register == 9)
                    reply(Success, blockSize, nullptr, 0);
                else if (req.Register == 10)
                    reply(Success, key ? static_cast<uint32_t>(key->blockCount()) : 0, nullptr, 0);
                else if (req.Register == 21)
                    reply(Success, 128, nullptr, 0);
                else
                    reply(IllegalRegisterNumber, 0, nullptr, 0);
                break;
            case IOServiceReadStatus:
                if (req.Register == 2) {
                    uint32_t copy[4];
                    std::memcpy(copy, record_, sizeof copy);
                    std::memset(record_, 0, sizeof record_);
                    reply(Success, 0, copy, sizeof copy);
                } else {
                    reply(IllegalStatusBuffer, 0, nullptr, 0);
                }
                break;
            case IOServiceReadBlock:
            case IOServiceWriteBlock: {
                const bool write = req.Operation == IOServiceWriteBlock;
                // The high half is widened before the shift: high 1 and low 5 give block
                // 4294967301.
                const uint64_t first = req.DeviceAddressLow | static_cast<uint64_t>(req.DeviceAddressHigh) << 32;
                const uint32_t bytes = req.Length;
                const int n = ++blockRequests;
                if (swapAt_.load() != 0 && n >= swapAt_.load()) {
                    swapAt_ = 0;
                    swappedAt_ = n;
                    {
                        std::lock_guard<std::mutex> g(m_);
                        medium_ = swapTo_;
                        swapTo_.reset();
                    }
                    // Two releases for the endpoints of the old key and one for the new key.
                    release(3);
                    key = medium();
                }
                mostBytes = std::max(mostBytes.load(), bytes);
                const uint32_t done = write ? kWriteDone : kReadDone, failed = write ? kWriteFailed : kReadFailed;
                // Without a key the pull stays armed, and >= lets it fire at the first later block
                // request that finds one.
                if (key && pullAt_.load() != 0 && n >= pullAt_.load()) {
                    // Pulled while this request was on its way: it fails, and the
                    // removal is announced.
                    pullAt_ = 0;
                    pulledAt_ = n;
                    pull();
                    const uint32_t rec[4] = {failed, kFailedFlag, bytes, static_cast<uint32_t>(first)};
                    // Stored before the reply, so a client that reads the status after the failure
                    // finds this record.
                    std::memcpy(record_, rec, sizeof rec);
                    reply(Failure, 0, nullptr, 0);
                    break;
                }
                if (!key) {
                    reply(Failure, 0, nullptr, 0);
                    break;
                }
                // busyEvery works on the total count: 3 turns away requests 3, 6 and 9. A request
                // turned away still counts in blockRequests but leaves the record as it was.
                if (busyNext > 0 || (busyEvery > 0 && n % busyEvery == 0)) {
                    if (busyNext > 0) --busyNext;
                    ++busyAnswers;
                    reply(TooManyOutstandingRequests, 0, nullptr, 0);
                    break;
                }
                // With 512-byte blocks, 65536 bytes (128 blocks) pass and 66048 (129) fail.
                if (bytes == 0 || bytes % blockSize != 0 || bytes / blockSize > 128) {
                    reply(Failure, 0, nullptr, 0);
                    break;
                }
                std::vector<uint8_t> data(bytes);
                if (write) {
                    std::memcpy(data.data(), buf.data() + sizeof req, bytes);
                    std::string spoil;
                    {
                        std::lock_guard<std::mutex> g(m_);
                        spoil = spoilText_;
                    }
                    // Searching for an empty text would match at the first byte and spoil every
                    // write, hence the check.
                    if (!spoil.empty()) {
                        auto at = std::search(data.begin(), data.end(), spoil.begin(), spoil.end());
                        // Flips one bit, turning 'A' into 'a'. Only the first match in a request
                        // changes, and a text split over two requests is not found.
                        if (at != data.end()) *at ^= 0x20;
                    }
                }
                Error e = write ? key->write(first, bytes / blockSize, data.data())
                                : key->read(first, bytes / blockSize, data.data());
                const uint32_t rec[4] = {e == Success ? done : failed, e == Success ? 0u : kFailedFlag, bytes,
                                         static_cast<uint32_t>(first)};
                std::memcpy(record_, rec, sizeof rec);
                // Only the record is altered: the transfer took place and the reply still reports
                // its true result.
                if (wrongRecord) record_[0] = 0;
                // The delay falls between the transfer and its reply, so the image has already
                // changed while the client waits. A slowNext request does not add transferMs.
                if (slowNext > 0) {
                    --slowNext;
                    SleepMilliseconds(11000);
                } else if (transferMs > 0) {
                    SleepMilliseconds(static_cast<Value>(transferMs.load()));
                }
                // Data follows the header only for a read that worked; writes and failures send
                // the header alone.
                reply(e == Success ? Success : Failure, 0, data.data(), write || e != Success ? 0 : bytes);
                break;
            }
            default:
                reply(OperationNotImplemented, 0, nullptr, 0);
                break;
        }
    }
}

}  // namespace testsupport
