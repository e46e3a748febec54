/*
 * Answers the requests on the key's user IODevice and runs its block transfers through the
 * mass-storage driver. A received request gets a slot at the back of replies_. Register and status
 * requests fill theirs at once, while an accepted block request leaves its slot open until the
 * driver reports how the transfer ended. Only the front slot is ever sent, one send at a time, so
 * replies keep the order of the requests. At most one transaction is pending, and whoever ends it
 * clears pending_ first, so it is answered once. Both transactions write their result into the
 * same record.
 */
#include "usb_monitor/UsbKeyDevice.h"

#include <algorithm>
#include <cstring>

#include "usb_monitor/UsbMassStorage.h"

// ---- GhsUserIODevice ---------------------------------------------------------------------------

void GhsUserIOHandlerActivity::onComplete(Error status) {
    device_.onRequest(status);
}

void GhsUserIONotifyActivity::onComplete(Error status) {
    device_.onReplySent(status);
}

// The buffer holds the request header plus the biggest block write. The first receive is posted
// before the device is registered under its name, so a user who finds the name meets a service
// that already listens.
GhsUserIODevice::GhsUserIODevice(GhsTask& task, const char* name, const char* typeName)
    : handler_(task, *this), notify_(task, *this), request_(sizeof(IODeviceServiceRequest) + MaxBlockBytes) {
    Connection service = NullObject;
    IODevice device = NullObject;
    error_.checkError(CreateUserIODevice(typeName, &service, &device), "CreateUserIODevice");
    service_.setObject(service);
    device_.setObject(device);
    arm();
    GhsObject::registerResource(device, name);
}

// One buffer and one descriptor serve every receive. Calling this hands request_ to the next
// request, so onRequest must be finished with the current bytes first, and each of its paths must
// call this once or no further request arrives.
void GhsUserIODevice::arm() {
    receive_ = Buffer{DataBuffer | LastBuffer, reinterpret_cast<Address>(request_.data()),
                      static_cast<Value>(request_.size()), 0};
    handler_.checkError(AsynchronousReceive(handler_.object(), service_.object(), &receive_), "AsynchronousReceive");
}

// The defaults refuse everything, so a derived class overrides just what its device offers. A
// refusal is still answered, with this error in the reply.
Error GhsUserIODevice::readRegister(Value, Value*) {
    return OperationNotImplemented;
}
Error GhsUserIODevice::writeRegister(Value, Value) {
    return OperationNotImplemented;
}
Error GhsUserIODevice::readStatus(Value, const void**, Value*) {
    return OperationNotImplemented;
}
Error GhsUserIODevice::writeStatus(Value, const void*, Value) {
    return OperationNotImplemented;
}
Error GhsUserIODevice::readBlock(Value, uint64_t, const uint8_t*, Value) {
    return OperationNotImplemented;
}
Error GhsUserIODevice::writeBlock(Value, uint64_t, const uint8_t*, Value) {
    return OperationNotImplemented;
}

// Lays out the reply as the header followed by the data, and marks it ready for flush. The data is
// copied, so the caller may reuse its memory afterwards. With length 0 the data pointer is not
// touched and may be null.
void GhsUserIODevice::fill(Reply& reply, Error status, Value value, const void* data, Value length) {
    const IODeviceServiceReply head{static_cast<int32_t>(status), value};
    reply.bytes.resize(sizeof head + length);
    std::memcpy(reply.bytes.data(), &head, sizeof head);
    if (length > 0) std::memcpy(reply.bytes.data() + sizeof head, data, length);
    reply.ready = true;
}

// The finished reply still goes to the back: a register read answered during a block transfer
// waits behind that transfer's open slot.
void GhsUserIODevice::answer(Error status, Value value, const void* data, Value length) {
    replies_.emplace_back();
    fill(replies_.back(), status, value, data, length);
}

