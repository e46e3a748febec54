// The USB key as the USB monitor offers it to the main application, served
// by a task of the test over an image file, so that tests of the key's file
// system and of the key driver need no USB monitor:
//
//   - the user-mode IODevice "UsbKeyDevice": register 9 the block size (0: no
//     key), 10 the block count, 21 the most blocks a request (128); whole
//     blocks addressed by the number of the first; after each block request
//     the transaction record (status kind 2: {1 read done / 2 write done, or
//     13 / 14 failed, 0 or 2, length, first block}, cleared by reading it);
//   - the counting semaphore "UsbKeySemaphore", released once when a key is
//     plugged and once for each of its two bulk endpoints when it is pulled.
//
// Both are registered with the instrument's resource password. A block
// request that the key's removal cuts off is answered all the same, with
// Failure and its failure record, as the monitor answers it. One ServedKey
// at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kernel/Kernel.h"
#include "platform/vfs/ImageBlockDevice.h"

namespace testsupport {

class ServedKey {
public:
    // Registers the device and the semaphore and starts the serving task
    // ("UsbMonitor"); ok() tells whether all of it worked.
    explicit ServedKey(const std::string& password);
    // Stops the task and closes the objects (unmount the key first).
    ~ServedKey();
    ServedKey(const ServedKey&) = delete;
    ServedKey& operator=(const ServedKey&) = delete;

    bool ok() const { return ok_; }

    // The key in: an image file, written to unless `writable` is clear (a
    // write-protected key: writes fail). False when the image cannot be opened.
    bool plug(const std::string& image, bool writable = true);
    // The key out, as its removal is seen: no medium, two releases.
    void pull();
    bool plugged() const;
    // The key is pulled when the n-th block request from now comes (1: the
    // next one); that request fails as one cut off by the removal. 0: never.
    void pullAtBlockRequest(int n);
    // The request count at which the key was pulled that way (0: not yet).
    int pulledAtRequest() const { return pulledAt_.load(); }
    // When the n-th block request from now comes, the key is
    // pulled and `image` plugged in its place (three releases) before the
    // request is served, on the new medium, with no failure in between.
    bool swapAtBlockRequest(int n, const std::string& image);
    int swappedAtRequest() const { return swappedAt_.load(); }

    // A faulty key: a block write holding `text` is stored with the text's
    // first byte changed and answered as done ("": none).
    void spoilWritesContaining(const std::string& text);

    // Faults of a key still being set up or slow to answer.
    std::atomic<int> busyEvery{0};         // every n-th block request answers 205
    std::atomic<int> busyNext{0};          // the next n block requests answer 205
    std::atomic<bool> wrongRecord{false};  // the record does not confirm the transfer
    std::atomic<int> slowNext{0};          // the next n block requests are answered after 11 s
    std::atomic<int> transferMs{0};        // every block request takes this long (target time)

    // What was asked.
    std::atomic<int> blockRequests{0};
    std::atomic<int> busyAnswers{0};
    std::atomic<uint32_t> mostBytes{0};
    std::atomic<int> releases{0};  // of the semaphore

private:
    static void serveEntry();
    void serve();
    void reply(int32_t status, uint32_t value, const void* data, size_t length);
    std::shared_ptr<vfs::ImageBlockDevice> medium() const;
    void release(int times);

    bool ok_ = false;
    Connection serviceEnd_ = NullObject;
    IODevice device_ = NullObject;
    Semaphore semaphore_ = NullObject;
    Task task_ = NullObject;

    mutable std::mutex m_;  // the medium; no kernel call under it
    std::shared_ptr<vfs::ImageBlockDevice> medium_;
    std::atomic<int> pullAt_{0};  // block request count at which to pull
    std::atomic<int> pulledAt_{0};
    std::string spoilText_;  // under m_
    std::shared_ptr<vfs::ImageBlockDevice> swapTo_;
    std::atomic<int> swapAt_{0};
    std::atomic<int> swappedAt_{0};
    uint32_t record_[4] = {};  // the serving task's own
    bool serving_ = false;     // the task is in serve(); under the file's gate
};

}  // namespace testsupport
