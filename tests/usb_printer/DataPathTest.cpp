// Jobs sent through the protocol, the port status with paper out and back,
// printer faults and stalls recovered by soft resets within their budget,
// unplugging during a job, and requests that come while a chunk is in flight.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "platform/usb/UsbHost.h"
#include "tests/support/CaseName.h"
#include "tests/usb_printer/PrinterDriverFixture.h"

namespace upctest {
namespace {

// Everything the printer took, in order: its jobs, then what is not yet a whole job.
std::vector<uint8_t> received(const sim::usb::PrinterFunction& printer) {
    std::vector<uint8_t> all;
    for (const auto& job : printer.jobs()) all.insert(all.end(), job.begin(), job.end());
    const auto pending = printer.pending();
    all.insert(all.end(), pending.begin(), pending.end());
    return all;
}

template <typename T>
std::vector<T> tail(const std::vector<T>& v, size_t n) {
    return std::vector<T>(v.end() - static_cast<std::ptrdiff_t>(std::min(n, v.size())), v.end());
}

TEST_F(PrinterDriverTest, JobArrivesWholeInChunksOfAtMost4096Bytes) {
    auto printer = plugReady(1, "MFG:Mox;CMD:ZPL;");
    const auto job = zplJob(10000);
    RpcReply sent = rpc(UPC_RPC_SEND, 1, job);
    ASSERT_EQ(sent.status, Success) << logText();
    EXPECT_TRUE(sent.data.empty());
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    EXPECT_EQ(printer->transferLengths(), (std::vector<size_t>{4096, 4096, 1808}));
    EXPECT_EQ(received(*printer), job);
    EXPECT_TRUE(containsInOrder(
        log(), {
                   "DD [Upc_GoToState] State change: printer [1]: READY -> SEND_BULK",
                   "DD [upc_SendBulkOut] Printer [1]: remaining=10000, sentSoFar=0",
                   "DD [upc_HandleSendBulk] Printer [1] reported 4096/4096 bytes sent for this chunk",
                   "DD [upc_SendBulkOut] Printer [1]: remaining=5904, sentSoFar=4096",
                   "DD [upc_HandleSendBulk] Printer [1] reported 4096/4096 bytes sent for this chunk",
                   "DD [upc_SendBulkOut] Printer [1]: remaining=1808, sentSoFar=8192",
                   "DD [upc_HandleSendBulk] Printer [1] reported 1808/1808 bytes sent for this chunk",
                   "DD [Upc_GoToState] State change: printer [1]: SEND_BULK -> RECV_GET_PORT_STATUS",
                   "DD [upc_HandleRecvGetPortStatus] Printer [1] port status: paper_empty=N, selected=Y, no_error=Y",
                   "DD [Upc_GoToState] State change: printer [1]: RECV_GET_PORT_STATUS -> READY",
               }));

    // READY again: the next job, of exactly one chunk, goes out the same way.
    const auto second = zplJob(4096, 'q');
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, second).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    EXPECT_EQ(printer->transferLengths(), (std::vector<size_t>{4096, 4096, 1808, 4096}));
    std::vector<uint8_t> both = job;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(received(*printer), both);
    // Nothing came from the printer: a read gives no data.
    RpcReply read = rpc(UPC_RPC_READ, 1);
    EXPECT_EQ(read.status, Success);
    EXPECT_TRUE(read.data.empty());
    EXPECT_EQ(countLog("WW *") + countLog("EE *"), 0) << logText();
}

TEST_F(PrinterDriverTest, LargestJobTheProtocolCarries) {
    auto printer = plugReady(1, "MFG:Mox;CMD:ZPL;");
    const auto job = zplJob(UpcRpcMaxPayload);
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, job).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}}, 60000)) << logText();
    const auto lengths = printer->transferLengths();
    EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), size_t{0}), job.size());
    for (size_t length : lengths) EXPECT_LE(length, 4096u);
    EXPECT_EQ(received(*printer), job);
}

