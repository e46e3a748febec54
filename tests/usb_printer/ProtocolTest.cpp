// The printer protocol: the statuses of every RPC, Open and Close, the
// password the connections are registered with, the event ring and its loss
// rule, and a client that closes its ends instead of giving them back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/usb_printer/PrinterDriverFixture.h"

namespace upctest {
namespace {

// A request of exactly this many bytes: a Send to printer 1 with a job, cut
// or made longer to the size (a request of 4 bytes is 1, 0, 0, 0).
constexpr uint32_t kSized = 0xffffffff;

struct StatusCase {
    std::string name;
    bool busy;  // a 10000-byte job is being sent when the RPC comes
    uint32_t rpcId;
    uint32_t printer;
    size_t payload;  // bytes of a Send; with kSized the request's whole size
    Error status;
    std::string line;  // the driver's line for it ("" for none)
};

std::vector<uint8_t> sizedRequest(size_t bytes) {
    if (bytes == 4) return {1, 0, 0, 0};
    std::vector<uint8_t> request{UPC_RPC_SEND, 0, 0, 0, 1, 0, 0, 0};
    const auto job = zplJob(bytes > 8 ? bytes - 8 : 0);
    request.insert(request.end(), job.begin(), job.end());
    request.resize(bytes);
    return request;
}

class PrinterProtocolStatus : public PrinterDriverTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(PrinterProtocolStatus, AnswersWithItsStatus) {
    const StatusCase& c = GetParam();
    auto printer = plugReady(1, "MFG:Mox;CMD:ZPL;");
    if (c.busy) {
        ASSERT_EQ(rpc(UPC_RPC_SEND, 1, zplJob(10000)).status, Success);
    }
    RpcReply reply = c.rpcId == kSized ? rawRpc(sizedRequest(c.payload)) : rpc(c.rpcId, c.printer, zplJob(c.payload));
    EXPECT_EQ(reply.status, c.status) << logText();
    if (c.status != Success) {
        EXPECT_TRUE(reply.data.empty()) << "no data with a failure";
    }
    if (!c.line.empty()) {
        EXPECT_TRUE(waitForLog(c.line)) << logText();
    }
    if (c.busy) {
        // The job in flight is not disturbed.
        ASSERT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
        EXPECT_EQ(printer->transferLengths(), (std::vector<size_t>{4096, 4096, 1808}));
    } else if (c.rpcId == kSized && c.status == Success) {
        // The largest request: its job goes out whole.
        ASSERT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}}, 60000)) << logText();
        ASSERT_EQ(printer->jobs().size(), 1u);
        EXPECT_EQ(printer->jobs()[0], zplJob(c.payload - 8));
    } else {
        // Nothing was sent, nothing happened to the printer.
        EXPECT_TRUE(printer->transferLengths().empty());
        EXPECT_TRUE(noEventWithin(20));
    }
    // The driver answers the next RPC as ever.
    EXPECT_EQ(rpc(UPC_RPC_GET_DEVICE_ID, 1).status, Success);
}

