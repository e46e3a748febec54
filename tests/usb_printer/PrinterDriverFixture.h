// The USB printer driver program on a simulated target in virtual time: the
// simulated USB host installed, MoxUsbPrinter_as started as its own address
// space, and the test's thread as the printer protocol's client.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "sim/usb/Printers.h"
#include "sim/usb/UsbHost.h"
#include "tests/support/Glob.h"
#include "tests/support/SimTarget.h"
#include "usb_printer/UpcProtocol.h"

namespace upctest {

struct Event {
    uint32_t printer = 0;
    uint32_t code = 0;
    bool operator==(const Event& other) const { return printer == other.printer && code == other.code; }
};
std::ostream& operator<<(std::ostream& out, const Event& event);
std::string eventName(uint32_t code);

struct RpcReply {
    Error status = Success;  // the reply's status word, or the kernel error of the call
    std::vector<uint8_t> data;
};

// A line of the driver's log as "TAG [function] message": the source line left out.
std::string normalizeLine(const std::string& line);
using testsupport::globMatch;
// Whether `lines` holds lines matching `expected` in this order (others may come between).
::testing::AssertionResult containsInOrder(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& expected);

// The program's name on the target and in its output.
constexpr const char* kDriverName = "upc";

// Lines of a program's output ("[name] text"), without the prefix.
std::vector<std::string> programLines(testsupport::SimTarget& target, const std::string& name);
// Waits in virtual time (1 ms steps) until `done` holds; false after `maxMs`.
bool runUntil(const std::function<bool()>& done, int maxMs);

// A printer that lets a test see and steer what the host asks of it (on the
// target's thread): a hook for each call (named "device" and "config" for the
// descriptors the host reads, "control<bRequest>" for class requests, "out",
// "in"), class requests it holds Pending, OUT transfers it acknowledges with
// 0 bytes, and data of its own on the IN endpoint. Reach its fields through
// PrinterDriverTest::onTarget.
class SpyPrinter : public sim::usb::Function {
public:
    explicit SpyPrinter(std::shared_ptr<sim::usb::PrinterFunction> inner) : inner_(std::move(inner)) {}

    // Called with the call's name and how many times it came (1 upwards).
    std::function<void(const std::string& what, int nth)> hook;
    std::map<std::string, int> counts;
    int holdRequest = -1;  // class requests with this bRequest answer Pending until release()
    int takeNothing = 0;   // the next OUT transfers are acknowledged with 0 bytes taken
    std::vector<uint8_t> give;

    sim::usb::PrinterFunction& printer() { return *inner_; }
    sim::usb::FunctionPort* port() { return port_; }
    // Ends a hold; the host asks again.
    void release();
    // Data on the IN endpoint besides the printer's own; the host hears of it.
    void offer(const std::vector<uint8_t>& bytes);
    // Takes the device out `delayNs` after the `nth` call named `what`.
    void unplugAt(sim::usb::UsbHost* host, const std::string& what, int nth, int64_t delayNs);
    bool unplugged() const { return unplugged_; }

    std::string kind() const override { return inner_->kind(); }
    std::string describe() const override { return inner_->describe(); }
    std::vector<uint8_t> deviceDescriptor() const override;
    std::vector<uint8_t> configurationDescriptor() const override;
    uint16_t vendorId() const override { return inner_->vendorId(); }
    uint16_t productId() const override { return inner_->productId(); }
    std::vector<sim::usb::InterfaceInfo> interfaces() const override { return inner_->interfaces(); }
    void attached(sim::usb::FunctionPort* port) override;
    void detached() override;
    sim::usb::Answer control(const sim::usb::Setup& setup, std::vector<uint8_t>& data) override;
    sim::usb::Answer transferOut(uint8_t endpoint, const uint8_t* data, size_t length, size_t& taken) override;
    sim::usb::Answer transferIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t>& data) override;
    void clearHalt(uint8_t endpoint) override { inner_->clearHalt(endpoint); }
    bool hasInData(uint8_t endpoint) const override;

private:
    void note(const std::string& what) const;
    std::shared_ptr<sim::usb::PrinterFunction> inner_;
    bool unplugged_ = false;
};

class PrinterDriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Takes both connections and sends Open (the fixture does it once).
    void connectClient();

    // Plugs a printer; its port.
    int plug(const std::shared_ptr<sim::usb::Function>& printer);
    // Runs fn on the target's thread (where the simulated devices live).
    void onTarget(const std::function<void()>& fn) { target->server().call(fn); }
    // Plugs a ZPL (or raster) printer with this device ID and waits until it is READY as `id`.
    std::shared_ptr<sim::usb::PrinterFunction> plugReady(uint32_t id, const std::string& deviceId, int* port = nullptr,
                                                         bool raster = false);

    // RPCs.
    RpcReply rpc(uint32_t rpcId, uint32_t printer, const std::vector<uint8_t>& payload = {});
    RpcReply rawRpc(const std::vector<uint8_t>& request);

    // Events, in virtual time.
    std::optional<Event> nextEvent(int maxMs = 2000);
    // Receives until `last` has come (included), at most `maxMs`.
    std::vector<Event> eventsUntil(const Event& last, int maxMs = 5000);
    // Receives exactly these events, in this order.
    ::testing::AssertionResult expectEvents(const std::vector<Event>& expected, int maxMs = 5000);
    // No event within `ms`.
    ::testing::AssertionResult noEventWithin(int ms);

    // The driver's log.
    std::vector<std::string> log();
    int countLog(const std::string& pattern);
    bool waitForLog(const std::string& pattern, int count = 1, int maxMs = 5000);
    std::string logText();

    std::unique_ptr<testsupport::SimTarget> target;
    std::shared_ptr<sim::usb::UsbHost> usb;
    Connection events = NullObject;
    Connection rpcs = NullObject;
};

// A ZPL job of `length` bytes ("^XA", filler, "^XZ") with a pattern that shows
// a lost or repeated chunk.
std::vector<uint8_t> zplJob(size_t length, char seed = 'a');

}  // namespace upctest
