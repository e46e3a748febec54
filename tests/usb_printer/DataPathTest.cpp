// Jobs sent through the protocol, the port status with paper out and back,
// printer faults and stalls recovered by soft resets within their budget,
// unplugging during a job, and requests that come while a chunk is in flight.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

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

TEST_F(PrinterDriverTest, UnplugDuringAJobReportsTheDisconnectionAndTheNextPlugIsServed) {
    int port = 0;
    auto printer = plugReady(1, "MFG:Mox;CMD:ZPL;", &port);
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, zplJob(20000)).status, Success);
    // The first chunk is in flight.
    ASSERT_EQ(usb->unplug(port), 0);
    std::vector<Event> got = eventsUntil({1, UPC_EVENT_DISCONNECTED});
    ASSERT_FALSE(got.empty()) << logText();
    EXPECT_EQ(got.back(), (Event{1, UPC_EVENT_DISCONNECTED})) << logText();
    for (const Event& event : got) EXPECT_NE(event.code, static_cast<uint32_t>(UPC_EVENT_READY)) << logText();
    EXPECT_LT(received(*printer).size(), 20000u);
    EXPECT_TRUE(noEventWithin(50));
    EXPECT_EQ(rpc(UPC_RPC_SEND, 1, zplJob(10)).status, IllegalObjectNumber);
    EXPECT_TRUE(waitForLog("DD [upc_UnregisterPrinter] Unregistered printer [1]"));

    // The next printer gets the next id and prints.
    auto next = plugReady(2, "MFG:Next;CMD:ZPL;");
    const auto job = zplJob(9000, 'z');
    ASSERT_EQ(rpc(UPC_RPC_SEND, 2, job).status, Success);
    ASSERT_TRUE(expectEvents({{2, UPC_EVENT_PAPER_OK}, {2, UPC_EVENT_READY}})) << logText();
    EXPECT_EQ(received(*next), job);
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

}  // namespace
}  // namespace upctest