TEST_F(PrinterDriverTest, PaperOutAndBackAreReportedWithoutAReset) {
    auto printer = plugReady(1, "MFG:Mox;CMD:ZPL;");
    printer->setPaper(false);
    ASSERT_EQ(rpc(UPC_RPC_PORT_STATUS, 1).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_NO_PAPER}, {1, UPC_EVENT_READY}})) << logText();
    EXPECT_TRUE(
        waitForLog("DD [upc_HandleRecvGetPortStatus] Printer [1] port status: paper_empty=Y, selected=Y, no_error=N"));
    // Out of paper is not a fault: no reset, and the budget is untouched.
    EXPECT_EQ(printer->softResets(), 0);
    EXPECT_EQ(countLog("*Attempt soft reset*") + countLog("*reported an error*"), 0) << logText();

    // A job sent meanwhile ends with the paper state too.
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, zplJob(300)).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_NO_PAPER}, {1, UPC_EVENT_READY}})) << logText();

    printer->setPaper(true);
    ASSERT_EQ(rpc(UPC_RPC_PORT_STATUS, 1).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    EXPECT_EQ(printer->softResets(), 0);

    // Out of paper many times over never uses up the soft resets.
    for (int i = 0; i < 5; ++i) {
        printer->setPaper(false);
        ASSERT_EQ(rpc(UPC_RPC_PORT_STATUS, 1).status, Success);
        ASSERT_TRUE(expectEvents({{1, UPC_EVENT_NO_PAPER}, {1, UPC_EVENT_READY}})) << logText();
    }
    EXPECT_EQ(countLog("*-> ERROR"), 0);
}

TEST_F(PrinterDriverTest, PrinterFaultIsResetThreeTimesAndTheFourthEndsInError) {
    int port = 0;
    auto printer = plugReady(1, "MFG:Mox;CMD:ZPL;", &port);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("fault " + std::to_string(attempt));
        printer->setFault(true);
        ASSERT_EQ(rpc(UPC_RPC_PORT_STATUS, 1).status, Success);
        // The fault reported, a soft reset, and the status read again: clear.
        ASSERT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}}))
            << logText();
        EXPECT_EQ(printer->softResets(), attempt);
        EXPECT_EQ(
            countLog("II [Upc_InitiateSoftReset] Attempt soft reset " + std::to_string(attempt) + "/3 for printer [1]"),
            1);
    }
    EXPECT_TRUE(containsInOrder(log(), {
                                           "DD [upc_HandleRecvGetPortStatus] Printer [1] port status: "
                                           "paper_empty=N, selected=Y, no_error=N",
                                           "EE [upc_HandleRecvGetPortStatus] Printer [1] reported an error",
                                           "DD [Upc_GoToState] State change: printer [1]: RECV_GET_PORT_STATUS -> "
                                           "RESET",
                                           "DD [Upc_GoToState] State change: printer [1]: RESET -> "
                                           "RECV_GET_PORT_STATUS",
                                       }));
    // The fourth problem since plug-in: no reset left.
    printer->setFault(true);
    ASSERT_EQ(rpc(UPC_RPC_PORT_STATUS, 1).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_ERROR}})) << logText();
    EXPECT_EQ(countLog("WW [Upc_InitiateSoftReset] Too many soft resets attempted for printer [1], giving up"), 1);
    EXPECT_EQ(printer->softResets(), 3);
    EXPECT_EQ(rpc(UPC_RPC_PORT_STATUS, 1).status, ObjectIsInUse);
    EXPECT_EQ(rpc(UPC_RPC_SOFT_RESET, 1).status, ObjectIsInUse);
    EXPECT_EQ(rpc(UPC_RPC_SEND, 1, zplJob(100)).status, ObjectIsInUse);
    EXPECT_TRUE(
        waitForLog("EE [UPC_Send] Can not send data on printer [1] because it is not ready; its current state "
                   "is ERROR"));
    // The device ID was read: it stays available.
    EXPECT_EQ(rpc(UPC_RPC_GET_DEVICE_ID, 1).status, Success);

    // Only unplugging leaves ERROR; plugged in again the budget is 3 again.
    ASSERT_EQ(usb->unplug(port), 0);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_DISCONNECTED}})) << logText();
    printer->setFault(false);
    ASSERT_GT(plug(printer), 0);
    ASSERT_TRUE(expectEvents({{2, UPC_EVENT_CONNECTED}, {2, UPC_EVENT_PAPER_OK}, {2, UPC_EVENT_READY}})) << logText();
    printer->setFault(true);
    ASSERT_EQ(rpc(UPC_RPC_PORT_STATUS, 2).status, Success);
    ASSERT_TRUE(expectEvents({{2, UPC_EVENT_PAPER_OK}, {2, UPC_EVENT_PAPER_OK}, {2, UPC_EVENT_READY}})) << logText();
    EXPECT_EQ(countLog("II [Upc_InitiateSoftReset] Attempt soft reset 1/3 for printer [2]"), 1) << logText();
}

