// How the client library reaches the simulated USB host controller of the
// target (sim/usb). Not for drivers: they use UsbHost.h.
//
// The host controller is the IODevice "USBHost", registered by the target
// with the instrument's resource password (setting rm_password):
//   - WriteIODeviceStatus kind UsbHostRegisterDriver, a UsbHostDriverRecord:
//     the host registers the filter's event device as "USBDriver.<Nonce>"
//     (the nonce is the caller's: pid << 16 | count, and when the host
//     answers ObjectIsInUse because another program has it, another nonce
//     mixed from the whole pid, the count and the attempt, at most
//     RegisterNonceAttempts tries), which the library requests. Every connect and disconnect event of the
//     filter completes one receive on it with an immediate buffer:
//     word 0 = address | endpoint << 8, word 1 = event (1 or 2).
//     Closing the last handle of it is not needed; UsbHostUnregisterDriver
//     with the nonce ends the filter.
//   - WriteIODeviceStatus kind UsbHostOpenEndpoint, a UsbHostEndpointRecord:
//     reserves the endpoint's record in the USB driver's memory
//     (MemoryAllocationFailed when none is left, IllegalObjectNumber when the
//     endpoint does not exist); the library then requests the endpoint's
//     IODevice "USBEndpoint.<address>.<endpoint>" (decimal). The record is
//     freed when the device is unplugged.
//   - WriteIODeviceStatus kind UsbHostAddMemory, a UsbHostMemoryRecord: one
//     page more for endpoint records (UsbHostRecordsPerPage of them).
// An endpoint IODevice takes control requests as WriteIODeviceStatus kind
// UsbEndpointSetup with the 8-byte setup packet, transfers as sub-block reads
// and writes at device address 0, and answers ReadIODeviceStatus kind 1 with
// the USBTransferStatus. Once its device is unplugged, every request to it
// fails with ObjectIsClosed and a transfer in progress completes with
// USBDeviceNotConnected.
#pragma once

#include <cstdint>

namespace usbproto {

constexpr const char* HostDeviceName = "USBHost";
constexpr const char* DriverDevicePrefix = "USBDriver.";
constexpr const char* EndpointDevicePrefix = "USBEndpoint.";

enum HostStatusKind : uint32_t {
    UsbHostRegisterDriver = 0x10,
    UsbHostUnregisterDriver = 0x11,
    UsbHostOpenEndpoint = 0x12,
    UsbHostAddMemory = 0x13,
};
constexpr uint32_t UsbEndpointSetup = 0;
constexpr uint32_t RegisterNonceAttempts = 16;
constexpr uint32_t UsbHostRecordsPerPage = 8;
constexpr uint32_t UsbHostInitialRecords = 8;

struct UsbHostDriverRecord {
    uint32_t Nonce;
    int32_t Match[8];  // USBDriverMatch, in its order
};

struct UsbHostEndpointRecord {
    uint32_t Address;
    uint32_t Endpoint;
};

struct UsbHostMemoryRecord {
    uint32_t PageLength;
};

// Tests: replaces how the library picks the nonce of each registration
// attempt (0 for the first, 1.. for the retries); null restores its own.
using NonceSource = uint32_t (*)(uint32_t attempt);
void setNonceSource(NonceSource source);

}  // namespace usbproto
