// A printer taken out at every moment of its life: with a transfer of each
// enumeration step in flight, in the middle of a job, between its chunks, in
// the port-status request that ends it and in a soft reset. Each time the
// client hears exactly what the printer's going cost (the job, the printer),
// never a printer error, and the next printer is served. A printer plugged
// and pulled before the driver looked at it keeps no slot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/usb_printer/PrinterDriverFixture.h"

namespace upctest {
namespace {

struct UnplugCase {
    std::string name;
    // The moment: `delayNs` after the `nth` call of the host named `what` (SpyPrinter).
    std::string what;
    int nth;
    int64_t delayNs;
    bool job;                   // a 20000-byte job is sent once the printer is READY
    bool softReset;             // and a soft reset is asked for while it goes out
    int hold;                   // the class request the printer holds Pending (-1: none)
    std::string state;          // the slot's state when the transfer in flight ends
    std::vector<uint32_t> got;  // the events after READY (or after CONNECTED without a job)
};

class PrinterUnplugged : public PrinterDriverTest, public ::testing::WithParamInterface<UnplugCase> {};

TEST_P(PrinterUnplugged, EndsDisconnectedWithoutAnErrorAndTheNextPrinterIsServed) {
    const UnplugCase& c = GetParam();
    auto spy = std::make_shared<SpyPrinter>(sim::usb::makeZplPrinter());
    spy->holdRequest = c.hold;
    spy->unplugAt(usb.get(), c.what, c.nth, c.delayNs);
    ASSERT_GT(plug(spy), 0);
    if (c.job) {
        ASSERT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}}))
            << logText();
        ASSERT_EQ(rpc(UPC_RPC_SEND, 1, zplJob(20000)).status, Success);
        if (c.softReset) {
            EXPECT_EQ(rpc(UPC_RPC_SOFT_RESET, 1).status, Success);
        }
    } else {
        ASSERT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}})) << logText();
    }
    std::vector<Event> expected;
    for (uint32_t code : c.got) expected.push_back({1, code});
    EXPECT_TRUE(expectEvents(expected)) << logText();
    EXPECT_TRUE(noEventWithin(20));
    bool unplugged = false;
    onTarget([&] { unplugged = spy->unplugged(); });
    ASSERT_TRUE(unplugged);
    // The transfer in flight ended with the printer's going, in the state of the moment.
    EXPECT_EQ(countLog("DD [Upc_ProcessEndpointEvent] Received endpoint event [1/1]: state=" + c.state +
                       ", event=USBDeviceNotConnected, data=*, size=0"),
              1)
        << logText();
    EXPECT_EQ(countLog("DD [Upc_ProcessEndpointEvent] Printer [1] was unplugged during a transfer on endpoint [1/1]"),
              1);
    EXPECT_TRUE(containsInOrder(log(), {"DD [Upc_ProcessGlobalEvent] Last endpoint of printer [1] disconnected",
                                        "DD [upc_UnregisterPrinter] Unregistered printer [1]"}));
    EXPECT_EQ(countLog("*-> ERROR") + countLog("EE *") + countLog("!! *"), 0) << logText();
    EXPECT_EQ(countLog("*Attempt soft reset*"), c.softReset ? 1 : 0) << logText();
    EXPECT_EQ(rpc(UPC_RPC_GET_DEVICE_ID, 1).status, IllegalObjectNumber);

    // The next printer gets the next id and prints.
    auto next = plugReady(2, "MFG:Next;CMD:ZPL;");
    const auto job = zplJob(9000, 'z');
    ASSERT_EQ(rpc(UPC_RPC_SEND, 2, job).status, Success);
    EXPECT_TRUE(expectEvents({{2, UPC_EVENT_PAPER_OK}, {2, UPC_EVENT_READY}})) << logText();
    ASSERT_EQ(next->jobs().size(), 1u);
    EXPECT_EQ(next->jobs()[0], job);
}

constexpr uint32_t kDisconnected = UPC_EVENT_DISCONNECTED, kSendFailed = UPC_EVENT_SEND_FAILED;
// Transfer times: 100 us and 1 us per 12 bytes; 30 us into one is inside it.
constexpr int64_t kInside = 30000;