INSTANTIATE_TEST_SUITE_P(
    Rpcs, PrinterProtocolStatus,
    ::testing::Values(
        StatusCase{"Open twice", false, UPC_RPC_OPEN, 0, 0, ObjectIsInUse,
                   "WW [UpcIpc_CallRpc] More than 2 clients try to connect simultaneously"},
        StatusCase{"GetDeviceID of an unknown printer", false, UPC_RPC_GET_DEVICE_ID, 2, 0, IllegalObjectNumber, ""},
        StatusCase{"GetDeviceID of printer 0", false, UPC_RPC_GET_DEVICE_ID, 0, 0, IllegalObjectNumber, ""},
        StatusCase{"Send to an unknown printer", false, UPC_RPC_SEND, 7, 10, IllegalObjectNumber, ""},
        StatusCase{"Send of no bytes", false, UPC_RPC_SEND, 1, 0, IllegalSizeForWrite,
                   "EE [UPC_Send] Try to send 0 byte; this is not allowed"},
        StatusCase{"Send while sending", true, UPC_RPC_SEND, 1, 10, ObjectIsInUse,
                   "EE [UPC_Send] Can not send data on printer [1] because it is not ready; its current state is "
                   "SEND_BULK"},
        StatusCase{"Send of no bytes while sending", true, UPC_RPC_SEND, 1, 0, ObjectIsInUse, ""},
        StatusCase{"Read of an unknown printer", false, UPC_RPC_READ, 3, 0, IllegalObjectNumber, ""},
        StatusCase{"Read with nothing received", false, UPC_RPC_READ, 1, 0, Success, ""},
        StatusCase{"PortStatus of an unknown printer", false, UPC_RPC_PORT_STATUS, 9, 0, IllegalObjectNumber, ""},
        StatusCase{"SoftReset of an unknown printer", false, UPC_RPC_SOFT_RESET, 9, 0, IllegalObjectNumber, ""},
        StatusCase{"PortStatus while sending", true, UPC_RPC_PORT_STATUS, 1, 0, Success,
                   "DD [UPC_PortStatus] Printer [1] is in SEND_BULK state; its port status is asked for after the "
                   "transfer"},
        StatusCase{"GetDeviceID while sending", true, UPC_RPC_GET_DEVICE_ID, 1, 0, Success, ""},
        StatusCase{"unknown RPC", false, 42, 1, 0, Failure, "WW [UpcIpc_CallRpc] Received an unknown RPC 42; ignored"},
        StatusCase{"request of 0 bytes", false, kSized, 0, 0, Failure,
                   "EE [UpcIpc_CallRpc] Received a malformed RPC request"},
        StatusCase{"request of 4 bytes", false, kSized, 0, 4, Failure,
                   "EE [UpcIpc_CallRpc] Received a malformed RPC request"},
        StatusCase{"request of 7 bytes", false, kSized, 0, 7, Failure,
                   "EE [UpcIpc_CallRpc] Received a malformed RPC request"},
        StatusCase{"request of 8 bytes", false, kSized, 0, 8, IllegalSizeForWrite,
                   "EE [UPC_Send] Try to send 0 byte; this is not allowed"},
        StatusCase{"request of 0x20000 bytes", false, kSized, 0, UpcRpcMaxMessage, Success, ""},
        StatusCase{"request of 0x20001 bytes", false, kSized, 0, UpcRpcMaxMessage + 1, SizeIsTooLarge,
                   "EE [UpcIpc_CallRpc] Try to send too much data at once: 131065 bytes (max: 131064 bytes)"},
        StatusCase{"request of 0x30000 bytes", false, kSized, 0, 0x30000, SizeIsTooLarge,
                   "EE [UpcIpc_CallRpc] Try to send too much data at once: 131065 bytes (max: 131064 bytes)"}),
    testsupport::CaseName());

TEST_F(PrinterDriverTest, OpenCloseOpenAndEventsOnlyWhileConnected) {
    int port = 0;
    plugReady(1, "MFG:Mox;CMD:ZPL;", &port);
    ASSERT_EQ(rpc(UPC_RPC_CLOSE, 0).status, Success);
    EXPECT_TRUE(waitForLog("DD [UpcIpc_CallRpc] Successfully terminated connection from RPC peer"));
    // Closed: a second Close is answered, with its warning.
    EXPECT_EQ(rpc(UPC_RPC_CLOSE, 0).status, Success);
    EXPECT_TRUE(waitForLog("WW [UpcIpc_CallRpc] Received a \"Close\" RPC, but nobody connected"));
    // Events while nobody is connected are dropped.
    ASSERT_EQ(rpc(UPC_RPC_PORT_STATUS, 1).status, Success);
    EXPECT_TRUE(
        waitForLog("DD [UPCIPC_Event] Nobody is connected to UPC/IPC, event [printer=00000001, READY] is lost"));
    EXPECT_TRUE(noEventWithin(50));
    // Open again: the ready printer is announced.
    ASSERT_EQ(rpc(UPC_RPC_OPEN, 0).status, Success);
    EXPECT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}}));
    EXPECT_EQ(countLog("DD [UpcIpc_CallRpc] Successfully initiated communication with RPC peer"), 2);
    ASSERT_EQ(usb->unplug(port), 0);
    EXPECT_TRUE(expectEvents({{1, UPC_EVENT_DISCONNECTED}}));
}

