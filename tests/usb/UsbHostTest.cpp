// The simulated USB host as a class driver meets it: filters and the events
// they get, endpoint IODevices and the USB driver's memory for them, USB
// addresses, and the host's `usb` commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/usb/UsbHostProtocol.h"
#include "tests/support/CaseName.h"
#include "tests/usb/UsbFixture.h"

namespace {

using namespace usbtest;

// ---------------------------------------------------------------- no host

// A program that used the host of one target and meets a target without one
// (a test process meets many) is not fooled by what it kept of the first.
TEST(UsbHostMissing, WithoutAHostTheLibraryFailsWithResourceNotAvailable) {
    {
        testsupport::SimTarget first;
        auto usb = sim::usb::UsbHost::install(first.server(), first.root());
        USBDriver kept = nullptr;
        ASSERT_EQ(RegisterUSBDriver(&kAnyDevice, &kept), Success);
        ASSERT_EQ(UnregisterUSBDriver(kept), Success);
    }
    testsupport::SimTarget target;
    USBDriver driver = nullptr;
    EXPECT_EQ(RegisterUSBDriver(&kAnyDevice, &driver), ResourceNotAvailable);
    EXPECT_EQ(driver, nullptr);
    IODevice device = NullObject;
    EXPECT_EQ(GetEndpointIODevice(1, 0x81, &device), ResourceNotAvailable);
    MemoryRegion pageRegion = NullObject;
    ASSERT_EQ(GetPageFromAddressSpaceFreeList(&pageRegion), Success);
    EXPECT_EQ(AddUSBDriverMemory(pageRegion), ResourceNotAvailable);
    // The refused page is still the program's.
    EXPECT_EQ(PutPageOnAddressSpaceFreeList(pageRegion), Success);
    EXPECT_EQ(RegisterUSBDriver(nullptr, &driver), NullArgument);
    // The status names of the log lines.
    EXPECT_STREQ(USBStatusName(USBNoError), "USBNoError");
    EXPECT_STREQ(USBStatusName(USBStall), "USBStall");
    EXPECT_STREQ(USBStatusName(USBCancelled), "USBCancelled");
    EXPECT_STREQ(USBStatusName(19), "UNKNOWN");
}

// The memory regions of the USB drivers are there, one page each.
TEST(UsbHostRegions, TheUsbRegionsArePagesOfTheTarget) {
    testsupport::SimTarget target;
    auto usb = sim::usb::UsbHost::install(target.server(), target.root());
    for (const char* name :
         {"_usbcontrol0", "_usbcontrol1", "_usbcontrol4", "_usbcontrol5", "_usbmasstx", "_usbmassrx"}) {
        MemoryRegion region = NullObject;
        ASSERT_EQ(RequestResource(&region, name, target.password().c_str()), Success) << name;
        Address first = 0, last = 0;
        ASSERT_EQ(GetMemoryRegionAddresses(region, &first, &last), Success);
        EXPECT_EQ(last - first + 1, 4096u) << name;
    }
    IODevice host = NullObject;
    EXPECT_EQ(RequestResource(&host, usbproto::HostDeviceName, "guess"), ResourceNotAvailable);
}

// ---------------------------------------------------------------- filters

struct MatchCase {
    std::string name;
    USBDriverMatch match;
    std::vector<uint32_t> endpoints;  // the events' endpoints, in order
};

class UsbFilters : public UsbFixture, public ::testing::WithParamInterface<MatchCase> {};

// The test device: class 0 (given per interface), vendor 0x1234, product
// 0x5678; a printer interface 7/1/2 with endpoints 0x01 and 0x82 and a
// keyboard interface 3/1/1 with 0x83.
const MatchCase kMatchCases[] = {
    {"anything", kAnyDevice, {0x01, 0x82, 0x83}},
    {"printer class and subclass, any protocol", {0, 0, 0, -1, -1, 7, 1, -1}, {0x01, 0x82}},
    {"printer protocol 2", {0, 0, 0, -1, -1, 7, 1, 2}, {0x01, 0x82}},
    {"printer protocol 3", {0, 0, 0, -1, -1, 7, 1, 3}, {}},
    {"boot keyboard", {0, 0, 0, -1, -1, 3, 1, 1}, {0x83}},
    {"any interface of class 3", {-1, -1, -1, -1, -1, 3, -1, -1}, {0x83}},
    {"mass storage", {0, 0, 0, -1, -1, 8, -1, 0x50}, {}},
    {"vendor and product", {-1, -1, -1, 0x1234, 0x5678, -1, -1, -1}, {0x01, 0x82, 0x83}},
    {"another product", {-1, -1, -1, 0x1234, 0x5679, -1, -1, -1}, {}},
    {"a device class 9", {9, -1, -1, -1, -1, -1, -1, -1}, {}},
    {"subclass 0 of class 7", {-1, -1, -1, -1, -1, 7, 0, -1}, {}},
};

INSTANTIATE_TEST_SUITE_P(Match, UsbFilters, ::testing::ValuesIn(kMatchCases), testsupport::CaseName{});

// Checks a driver's events now: these endpoints of address 1, in this order.
::testing::AssertionResult hasEvents(std::vector<USBEvent> events, const std::vector<uint32_t>& endpoints,
                                     uint32_t kind) {
    std::string got;
    for (const auto& e : events)
        got += " " + std::to_string(e.Address) + "/" + std::to_string(e.Endpoint) + ":" + std::to_string(e.Event);
    bool same = events.size() == endpoints.size();
    for (size_t i = 0; same && i < events.size(); ++i)
        same = events[i].Address == 1 && events[i].Endpoint == endpoints[i] && events[i].Event == kind;
    if (same) return ::testing::AssertionSuccess();
    std::string want;
    for (uint32_t e : endpoints) want += " 1/" + std::to_string(e) + ":" + std::to_string(kind);
    return ::testing::AssertionFailure() << "events" << got << ", expected" << want;
}

// One connect event per endpoint of each matching interface, in endpoint
// order, and one disconnect per endpoint when the device goes; a filter that
// matches nothing hears nothing. A filter registered after it that matches
// anything hears of the interfaces the first left.
TEST_P(UsbFilters, ConnectAndDisconnectEventsPerMatchingEndpoint) {
    const MatchCase& c = GetParam();
    Driver driver = registerDriver(c.match);
    Driver everything = registerDriver(kAnyDevice);
    int port = plug(std::make_shared<TestFunction>());
    ASSERT_EQ(usb->address(port), 1);
    std::vector<uint32_t> rest;
    for (uint32_t e : {0x01u, 0x82u, 0x83u}) {
        if (std::find(c.endpoints.begin(), c.endpoints.end(), e) == c.endpoints.end()) rest.push_back(e);
    }
    EXPECT_TRUE(hasEvents(takeEvents(driver), c.endpoints, USBConnectEvent));
    EXPECT_TRUE(hasEvents(takeEvents(everything), rest, USBConnectEvent));
    ASSERT_EQ(usb->unplug(port), 0);
    EXPECT_TRUE(hasEvents(takeEvents(driver), c.endpoints, USBDisconnectEvent));
    EXPECT_TRUE(hasEvents(takeEvents(everything), rest, USBDisconnectEvent));
}

class UsbDrivers : public UsbFixture {};

// A driver that registers after the device came hears of it then, and of
// its going as any other.
TEST_F(UsbDrivers, ADriverRegisteredAfterThePlugHearsOfTheDevice) {
    int port = plug(std::make_shared<TestFunction>());
    Driver late = registerDriver({0, 0, 0, -1, -1, 3, 1, 1});
    std::vector<USBEvent> events = takeEvents(late);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Address, 1u);
    EXPECT_EQ(events[0].Endpoint, 0x83u);
    EXPECT_EQ(events[0].Event, static_cast<uint32_t>(USBConnectEvent));
    // Nothing more is waiting: there is no event to finish.
    USBEvent none{};
    EXPECT_EQ(GetUSBEventAsyncFinish(late.handle, &none), IdleActivity);
    ASSERT_EQ(usb->unplug(port), 0);
    events = takeEvents(late);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Event, static_cast<uint32_t>(USBDisconnectEvent));
}

