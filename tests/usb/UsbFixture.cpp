/*
 * Drives the client library from the test's thread and turns unexpected kernel errors into test
 * failures that don't stop the test, so callers still get a value back. Registered driver handles
 * collect in one list, which the end of the test empties; a driver that goes earlier has to leave
 * that list. Events and transfers both follow one path: arm an activity, look at or wait for its
 * completion, then fetch the result.
 */
#include "tests/usb/UsbFixture.h"

#include <algorithm>

namespace usbtest {

std::vector<uint8_t> setupPacket(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                 uint16_t length) {
    // The 16-bit fields go low byte first: a value of 0x0302 becomes 0x02, 0x03.
    return {requestType,
            request,
            static_cast<uint8_t>(value & 0xFF),
            static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(index & 0xFF),
            static_cast<uint8_t>(index >> 8),
            static_cast<uint8_t>(length & 0xFF),
            static_cast<uint8_t>(length >> 8)};
}

void UsbFixture::TearDown() {
    for (USBDriver d : drivers_) UnregisterUSBDriver(d);
    drivers_.clear();
}

int UsbFixture::plug(const std::shared_ptr<TestFunction>& device) {
    std::string error;
    int port = usb->plug(device, &error);
    // The check doesn't end the test, so a refused plug still returns its non-positive port to the
    // caller.
    EXPECT_GT(port, 0) << error;
    return port;
}

Activity UsbFixture::newActivity(Address id) {
    Activity a = NullObject;
    EXPECT_EQ(CreateActivity(CurrentTask(), 100, false, id, &a), Success);
    return a;
}

Driver UsbFixture::registerDriver(const USBDriverMatch& match) {
    Driver d;
    EXPECT_EQ(RegisterUSBDriver(&match, &d.handle), Success);
    if (d.handle != nullptr) drivers_.push_back(d.handle);
    // The size is taken after the push, so the first driver's activity gets id 0xE1 and the second
    // 0xE2.
    d.events = newActivity(0xE0 + drivers_.size());
    return d;
}

Error UsbFixture::unregisterDriver(Driver& d) {
    // The handle leaves the list first, or TearDown would unregister it a second time.
    drivers_.erase(std::remove(drivers_.begin(), drivers_.end(), d.handle), drivers_.end());
    Error e = UnregisterUSBDriver(d.handle);
    d.handle = nullptr;
    return e;
}

bool UsbFixture::takeEvent(Driver& d, USBEvent* event) {
    if (!d.armed) {
        EXPECT_EQ(GetUSBEventAsync(d.handle, d.events), Success);
        d.armed = true;
    }
    Error st = Success;
    EXPECT_EQ(CheckActivity(d.events, &st), Success);
    d.armed = false;
    if (st == WaitingForAReply) {
        // None now: the wait is taken back, so that it does not complete later under another wait.
        EXPECT_EQ(ResetActivity(d.events), Success);
        return false;
    }
    EXPECT_EQ(st, Success) << ErrorString(st);
    return st == Success && GetUSBEventAsyncFinish(d.handle, event) == Success;
}

std::vector<USBEvent> UsbFixture::takeEvents(Driver& d) {
    std::vector<USBEvent> events;
    USBEvent ev{};
    while (events.size() < 64 && takeEvent(d, &ev)) events.push_back(ev);
    return events;
}

Endpoint UsbFixture::open(uint32_t address, uint32_t endpoint) {
    Endpoint e;
    EXPECT_EQ(GetEndpointIODevice(address, endpoint, &e.device), Success);
    // Endpoint 0x82 gives id 0x182; equal endpoints of two devices share an id, which is why
    // wait() compares activities instead.
    e.activity = newActivity(0x100 + endpoint);
    return e;
}

USBTransferStatus UsbFixture::complete(Endpoint& e) {
    EXPECT_EQ(AsynchronousReceive(e.activity, e.device, nullptr), Success);
    return wait(e);
}

USBTransferStatus UsbFixture::wait(Endpoint& e) {
    Activity done = NullObject;
    Address id = 0;
    // Starts as Failure so that a wait that fills nothing in can't pass for a success.
    Error st = Failure;
    EXPECT_EQ(WaitForActivity(&done, &id, &st), Success);
    // Another activity that completes first fails here, so receives must be waited for in the
    // order they complete.
    EXPECT_EQ(done, e.activity);
    EXPECT_EQ(st, Success) << ErrorString(st);
    return status(e);
}

USBTransferStatus UsbFixture::status(const Endpoint& e) {
    USBTransferStatus s{};
    EXPECT_EQ(ReadIODeviceStatus(e.device, USBTransferStatusKind, &s, sizeof s), Success);
    return s;
}

Error UsbFixture::check(const Endpoint& e) {
    Error st = Failure;
    EXPECT_EQ(CheckActivity(e.activity, &st), Success);
    return st;
}

Page UsbFixture::page() {
    Page p;
    EXPECT_EQ(GetPageFromAddressSpaceFreeList(&p.region), Success);
    Address last = 0;
    EXPECT_EQ(GetMemoryRegionAddresses(p.region, &p.first, &last), Success);
    return p;
}

std::vector<uint8_t> UsbFixture::read(const Page& p, size_t length) {
    std::vector<uint8_t> bytes(length);
    EXPECT_EQ(CopyFromMemoryRegion(p.region, 0, bytes.data(), static_cast<Value>(length)), Success);
    return bytes;
}

void UsbFixture::write(const Page& p, const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(CopyToMemoryRegion(p.region, 0, bytes.data(), static_cast<Value>(bytes.size())), Success);
}

}  // namespace usbtest
