// The bulk-only mass-storage driver of the USB key: SCSI commands in command
// block wrappers (CBW) on the bulk OUT endpoint, data stages in chunks of at
// most 4096 bytes, status wrappers (CSW) on the bulk IN endpoint.
//
// The driver is a state machine stepped by the completions of its two
// endpoints: once both endpoints are held it checks the medium (TEST UNIT
// READY, REQUEST SENSE between attempts), reads its capacity and goes idle,
// where the block device (UsbKeyDevice.h) starts READ(10) and WRITE(10)
// transactions. A failed transfer (a stall, a transfer error, a short data
// stage, a CSW that is not valid, a phase error) leads to reset recovery
// (the class's reset, then clearing the halt of both endpoints) and the
// readiness check again; a transaction has five attempts. A CSW is good when
// the two low bits of its status are 0 (status 4 too); status 1 (command
// failed) of a READ or WRITE goes to REQUEST SENSE, whose sense decides
// whether the transaction is retried. TEST UNIT READY has five attempts:
// every status that is neither good nor a phase error (2) uses one.
// Three reset recoveries in a row without a good command give the key up
// until it is plugged again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "usb_monitor/UsbMonitor.h"

class UsbMassStorageDriver;
class UsbBulkEndpointDriver;
class UsbUserDevice;

// What owns two bulk endpoint drivers hears of them through this.
class UsbBulkDriver {
public:
    virtual ~UsbBulkDriver() = default;
    virtual void endpointConnected() = 0;
    virtual void transferComplete(UsbBulkEndpointDriver& from) = 0;
    virtual void stall(UsbBulkEndpointDriver& from) = 0;
    virtual void transferError(UsbBulkEndpointDriver& from) = 0;
    virtual void noError(UsbBulkEndpointDriver& from) = 0;
    virtual void endpointDisconnected() = 0;
};

class UsbBulkEndpointDriver : public UsbDriver {
public:
    UsbBulkEndpointDriver(GhsTask& task, UsbBulkDriver& owner) : UsbDriver(task), owner_(owner) {}

    void onConnected() override { owner_.endpointConnected(); }
    void onDisconnected() override { owner_.endpointDisconnected(); }
    void onTransferComplete() override { owner_.transferComplete(*this); }
    void onStall() override { owner_.stall(*this); }
    void onTransferError() override { owner_.transferError(*this); }
    void onNoError() override { owner_.noError(*this); }

    bool held() const { return address() != 0; }
    // CLEAR_FEATURE(ENDPOINT_HALT) of this endpoint.
    Error clearHalt();
    // The Bulk-Only Mass Storage Reset (sent on the IN endpoint's IODevice).
    Error resetDevice();

private:
    UsbBulkDriver& owner_;
};

// ---- Sub-actions: one transfer step of an action --------------------------------------------

class UsbMassSubaction {
public:
    UsbMassSubaction(UsbMassStorageDriver& driver, Value length) : driver_(driver), length_(length) {}
    virtual ~UsbMassSubaction() = default;
    // Starts the step; true when there was nothing to do.
    virtual bool start() = 0;
    // A completion came; true when the step is finished.
    virtual bool step() { return true; }

protected:
    UsbMassStorageDriver& driver_;
    Value length_;
};

class UmsWriteCbw : public UsbMassSubaction {
public:
    UmsWriteCbw(UsbMassStorageDriver& driver, uint8_t* cbw) : UsbMassSubaction(driver, 31), cbw_(cbw) {}
    bool start() override;

private:
    uint8_t* cbw_;
};

class UmsReadLocal : public UsbMassSubaction {
public:
    // `least`: the fewest bytes that make a good answer.
    UmsReadLocal(UsbMassStorageDriver& driver, Value length, Value least)
        : UsbMassSubaction(driver, length), least_(least) {}
    bool start() override;

private:
    Value least_;
};

class UmsReadCsw : public UsbMassSubaction {
public:
    explicit UmsReadCsw(UsbMassStorageDriver& driver) : UsbMassSubaction(driver, 13) {}
    bool start() override;
};

// A data stage through a mapped region, in chunks of at most 4096 bytes,
// from or into the transaction's buffer.
class UmsTransferData : public UsbMassSubaction {
public:
    static constexpr Value ChunkBytes = 4096;
    // Maps the named region the chunks go through.
    UmsTransferData(UsbMassStorageDriver& driver, const char* regionName)
        : UsbMassSubaction(driver, 0), region_(regionName) {}
    void setUp(uint8_t* buffer, Value position, Value length);

protected:
    Value chunk() const { return remaining_ < ChunkBytes ? remaining_ : ChunkBytes; }

    GhsVirtualRegion region_;
    uint8_t* buffer_ = nullptr;
    Value position_ = 0;
    Value remaining_ = 0;
};

class UmsWriteData : public UmsTransferData {
public:
    explicit UmsWriteData(UsbMassStorageDriver& driver);
    bool start() override { return step(); }
    bool step() override;
};

