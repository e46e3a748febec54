/*
 * Runs SCSI commands over the two bulk endpoints of a USB key as nested state machines. An
 * endpoint event enters at transferComplete or stall, which hands it to the action of the current
 * state; the action advances its sub-step and starts the next transfer through readIn, writeOut or
 * requestOn, and these record the endpoint whose event must come next. When an action's step
 * returns true, finished picks the next driver state. Command wrappers share one mapped region;
 * status, sense and capacity replies share another, so a reply must be used before the next read
 * clears it. Failures go through transferFailed or commandFailed, which change the state
 * themselves.
 */
#include "usb_monitor/UsbMassStorage.h"

#include <cstring>

#include "usb_monitor/UsbKeyDevice.h"

namespace {

constexpr uint32_t CbwSignature = 0x43425355;  // "USBC"
constexpr uint32_t CswSignature = 0x53425355;  // "USBS"
constexpr uint8_t DataIn = 0x80, DataOut = 0x00;
constexpr uint8_t TestUnitReadyOp = 0x00, RequestSenseOp = 0x03, ReadCapacityOp = 0x25, Read10 = 0x28, Write10 = 0x2A;
// Used as the allocation length in the command, as the wrapper's data length and as the size of
// the read. It must match the size of sense_, because keepSense copies that many bytes.
constexpr Value SenseLength = 18;

// Wrapper fields are little-endian, while numbers inside SCSI commands and replies are big-endian,
// hence two pairs of helpers. The cast comes before the shift because a byte promoted to int could
// reach the sign bit when shifted by 24.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The bytes 00 00 03 E7 give 999 here.
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

// Fills everything but the tag in bytes 4 to 7, which UmsWriteCbw sets at each sending. The
// command block starts at byte 15 of 31, so commandLength must not exceed 16. The block is copied,
// so the caller's array need not outlive the call.
void buildCbw(std::array<uint8_t, 31>& cbw, Value dataLength, uint8_t flags, const uint8_t* commandBlock,
              uint8_t commandLength) {
    cbw.fill(0);
    putLe32(&cbw[0], CbwSignature);
    putLe32(&cbw[8], dataLength);
    cbw[12] = flags;
    cbw[13] = 0;  // LUN
    cbw[14] = commandLength;
    std::memcpy(&cbw[15], commandBlock, commandLength);
}

// What the status wrapper in "_usbcontrol5" says about the last command.
struct StatusWrapper {
    bool valid;  // signature and tag
    uint8_t status;
    uint32_t residue;

    // Only the two low bits of the status are looked at: 4 is as good as 0.
    bool good() const { return valid && (status & 3) == 0; }
    // Compares the whole byte, unlike good(): a status of 6 is neither good nor a phase error.
    bool phaseError() const { return valid && status == 2; }
};

// Judges the bytes now in the region against the tag of the last command sent, so it must run
// before another command wrapper is started. An answer to an earlier command fails the tag test
// and counts as not valid.
StatusWrapper statusWrapper(const UsbMassStorageDriver& driver) {
    const uint8_t* w = usbControl5Region().data();
    return StatusWrapper{le32(w) == CswSignature && le32(w + 4) == driver.tag(), w[12], le32(w + 8)};
}

}  // namespace

// For 1000 blocks the halving goes 500, 250, 125 and stops at the odd number with factor 8. A
// count of 0 stays even and ends at 32. The result is at least 1, so it can be used as a divisor.
uint32_t geometryFactorA(uint32_t blockCount) {
    uint32_t factor = 1;
    while (blockCount % 2 == 0 && factor < 32) {
        blockCount /= 2;
        factor *= 2;
    }
    return factor;
}

// ---- Endpoint drivers ---------------------------------------------------------------------------

Error UsbBulkEndpointDriver::clearHalt() {
    return controlRequest(0x02, 1, 0, static_cast<uint16_t>(endpoint()), 0);
}

Error UsbBulkEndpointDriver::resetDevice() {
    return controlRequest(0x21, 0xFF, 0, 0, 0);
}

// ---- Sub-actions ----------------------------------------------------------------------------------

