// The USB host stack's client library over the kernel: every call is a
// request to the host controller's IODevice "USBHost" or to an endpoint's
// IODevice (UsbHostProtocol.h says how).
#include "platform/usb/UsbHost.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/Settings.h"
#include "platform/usb/UsbHostProtocol.h"

struct USBDriverRecord {
    uint32_t nonce = 0;
    IODevice events = NullObject;  // "USBDriver.<nonce>"
    // The receive buffer of the armed event wait: one immediate buffer, filled
    // by the kernel when the driver takes the activity's completion.
    Buffer received[1] = {};
    // A wait was armed whose completion has not been finished: the kernel may
    // still fill `received`, so the record must outlive its unregistering.
    bool waitOutstanding = false;
};

namespace {

// The host controller answers status kind 0 with its type name; that tells a
// handle of this target's host from a stale one (a test process meets several
// targets in turn, and handle numbers start afresh on each).
constexpr Value kTypeNameStatus = 0;
constexpr char kHostTypeName[] = "USBHost";

std::mutex g_hostMutex;  // guards g_host only; no kernel call is made under it
IODevice g_host = NullObject;

std::string password() {
    return settings::get("rm_password");
}

bool isHost(IODevice device) {
    char name[sizeof kHostTypeName] = {};
    return ReadIODeviceStatus(device, kTypeNameStatus, name, sizeof name) == Success &&
           std::memcmp(name, kHostTypeName, sizeof kHostTypeName) == 0;
}

// The host controller's IODevice, requested once and kept for the process.
Error hostDevice(IODevice* out) {
    IODevice cached;
    {
        std::lock_guard<std::mutex> g(g_hostMutex);
        cached = g_host;
    }
    if (cached != NullObject && isHost(cached)) {
        *out = cached;
        return Success;
    }
    IODevice fresh = NullObject;
    Error e = RequestResource(&fresh, usbproto::HostDeviceName, password().c_str());
    if (e != Success) return ResourceNotAvailable;
    {
        std::lock_guard<std::mutex> g(g_hostMutex);
        g_host = fresh;
    }
    *out = fresh;
    return Success;
}

// Records unregistered while a wait could still complete into them: kept
// (and reachable) for the life of the process.
std::mutex g_parkedMutex;
std::vector<std::unique_ptr<USBDriverRecord>> g_parked;

std::atomic<usbproto::NonceSource> g_nonceSource{nullptr};

// The nonce of a registration's attempt: pid << 16 | count first; after a
// collision (another program's pid agrees in its low 16 bits) the whole pid,
// the count and the attempt mixed.
uint32_t ownNonce(uint32_t count, uint32_t attempt) {
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    if (attempt == 0) return (pid << 16) | (count & 0xFFFF);
    uint64_t x = ((static_cast<uint64_t>(pid) << 32) | count) + attempt * 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<uint32_t>(x) ^ static_cast<uint32_t>(x >> 32);
}

uint32_t nonceFor(uint32_t count, uint32_t attempt) {
    usbproto::NonceSource source = g_nonceSource.load();
    return source != nullptr ? source(attempt) : ownNonce(count, attempt);
}

}  // namespace

const char* USBStatusName(uint32_t status) {
    static const char* const names[] = {"USBNoError",
                                        "USBConnectEvent",
                                        "USBDisconnectEvent",
                                        "USBTransferComplete",
                                        "USBFailure",
                                        "USBDeviceNotConnected",
                                        "USBEndpointNotConnected",
                                        "USBCRCError",
                                        "USBBitStuffing",
                                        "USBDataToggleMismatch",
                                        "USBStall",
                                        "USBDeviceNotResponding",
                                        "USBPIDCheckFailure",
                                        "USBUnexpectedPID",
                                        "USBDataOverrun",
                                        "USBDataUnderrun",
                                        "USBBufferOverrun",
                                        "USBBufferUnderrun",
                                        "USBCancelled"};
    return status < sizeof names / sizeof names[0] ? names[status] : "UNKNOWN";
}

Error RegisterUSBDriver(const USBDriverMatch* match, USBDriver* driver) {
    if (match == nullptr || driver == nullptr) return NullArgument;
    IODevice host = NullObject;
    if (Error e = hostDevice(&host); e != Success) return e;
    usbproto::UsbHostDriverRecord record{};
    const int32_t values[8] = {match->DeviceClass,       match->DeviceSubClass,   match->DeviceProtocol,
                               match->VendorId,          match->ProductId,        match->InterfaceClass,
                               match->InterfaceSubClass, match->InterfaceProtocol};
    std::memcpy(record.Match, values, sizeof values);
    static std::atomic<uint32_t> count{0};
    const uint32_t registration = count.fetch_add(1) + 1;
    Error registered = ObjectIsInUse;
    // A nonce another program has already is refused with ObjectIsInUse: try another.
    for (uint32_t attempt = 0; attempt < usbproto::RegisterNonceAttempts && registered == ObjectIsInUse; ++attempt) {
        record.Nonce = nonceFor(registration, attempt);
        registered = WriteIODeviceStatus(host, usbproto::UsbHostRegisterDriver, &record, sizeof record);
    }
    if (registered != Success) return registered;
    auto* r = new USBDriverRecord;
    r->nonce = record.Nonce;
    std::string name = usbproto::DriverDevicePrefix + std::to_string(record.Nonce);
    Error e = RequestResource(&r->events, name.c_str(), password().c_str());
    if (e != Success) {
        WriteIODeviceStatus(host, usbproto::UsbHostUnregisterDriver, &record.Nonce, sizeof record.Nonce);
        delete r;
        return e;
    }
    *driver = r;
    return Success;
}