void GhsUserIODevice::onRequest(Error status) {
    if (status != WaitingForAReply) {
        // Not a request: the service itself failed (a plain message is passed over).
        if (status != Success) handler_.checkError(status, "the user IODevice service");
        arm();
        return;
    }
    // The transferred count is capped at the buffer size, so the lengths derived from it below
    // stay inside request_.
    const Value received = std::min<Value>(receive_.Transferred, static_cast<Value>(request_.size()));
    IODeviceServiceRequest request{};
    // Even a request too short to hold its header gets a reply. Replies are matched to requests by
    // order alone, so leaving one out would give each later reply to the wrong request.
    if (received < sizeof request) {
        answer(ArgumentError, 0, nullptr, 0);
        arm();
        flush();
        return;
    }
    std::memcpy(&request, request_.data(), sizeof request);
    const uint8_t* extra = request_.data() + sizeof request;
    const Value extraLength = received - static_cast<Value>(sizeof request);
    switch (request.Operation) {
        case IOServiceReadRegister: {
            Value value = 0;
            const Error e = readRegister(request.Register, &value);
            answer(e, e == Success ? value : 0, nullptr, 0);
            break;
        }
        case IOServiceWriteRegister:
            answer(writeRegister(request.Register, request.Value), 0, nullptr, 0);
            break;
        case IOServiceReadStatus: {
            const void* data = nullptr;
            Value length = 0;
            const Error e = readStatus(request.Register, &data, &length);
            // The user gets no more than it asked for: of a 7-byte status with a request Length of
            // 4, the first 4 bytes are sent. After an error the length is 0, so the null data
            // pointer is not read.
            answer(e, 0, data, e == Success ? std::min(length, request.Length) : 0);
            break;
        }
        case IOServiceWriteStatus:
            answer(writeStatus(request.Register, extra, extraLength), 0, nullptr, 0);
            break;
        case IOServiceReadBlock:
        case IOServiceWriteBlock: {
            const bool write = request.Operation == IOServiceWriteBlock;
            // Joins the two halves into one 64-bit block number: Low 5 and High 1 give 4294967301,
            // which checkRequest does not accept.
            const uint64_t start = request.DeviceAddressLow | static_cast<uint64_t>(request.DeviceAddressHigh) << 32;
            // The reply waits for the transaction (references into a deque stay valid).
            replies_.emplace_back();
            // The slot exists before the handler runs, so a sendReply made from within the handler
            // would already find it.
            Reply& mine = replies_.back();
            // This is the answer to a write whose data does not match its Length: with Length 1024
            // and 512 bytes received, writeBlock is not called and Failure goes back.
            Error e = Failure;
            if (!write)
                e = readBlock(request.Value, start, nullptr, request.Length);
            else if (extraLength == request.Length)  // not cut short
                e = writeBlock(request.Value, start, extra, request.Length);
            // A refusal is written through this reference and not with sendReply, which fills the
            // oldest open slot. When a second block request is refused because the first still
            // runs, that slot belongs to the first.
            if (e != Success) fill(mine, e, 0, nullptr, 0);
            break;
        }
        default:
            answer(OperationNotImplemented, 0, nullptr, 0);
            break;
    }
    // Only now may the buffer be overwritten, since extra pointed into it until the handler
    // returned.
    arm();
    flush();
}

// Fills the oldest slot still open. That is the right one because only one block transaction is
// pending at a time and refused requests have already filled their own slots.
void GhsUserIODevice::sendReply(Error status, const uint8_t* data, Value length) {
    for (Reply& reply : replies_) {
        if (reply.ready) continue;
        fill(reply, status, 0, data, length);
        break;
    }
    flush();
}

void GhsUserIODevice::flush() {
    // An unfinished front slot holds back ready replies behind it; the sendReply that completes it
    // calls here again.
    if (sending_ || replies_.empty() || !replies_.front().ready) return;
    // The bytes move to a member because the asynchronous send reads them after this method
    // returns. They must stay untouched until onReplySent, which sending_ ensures.
    sent_ = std::move(replies_.front().bytes);
    replies_.pop_front();
    sendBuffer_ =
        Buffer{DataBuffer | LastBuffer, reinterpret_cast<Address>(sent_.data()), static_cast<Value>(sent_.size()), 0};
    notify_.checkError(AsynchronousSend(notify_.object(), service_.object(), &sendBuffer_), "AsynchronousSend");
    sending_ = true;
}

