// The USB host on a simulated target in virtual time, and the test's own
// thread as a class driver: it registers filters, takes events, opens
// endpoints and moves data through the client library as a driver program
// does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/usb/UsbHost.h"
#include "sim/usb/UsbHost.h"
#include "tests/support/SimTarget.h"
#include "tests/usb/TestFunction.h"

namespace usbtest {

constexpr USBDriverMatch kAnyDevice{-1, -1, -1, -1, -1, -1, -1, -1};

struct Driver {
    USBDriver handle = nullptr;
    Activity events = NullObject;
    bool armed = false;
};

struct Endpoint {
    IODevice device = NullObject;
    Activity activity = NullObject;
};

struct Page {
    MemoryRegion region = NullObject;
    Address first = 0;
};

class UsbFixture : public ::testing::Test {
protected:
    void TearDown() override;

    // Runs fn on the target's thread (where the simulated devices live).
    template <class F>
    void onTarget(F&& fn) {
        target.server().call(std::forward<F>(fn));
    }

    // Plugs a test device in; its port.
    int plug(const std::shared_ptr<TestFunction>& device);

    Activity newActivity(Address id);
    Driver registerDriver(const USBDriverMatch& match);
    // Unregisters a driver of registerDriver before the end of the test.
    Error unregisterDriver(Driver& d);
    // The driver's next event if there is one now (events come at the plug
    // and unplug themselves); false when none is waiting (the driver's wait
    // is not left armed then).
    bool takeEvent(Driver& d, USBEvent* event);
    std::vector<USBEvent> takeEvents(Driver& d);

    Endpoint open(uint32_t address, uint32_t endpoint);
    // Arms a receive on the endpoint and waits for its completion (time runs
    // on while the test waits); the transfer status.
    USBTransferStatus complete(Endpoint& e);
    // Waits for the completion of a receive armed before.
    USBTransferStatus wait(Endpoint& e);
    USBTransferStatus status(const Endpoint& e);
    // Whether the endpoint's armed receive has completed (without waiting).
    Error check(const Endpoint& e);

    Page page();
    std::vector<uint8_t> read(const Page& p, size_t length);
    void write(const Page& p, const std::vector<uint8_t>& bytes);

    testsupport::SimTarget target;
    std::shared_ptr<sim::usb::UsbHost> usb = sim::usb::UsbHost::install(target.server(), target.root());

private:
    std::vector<USBDriver> drivers_;
};

// An 8-byte setup packet.
std::vector<uint8_t> setupPacket(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint16_t length);

}  // namespace usbtest