TEST_F(PrinterDriverTest, SoftResetRequestedByTheClientCountsAgainstTheBudget) {
    auto printer = plugReady(1, "MFG:Mox;CMD:ZPL;");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_EQ(rpc(UPC_RPC_SOFT_RESET, 1).status, Success);
        // Not interrupting a send: no SEND_FAILED.
        ASSERT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    }
    EXPECT_EQ(printer->softResets(), 3);
    ASSERT_EQ(rpc(UPC_RPC_SOFT_RESET, 1).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_ERROR}})) << logText();
}

TEST_F(PrinterDriverTest, StalledTransferRecoversThroughSoftReset) {
    auto printer = plugReady(1, "MFG:Mox;CMD:ZPL;");
    printer->stallOut(1);
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, zplJob(5000)).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_SEND_FAILED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    EXPECT_TRUE(containsInOrder(log(), {
                                           "EE [Upc_ProcessEndpointEvent] Received unexpected endpoint event "
                                           "USBStall for endpoint [1/*]",
                                           "II [Upc_InitiateSoftReset] Attempt soft reset 1/3 for printer [1]",
                                           "DD [Upc_GoToState] State change: printer [1]: SEND_BULK -> RESET",
                                           "DD [Upc_GenerateEvent] Generating event SEND_FAILED for printer 00000001",
                                           "DD [Upc_GoToState] State change: printer [1]: RECV_GET_PORT_STATUS -> "
                                           "READY",
                                       }));
    EXPECT_EQ(printer->softResets(), 1);

    // The next job goes through whole.
    const auto job = zplJob(5000, 'k');
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, job).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    EXPECT_EQ(tail(printer->transferLengths(), 2), (std::vector<size_t>{4096, 904}));
    EXPECT_EQ(tail(received(*printer), job.size()), job);
}

// Unplugged while the second chunk of a job is on its way (30 us into its
// transfer): the job failed, the printer went, nothing else; the next printer
// is served. (Every other moment: UnplugTest.cpp.)
TEST_F(PrinterDriverTest, UnplugDuringAJobReportsTheDisconnectionAndTheNextPlugIsServed) {
    auto spy = std::make_shared<SpyPrinter>(sim::usb::makeZplPrinter());
    spy->unplugAt(usb.get(), "out", 2, 30000);
    ASSERT_GT(plug(spy), 0);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    const auto job = zplJob(20000);
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, job).status, Success);
    EXPECT_TRUE(expectEvents({{1, UPC_EVENT_SEND_FAILED}, {1, UPC_EVENT_DISCONNECTED}})) << logText();
    EXPECT_TRUE(noEventWithin(50));
    // The first chunk went through; the second reached the printer but its transfer never completed.
    EXPECT_EQ(spy->printer().transferLengths(), (std::vector<size_t>{4096, 4096}));
    EXPECT_EQ(received(spy->printer()), std::vector<uint8_t>(job.begin(), job.begin() + 8192));
    EXPECT_TRUE(
        containsInOrder(log(), {
                                   "DD [upc_HandleSendBulk] Printer [1] reported 4096/4096 bytes sent for this chunk",
                                   "DD [upc_SendBulkOut] Printer [1]: remaining=15904, sentSoFar=4096",
                                   "DD [Upc_ProcessEndpointEvent] Received endpoint event [1/1]: state=SEND_BULK, "
                                   "event=USBDeviceNotConnected, data=*, size=0",
                                   "DD [Upc_GenerateEvent] Generating event SEND_FAILED for printer 00000001",
                                   "DD [upc_UnregisterPrinter] Unregistered printer [1]",
                               }));
    EXPECT_EQ(countLog("*reported * bytes sent for this chunk"), 1);
    EXPECT_EQ(countLog("EE *") + countLog("*-> RESET") + countLog("*-> ERROR"), 0) << logText();
    EXPECT_EQ(rpc(UPC_RPC_SEND, 1, zplJob(10)).status, IllegalObjectNumber);

    // The next printer gets the next id and prints.
    auto next = plugReady(2, "MFG:Next;CMD:ZPL;");
    const auto second = zplJob(9000, 'z');
    ASSERT_EQ(rpc(UPC_RPC_SEND, 2, second).status, Success);
    ASSERT_TRUE(expectEvents({{2, UPC_EVENT_PAPER_OK}, {2, UPC_EVENT_READY}})) << logText();
    EXPECT_EQ(received(*next), second);
}

