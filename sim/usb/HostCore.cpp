/*
 * Keeps account of the simulated USB host: the device in each port, the driver that owns each
 * interface, and the endpoint records left. Drivers come in through status writes to HostDevice,
 * which passes them to HostCore to register filters, open endpoints or add memory; plug and unplug
 * change the ports from the other side. Both sides meet in claim and announce, which give a
 * matching interface to a single driver and post it one event per endpoint. A shared_ptr must own
 * the HostCore before install runs, because the device made there finds it through weak_from_this.
 */
#include "sim/usb/HostCore.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/usb/UsbHost.h"
#include "platform/usb/UsbHostProtocol.h"

namespace sim::usb {

namespace {

// Size of each shared region, and the unit in which addMemory counts.
constexpr size_t kPageBytes = 4096;
// Ceiling applied to freeRecords_ when records are returned, added or set.
constexpr int kMaxRecords = 1 << 20;
const char* const kRegions[] = {"_usbcontrol0", "_usbcontrol1", "_usbcontrol4",
                                "_usbcontrol5", "_usbmasstx",   "_usbmassrx"};

// The name is cut to the caller's length after the closing zero is added, so a short buffer gets
// no zero: a seven-letter name read with length 4 returns just four letters.
Error typeNameStatus(const std::string& name, Value length, DeviceReply& reply) {
    reply.data.assign(name.begin(), name.end());
    reply.data.push_back(0);
    if (reply.data.size() > length) reply.data.resize(length);
    return Success;
}

// "USBHost": the client library's way in.
class HostDevice : public Device {
public:
    // The reference is weak, so the registered device does not keep the core alive; once the core
    // is gone, requests get ResourceNotAvailable.
    explicit HostDevice(std::weak_ptr<HostCore> core) : core_(std::move(core)) {}
    std::string typeName() const override { return usbproto::HostDeviceName; }

    void submit(DeviceRequest r, DeviceDone done) override {
        DeviceReply reply;
        auto core = core_.lock();
        if (!core) {
            reply.status = ResourceNotAvailable;
        } else if (r.kind == DeviceRequest::ReadStatus) {
            reply.status = r.reg == 0 ? typeNameStatus(typeName(), r.length, reply) : IllegalStatusBuffer;
        } else if (r.kind == DeviceRequest::WriteStatus) {
            switch (r.reg) {
                case usbproto::UsbHostRegisterDriver:
                    reply.status = core->registerDriver(r.data);
                    break;
                case usbproto::UsbHostUnregisterDriver:
                    reply.status = core->unregisterDriver(r.data);
                    break;
                case usbproto::UsbHostOpenEndpoint:
                    reply.status = core->openEndpoint(r.data);
                    break;
                case usbproto::UsbHostAddMemory:
                    reply.status = core->addMemory(r.data);
                    break;
                default:
                    reply.status = IllegalStatusBuffer;
            }
        } else if (r.kind == DeviceRequest::ReadBlock || r.kind == DeviceRequest::WriteBlock ||
                   r.kind == DeviceRequest::WriteBuffers) {
            reply.status = OperationNotImplemented;
        } else {
            reply.status = IllegalRegisterNumber;
        }
        // Every branch above only sets the reply, so done is called exactly once per request.
        done(std::move(reply));
    }

private:
    std::weak_ptr<HostCore> core_;
};

// "USBDriver.<nonce>": a filter's events complete receives on it.
class DriverDevice : public Device {
public:
    std::string typeName() const override { return "USBDriver"; }
};

// Data longer than the record is accepted and its tail ignored; shorter data leaves out untouched.
// T must be trivially copyable, as the bytes are copied straight into it.
template <class T>
bool readRecord(const std::vector<uint8_t>& data, T& out) {
    if (data.size() < sizeof(T)) return false;
    std::memcpy(&out, data.data(), sizeof(T));
    return true;
}

// A kind as part of a folder name: letters, digits, '-', '_' and '.' only.
std::string folderWord(const std::string& kind) {
    std::string out;
    // At most 40 characters are kept and the others replaced one for one, so "a/b c" becomes
    // "a_b_c" and no separator can reach the path.
    for (char c : kind.substr(0, 40)) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.';
        out += plain ? c : '_';
    }
    return out.empty() ? std::string("device") : out;
}

}  // namespace

