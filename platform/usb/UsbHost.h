// The USB host stack's client library: what a class driver program (the
// printer driver, the USB monitor) uses to follow USB devices and move data.
//
// A driver registers a filter on interface class, subclass and protocol and
// receives one connect event per endpoint of every interface it claims, and
// one disconnect event per endpoint when the device goes. An interface is
// claimed by the first registered filter (in registration order) that matches
// it, and only that filter hears of it; a filter registered later hears only
// of interfaces nobody claimed. When a filter is unregistered, its interfaces
// are offered to the next matching filters in registration order (connect
// events for them). Each endpoint is an IODevice of its own:
//   - control requests: an 8-byte setup packet; the request is taken at once.
//     A request without a data stage completes as a transfer of 0 bytes; with
//     a data stage, the following ReadSubBlockFromIODevice (device to host) or
//     WriteSubBlockToIODevice (host to device) on the same IODevice moves the
//     data and completes the request;
//   - bulk and interrupt transfers: ReadSubBlockFromIODevice /
//     WriteSubBlockToIODevice with a memory region (a page, a mapped region);
//   - every completion completes one receive on the IODevice (an
//     AsynchronousReceive on the driver's activity); its outcome is the
//     transfer status (USBTransferStatus, ReadIODeviceStatus kind 1).
// A completion of a request without a data stage that nobody has received yet
// is dropped when the next transfer starts on that IODevice.
//
// Data available: when a device has data waiting on an IN endpoint and no
// transfer is in progress there, the host completes one receive on that
// endpoint's IODevice with a notice: status USBTransferComplete, 0 bytes, and
// the endpoint's own address (bit 0x80 set, never 0 nor a memory address) as
// its data address. A notice not yet received is dropped when a transfer
// starts on that IODevice. A notice comes when the device announces new data,
// and after the status of a transfer on the endpoint was read while data is
// still waiting; never while the status of the last completion is unread.
// Only devices that announce their data give notices (the printers, for a
// status reply); on the others (a keyboard, a USB key) a read started before
// any data came waits for the data, and nothing completes without a read.
//
// Driver records: the record behind a USBDriver handle lives on after
// UnregisterUSBDriver while an event wait armed with GetUSBEventAsync may
// still complete into it (the kernel fills its receive buffer when the
// caller takes the activity's completion); it is freed at once only when no
// wait is outstanding. A handle must not be used after unregistering it.
#pragma once

#include <cstdint>

#include "platform/kernel/Kernel.h"

// Status codes of the USB stack: word 2 of a transfer status; also the event
// codes of connect (1) and disconnect (2).
enum USBStatus : uint32_t {
    USBNoError = 0,
    USBConnectEvent = 1,
    USBDisconnectEvent = 2,
    USBTransferComplete = 3,
    USBFailure = 4,
    USBDeviceNotConnected = 5,
    USBEndpointNotConnected = 6,
    USBCRCError = 7,
    USBBitStuffing = 8,
    USBDataToggleMismatch = 9,
    USBStall = 10,
    USBDeviceNotResponding = 11,
    USBPIDCheckFailure = 12,
    USBUnexpectedPID = 13,
    USBDataOverrun = 14,
    USBDataUnderrun = 15,
    USBBufferOverrun = 16,
    USBBufferUnderrun = 17,
    USBCancelled = 18,
};

// The name of a status code ("UNKNOWN" for others).
const char* USBStatusName(uint32_t status);

// What a driver matches, in the library's order; -1 matches anything. The
// device fields are the device descriptor's (0: the class is given per
// interface), the interface fields the interface descriptor's.
struct USBDriverMatch {
    int32_t DeviceClass;
    int32_t DeviceSubClass;
    int32_t DeviceProtocol;
    int32_t VendorId;
    int32_t ProductId;
    int32_t InterfaceClass;
    int32_t InterfaceSubClass;
    int32_t InterfaceProtocol;
};
constexpr int32_t USBMatchAny = -1;

// A registered driver (a filter).
typedef struct USBDriverRecord* USBDriver;

// One connect or disconnect event.
struct USBEvent {
    uint32_t Address;   // the device's USB address, 1..127
    uint32_t Endpoint;  // the endpoint address; bit 0x80 set for IN
    uint32_t Event;     // USBConnectEvent or USBDisconnectEvent
};

// The transfer status of an endpoint IODevice (ReadIODeviceStatus, kind 1,
// 24 bytes): the last completed transfer.
constexpr Value USBTransferStatusKind = 1;
struct USBTransferStatus {
    uint32_t Endpoint;     // the endpoint address
    uint32_t Transferred;  // bytes moved
    uint32_t Status;       // USBStatus
    uint32_t Kind;         // 0 control, 1 bulk, 2 interrupt
    uint32_t Reserved;
    uint32_t Data;  // target address of the data (the region's address given), 0 when none
};
static_assert(sizeof(USBTransferStatus) == 24, "the transfer status is 24 bytes");

// Registers a driver. Fails (ResourceNotAvailable) when the target has no USB host.
// The filter's event device is named after a nonce unique on the target; a
// nonce another program took already is replaced, a bounded number of times
// (ObjectIsInUse when none was free).
Error RegisterUSBDriver(const USBDriverMatch* match, USBDriver* driver);
Error UnregisterUSBDriver(USBDriver driver);

// Arms the wait for the driver's next event on `activity` (one outstanding at a
// time); the activity completes when an event is there.
Error GetUSBEventAsync(USBDriver driver, Activity activity);
// After the activity completed: the event it received (IdleActivity when none).
Error GetUSBEventAsyncFinish(USBDriver driver, USBEvent* event);

// The IODevice of an endpoint of a connected device. MemoryAllocationFailed
// when the USB driver has no memory left for it (AddUSBDriverMemory gives it
// more); IllegalObjectNumber when there is no such endpoint.
Error GetEndpointIODevice(uint32_t address, uint32_t endpoint, IODevice* device);
Error CloseEndpointIODevice(IODevice device);

// Gives the USB driver one page of memory (from GetPageFromAddressSpaceFreeList);
// the page belongs to the USB driver from then on.
Error AddUSBDriverMemory(MemoryRegion page);

// Control requests on an endpoint IODevice (see above for their completion).
// A raw request: bmRequestType, bRequest, wValue, wIndex, wLength (little-endian).
Error USBControlRequest(IODevice device, const uint8_t setup[8]);
// The same request from its fields, the setup packet built here.
Error USBSetupRequest(IODevice device, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                      uint16_t length);
Error USBGetDescriptor(IODevice device, uint8_t type, uint8_t index, uint16_t length);
Error USBGetConfiguration(IODevice device);
Error USBSetConfiguration(IODevice device, uint8_t value);