// Filter values outside what a descriptor can hold are refused.
TEST_F(UsbDrivers, FilterValuesOutOfRangeAreRefused) {
    USBDriver d = nullptr;
    const USBDriverMatch bad[] = {
        {0, 0, 0, -1, -1, 300, 1, -1}, {0, 0, 0, 0x10000, -1, 7, 1, -1}, {-2, 0, 0, -1, -1, 7, 1, -1}};
    for (const auto& m : bad) {
        EXPECT_EQ(RegisterUSBDriver(&m, &d), ArgumentError);
        EXPECT_EQ(d, nullptr);
    }
    // The host refuses short records and unknown drivers, whoever sends them.
    IODevice host = NullObject;
    ASSERT_EQ(RequestResource(&host, usbproto::HostDeviceName, target.password().c_str()), Success);
    uint32_t word = 7;
    EXPECT_EQ(WriteIODeviceStatus(host, usbproto::UsbHostRegisterDriver, &word, sizeof word), ArgumentError);
    EXPECT_EQ(WriteIODeviceStatus(host, usbproto::UsbHostUnregisterDriver, &word, sizeof word), IllegalObjectNumber);
    EXPECT_EQ(WriteIODeviceStatus(host, usbproto::UsbHostOpenEndpoint, &word, sizeof word), ArgumentError);
    EXPECT_EQ(WriteIODeviceStatus(host, 0x77, &word, sizeof word), IllegalStatusBuffer);
}