HostCore::HostCore(TargetServer& server, std::string root)
    : server_(server), root_(std::move(root)), freeRecords_(static_cast<int>(usbproto::UsbHostInitialRecords)) {}

void HostCore::install() {
    server_.addDevice(usbproto::HostDeviceName, std::make_shared<HostDevice>(weak_from_this()));
    for (const char* region : kRegions) server_.addSharedRegion(region, kPageBytes);
}

// Unlike unplug(int), this leaves the plugs in their ports and posts no disconnect events.
void HostCore::shutdown() {
    for (auto& p : ports_) {
        if (p) p->unplug();
    }
}

// Ports count from 1, so port 1 is slot 0. The result points to the slot itself, which lets
// callers fill or empty it; null means no such port.
std::shared_ptr<HostPlug>* HostCore::portOf(int port) {
    if (port < 1 || port > kPorts) return nullptr;
    return &ports_[static_cast<size_t>(port - 1)];
}

// Addresses run from 1 to 127 and then start again at 1. The search goes on from the last one
// handed out, so a freed address is not reused at once. 0 means that none is free.
int HostCore::takeAddress() {
    for (int tries = 0; tries < 127; ++tries) {
        int candidate = nextAddress_;
        nextAddress_ = nextAddress_ % 127 + 1;
        bool used = std::any_of(ports_.begin(), ports_.end(),
                                [&](const std::shared_ptr<HostPlug>& p) { return p && p->address() == candidate; });
        if (!used) return candidate;
    }
    return 0;
}

int HostCore::plug(std::shared_ptr<Function> function, std::string* error, int wanted) {
    // The checks come before anything is registered, so a failed plug leaves ports and drivers as
    // they were. The caller may pass no error string.
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        return -1;
    };
    if (!function) return fail("no device to plug in");
    int port = 0;
    if (wanted != 0) {
        if (portOf(wanted) == nullptr) return fail("no port " + std::to_string(wanted));
        if (*portOf(wanted)) return fail("port " + std::to_string(wanted) + " is in use");
        port = wanted;
    }
    // Does nothing when a wanted port was accepted above, since port is then no longer 0.
    for (int p = 1; p <= kPorts && port == 0; ++p) {
        if (!*portOf(p)) port = p;
    }
    if (port == 0) return fail("every port is in use (" + std::to_string(kPorts) + " ports)");
    const int address = takeAddress();
    if (address == 0) return fail("no USB address is free");
    const std::string folder = root_ + "/usb/port" + std::to_string(port) + "-" + folderWord(function->kind());
    // With ec, a folder that cannot be made does not throw, and plugging goes on either way.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    auto plug = std::make_shared<HostPlug>(server_, std::move(function), port, address, folder);
    plug->attach();
    // The endpoint devices and the port's slot must be in place before drivers are told below,
    // because openEndpoint finds a device only through ports_.
    for (auto& e : plug->endpoints) server_.addDevice(e.name, e.device);
    *portOf(port) = plug;
    // One owner entry per interface, empty at first; claim fills them in.
    plug->claimedBy.assign(plug->interfaces.size(), std::nullopt);
    // Drivers are asked in registration order, and each hears only of the interfaces it has just
    // won.
    for (const Driver& d : drivers_) announce(d, *plug, USBConnectEvent, claim(d, *plug));
    return port;
}

int HostCore::unplug(int port) {
    auto* slot = portOf(port);
    if (slot == nullptr || !*slot) return 22;
    // The slot is emptied first, so lookups by port or address no longer find the device while it
    // is taken down; the local pointer keeps it alive until the end.
    std::shared_ptr<HostPlug> plug = std::move(*slot);
    slot->reset();
    // Transfers in progress end first, then every driver hears of each endpoint.
    plug->unplug();
    // claimedBy only reads the owners, so the disconnect goes to the drivers that hold the
    // interfaces, and no new claim is made.
    for (const Driver& d : drivers_) announce(d, *plug, USBDisconnectEvent, claimedBy(d, *plug));
    for (auto& e : plug->endpoints) {
        server_.removeDevice(e.name);
        // Gives back the record that openEndpoint took for this endpoint.
        if (e.reserved) freeRecords_ = std::min(freeRecords_ + 1, kMaxRecords);
        e.reserved = false;
    }
    return 0;
}