// Whatever the status, the next reply goes out, so one departed user does not block the others.
void GhsUserIODevice::onReplySent(Error status) {
    (void)status;  // a user that went does not take its reply
    sending_ = false;
    flush();
}

// ---- Transactions ----------------------------------------------------------------------------------

void UudBlockTransaction::setUp(uint32_t startBlock, const uint8_t* data, Value length) {
    // The attempts are set here and not in start(), so starting the same transaction again does
    // not renew them.
    attemptsLeft_ = attemptsAllowed();
    startBlock_ = startBlock;
    length_ = length;
    // Written data is copied because the request buffer is armed for the next request while the
    // transfer still runs. A read gets zeroed memory of the full length to receive into.
    if (data != nullptr)
        data_.assign(data, data + length);
    else
        data_.assign(length, 0);
    // Outcome 0 marks the transaction as running; the record of an earlier one is overwritten,
    // whether it was read or not.
    record_ = UudRecord{0, 0, length, startBlock};
}

// Begins at offset 0 with the full length, so a repeated start transfers the whole request again
// into the same memory.
void UudReadTransaction::start() {
    driver_.startRead(startBlock_, data_.data(), 0, length_);
}

void UudReadTransaction::done() {
    record_.outcome = 1;
}

// abort() leads here too unless overridden, so an aborted read leaves the same record as a failed
// one.
void UudReadTransaction::fail() {
    record_.outcome = 13;
    record_.failed = 2;
}

void UudWriteTransaction::start() {
    driver_.startWrite(startBlock_, data_.data(), 0, length_);
}

void UudWriteTransaction::done() {
    record_.outcome = 2;
}

void UudWriteTransaction::fail() {
    record_.outcome = 14;
    record_.failed = 2;
}

// ---- UsbUserDevice ------------------------------------------------------------------------------------

UsbUserDevice::UsbUserDevice(GhsTask& task, UsbMassStorageDriver& driver)
    : GhsUserIODevice(task, DeviceName, TypeName),
      driver_(driver),
      read_(driver, record_),
      write_(driver, record_),
      created_(0) {
    // The count starts at 0, so a waiter blocks until the first release. The releases go through
    // semaphore_, the object obtained back under the registered name.
    GhsObject::registerResource(created_.object(), SemaphoreName);
    semaphore_.setObject(GhsObject::requestResource(SemaphoreName));
}

Error UsbUserDevice::readRegister(Value reg, Value* value) {
    switch (reg) {
        case 9:
            *value = driver_.blockSize();
            return Success;
        case 10:
            *value = driver_.blockCount();
            return Success;
        case 15:
            *value = driver_.geometryFactorA();
            return Success;
        case 16:
            *value = driver_.blockSize() != 0 ? 1 : 0;
            return Success;
        case 17:
            *value = driver_.geometryFactorB();
            return Success;
        case 21:
            *value = driver_.maxBlocks();
            return Success;
        case 49:
            // A read with a side effect: it leaves value alone, so the reply carries the 0 set in
            // onRequest.
            driver_.abortTransfer();
            return Success;
        default:
            return IllegalRegisterNumber;
    }
}

Error UsbUserDevice::writeRegister(Value reg, Value) {
    switch (reg) {
        case 9:
        case 10:
        case 15:
        case 17:
        case 21:
        case 49:
            return WriteFailed;
        default:
            return IllegalRegisterNumber;
    }
}

Error UsbUserDevice::readStatus(Value kind, const void** data, Value* length) {
    // Static, because the pointer is used after this method returns. The size includes the closing
    // zero, 7 bytes in all.
    static const char typeName[] = "UsbKey";
    switch (kind) {
        case 0:
            *data = typeName;
            *length = sizeof typeName;
            return Success;
        case 2:
            // The copy keeps the returned pointer valid while record_ is cleared for the next
            // reader. onRequest copies the bytes into the reply before another request can change
            // them.
            handedOut_ = record_;
            record_ = UudRecord{};
            *data = &handedOut_;
            *length = sizeof handedOut_;
            return Success;
        default:
            return IllegalStatusBuffer;
    }
}