// An interface belongs to the first registered filter that matches it: only
// that one hears of it. Unregistering a filter gives its interfaces to the
// next matching filters in registration order.
TEST_F(UsbDrivers, AnInterfaceBelongsToTheFirstFilterThatMatchesIt) {
    const USBDriverMatch printers{0, 0, 0, -1, -1, 7, 1, -1}, keyboards{0, 0, 0, -1, -1, 3, 1, 1};
    Driver printer = registerDriver(printers);
    Driver any = registerDriver(kAnyDevice);
    int port = plug(std::make_shared<TestFunction>());
    Driver keyboard = registerDriver(keyboards);  // after the plug: both interfaces are taken
    EXPECT_TRUE(hasEvents(takeEvents(printer), {0x01, 0x82}, USBConnectEvent));
    EXPECT_TRUE(hasEvents(takeEvents(any), {0x83}, USBConnectEvent));
    EXPECT_TRUE(hasEvents(takeEvents(keyboard), {}, USBConnectEvent));

    // The printer driver goes: its interface passes to the next filter that matches it.
    ASSERT_EQ(unregisterDriver(printer), Success);
    EXPECT_TRUE(hasEvents(takeEvents(any), {0x01, 0x82}, USBConnectEvent));
    EXPECT_TRUE(hasEvents(takeEvents(keyboard), {}, USBConnectEvent));
    // The catch-all goes: the keyboard interface passes on, the printer's is nobody's.
    ASSERT_EQ(unregisterDriver(any), Success);
    EXPECT_TRUE(hasEvents(takeEvents(keyboard), {0x83}, USBConnectEvent));
    // A printer driver that comes now gets the printer interface.
    Driver again = registerDriver(printers);
    EXPECT_TRUE(hasEvents(takeEvents(again), {0x01, 0x82}, USBConnectEvent));

    // Each hears of the going of its own interfaces only.
    ASSERT_EQ(usb->unplug(port), 0);
    EXPECT_TRUE(hasEvents(takeEvents(again), {0x01, 0x82}, USBDisconnectEvent));
    EXPECT_TRUE(hasEvents(takeEvents(keyboard), {0x83}, USBDisconnectEvent));
    // A new device is shared out in the same way.
    plug(std::make_shared<TestFunction>());
    EXPECT_EQ(takeEvents(again).size(), 2u);
    EXPECT_EQ(takeEvents(keyboard).size(), 1u);
}

TEST_F(UsbDrivers, UnregisteringEndsTheArmedWaitAndTheEvents) {
    Driver d;
    ASSERT_EQ(RegisterUSBDriver(&kAnyDevice, &d.handle), Success);
    d.events = newActivity(0xD1);
    ASSERT_EQ(GetUSBEventAsync(d.handle, d.events), Success);
    ASSERT_EQ(UnregisterUSBDriver(d.handle), Success);
    Error st = Success;
    ASSERT_EQ(CheckActivity(d.events, &st), Success);
    EXPECT_EQ(st, ObjectIsClosed);
    // A device plugged afterwards is announced to nobody; the host carries on.
    Driver other = registerDriver(kAnyDevice);
    plug(std::make_shared<TestFunction>());
    EXPECT_EQ(takeEvents(other).size(), 3u);
}

