// The USB key as the user-mode IODevice "UsbKeyDevice" and the counting
// semaphore "UsbKeySemaphore".
//
// GhsUserIODevice is the general part: the kernel's user-IODevice service
// brings every request of the device's users as an RPC on the service
// connection (platform/kernel/IODeviceService.h); the handler activity
// receives it and hands it to one of six handlers, and the notify activity
// sends the replies, one at a time, in the order the requests came (the
// service answers its requests in that order). A block request's reply
// waits until its transaction ends; a reply ready meanwhile goes after it.
//
// UsbUserDevice is the key on it:
//   registers (read): 9 block size (0 while no key is ready), 10 block count,
//     15 geometry factor A, 16 1 while the block size is not 0, 17 factor B,
//     21 128 (the most blocks a request), 49 aborts the running transfer
//     and fails the pending request in whatever step it waits (a client
//     whose completion does not come reads it); any other 151. Writes:
//     128 for 9, 10, 15, 17, 21, 49; 151 for others.
//   status kind 0: "UsbKey"; kind 2: the transaction record (outcome 0
//     running or none / 1 read done / 2 write done / 13 read failed / 14
//     write failed, 2 when failed, length, first block), cleared once read;
//     other kinds and every status write 148.
//   block requests: device address = the first block, the length a whole
//     number of blocks, at most 128, not 0; 1 without a key or a medium, 205
//     while the driver is busy. Every accepted request gets a reply: data
//     and Success, or Failure when the transaction failed, was aborted or
//     the key went.
// The semaphore is released once when a key's two bulk endpoints are held
// (before its medium is checked) and once for each endpoint released when it
// goes (twice per removal).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/kernel/IODeviceService.h"
#include "usb_monitor/Ghs.h"

class GhsUserIODevice;
class UsbMassStorageDriver;

class GhsUserIOHandlerActivity : public GhsWaitActivity {
public:
    GhsUserIOHandlerActivity(GhsTask& task, GhsUserIODevice& device) : GhsWaitActivity(task), device_(device) {}
    void onComplete(Error status) override;

private:
    GhsUserIODevice& device_;
};

class GhsUserIONotifyActivity : public GhsWaitActivity {
public:
    GhsUserIONotifyActivity(GhsTask& task, GhsUserIODevice& device) : GhsWaitActivity(task), device_(device) {}
    void onComplete(Error status) override;

private:
    GhsUserIODevice& device_;
};

class GhsUserIODevice {
public:
    // The biggest block request taken: 128 blocks of up to 4096 bytes.
    static constexpr Value MaxBlockBytes = 128 * 4096;

    // Creates the device with this type name and registers it under `name`.
    GhsUserIODevice(GhsTask& task, const char* name, const char* typeName);
    virtual ~GhsUserIODevice() = default;

    virtual Error readRegister(Value reg, Value* value);
    virtual Error writeRegister(Value reg, Value value);
    virtual Error readStatus(Value kind, const void** data, Value* length);
    virtual Error writeStatus(Value kind, const void* data, Value length);
    // `first` is the request's extra word; `data` the bytes written (a write)
    // or null (a read). Success takes the request: its reply follows
    // (sendReply) when it ends; any other answer is replied at once.
    virtual Error readBlock(Value first, uint64_t startBlock, const uint8_t* data, Value length);
    virtual Error writeBlock(Value first, uint64_t startBlock, const uint8_t* data, Value length);

    // The reply of the block request taken last.
    void sendReply(Error status, const uint8_t* data, Value length);

    // From the activities.
    void onRequest(Error status);
    void onReplySent(Error status);

private:
    struct Reply {
        bool ready = false;
        std::vector<uint8_t> bytes;  // IODeviceServiceReply and data
    };
    void arm();
    void answer(Error status, Value value, const void* data, Value length);
    void flush();
    static void fill(Reply& reply, Error status, Value value, const void* data, Value length);