// Requests that come while a chunk is in flight wait for it; they never take the
// endpoint or its data page from the job.
TEST_F(PrinterDriverTest, PortStatusDuringASendIsAnsweredAtItsEndAndTheJobArrivesWhole) {
    auto printer = plugReady(1, "MFG:Mox;CMD:ZPL;");
    const auto job = zplJob(10000);
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, job).status, Success);
    EXPECT_EQ(rpc(UPC_RPC_PORT_STATUS, 1).status, Success);
    EXPECT_EQ(rpc(UPC_RPC_PORT_STATUS, 1).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    EXPECT_TRUE(noEventWithin(50));
    EXPECT_EQ(received(*printer), job);
    EXPECT_EQ(printer->transferLengths(), (std::vector<size_t>{4096, 4096, 1808}));
    EXPECT_EQ(countLog("*port status: paper_empty=N, selected=Y, no_error=Y"), 2) << logText();  // plug-in, job end
    EXPECT_EQ(countLog("WW *") + countLog("EE *"), 0) << logText();
}

TEST_F(PrinterDriverTest, SoftResetDuringASendWaitsForTheChunkAndFailsTheSend) {
    auto printer = plugReady(1, "MFG:Mox;CMD:ZPL;");
    const auto job = zplJob(10000);
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, job).status, Success);
    EXPECT_EQ(rpc(UPC_RPC_SOFT_RESET, 1).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_SEND_FAILED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    // The chunk in flight went out whole; the rest of the job did not.
    EXPECT_EQ(printer->transferLengths(), std::vector<size_t>{4096});
    EXPECT_EQ(printer->softResets(), 1);
    EXPECT_TRUE(containsInOrder(log(), {
                                           "DD [upc_HandleSendBulk] Printer [1] reported 4096/4096 bytes sent for "
                                           "this chunk",
                                           "II [Upc_InitiateSoftReset] Attempt soft reset 1/3 for printer [1]",
                                           "DD [Upc_GoToState] State change: printer [1]: SEND_BULK -> RESET",
                                       }));
    EXPECT_EQ(countLog("*Received * bytes, expected *") + countLog("EE *"), 0) << logText();
    // READY again: a job goes through whole.
    const auto again = zplJob(7000, 'm');
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, again).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    EXPECT_EQ(tail(received(*printer), again.size()), again);
}

TEST_F(PrinterDriverTest, OpenDuringASendAnnouncesThePrinterAndTheJobArrivesWhole) {
    auto printer = plugReady(1, "MFG:Mox;CMD:ZPL;");
    ASSERT_EQ(rpc(UPC_RPC_CLOSE, 0).status, Success);
    const auto job = zplJob(10000);
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, job).status, Success);
    ASSERT_EQ(rpc(UPC_RPC_OPEN, 0).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    EXPECT_EQ(received(*printer), job);
    EXPECT_EQ(printer->transferLengths(), (std::vector<size_t>{4096, 4096, 1808}));
}