INSTANTIATE_TEST_SUITE_P(
    Moments, PrinterUnplugged,
    ::testing::Values(
        UnplugCase{"device descriptor", "device", 1, kInside, false, false, -1, "RECV_DEVICE_DESC", {kDisconnected}},
        UnplugCase{"partial configuration descriptor",
                   "config",
                   2,
                   kInside,
                   false,
                   false,
                   -1,
                   "RECV_PARTIAL_CONFIG_DESC",
                   {kDisconnected}},
        UnplugCase{"full configuration descriptor",
                   "config",
                   3,
                   kInside,
                   false,
                   false,
                   -1,
                   "RECV_FULL_CONFIG_DESC",
                   {kDisconnected}},
        // The full block (32 bytes) takes 102666 ns; GET_CONFIGURATION follows at once.
        UnplugCase{
            "get configuration", "config", 3, 102666 + kInside, false, false, -1, "RECV_GET_CONFIG", {kDisconnected}},
        // SET_CONFIGURATION completes at once; the device ID request is in flight when the unplug comes.
        UnplugCase{
            "right after set configuration", "config", 4, 0, false, false, -1, "RECV_GET_DEVICE_ID", {kDisconnected}},
        UnplugCase{"device id", "control0", 1, kInside, false, false, -1, "RECV_GET_DEVICE_ID", {kDisconnected}},
        UnplugCase{"device id at once", "control0", 1, 0, false, false, -1, "RECV_GET_DEVICE_ID", {kDisconnected}},
        UnplugCase{"device id held by the printer",
                   "control0",
                   1,
                   kInside,
                   false,
                   false,
                   0,
                   "RECV_GET_DEVICE_ID",
                   {kDisconnected}},
        UnplugCase{"port status", "control1", 1, kInside, false, false, -1, "RECV_GET_PORT_STATUS", {kDisconnected}},
        UnplugCase{"first chunk", "out", 1, kInside, true, false, -1, "SEND_BULK", {kSendFailed, kDisconnected}},
        UnplugCase{"second chunk", "out", 2, kInside, true, false, -1, "SEND_BULK", {kSendFailed, kDisconnected}},
        UnplugCase{
            "as the second chunk starts", "out", 2, 0, true, false, -1, "SEND_BULK", {kSendFailed, kDisconnected}},
        UnplugCase{"port status after the last chunk",
                   "control1",
                   2,
                   kInside,
                   true,
                   false,
                   -1,
                   "RECV_GET_PORT_STATUS",
                   {kDisconnected}},
        // The reset has no data stage: it completes at once and the job's end is reported; the
        // port-status request after it is in flight.
        UnplugCase{"after a soft reset during the job",
                   "control2",
                   1,
                   0,
                   true,
                   true,
                   -1,
                   "RECV_GET_PORT_STATUS",
                   {kSendFailed, kDisconnected}},
        UnplugCase{"soft reset held by the printer",
                   "control2",
                   1,
                   kInside,
                   true,
                   true,
                   2,
                   "RESET",
                   {kSendFailed, kDisconnected}}),
    testsupport::CaseName());

// Plugged and pulled before the driver took the connect events: the
// endpoints cannot be opened any more, and each printer registered for them is
// let go at once. Twice (both slots' worth): a third printer is still served.
TEST_F(PrinterDriverTest, PrinterPulledBeforeTheDriverLooksKeepsNoSlot) {
    sim::usb::UsbHost* host = usb.get();
    for (int round = 0; round < 2; ++round) {
        auto printer = sim::usb::makeZplPrinter();
        onTarget([&] { host->unplug(host->plug(printer)); });
    }
    // Each connect event made a printer that went again at once: two per plug, one per endpoint.
    std::vector<Event> expected;
    for (uint32_t id = 1; id <= 4; ++id) {
        expected.push_back({id, UPC_EVENT_CONNECTED});
        expected.push_back({id, UPC_EVENT_DISCONNECTED});
    }
    EXPECT_TRUE(expectEvents(expected)) << logText();
    EXPECT_TRUE(noEventWithin(20));
    EXPECT_EQ(countLog("EE [upc_RegisterEndpoint] GetEndpointIODevice() failed for endpoint [*]: 2 "
                       "[IllegalObjectNumber]"),
              4)
        << logText();
    EXPECT_EQ(countLog("WW [Upc_ProcessGlobalEvent] GHS ERROR: The USB stack reported the disconnection of a "
                       "non-existing endpoint [*]; event ignored"),
              4);
    EXPECT_EQ(countLog("*-> RECV_DEVICE_DESC"), 0);
    plugReady(5, "MFG:Third;CMD:ZPL;");
    plugReady(6, "MFG:Fourth;CMD:ZPL;");
}

}  // namespace
}  // namespace upctest