Error UsbUserDevice::writeStatus(Value, const void*, Value) {
    return IllegalStatusBuffer;
}

Error UsbUserDevice::checkRequest(uint64_t startBlock, Value length) {
    // Asked before the idle state, so that a missing key gives Failure and not the busy error.
    if (!driver_.isConnected()) return Failure;
    if (!driver_.isIdle()) return TooManyOutstandingRequests;
    const uint32_t blockSize = driver_.blockSize();
    // No medium, or nothing to move; then whole blocks, 128 at most.
    if (blockSize == 0 || length == 0) return Failure;
    // Relies on the zero check above, since it divides by the block size. With 512-byte blocks,
    // 1024 passes as 2 blocks, 700 is not a whole number of blocks, and 66048 is 129 blocks, one
    // too many.
    if (length % blockSize != 0 || length / blockSize > driver_.maxBlocks()) return Failure;
    if (startBlock > UINT32_MAX) return Failure;  // the commands address 32-bit block numbers
    return Success;
}

Error UsbUserDevice::takeBlock(UudBlockTransaction& transaction, uint64_t startBlock, const uint8_t* data,
                               Value length) {
    const Error e = checkRequest(startBlock, length);
    if (e != Success) return e;
    // Reached only after the checks, so a refused request leaves the running transaction's data
    // and record alone. Set before start(), so a callback during the start would find its
    // transaction.
    pending_ = &transaction;
    transaction.setUp(static_cast<uint32_t>(startBlock), data, length);
    transaction.start();
    return Success;
}

Error UsbUserDevice::readBlock(Value, uint64_t startBlock, const uint8_t*, Value length) {
    return takeBlock(read_, startBlock, nullptr, length);
}

Error UsbUserDevice::writeBlock(Value, uint64_t startBlock, const uint8_t* data, Value length) {
    return takeBlock(write_, startBlock, data, length);
}

// pending_ is cleared before the reply is made, so a second notice of the same failure finds
// nothing and sends no second reply.
void UsbUserDevice::failPending() {
    if (pending_ == nullptr) return;
    UudBlockTransaction* transaction = pending_;
    pending_ = nullptr;
    transaction->fail();
    sendReply(Failure, nullptr, 0);
}

void UsbUserDevice::onMediumConnected() {
    failPending();  // none can be pending here; its user is never left waiting
    semaphore_.release();
}

// Runs for each endpoint released: both runs release the semaphore, but only the first can find a
// transaction to abort.
void UsbUserDevice::onMediumRemoved() {
    semaphore_.release();
    onAbort();
}

void UsbUserDevice::onTransactionDone() {
    if (pending_ == nullptr) return;
    UudBlockTransaction* transaction = pending_;
    pending_ = nullptr;
    transaction->done();
    // Only a read returns data, always the full requested length; a write is answered with the
    // bare header.
    if (transaction == &read_)
        sendReply(Success, transaction->data().data(), transaction->length());
    else
        sendReply(Success, nullptr, 0);
}

// Only counts the attempt; the restart comes from checkSense. Of the 5 attempts, four failures
// leave the transaction pending and the fifth fails it and answers the user.
void UsbUserDevice::onTransferFailed() {
    if (pending_ != nullptr && !pending_->useAttempt()) failPending();
}

// A retryable sense starts the pending transaction again without using an attempt here, as
// onTransferFailed does the counting. Any other sense ends it with Failure.
bool UsbUserDevice::checkSense(const uint8_t* sense) {
    if (pending_ == nullptr) return false;
    if (UsbMassStorageDriver::retryableSense(sense)) {
        pending_->start();
        return true;
    }
    failPending();
    return false;
}

void UsbUserDevice::onAbort() {
    if (pending_ == nullptr) return;
    UudBlockTransaction* transaction = pending_;
    pending_ = nullptr;
    transaction->abort();
    sendReply(Failure, nullptr, 0);
}

void UsbUserDevice::onMediumLost() {
    failPending();
}