    GhsRecord error_;
    GhsConnectionEnd service_;
    GhsIODevice device_;
    GhsUserIOHandlerActivity handler_;
    GhsUserIONotifyActivity notify_;
    std::vector<uint8_t> request_;
    Buffer receive_{};
    std::deque<Reply> replies_;
    bool sending_ = false;
    std::vector<uint8_t> sent_;
    Buffer sendBuffer_{};
};

// The transaction record returned by status kind 2.
struct UudRecord {
    uint32_t outcome = 0;  // 0 running or none, 1 read done, 2 write done, 13 read failed, 14 write failed
    uint32_t failed = 0;   // 2 when the transaction failed
    uint32_t length = 0;
    uint32_t startBlock = 0;
};

class UudBlockTransaction {
public:
    UudBlockTransaction(UsbMassStorageDriver& driver, UudRecord& record) : driver_(driver), record_(record) {}
    virtual ~UudBlockTransaction() = default;

    // Takes the request: the first block, the data written (null for a read), the length.
    void setUp(uint32_t startBlock, const uint8_t* data, Value length);
    virtual void start() = 0;
    virtual void done() = 0;
    virtual void fail() = 0;
    virtual void abort() { fail(); }
    virtual int attemptsAllowed() const { return 5; }

    // One attempt used; whether any is left.
    bool useAttempt() { return --attemptsLeft_ > 0; }
    const std::vector<uint8_t>& data() const { return data_; }
    Value length() const { return length_; }

protected:
    GhsRecord error_;
    UsbMassStorageDriver& driver_;
    UudRecord& record_;
    int attemptsLeft_ = 0;
    uint32_t startBlock_ = 0;
    Value length_ = 0;
    std::vector<uint8_t> data_;  // the request's memory: what is read, or what is written
};

class UudReadTransaction : public UudBlockTransaction {
public:
    using UudBlockTransaction::UudBlockTransaction;
    void start() override;
    void done() override;
    void fail() override;
};

class UudWriteTransaction : public UudBlockTransaction {
public:
    using UudBlockTransaction::UudBlockTransaction;
    void start() override;
    void done() override;
    void fail() override;
};

class UsbUserDevice : public GhsUserIODevice {
public:
    static constexpr const char* DeviceName = "UsbKeyDevice";
    static constexpr const char* TypeName = "UsbKey";
    static constexpr const char* SemaphoreName = "UsbKeySemaphore";

    UsbUserDevice(GhsTask& task, UsbMassStorageDriver& driver);

    Error readRegister(Value reg, Value* value) override;
    Error writeRegister(Value reg, Value value) override;
    Error readStatus(Value kind, const void** data, Value* length) override;
    Error writeStatus(Value kind, const void* data, Value length) override;
    Error readBlock(Value first, uint64_t startBlock, const uint8_t* data, Value length) override;
    Error writeBlock(Value first, uint64_t startBlock, const uint8_t* data, Value length) override;
    Error checkRequest(uint64_t startBlock, Value length);

    // From the driver.
    void onMediumConnected();
    void onMediumRemoved();
    void onTransactionDone();
    void onTransferFailed();
    // After REQUEST SENSE with a transaction pending: true when it was started again.
    bool checkSense(const uint8_t* sense);
    void onAbort();
    // The medium was found not ready, or the key was given up: a pending transaction fails.
    void onMediumLost();
    bool pending() const { return pending_ != nullptr; }

private:
    Error takeBlock(UudBlockTransaction& transaction, uint64_t startBlock, const uint8_t* data, Value length);
    // Ends the pending transaction with its failure record and a failure reply.
    void failPending();

    GhsRecord error_;
    UsbMassStorageDriver& driver_;
    UudRecord record_;
    UudRecord handedOut_;
    UudReadTransaction read_;
    UudWriteTransaction write_;
    UudBlockTransaction* pending_ = nullptr;
    GhsCountingSemaphore created_;
    GhsSemaphore semaphore_;
};