// A driver unregistered while its event wait has completed but the
// completion was not yet taken: taking it afterwards fills the record's
// buffer, which must still be there (run under ASan to see a use after free).
TEST_F(UsbDrivers, UnregisteringWithACompletedWaitLeavesTheWaitItsBuffer) {
    USBDriver handle = nullptr;
    ASSERT_EQ(RegisterUSBDriver(&kAnyDevice, &handle), Success);
    Activity events = newActivity(0x77);
    ASSERT_EQ(GetUSBEventAsync(handle, events), Success);
    plug(std::make_shared<TestFunction>());  // the wait completes with the first connect
    ASSERT_EQ(UnregisterUSBDriver(handle), Success);
    Activity done = NullObject;
    Address id = 0;
    Error st = Failure;
    ASSERT_EQ(WaitForActivity(&done, &id, &st), Success);
    EXPECT_EQ(done, events);
    EXPECT_EQ(id, 0x77u);
    EXPECT_EQ(st, Success);
    // The device is announced to the next driver as ever; unregistering one whose wait was taken frees it at once.
    Driver next = registerDriver(kAnyDevice);
    EXPECT_EQ(takeEvents(next).size(), 3u);
    EXPECT_EQ(CloseActivity(events), Success);
}

// The nonce of a registration that another program has already (the low 16
// bits of two pids agree) is replaced by another, a bounded number of times.
uint32_t g_nonceAttempts = 0;
uint32_t collidingNonce(uint32_t attempt) {
    ++g_nonceAttempts;
    return attempt == 0 ? 0x1234 : 0x5600 + attempt;
}
uint32_t alwaysTheSameNonce(uint32_t) {
    ++g_nonceAttempts;
    return 0x1234;
}
struct NonceSourceFor {
    explicit NonceSourceFor(usbproto::NonceSource source) { usbproto::setNonceSource(source); }
    ~NonceSourceFor() { usbproto::setNonceSource(nullptr); }
};

TEST_F(UsbDrivers, ANonceInUseIsReplacedByAnother) {
    const USBDriverMatch printers{0, 0, 0, -1, -1, 7, 1, -1}, keyboards{0, 0, 0, -1, -1, 3, 1, 1};
    Driver printer, keyboard;
    {
        NonceSourceFor colliding(collidingNonce);
        g_nonceAttempts = 0;
        printer = registerDriver(printers);  // takes 0x1234
        EXPECT_EQ(g_nonceAttempts, 1u);
        keyboard = registerDriver(keyboards);  // 0x1234 refused, then 0x5601
        EXPECT_EQ(g_nonceAttempts, 3u);
    }
    IODevice events = NullObject;
    EXPECT_EQ(RequestResource(&events, "USBDriver.4660", target.password().c_str()), Success);
    EXPECT_EQ(RequestResource(&events, "USBDriver.22017", target.password().c_str()), Success);
    // Both are served, each with its own events.
    plug(std::make_shared<TestFunction>());
    EXPECT_TRUE(hasEvents(takeEvents(printer), {0x01, 0x82}, USBConnectEvent));
    EXPECT_TRUE(hasEvents(takeEvents(keyboard), {0x83}, USBConnectEvent));
    {
        // No free nonce: refused after a bounded number of attempts.
        NonceSourceFor stuck(alwaysTheSameNonce);
        g_nonceAttempts = 0;
        USBDriver refused = nullptr;
        EXPECT_EQ(RegisterUSBDriver(&kAnyDevice, &refused), ObjectIsInUse);
        EXPECT_EQ(refused, nullptr);
        EXPECT_EQ(g_nonceAttempts, usbproto::RegisterNonceAttempts);
    }
    // The library's own nonces again.
    Driver later = registerDriver(kAnyDevice);
    EXPECT_NE(later.handle, nullptr);
}

// ---------------------------------------------------------------- endpoint records

class UsbMemory : public UsbFixture {};