std::shared_ptr<Function> HostCore::device(int port) {
    auto* slot = portOf(port);
    return slot != nullptr && *slot ? (*slot)->functionPtr() : nullptr;
}

// 0 stands for an empty or unknown port; plug never gives that address to a device.
int HostCore::address(int port) {
    auto* slot = portOf(port);
    return slot != nullptr && *slot ? (*slot)->address() : 0;
}

std::string HostCore::list() {
    std::ostringstream os;
    for (int p = 1; p <= kPorts; ++p) {
        const auto& plug = *portOf(p);
        os << "port " << p << ": ";
        if (!plug) {
            os << "empty\n";
            continue;
        }
        // Line ends at the end of the description are removed, because the list adds its own.
        std::string line = plug->function().describe();
        while (!line.empty() && line.back() == '\n') line.pop_back();
        os << plug->function().kind() << ", address " << plug->address() << (line.empty() ? "" : ": ") << line << "\n";
    }
    os << "endpoint records free: " << freeRecords_ << "\n";
    return os.str();
}

void HostCore::setFreeRecords(int count) {
    freeRecords_ = std::clamp(count, 0, kMaxRecords);
}

bool HostCore::matches(const Driver& d, const HostPlug& plug, const InterfaceInfo& i) const {
    // The order must be that of the filter's match array: three device class values, vendor,
    // product, then three interface values. registerDriver relies on vendor and product being at 3
    // and 4.
    const int have[8] = {plug.deviceClass, plug.deviceSubClass, plug.deviceProtocol, plug.vendorId,
                         plug.productId,   i.interfaceClass,    i.subClass,          i.protocol};
    for (int k = 0; k < 8; ++k) {
        // All eight values must agree, with USBMatchAny accepting anything. A filter that sets
        // only entry 5, to 3, takes every interface of class 3.
        if (d.match[k] != USBMatchAny && d.match[k] != have[k]) return false;
    }
    return true;
}

std::vector<size_t> HostCore::claim(const Driver& d, HostPlug& plug) {
    std::vector<size_t> got;
    for (size_t k = 0; k < plug.interfaces.size() && k < plug.claimedBy.size(); ++k) {
        // An interface that has an owner is passed over, so a later driver never takes it from an
        // earlier one and repeated calls yield only new claims.
        if (plug.claimedBy[k] || !matches(d, plug, plug.interfaces[k])) continue;
        plug.claimedBy[k] = d.nonce;
        got.push_back(k);
    }
    return got;
}

std::vector<size_t> HostCore::claimedBy(const Driver& d, const HostPlug& plug) const {
    std::vector<size_t> held;
    for (size_t k = 0; k < plug.claimedBy.size(); ++k) {
        // An unclaimed interface is an empty optional, which equals no number, so even nonce 0 is
        // not mistaken for it.
        if (plug.claimedBy[k] == d.nonce) held.push_back(k);
    }
    return held;
}

void HostCore::announce(const Driver& d, const HostPlug& plug, uint32_t event, const std::vector<size_t>& which) {
    for (size_t k : which) {
        if (k >= plug.interfaces.size()) continue;
        for (const EndpointInfo& e : plug.interfaces[k].endpoints) {
            DeviceEvent ev;
            ev.immediate = true;
            // Device address in the low byte, endpoint address in the next: address 5 with
            // endpoint 0x81 gives 0x8105.
            ev.word0 = static_cast<uint32_t>(plug.address()) | static_cast<uint32_t>(e.address) << 8;
            ev.word1 = event;
            server_.post(d.events.get(), ev);
        }
    }
}