Error UnregisterUSBDriver(USBDriver driver) {
    if (driver == nullptr) return NullArgument;
    IODevice host = NullObject;
    Error e = hostDevice(&host);
    if (e == Success)
        e = WriteIODeviceStatus(host, usbproto::UsbHostUnregisterDriver, &driver->nonce, sizeof driver->nonce);
    CloseIODevice(driver->events);
    driver->events = NullObject;
    if (driver->waitOutstanding) {
        // The caller's activity may still take a completion into `received`.
        std::lock_guard<std::mutex> g(g_parkedMutex);
        g_parked.emplace_back(driver);
    } else {
        delete driver;
    }
    return e;
}

Error GetUSBEventAsync(USBDriver driver, Activity activity) {
    if (driver == nullptr) return NullArgument;
    driver->received[0] = Buffer{ImmediateBuffer | LastBuffer, 0, 0, 0};
    Error e = AsynchronousReceive(activity, driver->events, driver->received);
    if (e == Success) driver->waitOutstanding = true;
    return e;
}

Error GetUSBEventAsyncFinish(USBDriver driver, USBEvent* event) {
    if (driver == nullptr || event == nullptr) return NullArgument;
    Buffer& b = driver->received[0];
    if (b.Transferred < 8) return IdleActivity;
    const uint32_t word0 = static_cast<uint32_t>(b.TheAddress);
    event->Address = word0 & 0xFF;
    event->Endpoint = (word0 >> 8) & 0xFF;
    event->Event = b.Length;
    b = Buffer{ImmediateBuffer | LastBuffer, 0, 0, 0};
    // The completion was taken: nothing lands in the buffer until the next wait.
    driver->waitOutstanding = false;
    return Success;
}

Error GetEndpointIODevice(uint32_t address, uint32_t endpoint, IODevice* device) {
    if (device == nullptr) return NullArgument;
    if (address == 0 || address > 127 || endpoint > 0xFF) return IllegalObjectNumber;
    IODevice host = NullObject;
    if (Error e = hostDevice(&host); e != Success) return e;
    const usbproto::UsbHostEndpointRecord record{address, endpoint};
    if (Error e = WriteIODeviceStatus(host, usbproto::UsbHostOpenEndpoint, &record, sizeof record); e != Success)
        return e;
    std::string name = usbproto::EndpointDevicePrefix + std::to_string(address) + "." + std::to_string(endpoint);
    // The device may have gone between the reservation and the request.
    if (RequestResource(device, name.c_str(), password().c_str()) != Success) return IllegalObjectNumber;
    return Success;
}

Error CloseEndpointIODevice(IODevice device) {
    return CloseIODevice(device);
}

Error AddUSBDriverMemory(MemoryRegion page) {
    Address first = 0, last = 0;
    if (Error e = GetMemoryRegionAddresses(page, &first, &last); e != Success) return e;
    IODevice host = NullObject;
    if (Error e = hostDevice(&host); e != Success) return e;
    const usbproto::UsbHostMemoryRecord record{static_cast<uint32_t>(last - first + 1)};
    if (Error e = WriteIODeviceStatus(host, usbproto::UsbHostAddMemory, &record, sizeof record); e != Success) return e;
    // The page is the USB driver's now: the program keeps no handle of it.
    CloseMemoryRegion(page);
    return Success;
}

Error USBControlRequest(IODevice device, const uint8_t setup[8]) {
    if (setup == nullptr) return NullArgument;
    return WriteIODeviceStatus(device, usbproto::UsbEndpointSetup, setup, 8);
}

Error USBSetupRequest(IODevice device, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                      uint16_t length) {
    const uint8_t setup[8] = {requestType,
                              request,
                              static_cast<uint8_t>(value & 0xFF),
                              static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(index & 0xFF),
                              static_cast<uint8_t>(index >> 8),
                              static_cast<uint8_t>(length & 0xFF),
                              static_cast<uint8_t>(length >> 8)};
    return USBControlRequest(device, setup);
}

Error USBGetDescriptor(IODevice device, uint8_t type, uint8_t index, uint16_t length) {
    return USBSetupRequest(device, 0x80, 6, static_cast<uint16_t>(type << 8 | index), 0, length);
}

Error USBGetConfiguration(IODevice device) {
    return USBSetupRequest(device, 0x80, 8, 0, 0, 1);
}

Error USBSetConfiguration(IODevice device, uint8_t value) {
    return USBSetupRequest(device, 0x00, 9, value, 0, 0);
}

namespace usbproto {

void setNonceSource(NonceSource source) {
    g_nonceSource.store(source);
}

}  // namespace usbproto