bool UmsWriteCbw::start() {
    // A new tag for each sending, also when the same wrapper is sent again for a retry;
    // statusWrapper relies on it to tell answers apart.
    putLe32(cbw_ + 4, driver_.nextTag());
    std::memcpy(usbControl4Region().data(), cbw_, length_);
    driver_.writeOut(usbControl4Region(), length_);
    return false;
}

bool UmsReadLocal::start() {
    // An answer shorter than length_ but not below least_ is accepted, so the bytes it does not
    // fill must read as 0 and not as an earlier reply.
    std::memset(usbControl5Region().data(), 0, length_);
    driver_.readIn(usbControl5Region(), length_, least_);
    return false;
}

bool UmsReadCsw::start() {
    // Clears the previous reply, which came through the same region. Length and least are equal
    // here: 12 of the 13 bytes would count as a failed transfer.
    std::memset(usbControl5Region().data(), 0, length_);
    driver_.readIn(usbControl5Region(), length_, length_);
    return false;
}

void UmsTransferData::setUp(uint8_t* buffer, Value position, Value length) {
    buffer_ = buffer;
    position_ = position;
    remaining_ = length;
}

UmsWriteData::UmsWriteData(UsbMassStorageDriver& driver) : UmsTransferData(driver, "_usbmasstx") {}

// Serves as start and as step: each call sends the next chunk, and the call that finds nothing
// left reports the end. 10000 bytes go out as 4096, 4096 and 1808, and the fourth call returns
// true. The position moves when a chunk is handed over, not when it completes.
bool UmsWriteData::step() {
    if (remaining_ == 0) return true;
    const Value n = chunk();
    std::memcpy(region_.data(), buffer_ + position_, n);
    driver_.writeOut(region_, n);
    position_ += n;
    remaining_ -= n;
    return false;
}

UmsReadData::UmsReadData(UsbMassStorageDriver& driver) : UmsTransferData(driver, "_usbmassrx") {}

bool UmsReadData::start() {
    if (remaining_ == 0) return true;
    const Value n = chunk();
    // The driver takes only a whole chunk as data.
    driver_.readIn(region_, n, n);
    return false;
}

// The chunk that just arrived has the size start() asked for, because remaining_ has not changed
// since. It must be copied out before start() reuses the region for the next one; start() returns
// true after the last chunk.
bool UmsReadData::step() {
    const Value n = chunk();
    std::memcpy(buffer_ + position_, region_.data(), n);
    position_ += n;
    remaining_ -= n;
    return start();
}

bool UmsRequestReset::start() {
    driver_.requestOn(driver_.in(), &UsbBulkEndpointDriver::resetDevice);
    return false;
}

bool UmsClearStallIn::start() {
    driver_.requestOn(driver_.in(), &UsbBulkEndpointDriver::clearHalt);
    return false;
}

bool UmsClearStallOut::start() {
    driver_.requestOn(driver_.out(), &UsbBulkEndpointDriver::clearHalt);
    return false;
}

// ---- Standard actions ------------------------------------------------------------------------------

UsbMassStandardAction::UsbMassStandardAction(UsbMassStorageDriver& driver, UsbMassSubaction* data, Value dataLength,
                                             uint8_t flags, const uint8_t* commandBlock, uint8_t commandLength)
    : UsbMassAction(driver), writeCbw_(driver, cbw_.data()), data_(data), readCsw_(driver) {
    // Only the address of data_ is kept here: it points to a member of the derived class that is
    // not constructed yet, so it must not be called from this constructor.
    buildCbw(cbw_, dataLength, flags, commandBlock, commandLength);
}

bool UsbMassStandardAction::start() {
    subStep_ = 1;
    writeCbw_.start();
    return false;
}