Error HostCore::registerDriver(const std::vector<uint8_t>& data) {
    usbproto::UsbHostDriverRecord record{};
    if (!readRecord(data, record)) return ArgumentError;
    for (int k = 0; k < 8; ++k) {
        // Vendor and product are 16-bit values, the other six single bytes. A value out of range
        // is refused here, as it could never match.
        const int32_t most = (k == 3 || k == 4) ? 0xFFFF : 0xFF;
        if (record.Match[k] != USBMatchAny && (record.Match[k] < 0 || record.Match[k] > most)) return ArgumentError;
    }
    for (const Driver& d : drivers_) {
        // The nonce marks claims and forms the event device's name, so two drivers must not share
        // one.
        if (d.nonce == record.Nonce) return ObjectIsInUse;
    }
    Driver d;
    d.nonce = record.Nonce;
    std::memcpy(d.match, record.Match, sizeof d.match);
    d.name = usbproto::DriverDevicePrefix + std::to_string(record.Nonce);
    d.events = std::make_shared<DriverDevice>();
    // The event device is registered before the claims below, which may post to it at once.
    server_.addDevice(d.name, d.events);
    drivers_.push_back(d);
    // Devices plugged in before the driver came are announced to it now, as
    // far as no driver before it claimed them.
    for (const auto& plug : ports_) {
        if (plug) announce(drivers_.back(), *plug, USBConnectEvent, claim(drivers_.back(), *plug));
    }
    return Success;
}

Error HostCore::unregisterDriver(const std::vector<uint8_t>& data) {
    uint32_t nonce = 0;
    if (!readRecord(data, nonce)) return ArgumentError;
    auto it = std::find_if(drivers_.begin(), drivers_.end(), [&](const Driver& d) { return d.nonce == nonce; });
    if (it == drivers_.end()) return IllegalObjectNumber;
    server_.removeDevice(it->name);
    // The driver leaves the list before its interfaces are handed out again, otherwise it would
    // win them back. The iterator is invalid from here on, so the loop compares with nonce.
    drivers_.erase(it);
    // Its interfaces go to the next drivers that match them, in registration order.
    for (const auto& plug : ports_) {
        if (!plug) continue;
        bool released = false;
        for (auto& owner : plug->claimedBy) {
            if (owner == nonce) {
                owner.reset();
                released = true;
            }
        }
        // Only devices that lost an owner are offered again. Drivers hear nothing about interfaces
        // they already hold, because claim returns just the new ones.
        if (!released) continue;
        for (const Driver& d : drivers_) announce(d, *plug, USBConnectEvent, claim(d, *plug));
    }
    return Success;
}

Error HostCore::openEndpoint(const std::vector<uint8_t>& data) {
    usbproto::UsbHostEndpointRecord record{};
    if (!readRecord(data, record)) return ArgumentError;
    for (const auto& plug : ports_) {
        // The endpoint number is checked before it is narrowed to a byte; 0x181 would otherwise
        // pass as 0x81. Such a request ends in IllegalObjectNumber.
        if (!plug || plug->address() != static_cast<int>(record.Address) || record.Endpoint > 0xFF) continue;
        HostPlug::Endpoint* e = plug->endpoint(static_cast<uint8_t>(record.Endpoint));
        if (e == nullptr) return IllegalObjectNumber;
        // Opening an endpoint again succeeds without a second record; the one reservation lasts
        // until the device is unplugged.
        if (e->reserved) return Success;
        // With no records left, opening fails until addMemory, an unplug or setFreeRecords
        // supplies more.
        if (freeRecords_ <= 0) return MemoryAllocationFailed;
        freeRecords_--;
        e->reserved = true;
        return Success;
    }
    return IllegalObjectNumber;
}

Error HostCore::addMemory(const std::vector<uint8_t>& data) {
    usbproto::UsbHostMemoryRecord record{};
    if (!readRecord(data, record)) return ArgumentError;
    if (record.PageLength < kPageBytes) return IllegalLength;
    // Only whole pages count: 10000 bytes give 2 pages. The sum is formed in 64 bits and capped
    // before it is narrowed to int.
    const int64_t pages = record.PageLength / kPageBytes;
    const int64_t more = pages * usbproto::UsbHostRecordsPerPage;
    freeRecords_ = static_cast<int>(std::min<int64_t>(freeRecords_ + more, kMaxRecords));
    return Success;
}

}  // namespace sim::usb