class UmsReadData : public UmsTransferData {
public:
    explicit UmsReadData(UsbMassStorageDriver& driver);
    bool start() override;
    bool step() override;
};

class UmsRequestReset : public UsbMassSubaction {
public:
    explicit UmsRequestReset(UsbMassStorageDriver& driver) : UsbMassSubaction(driver, 0) {}
    bool start() override;
};

class UmsClearStallIn : public UsbMassSubaction {
public:
    explicit UmsClearStallIn(UsbMassStorageDriver& driver) : UsbMassSubaction(driver, 0) {}
    bool start() override;
};

class UmsClearStallOut : public UsbMassSubaction {
public:
    explicit UmsClearStallOut(UsbMassStorageDriver& driver) : UsbMassSubaction(driver, 0) {}
    bool start() override;
};

// ---- Actions: one SCSI-level step of the driver -----------------------------------------------

class UsbMassAction {
public:
    explicit UsbMassAction(UsbMassStorageDriver& driver) : driver_(driver) {}
    virtual ~UsbMassAction() = default;
    // Starts the action; true when it finished at once.
    virtual bool start() = 0;
    // A completion came; true when the action is finished.
    virtual bool step() = 0;
    virtual void reset() = 0;
    virtual void abort() {}

protected:
    UsbMassStorageDriver& driver_;
};

// A command block wrapper, an optional data stage and the status wrapper.
class UsbMassStandardAction : public UsbMassAction {
public:
    UsbMassStandardAction(UsbMassStorageDriver& driver, UsbMassSubaction* data, Value dataLength, uint8_t flags,
                          const uint8_t* commandBlock, uint8_t commandLength);
    bool start() override;
    bool step() override;
    void reset() override { subStep_ = 0; }
    void abort() override { reset(); }
    virtual void onData() {}
    virtual void onDone() {}

protected:
    // What a CSW with status 1 (command failed) leads to.
    virtual void onCommandFailed();
    // Whether a residue other than 0 fails the command.
    virtual bool needsWholeData() const { return false; }

    std::array<uint8_t, 31> cbw_{};
    UmsWriteCbw writeCbw_;
    UsbMassSubaction* data_;
    UmsReadCsw readCsw_;
    int subStep_ = 0;

private:
    bool readStatusWrapper();
};

class UmaTestUnitReady : public UsbMassAction {
public:
    static constexpr int Attempts = 5;
    explicit UmaTestUnitReady(UsbMassStorageDriver& driver);
    bool start() override;
    bool step() override;
    void reset() override { subStep_ = 0; }
    void abort() override { reset(); }
    bool ready() const { return ready_; }

private:
    std::array<uint8_t, 31> testCbw_{};
    std::array<uint8_t, 31> senseCbw_{};
    UmsWriteCbw writeTest_;
    UmsWriteCbw writeSense_;
    UmsReadLocal readSense_;
    UmsReadCsw readCsw_;
    int subStep_ = 0;
    int attempts_ = 0;
    bool ready_ = false;
};

class UmaReadCapacity : public UsbMassStandardAction {
public:
    explicit UmaReadCapacity(UsbMassStorageDriver& driver);
    void onData() override;
    void onDone() override;
    void abort() override;

private:
    UmsReadLocal readData_;
};

class UmaRequestSense : public UsbMassStandardAction {
public:
    explicit UmaRequestSense(UsbMassStorageDriver& driver);
    void onData() override;

private:
    UmsReadLocal readData_;
};

// READ(10) or WRITE(10) of one transaction.
class UmaTransferData : public UsbMassStandardAction {
public:
    UmaTransferData(UsbMassStorageDriver& driver, UmsTransferData& data, uint8_t opcode, uint8_t flags);
    // The transaction: the first block, the buffer, where its data starts, its length.
    void setUp(uint32_t startBlock, uint8_t* buffer, Value offset, Value length, uint32_t blockSize);

protected:
    void onCommandFailed() override;
    bool needsWholeData() const override { return true; }

private:
    UmsTransferData& transfer_;
};

class UmaReadData : public UmaTransferData {
public:
    explicit UmaReadData(UsbMassStorageDriver& driver);

private:
    UmsReadData stage_;
};

class UmaWriteData : public UmaTransferData {
public:
    explicit UmaWriteData(UsbMassStorageDriver& driver);

private:
    UmsWriteData stage_;
};

class UmaResetRecovery : public UsbMassAction {
public:
    explicit UmaResetRecovery(UsbMassStorageDriver& driver);
    bool start() override;
    bool step() override;
    void reset() override { subStep_ = 0; }
    void abort() override { reset(); }

private:
    // The next request once nothing is in flight any more.
    bool next();

    UmsRequestReset requestReset_;
    UmsClearStallIn clearIn_;
    UmsClearStallOut clearOut_;
    int subStep_ = 0;
};

// ---- The driver ------------------------------------------------------------------------------------