TEST_F(PrinterDriverTest, ConnectionsAreGivenOnlyWithTheResourcePassword) {
    plugReady(1, "MFG:Mox;CMD:ZPL;");
    // The client gives both ends back as the protocol says: Close, then register them again.
    const std::string& pw = target->password();
    ASSERT_EQ(rpc(UPC_RPC_CLOSE, 0).status, Success);
    ASSERT_EQ(RegisterResource(events, UpcEventConnectionName, pw.c_str()), Success);
    ASSERT_EQ(RegisterResource(rpcs, UpcRpcConnectionName, pw.c_str()), Success);
    for (const char* name : {UpcEventConnectionName, UpcRpcConnectionName}) {
        Connection end = NullObject;
        EXPECT_EQ(RequestResource(&end, name, ""), ResourceNotAvailable) << name;
        EXPECT_EQ(RequestResource(&end, name, "not the password"), ResourceNotAvailable) << name;
    }
    // With it, the next client gets both and is served.
    ASSERT_EQ(RequestResource(&events, UpcEventConnectionName, pw.c_str()), Success);
    ASSERT_EQ(RequestResource(&rpcs, UpcRpcConnectionName, pw.c_str()), Success);
    ASSERT_EQ(rpc(UPC_RPC_OPEN, 0).status, Success);
    EXPECT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}}));
    EXPECT_EQ(target->server().consoleLog().find(pw), std::string::npos) << "the password was logged";
    EXPECT_EQ(target->server().programOutput().find(pw), std::string::npos) << "the password was logged";
}

TEST_F(PrinterDriverTest, EventRingHoldsFifteenWhileASendIsOutstanding) {
    plugReady(1, "MFG:Mox;CMD:ZPL;");
    const std::string toReady = "DD [Upc_GoToState] State change: printer [1]: RECV_GET_PORT_STATUS -> READY";
    const int before = countLog(toReady);
    // The client takes no event meanwhile. Each port status gives PAPER_OK and READY: the first
    // PAPER_OK goes out (and is not taken), the 15 after it wait, the 16th and 17th are lost.
    for (int i = 1; i <= 9; ++i) {
        ASSERT_EQ(rpc(UPC_RPC_PORT_STATUS, 1).status, Success);
        ASSERT_TRUE(waitForLog(toReady, before + i)) << logText();
    }
    EXPECT_EQ(countLog("II [UPCIPC_Event] Event activity is not ready: 81 [WaitingForAReply]; event "
                       "[printer=00000001, *] is delayed"),
              15)
        << logText();
    EXPECT_TRUE(containsInOrder(
        log(), {"EE [UpcIpc_EnqueueEvent] Event queue is full, event [printer=00000001, PAPER_OK] is lost",
                "EE [UpcIpc_EnqueueEvent] Event queue is full, event [printer=00000001, READY] is lost"}));
    EXPECT_EQ(countLog("*Event queue is full*"), 2);
    // In order, one at a time: the one sent, then the fifteen queued.
    std::vector<Event> expected;
    for (int i = 0; i < 8; ++i) {
        expected.push_back({1, UPC_EVENT_PAPER_OK});
        expected.push_back({1, UPC_EVENT_READY});
    }
    EXPECT_TRUE(expectEvents(expected));
    EXPECT_TRUE(noEventWithin(50));
    // The ring works on afterwards.
    ASSERT_EQ(rpc(UPC_RPC_PORT_STATUS, 1).status, Success);
    EXPECT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}}));
}

// How a client goes away without giving its ends back.
struct GoneCase {
    std::string name;
    bool sendsClose;       // Close is answered before the ends go
    bool closesEventEnd;   // the event end goes with the RPC end
    std::string goneLine;  // the driver's line for the peer that went
};