// A printer that takes nothing of a chunk would be sent it for ever: that is
// a transfer problem, recovered through a soft reset that fails the send.
TEST_F(PrinterDriverTest, ChunkTakenWithZeroBytesFailsTheSendThroughASoftReset) {
    auto spy = std::make_shared<SpyPrinter>(sim::usb::makeZplPrinter());
    spy->takeNothing = 1;
    ASSERT_GT(plug(spy), 0);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, zplJob(5000)).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_SEND_FAILED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    EXPECT_TRUE(containsInOrder(log(), {
                                           "DD [upc_HandleSendBulk] Printer [1] reported 0/4096 bytes sent for this "
                                           "chunk",
                                           "EE [upc_HandleSendBulk] Printer [1] took none of the 4096 bytes of a chunk",
                                           "II [Upc_InitiateSoftReset] Attempt soft reset 1/3 for printer [1]",
                                           "DD [Upc_GoToState] State change: printer [1]: SEND_BULK -> RESET",
                                       }));
    int outs = 0;
    onTarget([&] { outs = spy->counts["out"]; });
    EXPECT_EQ(outs, 1) << "the chunk was sent again";
    EXPECT_EQ(spy->printer().softResets(), 1);
    // The next job goes through whole.
    const auto job = zplJob(5000, 'k');
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, job).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    EXPECT_EQ(received(spy->printer()), job);
}

// A printer that announces no OUT endpoint reaches READY (its IN endpoint
// carries the control requests), but a job has nowhere to go: the send cannot
// start, and its caller hears a failure instead of waiting for a job that
// never leaves.
TEST_F(PrinterDriverTest, SendThatCannotStartIsAnsweredAsAFailure) {
    sim::usb::PrinterOptions options;
    options.deviceId = "MFG:Mox;CMD:ZPL;";
    auto announced = sim::usb::makeZplPrinter(options)->interfaces();
    ASSERT_EQ(announced.size(), 1u);
    auto& endpoints = announced[0].endpoints;
    std::erase_if(endpoints, [](const sim::usb::EndpointInfo& e) { return (e.address & 0x80) == 0; });
    ASSERT_EQ(endpoints.size(), 1u);
    options.interfaces = announced;
    auto printer = sim::usb::makeZplPrinter(options);
    ASSERT_GT(plug(printer), 0);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    EXPECT_EQ(rpc(UPC_RPC_SEND, 1, zplJob(100)).status, Failure) << logText();
    EXPECT_TRUE(waitForLog("EE [Upc_InitiateBulkOut] Printer [1] is malformed: it has not reported an OUT endpoint!"))
        << logText();
    EXPECT_TRUE(printer->transferLengths().empty());
    // The printer is in ERROR: the next job is refused as one to a printer not ready.
    EXPECT_EQ(rpc(UPC_RPC_SEND, 1, zplJob(100)).status, ObjectIsInUse);
}

// ---- Data from the printer ----------------------------------------------------------

// The raster printer answers a status request (ESC i S) inside a job with 32
// bytes on its IN endpoint: the USB host says so while the job goes out, and
// the driver reads them once the printer is READY again.
TEST_F(PrinterDriverTest, StatusRequestOfTheRasterPrinterIsReadAndReported) {
    auto printer = plugReady(1, "MFG:Brother;CMD:PT-CBP;", nullptr, true);
    const std::vector<uint8_t> request{0x00, 0x00, 0x1b, 0x40, 0x1b, 0x69, 0x53};
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, request).status, Success);
    ASSERT_TRUE(expectEvents(
        {{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}, {1, UPC_EVENT_DATA_RECEIVED}, {1, UPC_EVENT_READY}}))
        << logText();
    RpcReply read = rpc(UPC_RPC_READ, 1);
    ASSERT_EQ(read.status, Success);
    ASSERT_EQ(read.data.size(), 32u);
    EXPECT_EQ(read.data[0], 0x80);
    EXPECT_EQ(read.data[1], 0x20);
    EXPECT_EQ(read.data[2], 'B');
    EXPECT_EQ(read.data[8], 0x00);  // media present
    EXPECT_TRUE(containsInOrder(
        log(), {
                   "DD [Upc_ProcessEndpointEvent] Received endpoint event [1/130]: state=SEND_BULK, "
                   "event=USBTransferComplete, data=0x82, size=0",
                   "DD [Upc_ProcessEndpointEvent] Printer [1] has data for us; it is read once the printer is ready",
                   "DD [Upc_GoToState] State change: printer [1]: RECV_GET_PORT_STATUS -> READY",
                   "DD [Upc_GoToState] State change: printer [1]: READY -> RECV_BULK",
                   "DD [Upc_ProcessEndpointEvent] Received endpoint event [1/130]: state=RECV_BULK, "
                   "event=USBTransferComplete, data=*, size=32",
                   "DD [Upc_GenerateEvent] Generating event DATA_RECEIVED for printer 00000001",
                   "DD [Upc_GoToState] State change: printer [1]: RECV_BULK -> READY",
               }));
    EXPECT_EQ(countLog("WW *") + countLog("EE *"), 0) << logText();

    // Out of paper: the reply says so, and the port status too.
    printer->setPaper(false);
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, request).status, Success);
    ASSERT_TRUE(expectEvents(
        {{1, UPC_EVENT_NO_PAPER}, {1, UPC_EVENT_READY}, {1, UPC_EVENT_DATA_RECEIVED}, {1, UPC_EVENT_READY}}))
        << logText();
    read = rpc(UPC_RPC_READ, 1);
    ASSERT_EQ(read.data.size(), 32u);
    EXPECT_EQ(read.data[8] & 0x01, 0x01);
    // A job sent after it is not disturbed.
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, {0x1b, 0x40}).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_NO_PAPER}, {1, UPC_EVENT_READY}})) << logText();
    EXPECT_TRUE(noEventWithin(20));
}