// subStep_ names the transfer that has just completed: 1 the command wrapper, 2 a chunk of the
// data stage, 3 the status wrapper. It is set before the next transfer starts, so that the
// following completion finds the right case.
bool UsbMassStandardAction::step() {
    switch (subStep_) {
        case 1:
            if (data_ != nullptr) {
                subStep_ = 2;
                // A data stage of length 0 reports true at once; the action then goes straight on
                // to the status wrapper.
                if (!data_->start()) return false;
                onData();
            }
            subStep_ = 3;
            readCsw_.start();
            return false;
        case 2:
            if (!data_->step()) return false;
            onData();
            subStep_ = 3;
            readCsw_.start();
            return false;
        case 3:
            return readStatusWrapper();
        default:
            reset();
            return true;
    }
}

// Returns false on the failure paths although the command is over: the driver has already entered
// another state, and true would make finished() act on that new state.
bool UsbMassStandardAction::readStatusWrapper() {
    const StatusWrapper csw = statusWrapper(driver_);
    if (csw.valid && csw.status == 1) {
        onCommandFailed();
        return false;
    }
    if (!csw.good()) {
        // Not valid, a phase error or another status that is not good.
        driver_.transferFailed();
        return false;
    }
    // Even with a good status, a READ or WRITE that left bytes unprocessed is failed. Capacity and
    // sense commands accept a residue.
    if (csw.residue != 0 && needsWholeData()) {
        driver_.transferFailed();
        return false;
    }
    driver_.goodCommand();
    onDone();
    reset();
    return true;
}

void UsbMassStandardAction::onCommandFailed() {
    driver_.transferFailed();
}