void PrintTo(const GoneCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientGone : public PrinterDriverTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(ClientGone, TheNextClientConnectsAndPrints) {
    const GoneCase& c = GetParam();
    int port = 0;
    auto printer = plugReady(1, "MFG:Mox;CMD:ZPL;", &port);
    if (c.sendsClose) {
        ASSERT_EQ(rpc(UPC_RPC_CLOSE, 0).status, Success);
    }
    ASSERT_EQ(CloseConnection(rpcs), Success);
    rpcs = NullObject;
    if (c.closesEventEnd) {
        ASSERT_EQ(CloseConnection(events), Success);
        events = NullObject;
    }
    const std::string again =
        "II [UPCIPC_Activity] Connections \"UpcpEventCnx\" and \"UpcpRpcCnx\" registered again for the next client";
    ASSERT_TRUE(waitForLog(again)) << logText();
    EXPECT_TRUE(containsInOrder(log(), {"II [UPCIPC_Activity] RPC peer closed", c.goneLine, again}));
    if (!c.closesEventEnd) {
        // The old event end hears that its driver end went.
        Buffer message{ImmediateBuffer | LastBuffer, 0, 0, 0};
        const Time timeout = TimeFromMilliseconds(100);
        EXPECT_EQ(TimedSynchronousReceive(events, &message, &timeout), OtherEndOfTransferClosed);
        ASSERT_EQ(CloseConnection(events), Success);
        events = NullObject;
    }
    // A new client gets both connections, is told of the ready printer and prints.
    connectClient();
    ASSERT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    const auto job = zplJob(5000);
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, job).status, Success) << logText();
    EXPECT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    std::vector<std::vector<uint8_t>> jobs;
    onTarget([&] { jobs = printer->jobs(); });
    EXPECT_EQ(jobs, (std::vector<std::vector<uint8_t>>{job}));
    // And it can go the protocol's way and come again.
    ASSERT_EQ(rpc(UPC_RPC_CLOSE, 0).status, Success);
    ASSERT_EQ(RegisterResource(events, UpcEventConnectionName, target->password().c_str()), Success);
    ASSERT_EQ(RegisterResource(rpcs, UpcRpcConnectionName, target->password().c_str()), Success);
    connectClient();
    EXPECT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}}));
    ASSERT_EQ(usb->unplug(port), 0);
    EXPECT_TRUE(expectEvents({{1, UPC_EVENT_DISCONNECTED}}));
    EXPECT_EQ(countLog(again), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, ClientGone,
    ::testing::Values(GoneCase{"its RPC end closed while open", false, false,
                               "DD [UPCIPC_Activity] Successfully terminated connection from RPC peer"},
                      GoneCase{"both ends closed while open", false, true,
                               "DD [UPCIPC_Activity] Successfully terminated connection from RPC peer"},
                      GoneCase{"both ends closed after Close instead of given back", true, true,
                               "WW [UPCIPC_Activity] Received a \"Close\" RPC, but nobody connected"}),
    testsupport::CaseName());

// A client goes while the printer is on its way to READY with a request of
// its own in flight, and the next client opens before that request ends. The
// printer holds the request Pending until the test lets it go, so the Open
// lands inside it every time.
enum class Busy {
    Enumerating,  // plugged with the request held: the enumeration stops at it
    OpenAgain,    // the client's Open refreshes the port status
    PortStatus,   // the client asked for the port status
    SoftReset,    // the client asked for a soft reset
    Send,         // the port status that ends the client's job
};

struct BusyCase {
    std::string name;
    Busy busy;
    int hold;           // the class request held (0 device ID, 1 port status, 2 soft reset)
    std::string state;  // the slot's state while it is held
    bool givesBack;     // the client goes with Close and gives its ends back, instead of closing them
};