// A soft reset empties the printer's buffers: a status reply it had is gone,
// and the driver does not wait for it.
TEST_F(PrinterDriverTest, SoftResetDropsAStatusReplyNotYetRead) {
    auto printer = plugReady(1, "MFG:Brother;CMD:PT-CBP;", nullptr, true);
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, {0x1b, 0x40, 0x1b, 0x69, 0x53}).status, Success);
    EXPECT_EQ(rpc(UPC_RPC_SOFT_RESET, 1).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_SEND_FAILED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    EXPECT_TRUE(noEventWithin(20));
    EXPECT_EQ(countLog("*-> RECV_BULK"), 0) << logText();
    // READY as ever: a status request is answered.
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, {0x1b, 0x69, 0x53}).status, Success);
    ASSERT_TRUE(expectEvents(
        {{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}, {1, UPC_EVENT_DATA_RECEIVED}, {1, UPC_EVENT_READY}}))
        << logText();
    EXPECT_EQ(rpc(UPC_RPC_READ, 1).data.size(), 32u);
}

// Data the printer offers while READY starts the read at once; more than a
// page comes in two reads, each reported.
TEST_F(PrinterDriverTest, DataOfferedWhileReadyIsReadAPageAtATime) {
    auto spy = std::make_shared<SpyPrinter>(sim::usb::makeZplPrinter());
    ASSERT_GT(plug(spy), 0);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    onTarget([&] { spy->offer(data); });
    ASSERT_TRUE(expectEvents(
        {{1, UPC_EVENT_DATA_RECEIVED}, {1, UPC_EVENT_READY}, {1, UPC_EVENT_DATA_RECEIVED}, {1, UPC_EVENT_READY}}))
        << logText();
    RpcReply read = rpc(UPC_RPC_READ, 1);
    EXPECT_EQ(read.data, std::vector<uint8_t>(data.begin() + 4096, data.end()));
    EXPECT_TRUE(containsInOrder(log(), {
                                           "DD [Upc_GoToState] State change: printer [1]: READY -> RECV_BULK",
                                           "DD [Upc_ProcessEndpointEvent] Received endpoint event [1/130]: "
                                           "state=RECV_BULK, event=USBTransferComplete, data=*, size=4096",
                                           "DD [Upc_GoToState] State change: printer [1]: READY -> RECV_BULK",
                                           "DD [Upc_ProcessEndpointEvent] Received endpoint event [1/130]: "
                                           "state=RECV_BULK, event=USBTransferComplete, data=*, size=904",
                                       }));
    EXPECT_EQ(countLog("*has data for us*"), 0);
    // A job goes out as ever.
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, zplJob(300)).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
}