namespace {

const uint8_t kReadCapacityBlock[10] = {ReadCapacityOp, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kRequestSenseBlock[6] = {RequestSenseOp, 0, 0, 0, SenseLength, 0};
const uint8_t kTestUnitReadyBlock[6] = {TestUnitReadyOp, 0, 0, 0, 0, 0};

}  // namespace

UmaReadCapacity::UmaReadCapacity(UsbMassStorageDriver& driver)
    : UsbMassStandardAction(driver, &readData_, 8, DataIn, kReadCapacityBlock, 10), readData_(driver, 8, 8) {}

// Stores the numbers as soon as they arrive; the geometry waits for onDone, after a good status
// wrapper.
void UmaReadCapacity::onData() {
    const uint8_t* data = usbControl5Region().data();
    driver_.setCapacity(be32(data), be32(data + 4));
    ghsPrint("Sector Size Setup\r\n");
}

void UmaReadCapacity::onDone() {
    driver_.computeGeometry();
}

// Runs on every disconnect, whatever the state, so an unplugged key leaves no block size or count
// behind.
void UmaReadCapacity::abort() {
    reset();
    driver_.clearCapacity();
}

// Three bytes are enough, because retryableSense looks at bytes 0 and 2 only.
UmaRequestSense::UmaRequestSense(UsbMassStorageDriver& driver)
    : UsbMassStandardAction(driver, &readData_, SenseLength, DataIn, kRequestSenseBlock, 6),
      readData_(driver, SenseLength, 3) {}

void UmaRequestSense::onData() {
    driver_.keepSense(usbControl5Region().data());
}

namespace {

// READ(10) or WRITE(10) before its block and count are set.
std::array<uint8_t, 10> transferBlock(uint8_t opcode) {
    return {opcode, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

}  // namespace

// The wrapper starts with data length 0 and no block or count; setUp must fill these in before the
// action starts. The temporary command block lives until the base constructor has copied it.
UmaTransferData::UmaTransferData(UsbMassStorageDriver& driver, UmsTransferData& data, uint8_t opcode, uint8_t flags)
    : UsbMassStandardAction(driver, &data, 0, flags, transferBlock(opcode).data(), 10), transfer_(data) {}

// Patches the prepared wrapper: data length at bytes 8 to 11, first block at 17 to 20, block count
// at 22 and 23. With 65536 bytes and blocks of 512 the count is 128, stored as 0 and 128. The
// count rounds down, so it agrees with the data length only when length is a whole number of
// blocks. It must also fit 16 bits.
void UmaTransferData::setUp(uint32_t startBlock, uint8_t* buffer, Value offset, Value length, uint32_t blockSize) {
    const uint32_t blocks = blockSize != 0 ? length / blockSize : 0;
    putLe32(&cbw_[8], length);
    putBe32(&cbw_[15 + 2], startBlock);
    cbw_[15 + 7] = static_cast<uint8_t>(blocks >> 8);
    cbw_[15 + 8] = static_cast<uint8_t>(blocks);
    transfer_.setUp(buffer, offset, length);
}

// The transport worked and the key refused the command, so no reset is needed; its sense is
// fetched instead.
void UmaTransferData::onCommandFailed() {
    driver_.commandFailed();
}

UmaReadData::UmaReadData(UsbMassStorageDriver& driver)
    : UmaTransferData(driver, stage_, Read10, DataIn), stage_(driver) {}

UmaWriteData::UmaWriteData(UsbMassStorageDriver& driver)
    : UmaTransferData(driver, stage_, Write10, DataOut), stage_(driver) {}

// ---- TEST UNIT READY ----------------------------------------------------------------------------------

UmaTestUnitReady::UmaTestUnitReady(UsbMassStorageDriver& driver)
    : UsbMassAction(driver),
      writeTest_(driver, testCbw_.data()),
      writeSense_(driver, senseCbw_.data()),
      readSense_(driver, SenseLength, 3),
      readCsw_(driver) {
    buildCbw(testCbw_, 0, DataIn, kTestUnitReadyBlock, 6);
    buildCbw(senseCbw_, SenseLength, DataIn, kRequestSenseBlock, 6);
}

// The attempts are counted afresh for each check, and ready_ stays false unless a test command
// ends well, so finished() can tell the two endings apart.
bool UmaTestUnitReady::start() {
    ready_ = false;
    attempts_ = Attempts;
    subStep_ = 1;
    writeTest_.start();
    return false;
}

// Loops over two commands: sub-steps 1 and 2 are the test's command and status, 4 to 6 the sense
// command, its data and its status. A retryable sense leads back to 1.
bool UmaTestUnitReady::step() {
    switch (subStep_) {
        case 1:
            subStep_ = 2;
            readCsw_.start();
            return false;
        case 2: {
            const StatusWrapper csw = statusWrapper(driver_);
            if (csw.phaseError()) {
                driver_.transferFailed();
                return false;
            }
            if (csw.good()) {
                driver_.goodCommand();
                ready_ = true;
                subStep_ = 0;
                return true;
            }
            // Every status that is not good uses an attempt: a key that keeps
            // answering one is given up after five.
            if (csw.valid && --attempts_ == 0) {
                ghsPrint("Retries Exhausted\n");
                subStep_ = 0;
                return true;
            }
            // Failed with attempts left, or not valid (no attempt used): ask for the sense.
            subStep_ = 4;
            writeSense_.start();
            return false;
        }
        case 4:
            subStep_ = 5;
            readSense_.start();
            return false;
        case 5:
            // The status wrapper is read into the same region, so the sense must be saved first.
            driver_.keepSense(usbControl5Region().data());
            subStep_ = 6;
            readCsw_.start();
            return false;
        case 6: {
            const StatusWrapper csw = statusWrapper(driver_);
            if (csw.phaseError()) {
                driver_.transferFailed();
                return false;
            }
            // Any good command ends the run of resets, even when the medium turns out not to be
            // ready.
            if (csw.good()) driver_.goodCommand();
            // The mask accepts 0x70 and 0x71, with or without the top bit. A sense that does not
            // allow a retry ends the check at once, even with attempts left.
            if (!csw.valid || (driver_.sense()[0] & 0x7E) != 0x70 ||
                !UsbMassStorageDriver::retryableSense(driver_.sense().data())) {
                subStep_ = 0;
                return true;  // not ready
            }
            subStep_ = 1;
            writeTest_.start();
            return false;
        }
        default:
            reset();
            return true;
    }
}

// ---- Reset recovery -----------------------------------------------------------------------------------

UmaResetRecovery::UmaResetRecovery(UsbMassStorageDriver& driver)
    : UsbMassAction(driver), requestReset_(driver), clearIn_(driver), clearOut_(driver) {}

// Sub-step 10 means waiting for old transfers. Each completion calls next() again, so if both
// endpoints are busy, IN is waited for first and then OUT.
bool UmaResetRecovery::start() {
    subStep_ = 10;
    return next();
}

bool UmaResetRecovery::next() {
    // A transfer given up (an aborted transaction's) ends first: each
    // endpoint takes one request at a time.
    if (driver_.awaitInFlight()) return false;
    subStep_ = 1;
    requestReset_.start();
    return false;
}

// The order is reset, clear IN, clear OUT, one request per completion. A stall of one of these
// requests also counts as its completion.
bool UmaResetRecovery::step() {
    switch (subStep_) {
        case 10:
            return next();
        case 1:
            subStep_ = 2;
            clearIn_.start();
            return false;
        case 2:
            subStep_ = 3;
            clearOut_.start();
            return false;
        default:
            subStep_ = 0;
            return true;
    }
}

// ---- The driver ------------------------------------------------------------------------------------------

UsbMassStorageDriver::UsbMassStorageDriver(GhsTask& task)
    : testUnitReady_(*this),
      readCapacity_(*this),
      requestSense_(*this),
      resetRecovery_(*this),
      read_(*this),
      write_(*this),
      in_(task, *this),
      out_(task, *this),
      device_(std::make_unique<UsbUserDevice>(task, *this)) {}

// Defined here because the header only declares UsbUserDevice, and the unique_ptr needs the full
// type to destroy it.
UsbMassStorageDriver::~UsbMassStorageDriver() = default;

bool UsbMassStorageDriver::inConnected(uint32_t address, uint32_t endpoint) {
    in_.onEndpointConnected(address, endpoint);
    return in_.held() && out_.held();
}

bool UsbMassStorageDriver::outConnected(uint32_t address, uint32_t endpoint) {
    out_.onEndpointConnected(address, endpoint);
    return in_.held() && out_.held();
}

// The two endpoints are given up together: when IN reports true, OUT is dropped too, under its own
// endpoint number. outDisconnected mirrors this.
bool UsbMassStorageDriver::inDisconnected(uint32_t address, uint32_t endpoint) {
    if (in_.onEndpointDisconnected(address, endpoint)) out_.onEndpointDisconnected(address, out_.endpoint());
    return in_.held() && out_.held();
}

bool UsbMassStorageDriver::outDisconnected(uint32_t address, uint32_t endpoint) {
    if (out_.onEndpointDisconnected(address, endpoint)) in_.onEndpointDisconnected(address, in_.endpoint());
    return in_.held() && out_.held();
}

// Called for either endpoint; nothing happens until both are held. The state test keeps a further
// call from restarting a driver that is already running.
void UsbMassStorageDriver::endpointConnected() {
    if (!in_.held() || !out_.held()) return;
    device_->onMediumConnected();
    if (state_ == NotConnected) {
        resetsInRow_ = 0;
        goToState(TestUnitReady);
    }
}

// Forgetting the awaited endpoint makes late completions fall away in transferComplete. The device
// is told last, when the state is already NotConnected and the capacity is cleared.
void UsbMassStorageDriver::endpointDisconnected() {
    if (in_.held() && out_.held()) return;
    state_ = NotConnected;
    awaited_ = nullptr;
    testUnitReady_.abort();
    readCapacity_.abort();
    requestSense_.abort();
    resetRecovery_.abort();
    read_.abort();
    write_.abort();
    device_->onMediumRemoved();
}

void UsbMassStorageDriver::transferComplete(UsbBulkEndpointDriver& from) {
    // Only the completion the current step waits for steps it.
    if (&from != awaited_) return;
    // Cleared before step(), because the step records the next awaited endpoint itself.
    awaited_ = nullptr;
    if (state_ != ResetRecovery && from.transferStatus().Transferred < least_) {
        transferFailed();  // fewer bytes than the step needs: never taken as data
        return;
    }
    step();
}

// A stall during a command or its data stage goes straight to recovery; the status wrapper of that
// command is not read.
void UsbMassStorageDriver::stall(UsbBulkEndpointDriver& from) {
    if (&from != awaited_) return;
    awaited_ = nullptr;
    // The outcome of the recovery's own requests is not examined.
    if (state_ == ResetRecovery)
        step();
    else
        transferFailed();
}

void UsbMassStorageDriver::transferError(UsbBulkEndpointDriver& from) {
    stall(from);
}

// The awaited endpoint and the least length are recorded before the transfer is issued, so its
// completion finds them in place.
void UsbMassStorageDriver::readIn(GhsVirtualRegion& region, Value length, Value least) {
    awaited_ = &in_;
    least_ = least;
    in_.read(region, length);  // a refusal shows as a transfer that never ends
}

void UsbMassStorageDriver::writeOut(GhsVirtualRegion& region, Value length) {
    awaited_ = &out_;
    least_ = length;
    out_.write(region, length);
}

void UsbMassStorageDriver::requestOn(UsbBulkEndpointDriver& endpoint, Error (UsbBulkEndpointDriver::*request)()) {
    awaited_ = &endpoint;
    least_ = 0;
    (endpoint.*request)();
}

// Sets the least length to 0, since the old transfer's data no longer matters, only that it ends.
bool UsbMassStorageDriver::awaitInFlight() {
    for (UsbBulkEndpointDriver* e : {&in_, &out_}) {
        if (e->inFlight()) {
            awaited_ = e;
            least_ = 0;
            return true;
        }
    }
    return false;
}

UsbMassAction* UsbMassStorageDriver::actionOf(State state) {
    switch (state) {
        case TestUnitReady:
            return &testUnitReady_;
        case ReadCapacity:
            return &readCapacity_;
        case RequestSense:
            return &requestSense_;
        case Read:
            return &read_;
        case Write:
            return &write_;
        case ResetRecovery:
            return &resetRecovery_;
        default:
            return nullptr;
    }
}

// The state is set before start(), because finished() and transferFailed() both act on state_.
// Idle and NotConnected have no action, so nothing is started for them.
void UsbMassStorageDriver::goToState(State state) {
    state_ = state;
    UsbMassAction* action = actionOf(state);
    if (action != nullptr && action->start()) finished();
}

void UsbMassStorageDriver::step() {
    UsbMassAction* action = actionOf(state_);
    if (action != nullptr && action->step()) finished();
}

// After a recovery the path is TestUnitReady, ReadCapacity, RequestSense, and there a pending
// transaction may be started again. So a retry after a reset runs with the capacity freshly read.
void UsbMassStorageDriver::finished() {
    switch (state_) {
        case TestUnitReady:
            if (testUnitReady_.ready()) {
                goToState(ReadCapacity);
            } else {
                // Not ready (or given up after its attempts): no medium is
                // offered until a check finds it ready again.
                clearCapacity();
                goToState(Idle);
                device_->onMediumLost();
            }
            return;
        case ReadCapacity:
            goToState(RequestSense);
            return;
        case RequestSense:
            // A pending transaction is started again (its state entered) when its sense allows.
            if (!device_->pending() || !device_->checkSense(sense_.data())) goToState(Idle);
            return;
        case Read:
        case Write:
            // Idle is entered before the device is told; the other way round would overwrite the
            // state of a transaction started from within that call.
            goToState(Idle);
            device_->onTransactionDone();
            return;
        case ResetRecovery:
            goToState(TestUnitReady);
            return;
        default:
            goToState(Idle);
            return;
    }
}

void UsbMassStorageDriver::startRead(uint32_t startBlock, uint8_t* buffer, Value offset, Value length) {
    read_.setUp(startBlock, buffer, offset, length, blockSize_);
    goToState(Read);
}

void UsbMassStorageDriver::startWrite(uint32_t startBlock, uint8_t* buffer, Value offset, Value length) {
    write_.setUp(startBlock, buffer, offset, length, blockSize_);
    goToState(Write);
}

void UsbMassStorageDriver::abortTransfer() {
    if (state_ != Read && state_ != Write) {
        // A transaction waiting for a recovery, a readiness check or a sense
        // is failed and answered now; those steps go on without it.
        device_->onAbort();
        return;
    }
    actionOf(state_)->reset();
    device_->onAbort();
    // Enters the recovery directly and not through enterResetRecovery, so an abort does not count
    // towards MaxResetsInRow. The abandoned transfer may still be running; the recovery waits for
    // it first.
    if (in_.held() && out_.held()) goToState(ResetRecovery);
}

// The device hears of it only for a READ or WRITE. The action must be reset before the state
// changes, since actionOf looks it up by the old state.
void UsbMassStorageDriver::transferFailed() {
    if (state_ == Read || state_ == Write) device_->onTransferFailed();
    if (UsbMassAction* action = actionOf(state_)) action->reset();
    enterResetRecovery();
}

void UsbMassStorageDriver::commandFailed() {
    device_->onTransferFailed();
    if (UsbMassAction* action = actionOf(state_)) action->reset();
    goToState(RequestSense);
}

// The fourth failure without a good command in between gives up, after three recoveries. A good
// TEST UNIT READY sets the count back to 0, so a READ that fails after each successful check does
// not reach this limit.
void UsbMassStorageDriver::enterResetRecovery() {
    if (resetsInRow_ >= MaxResetsInRow) {
        // The key does not recover: given up until it is plugged again.
        ghsPrint("Retries Exhausted\n");
        clearCapacity();
        state_ = Idle;
        awaited_ = nullptr;
        device_->onMediumLost();
        return;
    }
    ++resetsInRow_;
    goToState(ResetRecovery);
}

// The key reports the address of its last block, not a count: 999 means 1000 blocks.
void UsbMassStorageDriver::setCapacity(uint32_t lastBlock, uint32_t blockLength) {
    blockCount_ = lastBlock + 1;
    blockSize_ = blockLength;
}

// Factor A divides the count exactly, so A times B gives the count back: 1000 blocks give 8 and
// 125. The leading :: selects the free function over the member of the same name.
void UsbMassStorageDriver::computeGeometry() {
    factorA_ = ::geometryFactorA(blockCount_);
    factorB_ = blockCount_ / factorA_;
}

void UsbMassStorageDriver::clearCapacity() {
    blockSize_ = blockCount_ = factorA_ = factorB_ = 0;
}

// Copies 18 bytes whatever the key sent; a shorter sense ends in the zeros UmsReadLocal put there.
void UsbMassStorageDriver::keepSense(const uint8_t* bytes) {
    std::memcpy(sense_.data(), bytes, sense_.size());
}

// The low four bits of byte 2 are the sense key. Byte 0 of 0x70 with key 6 may be retried, while
// key 2 (not ready) may not.
bool UsbMassStorageDriver::retryableSense(const uint8_t* sense) {
    if ((sense[0] & 0x7E) != 0x70) return false;
    switch (sense[2] & 0x0F) {
        case 0:   // no sense
        case 1:   // recovered error
        case 6:   // unit attention
        case 11:  // aborted command
            return true;
        default:
            return false;
    }
}

// ---- The monitor ------------------------------------------------------------------------------------------

UsbMassStorageMonitor::UsbMassStorageMonitor(GhsTask& task)
    : UsbConnectionMonitor(task, 8, USBMatchAny, 0x50), driver_(task) {}

// As with the three calls below, the result says whether both endpoints are held after the event,
// not whether this one was taken.
bool UsbMassStorageMonitor::onInEndpointConnected(uint32_t address, uint32_t endpoint) {
    return driver_.inConnected(address, endpoint);
}

bool UsbMassStorageMonitor::onOutEndpointConnected(uint32_t address, uint32_t endpoint) {
    return driver_.outConnected(address, endpoint);
}

bool UsbMassStorageMonitor::onInEndpointDisconnected(uint32_t address, uint32_t endpoint) {
    return driver_.inDisconnected(address, endpoint);
}

bool UsbMassStorageMonitor::onOutEndpointDisconnected(uint32_t address, uint32_t endpoint) {
    return driver_.outDisconnected(address, endpoint);
}
