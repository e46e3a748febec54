// The USB printer driver program on a simulated target in virtual time: the
// simulated USB host installed, MoxUsbPrinter_as started as its own address
// space, and the test's thread as the printer protocol's client.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "sim/usb/Printers.h"
#include "sim/usb/UsbHost.h"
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
// '*' matches any text; everything else itself.
bool globMatch(const std::string& pattern, const std::string& text);
// Whether `lines` holds lines matching `expected` in this order (others may come between).
::testing::AssertionResult containsInOrder(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& expected);

// The program's name on the target and in its output.
constexpr const char* kDriverName = "upc";

// Lines of a program's output ("[name] text"), without the prefix.
std::vector<std::string> programLines(testsupport::SimTarget& target, const std::string& name);
// Waits in virtual time (1 ms steps) until `done` holds; false after `maxMs`.
bool runUntil(const std::function<bool()>& done, int maxMs);

class PrinterDriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Takes both connections and sends Open (the fixture does it once).
    void connectClient();

    // Plugs a printer; its port.
    int plug(const std::shared_ptr<sim::usb::PrinterFunction>& printer);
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