void PrintTo(const BusyCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenWhileBusy : public PrinterDriverTest, public ::testing::WithParamInterface<BusyCase> {
protected:
    // Close, then both ends given back under their names; the registration holds them, so this
    // client's handles go (a handle kept would keep its end open after the next client closed it).
    void goTheProtocolWay() {
        ASSERT_EQ(rpc(UPC_RPC_CLOSE, 0).status, Success);
        ASSERT_EQ(RegisterResource(events, UpcEventConnectionName, target->password().c_str()), Success);
        ASSERT_EQ(RegisterResource(rpcs, UpcRpcConnectionName, target->password().c_str()), Success);
        ASSERT_EQ(CloseConnection(events), Success);
        ASSERT_EQ(CloseConnection(rpcs), Success);
        events = rpcs = NullObject;
    }
};

TEST_P(OpenWhileBusy, TheNextClientIsToldConnectedThenReady) {
    const BusyCase& c = GetParam();
    auto spy = std::make_shared<SpyPrinter>(sim::usb::makeZplPrinter());
    const std::string entered = "DD [Upc_GoToState] State change: printer [1]: * -> " + c.state;
    if (c.busy == Busy::Enumerating) spy->holdRequest = c.hold;
    ASSERT_GT(plug(spy), 0);
    if (c.busy == Busy::Enumerating) {
        ASSERT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}})) << logText();
    } else {
        ASSERT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}, {1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}}))
            << logText();
    }
    const int before = countLog(entered);
    onTarget([&] { spy->holdRequest = c.hold; });
    switch (c.busy) {
        case Busy::Enumerating:
            break;
        case Busy::OpenAgain:
            goTheProtocolWay();
            connectClient();
            ASSERT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}})) << logText();
            break;
        case Busy::PortStatus:
            ASSERT_EQ(rpc(UPC_RPC_PORT_STATUS, 1).status, Success);
            break;
        case Busy::SoftReset:
            ASSERT_EQ(rpc(UPC_RPC_SOFT_RESET, 1).status, Success);
            break;
        case Busy::Send:
            ASSERT_EQ(rpc(UPC_RPC_SEND, 1, zplJob(5000)).status, Success);
            break;
    }
    ASSERT_TRUE(waitForLog(entered, c.busy == Busy::Enumerating ? 1 : before + 1)) << logText();

    // The client goes.
    if (c.givesBack) {
        goTheProtocolWay();
    } else {
        ASSERT_EQ(CloseConnection(rpcs), Success);
        ASSERT_EQ(CloseConnection(events), Success);
        rpcs = events = NullObject;
        ASSERT_TRUE(
            waitForLog("II [UPCIPC_Activity] Connections \"UpcpEventCnx\" and \"UpcpRpcCnx\" registered "
                       "again for the next client"))
            << logText();
    }

    // The next client opens while the request is still held: it is told of the printer at once.
    int asked = 0;
    onTarget([&] { asked = spy->counts["control1"]; });
    connectClient();
    EXPECT_TRUE(expectEvents({{1, UPC_EVENT_CONNECTED}})) << logText();
    EXPECT_TRUE(noEventWithin(20));
    // The request in flight ends with the port status and READY, for the new client.
    onTarget([&] { spy->release(); });
    EXPECT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    EXPECT_TRUE(noEventWithin(20));
    // Its Open did not start a port-status request over the one in flight: one more was asked in all.
    int askedAfter = 0;
    onTarget([&] { askedAfter = spy->counts["control1"]; });
    EXPECT_EQ(askedAfter, asked + 1);
    EXPECT_EQ(countLog("*-> ERROR") + countLog("EE *") + countLog("!! *"), 0) << logText();

    // And it prints.
    const auto job = zplJob(3000, 'k');
    ASSERT_EQ(rpc(UPC_RPC_SEND, 1, job).status, Success) << logText();
    EXPECT_TRUE(expectEvents({{1, UPC_EVENT_PAPER_OK}, {1, UPC_EVENT_READY}})) << logText();
    std::vector<std::vector<uint8_t>> jobs;
    onTarget([&] { jobs = spy->printer().jobs(); });
    ASSERT_FALSE(jobs.empty());
    EXPECT_EQ(jobs.back(), job);
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, OpenWhileBusy,
    ::testing::Values(
        BusyCase{"port status refreshed for the Open of the client before", Busy::OpenAgain, 1, "RECV_GET_PORT_STATUS",
                 false},
        BusyCase{"port status asked for by the client before", Busy::PortStatus, 1, "RECV_GET_PORT_STATUS", false},
        BusyCase{"port status at the end of a job of the client before", Busy::Send, 1, "RECV_GET_PORT_STATUS", false},
        BusyCase{"soft reset asked for by the client before", Busy::SoftReset, 2, "RESET", false},
        BusyCase{"device id read during the enumeration", Busy::Enumerating, 0, "RECV_GET_DEVICE_ID", false},
        BusyCase{"port status asked for by a client that closed and gave its ends back", Busy::PortStatus, 1,
                 "RECV_GET_PORT_STATUS", true}),
    testsupport::CaseName());

}  // namespace
}  // namespace upctest