// Each endpoint IODevice takes one of the USB driver's records; with none left
// GetEndpointIODevice fails with MemoryAllocationFailed until the driver gets
// a page; an unplug gives the device's records back.
TEST_F(UsbMemory, EndpointRecordsRunOutUntilTheDriverGivesAPage) {
    EXPECT_EQ(usb->freeRecords(), static_cast<int>(usbproto::UsbHostInitialRecords));
    int port = plug(std::make_shared<TestFunction>());
    const uint32_t address = static_cast<uint32_t>(usb->address(port));
    ASSERT_EQ(usb->command({"memory", "1"}).text, "endpoint records free: 1\n");

    IODevice out = NullObject, in = NullObject, again = NullObject;
    ASSERT_EQ(GetEndpointIODevice(address, 0x01, &out), Success);
    EXPECT_EQ(usb->freeRecords(), 0);
    EXPECT_EQ(GetEndpointIODevice(address, 0x82, &in), MemoryAllocationFailed);
    // The same endpoint again keeps its record.
    EXPECT_EQ(GetEndpointIODevice(address, 0x01, &again), Success);
    // Endpoints and devices that do not exist.
    EXPECT_EQ(GetEndpointIODevice(address, 0x05, &in), IllegalObjectNumber);
    EXPECT_EQ(GetEndpointIODevice(address + 1, 0x01, &in), IllegalObjectNumber);
    EXPECT_EQ(GetEndpointIODevice(0, 0x01, &in), IllegalObjectNumber);
    EXPECT_EQ(GetEndpointIODevice(address, 0x182, &in), IllegalObjectNumber);

    MemoryRegion pageRegion = NullObject;
    ASSERT_EQ(GetPageFromAddressSpaceFreeList(&pageRegion), Success);
    ASSERT_EQ(AddUSBDriverMemory(pageRegion), Success);
    EXPECT_EQ(usb->freeRecords(), static_cast<int>(usbproto::UsbHostRecordsPerPage));
    // The page is the USB driver's now: the program holds no handle of it.
    Address first = 0, last = 0;
    EXPECT_EQ(GetMemoryRegionAddresses(pageRegion, &first, &last), IllegalObjectNumber);
    ASSERT_EQ(GetEndpointIODevice(address, 0x82, &in), Success);
    EXPECT_EQ(usb->freeRecords(), static_cast<int>(usbproto::UsbHostRecordsPerPage) - 1);

    // Not a page: refused, and the region stays the caller's.
    EXPECT_EQ(AddUSBDriverMemory(NullObject), IllegalObjectNumber);
    IODevice host = NullObject;
    ASSERT_EQ(RequestResource(&host, usbproto::HostDeviceName, target.password().c_str()), Success);
    const usbproto::UsbHostMemoryRecord small{100};
    EXPECT_EQ(WriteIODeviceStatus(host, usbproto::UsbHostAddMemory, &small, sizeof small), IllegalLength);

    ASSERT_EQ(usb->unplug(port), 0);
    EXPECT_EQ(usb->freeRecords(), static_cast<int>(usbproto::UsbHostRecordsPerPage) + 1);
    EXPECT_EQ(CloseEndpointIODevice(out), Success);
    EXPECT_EQ(CloseEndpointIODevice(in), Success);
}

// ---------------------------------------------------------------- addresses and ports

class UsbPorts : public UsbFixture {};

// Addresses count up from 1, never one a plugged device has, and wrap after
// 127; four ports, a fifth device is refused.
TEST_F(UsbPorts, AddressesCountUpWrapAndAreNotReusedWhilePlugged) {
    for (int p = 1; p <= 4; ++p) {
        auto device = std::make_shared<TestFunction>();
        ASSERT_EQ(plug(device), p);
        EXPECT_EQ(usb->address(p), p);
        int attached = 0;
        onTarget([&] { attached = device->attachedPort; });
        EXPECT_EQ(attached, p);
    }
    std::string error;
    EXPECT_EQ(usb->plug(std::make_shared<TestFunction>(), &error), -1);
    EXPECT_NE(error.find("every port is in use"), std::string::npos) << error;
    EXPECT_EQ(usb->plug(std::shared_ptr<sim::usb::Function>(), &error), -1);

    // Port 2 again and again: 5, 6, ... 127, then 2 (1, 3 and 4 are in use).
    for (int expect = 5; expect <= 127; ++expect) {
        ASSERT_EQ(usb->unplug(2), 0);
        ASSERT_EQ(plug(std::make_shared<TestFunction>()), 2);
        ASSERT_EQ(usb->address(2), expect);
    }
    ASSERT_EQ(usb->unplug(2), 0);
    ASSERT_EQ(plug(std::make_shared<TestFunction>()), 2);
    EXPECT_EQ(usb->address(2), 2);
    ASSERT_EQ(usb->unplug(1), 0);
    ASSERT_EQ(plug(std::make_shared<TestFunction>()), 1);
    EXPECT_EQ(usb->address(1), 5);

    EXPECT_EQ(usb->unplug(0), 22);
    EXPECT_EQ(usb->unplug(5), 22);
    ASSERT_EQ(usb->unplug(3), 0);
    EXPECT_EQ(usb->unplug(3), 22);
    EXPECT_EQ(usb->device(3), nullptr);
    EXPECT_EQ(usb->address(3), 0);
}

