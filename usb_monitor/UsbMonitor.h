// MoxUsbMonitor: the program that watches the USB host port for keyboards
// (and keyboard-style barcode scanners) and USB keys and serves them to the
// main application as named kernel resources: the key messages on "KeyData",
// the key as the block IODevice "UsbKeyDevice" with the insertion semaphore
// "UsbKeySemaphore".
//
// One worker task, "UsbMonitor", owns every activity of the program and runs
// every handler (USB events, transfer completions, sends on "KeyData",
// requests to "UsbKeyDevice") one at a time from its activity loop, so the
// drivers' state needs no lock.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/usb/UsbHost.h"
#include "usb_monitor/Ghs.h"

// The filter of a USB driver registration and the activity that receives its
// connect and disconnect events.
class UsbConnectionMonitor : public GhsWaitActivity {
public:
    static constexpr Value EventPriority = 254;

    UsbConnectionMonitor(GhsTask& task, int32_t interfaceClass, int32_t interfaceSubClass, int32_t interfaceProtocol);

    // Waits for the next event.
    void arm();
    void onComplete(Error status) override { onUsbEvent(status); }
    void onUsbEvent(Error status);

    virtual bool onInEndpointConnected(uint32_t address, uint32_t endpoint);
    virtual bool onOutEndpointConnected(uint32_t address, uint32_t endpoint);
    virtual bool onInEndpointDisconnected(uint32_t address, uint32_t endpoint);
    virtual bool onOutEndpointDisconnected(uint32_t address, uint32_t endpoint);

    bool lastResult() const { return lastResult_; }

private:
    // The registration's handle, with its own error word.
    class DriverRecord : public GhsObject {
    public:
        Object object() const override { return NullObject; }
        USBDriver driver = nullptr;
    };

    DriverRecord driver_;
    USBEvent event_{};
    bool lastResult_ = false;
};

// The driver of one endpoint of a connected device.
class UsbDriver : public GhsWaitActivity {
public:
    explicit UsbDriver(GhsTask& task);

    void onComplete(Error status) override { onActivity(status); }
    void onActivity(Error status);
    virtual bool onEndpointConnected(uint32_t address, uint32_t endpoint);
    virtual bool onEndpointDisconnected(uint32_t address, uint32_t endpoint);
    virtual void onConnected() {}
    virtual void onDisconnected() {}
    virtual void onTransferComplete() = 0;
    virtual void onStall() = 0;
    virtual void onTransferError() = 0;
    virtual void onNoError() = 0;

    uint32_t address() const { return address_; }
    uint32_t endpoint() const { return endpoint_; }
    GhsIODevice& device() { return device_; }
    // The transfer status of the completion being handled.
    const USBTransferStatus& transferStatus() const { return status_; }
    // A transfer or control request was taken and its completion has not come yet.
    bool inFlight() const { return inFlight_; }

    // A transfer of `length` bytes of the region's memory on the endpoint, its
    // completion received on this driver's activity. The kernel's refusal is
    // returned.
    Error read(GhsVirtualRegion& region, Value length);
    Error write(GhsVirtualRegion& region, Value length);
    // An 8-byte setup packet on the endpoint's IODevice; the outcome is not
    // examined. Without a data stage its completion is received here too.
    Error controlRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint16_t length);
    // SET_REPORT of an output report (its data stage follows as a write).
    Error sendSetReport(uint8_t reportId, uint16_t length);

private:
    Error started(Error e);

    uint32_t address_ = 0;  // 0: free
    uint32_t endpoint_ = 0;
    GhsIODevice device_;
    USBTransferStatus status_{};
    bool inFlight_ = false;
};

class KeyDataConnection;
class UsbKeyboardMonitor;
class UsbMassStorageMonitor;

// The worker task "UsbMonitor" and what it owns.
class UsbMonitorTask : public GhsTask {
public:
    static constexpr Value CreatePriority = 100;
    static constexpr Value RunPriority = 200;

    UsbMonitorTask();
    ~UsbMonitorTask() override;
    void run() override;

private:
    std::unique_ptr<KeyDataConnection> keyData_;
    std::unique_ptr<UsbKeyboardMonitor> keyboard_;
    std::unique_ptr<UsbMassStorageMonitor> massStorage_;
};

// The mapped regions of the mass-storage driver's wrappers and short reads,
// made once when the program starts.
GhsVirtualRegion& usbControl4Region();
GhsVirtualRegion& usbControl5Region();
// Builds the program's static objects (the two regions and the program-wide records).
void usbMonitorStaticObjects();