class UsbMassStorageDriver : public UsbBulkDriver {
public:
    enum State : uint32_t {
        NotConnected = 0,
        Idle = 1,
        TestUnitReady = 2,
        ReadCapacity = 3,
        RequestSense = 4,
        Read = 5,
        Write = 6,
        ResetRecovery = 7,
    };
    static constexpr uint32_t MaxBlocks = 128;
    static constexpr int MaxResetsInRow = 3;

    explicit UsbMassStorageDriver(GhsTask& task);
    ~UsbMassStorageDriver() override;

    // Endpoint events from the monitor; whether both endpoints are held now.
    bool inConnected(uint32_t address, uint32_t endpoint);
    bool outConnected(uint32_t address, uint32_t endpoint);
    bool inDisconnected(uint32_t address, uint32_t endpoint);
    bool outDisconnected(uint32_t address, uint32_t endpoint);

    // UsbBulkDriver
    void endpointConnected() override;
    void transferComplete(UsbBulkEndpointDriver& from) override;
    void stall(UsbBulkEndpointDriver& from) override;
    void transferError(UsbBulkEndpointDriver& from) override;
    void noError(UsbBulkEndpointDriver& from) override { transferComplete(from); }
    void endpointDisconnected() override;

    // For the block device.
    uint32_t blockSize() const { return blockSize_; }
    uint32_t blockCount() const { return blockCount_; }
    uint32_t geometryFactorA() const { return factorA_; }
    uint32_t geometryOne() const { return blockSize_ != 0 ? 1 : 0; }
    uint32_t geometryFactorB() const { return factorB_; }
    uint32_t maxBlocks() const { return MaxBlocks; }
    bool isConnected() const { return state_ != NotConnected; }
    bool isIdle() const { return state_ == Idle; }
    State state() const { return state_; }
    void startRead(uint32_t startBlock, uint8_t* buffer, Value offset, Value length);
    void startWrite(uint32_t startBlock, uint8_t* buffer, Value offset, Value length);
    // Register 49: a pending transaction fails and is answered; a READ or
    // WRITE under way is given up with reset recovery.
    void abortTransfer();
    UsbUserDevice& userDevice() { return *device_; }

    // For the actions.
    UsbBulkEndpointDriver& in() { return in_; }
    UsbBulkEndpointDriver& out() { return out_; }
    // Transfers and requests whose completion the current step waits for;
    // `least` is the fewest bytes that make the transfer good.
    void readIn(GhsVirtualRegion& region, Value length, Value least);
    void writeOut(GhsVirtualRegion& region, Value length);
    void requestOn(UsbBulkEndpointDriver& endpoint, Error (UsbBulkEndpointDriver::*request)());
    // Waits for a transfer still in flight on either endpoint; false when none is.
    bool awaitInFlight();
    uint32_t nextTag() { return ++tag_; }
    uint32_t tag() const { return tag_; }
    void goodCommand() { resetsInRow_ = 0; }
    // A stall, a transfer error, a short transfer or a bad CSW.
    void transferFailed();
    // A READ or WRITE whose CSW said the command failed: the sense decides.
    void commandFailed();
    void setCapacity(uint32_t lastBlock, uint32_t blockLength);
    void computeGeometry();
    void clearCapacity();
    const std::array<uint8_t, 18>& sense() const { return sense_; }
    void keepSense(const uint8_t* bytes);

    static bool retryableSense(const uint8_t* sense);

private:
    void goToState(State state);
    void step();
    // The current state's action has finished: the next state.
    void finished();
    UsbMassAction* actionOf(State state);
    void enterResetRecovery();

    State state_ = NotConnected;
    UmaTestUnitReady testUnitReady_;
    UmaReadCapacity readCapacity_;
    UmaRequestSense requestSense_;
    UmaResetRecovery resetRecovery_;
    UmaReadData read_;
    UmaWriteData write_;
    UsbBulkEndpointDriver in_;
    UsbBulkEndpointDriver out_;
    std::unique_ptr<UsbUserDevice> device_;

    UsbBulkEndpointDriver* awaited_ = nullptr;
    Value least_ = 0;
    uint32_t tag_ = 0;
    int resetsInRow_ = 0;
    uint32_t blockSize_ = 0, blockCount_ = 0, factorA_ = 0, factorB_ = 0;
    std::array<uint8_t, 18> sense_{};
};

// The filter for bulk-only mass storage (class 8, any subclass, protocol 0x50) and its driver.
class UsbMassStorageMonitor : public UsbConnectionMonitor {
public:
    explicit UsbMassStorageMonitor(GhsTask& task);
    bool onInEndpointConnected(uint32_t address, uint32_t endpoint) override;
    bool onOutEndpointConnected(uint32_t address, uint32_t endpoint) override;
    bool onInEndpointDisconnected(uint32_t address, uint32_t endpoint) override;
    bool onOutEndpointDisconnected(uint32_t address, uint32_t endpoint) override;

private:
    UsbMassStorageDriver driver_;
};

// The geometry factor A of a block count: the largest power of two, at most 32, that divides it.
uint32_t geometryFactorA(uint32_t blockCount);