// The host's "usb" commands as moxsim sends them: each answers a text and a
// status (ArgumentError for bad words, ResourceNotAvailable for a refusal).
TEST_F(UsbPorts, CommandsListPlugUnplugAndReachTheDevice) {
    auto device = std::make_shared<TestFunction>();
    int port = plug(device);
    onTarget([&] { device->received = {1, 2, 3}; });
    EXPECT_EQ(usb->list(),
              "port 1: test-device, address 1: test device, 3 bytes received\n"
              "port 2: empty\nport 3: empty\nport 4: empty\nendpoint records free: 8\n");
    EXPECT_EQ(std::filesystem::path(device->attachedFolder),
              std::filesystem::path(target.root()) / "usb/port1-test-device");
    EXPECT_TRUE(std::filesystem::is_directory(device->attachedFolder));

    struct Row {
        std::vector<std::string> words;
        int status;
        std::string text;  // found in the answer
    };
    const Row rows[] = {
        {{"list"}, Success, "port 1: test-device, address 1"},
        {{"say", "1", "hello"}, Success, "test device says hello\n"},
        {{"quiet", "1"}, Success, "ok\n"},
        {{"frobnicate", "1"}, ArgumentError, "test-device takes no commands"},
        {{"say", "2", "hello"}, ResourceNotAvailable, "port 2 is empty"},
        {{"say", "9", "hello"}, ArgumentError, "usage: usb say PORT (1..4) [ARGS]"},
        {{"say"}, ArgumentError, "usage: usb plug KIND"},
        {{}, ArgumentError, "usage: usb plug KIND"},
        {{"list", "all"}, ArgumentError, "usage: usb list"},
        {{"memory"}, Success, "endpoint records free: 8\n"},
        {{"memory", "many"}, ArgumentError, "usage: usb memory [N]"},
        {{"memory", "3"}, Success, "endpoint records free: 3\n"},
        {{"unplug"}, ArgumentError, "usage: usb unplug PORT (1..4)"},
        {{"unplug", "one"}, ArgumentError, "usage: usb unplug PORT (1..4)"},
        {{"unplug", "3"}, ResourceNotAvailable, "port 3 is empty"},
        {{"plug"}, ArgumentError, "usage: usb plug KIND [ARGS]"},
        {{"plug", "no-such-kind"}, ArgumentError, "no-such-kind"},
        {{"plug-at"}, ArgumentError, "usage: usb plug-at CWD KIND [ARGS]"},
        {{"unplug", "1"}, Success, "port 1: unplugged test-device\n"},
        {{"unplug", "1"}, ResourceNotAvailable, "port 1 is empty"},
        {{"list"}, Success, "port 1: empty\n"},
    };
    for (const Row& r : rows) {
        std::string line;
        for (const auto& w : r.words) line += w + " ";
        SCOPED_TRACE("usb " + line);
        auto answer = usb->command(r.words);
        EXPECT_EQ(answer.status, r.status) << answer.text;
        EXPECT_NE(answer.text.find(r.text), std::string::npos) << answer.text;
        EXPECT_EQ(answer.text.back(), '\n');
    }
    int detached = 0;
    onTarget([&] { detached = device->detachedCount; });
    EXPECT_EQ(detached, 1);
    EXPECT_EQ(port, 1);
}

}  // namespace
