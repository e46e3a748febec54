/*
 * Tracks USB endpoints as they come and go, runs transfers on them, and holds the worker task that
 * dispatches both kinds of completion. Once run() has armed the monitors, each event goes to one
 * of four virtual hooks and the monitor then arms itself again. A UsbDriver holds one endpoint at
 * a time: connecting opens its IODevice, and the completions of read, write and controlRequest
 * return through onActivity, which picks a handler by transfer status. An address of 0 marks a
 * driver as free.
 */
#include "usb_monitor/UsbMonitor.h"

#include "usb_monitor/UsbKeyboard.h"
#include "usb_monitor/UsbMassStorage.h"

// ---- UsbConnectionMonitor -----------------------------------------------------------------

UsbConnectionMonitor::UsbConnectionMonitor(GhsTask& task, int32_t interfaceClass, int32_t interfaceSubClass,
                                           int32_t interfaceProtocol)
    : GhsWaitActivity(task) {
    setPriority(EventPriority);
    const USBDriverMatch match{0, 0, 0, USBMatchAny, USBMatchAny, interfaceClass, interfaceSubClass, interfaceProtocol};
    driver_.checkError(RegisterUSBDriver(&match, &driver_.driver), "RegisterUSBDriver");
}

// Queues a single wait, so one call yields one event. The registration made in the constructor
// supplies the handle.
void UsbConnectionMonitor::arm() {
    driver_.checkError(GetUSBEventAsync(driver_.driver, object()), "GetUSBEventAsync");
}

void UsbConnectionMonitor::onUsbEvent(Error status) {
    (void)status;
    driver_.checkError(GetUSBEventAsyncFinish(driver_.driver, &event_), "GetUSBEventAsyncFinish");
    // Bit 7 of a USB endpoint address gives the direction: 0x81 is IN endpoint 1, 0x02 is OUT
    // endpoint 2.
    const bool in = event_.Endpoint >= 0x80;
    if (event_.Event == USBConnectEvent) {
        ghsPrint("Connected\n");
        lastResult_ = in ? onInEndpointConnected(event_.Address, event_.Endpoint)
                         : onOutEndpointConnected(event_.Address, event_.Endpoint);
    } else if (event_.Event == USBDisconnectEvent) {
        ghsPrint("Disconnected\n");
        lastResult_ = in ? onInEndpointDisconnected(event_.Address, event_.Endpoint)
                         : onOutEndpointDisconnected(event_.Address, event_.Endpoint);
    }
    // Reached for other event kinds too; without it no later connect or disconnect would be
    // delivered.
    arm();
}

bool UsbConnectionMonitor::onInEndpointConnected(uint32_t, uint32_t) {
    return false;
}
bool UsbConnectionMonitor::onOutEndpointConnected(uint32_t, uint32_t) {
    return false;
}
bool UsbConnectionMonitor::onInEndpointDisconnected(uint32_t, uint32_t) {
    return false;
}
bool UsbConnectionMonitor::onOutEndpointDisconnected(uint32_t, uint32_t) {
    return false;
}

// ---- UsbDriver ----------------------------------------------------------------------------

UsbDriver::UsbDriver(GhsTask& task) : GhsWaitActivity(task) {}

// Returns false while another endpoint is held, leaving that one untouched.
bool UsbDriver::onEndpointConnected(uint32_t address, uint32_t endpoint) {
    if (address_ != 0) return false;
    address_ = address;
    endpoint_ = endpoint;
    IODevice device = NullObject;
    // Not guarded: a device that could not be had shows when it is used.
    if (GetEndpointIODevice(address, endpoint, &device) != Success) device = NullObject;
    device_.setObject(device);
    // Cleared before onConnected(), so a transfer started in that hook keeps its in-flight mark.
    inFlight_ = false;
    onConnected();
    return true;
}

bool UsbDriver::onEndpointDisconnected(uint32_t address, uint32_t endpoint) {
    // The test for 0 keeps a free driver from matching an event whose address and endpoint are
    // both 0.
    if (address != address_ || endpoint != endpoint_ || address_ == 0) return false;
    address_ = 0;
    endpoint_ = 0;
    if (device_.object() != NullObject) CloseEndpointIODevice(device_.object());
    device_.setObject(NullObject);
    reset();
    inFlight_ = false;
    // Runs last, so the hook already sees address() as 0 and no device.
    onDisconnected();
    return true;
}

void UsbDriver::onActivity(Error status) {
    // Cleared before the handlers run, because a handler may start the next transfer and set it
    // again.
    inFlight_ = false;
    // No handler runs for a failed wait, so a chain of transfers continued from the handlers stops
    // here.
    if (status != Success) {
        reset();
        return;
    }
    device_.readStatus(USBTransferStatusKind, &status_, sizeof status_);
    switch (status_.Status) {
        case USBTransferComplete:
            onTransferComplete();
            break;
        case USBStall:
            onStall();
            break;
        case USBNoError:
            onNoError();
            break;
        default:
            onTransferError();
            break;
    }
}

// Shared tail of the requests: a refusal passes through with inFlight_ unchanged, while an
// accepted request has its completion directed to this activity.
Error UsbDriver::started(Error e) {
    if (e != Success) return e;
    inFlight_ = true;
    device_.asyncReceive(*this);
    return Success;
}

Error UsbDriver::read(GhsVirtualRegion& region, Value length) {
    return started(device_.readBlock(region, 0, length));
}

Error UsbDriver::write(GhsVirtualRegion& region, Value length) {
    return started(device_.writeBlock(region, 0, length));
}

// With length 0 the request itself is marked in flight. With length 8, inFlight_ changes only when
// the caller starts the data stage with read or write.
Error UsbDriver::controlRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
    Error e = USBSetupRequest(device_.object(), requestType, request, value, index, length);
    static_cast<GhsObject&>(*this) = GhsError(Success);
    // A request with a data stage completes with the transfer that follows.
    return length == 0 ? started(e) : e;
}

Error UsbDriver::sendSetReport(uint8_t reportId, uint16_t length) {
    // The high byte 2 selects an output report and the low byte carries its id, so reportId 1
    // gives 0x0201.
    return controlRequest(0x21, 9, static_cast<uint16_t>(0x0200 | reportId), 0, length);
}

// ---- The program's static objects ------------------------------------------------------------

GhsVirtualRegion& usbControl4Region() {
    static GhsVirtualRegion region("_usbcontrol4");
    return region;
}

GhsVirtualRegion& usbControl5Region() {
    static GhsVirtualRegion region("_usbcontrol5");
    return region;
}

// The regions are function statics built on first call; calling them here settles when that
// happens.
void usbMonitorStaticObjects() {
    ghsResourceRecord();
    ghsMemoryRecord();
    usbControl4Region();
    usbControl5Region();
}

// ---- UsbMonitorTask -----------------------------------------------------------------------------

UsbMonitorTask::UsbMonitorTask() : GhsTask("UsbMonitor", CreatePriority) {
    keyData_ = std::make_unique<KeyDataConnection>(*this);
    keyboard_ = std::make_unique<UsbKeyboardMonitor>(*this);
    massStorage_ = std::make_unique<UsbMassStorageMonitor>(*this);
}

// Defined here because the header only forward-declares the owned types, and unique_ptr needs them
// complete to delete them.
UsbMonitorTask::~UsbMonitorTask() = default;

void UsbMonitorTask::run() {
    GhsCurrentTask::setPriority(CurrentTask(), RunPriority);
    keyboard_->arm();
    massStorage_->arm();
    // Never returns; a handler that blocks holds up all the others.
    for (;;) GhsWaitActivity::dispatchNext();
}