// Data offered during the enumeration (while SET_CONFIGURATION is answered)
// is left for later and read once the printer is READY.
TEST_F(PrinterDriverTest, DataOfferedDuringTheEnumerationIsReadOnceReady) {
    auto spy = std::make_shared<SpyPrinter>(sim::usb::makeZplPrinter());
    const std::vector<uint8_t> data{1, 2, 3, 4, 5};
    SpyPrinter* raw = spy.get();
    spy->hook = [raw, data](const std::string& what, int nth) {
        if (what == "config" && nth == 4) raw->offer(data);  // the host reads the block for SET_CONFIGURATION
    };
    ASSERT_GT(plug(spy), 0);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED},
                              {1, UPC_EVENT_PAPER_OK},
                              {1, UPC_EVENT_READY},
                              {1, UPC_EVENT_DATA_RECEIVED},
                              {1, UPC_EVENT_READY}}))
        << logText();
    EXPECT_EQ(rpc(UPC_RPC_READ, 1).data, data);
    EXPECT_TRUE(containsInOrder(log(), {
                                           "DD [Upc_ProcessEndpointEvent] Received endpoint event [1/130]: "
                                           "state=RECV_SET_CONFIG, event=USBTransferComplete, data=0x82, size=0",
                                           "DD [upc_HandleRecvSetConfig] Ignoring bulk-in response from printer [1]",
                                           "DD [Upc_GoToState] State change: printer [1]: RECV_SET_CONFIG -> "
                                           "RECV_GET_DEVICE_ID",
                                           "DD [Upc_GoToState] State change: printer [1]: READY -> RECV_BULK",
                                       }));
    EXPECT_EQ(countLog("WW *") + countLog("EE *"), 0) << logText();
}

// A printer with nothing to say is never read from.
struct QuietCase {
    std::string name;
    bool raster;
    std::vector<uint8_t> job;
};

class PrinterDriverQuiet : public PrinterDriverTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(PrinterDriverQuiet, NeverEntersRecvBulk) {
    const QuietCase& c = GetParam();
    auto spy = std::make_shared<SpyPrinter>(c.raster ? sim::usb::makeRasterPrinter() : sim::usb::makeZplPrinter());
    ASSERT_GT(plug(spy), 0);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(rpc(UPC_RPC_SEND, 1, c.job).status, Success);
        ASSERT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    }
    ASSERT_EQ(rpc(UPC_RPC_PORT_STATUS, 1).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    EXPECT_TRUE(noEventWithin(20));
    int reads = 0;
    onTarget([&] { reads = spy->counts["in"]; });
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(countLog("*RECV_BULK*"), 0) << logText();
    EXPECT_TRUE(rpc(UPC_RPC_READ, 1).data.empty());
}

INSTANTIATE_TEST_SUITE_P(Printers, PrinterDriverQuiet,
                         ::testing::Values(QuietCase{"zpl", false, zplJob(6000)},
                                           QuietCase{"raster without a status request",
                                                     true,
                                                     {0x00, 0x1b, 0x40, 0x1b, 0x69, 0x61, 0x01, 0x1a}}),
                         testsupport::CaseName());

// Another program that follows printers as well hears nothing of a printer the
// driver has: it cannot take the driver's completions.
TEST_F(PrinterDriverTest, ASecondDriverForPrintersHearsNothingOfAClaimedPrinter) {
    int port = 0;
    auto printer = plugReady(1, "MFG:Mox;CMD:ZPL;", &port);
    const USBDriverMatch match{0, 0, 0, USBMatchAny, USBMatchAny, 7, 1, USBMatchAny};
    USBDriver other = nullptr;
    ASSERT_EQ(RegisterUSBDriver(&match, &other), Success);
    Activity events = NullObject;
    ASSERT_EQ(CreateActivity(CurrentTask(), 100, false, 0x99, &events), Success);
    ASSERT_EQ(GetUSBEventAsync(other, events), Success);
    const auto job = zplJob(10000);
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, job).status, Success);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    EXPECT_EQ(received(*printer), job);
    ASSERT_EQ(usb->unplug(port), 0);
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_DISCONNECTED}})) << logText();
    Error st = Failure;
    EXPECT_EQ(CheckActivity(events, &st), Success);
    EXPECT_EQ(st, WaitingForAReply) << "the other driver heard of the printer";
    EXPECT_EQ(ResetActivity(events), Success);
    EXPECT_EQ(UnregisterUSBDriver(other), Success);
}

}  // namespace
}  // namespace upctest
