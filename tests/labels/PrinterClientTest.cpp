// The printer management interface against a stand-in driver: the RPCs'
// payload limit, reply data cut to the caller's buffer, the driver's error
// statuses logged by name, replies without a status or with data nobody asked
// for, opening and closing with the instrument's resource password, the
// event handler, and the event names.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/oxf/OMActivityHandler.h"
#include "screens/PrinterManagementInterface.h"
#include "tests/labels/FakeUpcDriver.h"
#include "tests/support/CaseName.h"
#include "tests/support/SimTarget.h"

namespace labeltest {
namespace {

// A log line without its source line number: "TAG [function] message".
std::string withoutLine(const std::string& line) {
    // Only the head of a line is rewritten: "EE [Pmi_DoRpc:120] text" becomes "EE [Pmi_DoRpc]
    // text". A line without such a head comes back unchanged. The expected texts in the tests thus
    // survive edits that merely move the logging code.
    return std::regex_replace(line, std::regex(R"(^(\w\w \[[A-Za-z_]+):\d+\])"), "$1]");
}

// Empty lines are kept as empty strings, but a newline at the very end adds no further line.
std::vector<std::string> logLines(const std::string& out) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        // A last line without a newline runs to the end of the text; at then lands one past the
        // size, which ends the loop.
        if (end == std::string::npos) end = out.size();
        lines.push_back(withoutLine(out.substr(at, end - at)));
        at = end + 1;
    }
    return lines;
}

::testing::AssertionResult logged(const std::string& out, const std::string& line) {
    // Whole lines are compared, so tag, function and text must match exactly, while other lines
    // may stand around the one sought.
    for (const std::string& l : logLines(out))
        if (l == line) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not logged: " << line << "\nlog:\n" << out;
}

struct Event {
    uint32_t printer;
    uint32_t code;
    // Lets EXPECT_EQ compare whole vectors of events, order included.
    bool operator==(const Event& o) const { return printer == o.printer && code == o.code; }
};
// The callback is a plain function that gets a printer and a code but no context pointer, so the
// events are kept outside the fixture. SetUp clears them, or one test's events would show up in
// the next.
std::vector<Event> received;
void remember(uint32_t printer, uint32_t code) {
    received.push_back({printer, code});
}

// Each test has its own simulated target, whose resource password both the driver and the client's
// connections depend on. The driver is not started in SetUp, because the tests of a failing
// PMI_Open need to choose it themselves.
class PrinterClient : public ::testing::Test {
protected:
    void SetUp() override {
        target = std::make_unique<testsupport::SimTarget>();
        received.clear();
    }
    void TearDown() override {
        // Taken down in the reverse order of creation: PMI_Close sends a Close RPC, so the driver
        // must still be there to answer it, and the target goes last.
        if (Pmi_IsOpen()) PMI_Close();
        fake.reset();
        target.reset();
    }
    // The stand-in driver registered and the interface open on this task.
    void open() {
        // The driver must be there before PMI_Open, which otherwise finds no connection to take
        // and returns 1.
        fake = std::make_unique<FakeUpcDriver>(target->password());
        ASSERT_EQ(PMI_Open(&remember), 0);
    }
    // Serves this task's activities once, as a framework thread's loop does.
    void serveOneActivity() {
        Activity activity = 0;
        Address id = 0;
        Error status = Success;
        // The limit turns an event that does not arrive into a failed test instead of a hang.
        const Time limit = TimeFromMilliseconds(1000);
        ASSERT_EQ(TimedWaitForActivity(&activity, &id, &status, &limit), Success);
        // The activity's id leads to the record of the handler that was registered for it, so the
        // helper needs to know nothing about the client's own handler.
        OMActivityHandler* record = OMActivityHandler::find(id);
        ASSERT_NE(record, nullptr);
        Buffer* buffers = nullptr;
        // The handler returns the object to receive from next, and sets buffers for that receive.
        // Zero means that nothing more is to be received.
        Object next = record->handler(record->argument, activity, status, &buffers);
        lastNext = next;
        if (next != 0) {
            // Without this receive the next event would not wake the task, so a test calls this
            // helper once for each event it sends.
            ASSERT_EQ(AsynchronousReceive(activity, next, buffers), Success);
        }
    }
    // Tries to take a connection end by name, and reports the result. An end that was obtained is
    // registered again at once under the target's password, so the probe leaves things as it found
    // them and a later PMI_Open can still succeed.
    Error request(const char* name, const std::string& password) {
        Object end = 0;
        Error e = RequestResource(&end, name, password.c_str());
        if (e == Success) {
            EXPECT_EQ(RegisterResource(end, name, target->password().c_str()), Success);
        }
        return e;
    }
    static void capture() { ::testing::internal::CaptureStdout(); }
    // Ends the capture as well as returning the text. Tests call it before their checks on the
    // log, because gtest prints its failure messages to the same stdout and they would land in the
    // captured text.
    static std::string output() { return ::testing::internal::GetCapturedStdout(); }

    std::unique_ptr<testsupport::SimTarget> target;
    std::unique_ptr<FakeUpcDriver> fake;
    // What the handler returned last; the tests of a closed event end expect 0 here.
    Object lastNext = 0;
};

TEST_F(PrinterClient, TheLargestPayloadIsSentAndOneByteMoreIsRefusedUnsent) {
    open();
    // One byte more than the limit, so that the refused call too is given a buffer as long as it
    // claims.
    std::vector<uint8_t> data(UpcRpcMaxPayload + 1);
    // Multiplying by 7 gives 256 different values before the pattern repeats, so data shifted by a
    // few bytes would not compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    // 0x1fff8 is 131064, the maximum named in the log line below: 128 KiB less 8 bytes.
    ASSERT_EQ(PMI_Send(3, data.data(), 0x1fff8), Success);
    std::vector<RpcCall> calls = fake->calls();
    ASSERT_EQ(calls.size(), 2u);  // Open, Send
    EXPECT_EQ(calls[1].rpc, UPC_RPC_SEND);
    EXPECT_EQ(calls[1].printer, 3u);
    EXPECT_EQ(calls[1].payload, std::vector<uint8_t>(data.begin(), data.begin() + 0x1fff8));

    capture();
    EXPECT_EQ(PMI_Send(3, data.data(), 0x1fff9), SizeIsTooLarge);
    const std::string out = output();
    // The one Send counted is the successful one above; the refusal happens in the client, before
    // the driver is called.
    EXPECT_EQ(fake->count(UPC_RPC_SEND), 1) << "nothing sent";
    EXPECT_TRUE(
        logged(out, "EE [Pmi_DoRpc] Caller is trying to send too much data: 131065 bytes; max is 131064 bytes"));
}

TEST_F(PrinterClient, ReplyDataIsCutToTheBufferAndItsFullLengthReported) {
    open();
    const std::string id = "MFG:Zebra;CMD:ZPL;MDL:TLP 2824;CLS:PRNT;";  // 40 bytes
    ASSERT_EQ(id.size(), 40u);
    fake->setDeviceId(2, id);
    uint8_t buffer[20];
    // The buffer has 20 bytes but the call is told 16, so a write past the capacity would show in
    // the last four without leaving the array.
    std::memset(buffer, '#', sizeof buffer);
    uint32_t length = 16;
    ASSERT_EQ(PMI_GetDeviceID(2, buffer, &length), Success);
    // The length goes in as the capacity and comes out as the full length of the reply. Here 40 is
    // reported with 16 bytes stored, so a caller must not take the result as the number of valid
    // bytes.
    EXPECT_EQ(length, 40u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 16), id.substr(0, 16));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 16, 4), "####") << "nothing beyond the capacity";

    // Read in the same way.
    fake->setReadData({'o', 'k'});
    // Set afresh, since the call before left 40 in it, more than the buffer holds.
    length = sizeof buffer;
    ASSERT_EQ(PMI_Read(2, buffer, &length), Success);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "ok");
}

// The status is both what the driver is told to answer and what the client must return; the line
// holds its number, its name and the RPC's number.
struct StatusCase {
    const char* name;
    uint32_t rpc;
    Error status;
    const char* line;
};

class DriverStatus : public PrinterClient, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(DriverStatus, IsReturnedAndLoggedByItsName) {
    const StatusCase& c = GetParam();
    open();
    fake->setStatus(c.rpc, c.status);
    uint8_t buffer[8];
    uint32_t length = sizeof buffer;
    capture();
    // An RPC that the switch does not know leaves Failure, which is no case's status, so a new
    // case without its branch fails.
    Error e = Failure;
    switch (c.rpc) {
        case UPC_RPC_SEND:
            e = PMI_Send(1, buffer, 4);
            break;
        case UPC_RPC_GET_DEVICE_ID:
            e = PMI_GetDeviceID(1, buffer, &length);
            break;
        case UPC_RPC_PORT_STATUS:
            e = PMI_PortStatus(1);
            break;
        case UPC_RPC_SOFT_RESET:
            e = PMI_SoftReset(1);
            break;
        default:
            break;
    }
    const std::string out = output();
    EXPECT_EQ(e, c.status);
    EXPECT_TRUE(logged(out, c.line));
    // Shows that the status came from the driver. This matters for SizeIsTooLarge, which the
    // client also returns by itself for an oversized payload; the 4 bytes sent here are far below
    // that limit.
    EXPECT_EQ(fake->calls().back().rpc, c.rpc);
}

INSTANTIATE_TEST_SUITE_P(
    Rpcs, DriverStatus,
    ::testing::Values(StatusCase{"SendInUse", UPC_RPC_SEND, ObjectIsInUse,
                                 "EE [Pmi_DoRpc] UPC returned an error 6 [ObjectIsInUse] for RPC 2"},
                      StatusCase{"SendTooLarge", UPC_RPC_SEND, SizeIsTooLarge,
                                 "EE [Pmi_DoRpc] UPC returned an error 109 [SizeIsTooLarge] for RPC 2"},
                      StatusCase{"DeviceIdNotRead", UPC_RPC_GET_DEVICE_ID, ObjectIsInUse,
                                 "EE [Pmi_DoRpc] UPC returned an error 6 [ObjectIsInUse] for RPC 1"},
                      StatusCase{"PortStatusUnknownPrinter", UPC_RPC_PORT_STATUS, IllegalObjectNumber,
                                 "EE [Pmi_DoRpc] UPC returned an error 2 [IllegalObjectNumber] for RPC 4"},
                      StatusCase{"SoftResetInUse", UPC_RPC_SOFT_RESET, ObjectIsInUse,
                                 "EE [Pmi_DoRpc] UPC returned an error 6 [ObjectIsInUse] for RPC 5"}),
    testsupport::CaseName());

// A raw reply is a four-byte status word followed by data, and replaces the whole answer, status
// included.
struct ReplyCase {
    const char* name;
    std::vector<uint8_t> reply;  // in place of the driver's answer to GetDeviceID
    bool withBuffer;
    Error result;
    uint32_t length;   // the out length afterwards
    const char* line;  // logged, or "" for none
};

class ReplyForm : public PrinterClient, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyForm, IsAnsweredAsItDeserves) {
    const ReplyCase& c = GetParam();
    open();
    fake->setRawReply(UPC_RPC_GET_DEVICE_ID, c.reply);
    uint8_t buffer[8] = {};
    // Without a buffer the call gets a null pointer and a capacity of 0.
    uint32_t length = c.withBuffer ? sizeof buffer : 0;
    capture();
    const Error e = PMI_GetDeviceID(1, c.withBuffer ? buffer : nullptr, &length);
    const std::string out = output();
    EXPECT_EQ(e, c.result);
    EXPECT_EQ(length, c.length);
    // An empty line means that nothing at all may be logged, so the whole output is compared;
    // searching for a line could not prove that.
    if (std::string(c.line).empty())
        EXPECT_EQ(out, "");
    else
        EXPECT_TRUE(logged(out, c.line));
}

// Two bytes are too short for the status word: the call fails and the length keeps the 8 it went
// in with. Four zero bytes are Success without data, length 0. Six bytes carry two of data,
// reported as 2 with a buffer, but as 0 with a warning when there is none.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyForm,
    ::testing::Values(
        ReplyCase{"NoStatusWord", {0, 0}, true, Failure, 8, "EE [Pmi_DoRpc] Received a malformed response from UPC"},
        ReplyCase{"StatusWithoutData", {0, 0, 0, 0}, true, Success, 0, ""},
        ReplyCase{"DataButNoBuffer",
                  {0, 0, 0, 0, 'x', 'y'},
                  false,
                  Success,
                  0,
                  "WW [Pmi_DoRpc] UPC returned some data, but caller did not provide a reception buffer; received data "
                  "ignored"},
        ReplyCase{"DataIntoTheBuffer", {0, 0, 0, 0, 'x', 'y'}, true, Success, 2, ""}),
    testsupport::CaseName());

TEST_F(PrinterClient, TakesAndGivesBackBothConnectionsUnderTheResourcePassword) {
    capture();
    open();
    // Both ends are the client's now.
    EXPECT_EQ(request(UpcRpcConnectionName, target->password()), ResourceNotAvailable);
    EXPECT_EQ(request(UpcEventConnectionName, target->password()), ResourceNotAvailable);
    PMI_Close();
    const std::string out = output();
    EXPECT_FALSE(Pmi_IsOpen());
    std::vector<RpcCall> calls = fake->calls();
    // Requesting the connections is not an RPC, so the driver has seen just Open and Close.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rpc, UPC_RPC_OPEN);
    EXPECT_EQ(calls[1].rpc, UPC_RPC_CLOSE);
    EXPECT_EQ(calls[1].printer, 0u);
    EXPECT_TRUE(logged(out, "II [PMI_Open] Printer management interface successfully opened"));
    EXPECT_TRUE(logged(out, "II [PMI_Close] Printer management interface successfully closed"));
    // Given back under the password: nobody gets them without it.
    for (const char* name : {UpcRpcConnectionName, UpcEventConnectionName}) {
        // A missing password and a wrong one give the same error as an end that is in use.
        EXPECT_EQ(request(name, ""), ResourceNotAvailable) << name;
        EXPECT_EQ(request(name, "guess"), ResourceNotAvailable) << name;
        EXPECT_EQ(request(name, target->password()), Success) << name;
    }
    // And the next Open finds them.
    ASSERT_EQ(PMI_Open(&remember), 0);
    // The driver lived through both sessions, so its count includes the first Open.
    EXPECT_EQ(fake->count(UPC_RPC_OPEN), 2);
}

// The stages at which PMI_Open can stop: no connection to find, one that the password does not
// open, or an Open RPC that is refused after both ends were taken.
enum class OpenFailure { NoDriver, OtherPassword, OpenRefused };

struct OpenCase {
    const char* name;
    OpenFailure failure;
    const char* line;
};

class OpenFails : public PrinterClient, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenFails, WithNothingHeld) {
    const OpenCase& c = GetParam();
    if (c.failure == OpenFailure::OtherPassword)
        fake = std::make_unique<FakeUpcDriver>("another-password");
    else if (c.failure == OpenFailure::OpenRefused)
        fake = std::make_unique<FakeUpcDriver>(target->password());
    // Has no effect under the other password, where PMI_Open gives up before it sends an RPC.
    if (fake) fake->setStatus(UPC_RPC_OPEN, ObjectIsInUse);
    capture();
    // PMI_Open answers 0 or 1, not an Error; the reason is found in the log alone.
    EXPECT_EQ(PMI_Open(&remember), 1);
    const std::string out = output();
    EXPECT_FALSE(Pmi_IsOpen());
    EXPECT_TRUE(logged(out, c.line));
    // Checked in this case alone, because the other two took nothing, and their ends are missing
    // or under a password that request() does not use.
    if (c.failure == OpenFailure::OpenRefused) {
        // Both ends back where they were.
        EXPECT_EQ(request(UpcRpcConnectionName, target->password()), Success);
        EXPECT_EQ(request(UpcEventConnectionName, target->password()), Success);
    }
}

// A wrong password is logged just like a missing driver, 138 in both cases. The refused Open is
// logged by the RPC layer instead, as RPC 0.
INSTANTIATE_TEST_SUITE_P(
    Opens, OpenFails,
    ::testing::Values(OpenCase{"NoDriver", OpenFailure::NoDriver,
                               "EE [PMI_Open] Failed to get RPC connection \"UpcpRpcCnx\": 138 [ResourceNotAvailable]"},
                      OpenCase{"ConnectionsUnderAnotherPassword", OpenFailure::OtherPassword,
                               "EE [PMI_Open] Failed to get RPC connection \"UpcpRpcCnx\": 138 [ResourceNotAvailable]"},
                      OpenCase{"OpenRefused", OpenFailure::OpenRefused,
                               "EE [Pmi_DoRpc] UPC returned an error 6 [ObjectIsInUse] for RPC 0"}),
    testsupport::CaseName());

TEST_F(PrinterClient, EachEventReachesTheCallbackAndTheNextReceiveIsArmed) {
    open();
    capture();
    ASSERT_EQ(fake->event(5, UPC_EVENT_READY), Success);
    serveOneActivity();
    ASSERT_EQ(fake->event(5, UPC_EVENT_NO_PAPER), Success);
    // Succeeds only if the first event's handler asked for another receive and that was armed.
    serveOneActivity();
    const std::string out = output();
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(received, (std::vector<Event>{{5, UPC_EVENT_READY}, {5, UPC_EVENT_NO_PAPER}}));
    EXPECT_TRUE(logged(out, "DD [Pmi_EventActivityHandler] Received event [printer=00000005, READY]"));
    EXPECT_TRUE(logged(out, "DD [Pmi_EventActivityHandler] Received event [printer=00000005, NO_PAPER]"));
}

TEST_F(PrinterClient, ADriverThatClosedItsEventEndIsNotListenedToAgain) {
    open();
    capture();
    fake->closeEventEnd();
    // The closed end wakes the activity with an error status, which the handler gets in place of
    // an event.
    serveOneActivity();
    const std::string out = output();
    EXPECT_EQ(lastNext, 0u) << "no receive armed again on a closed connection";
    EXPECT_TRUE(logged(out,
                       "WW [Pmi_EventActivityHandler] Interrupted for event activity, but it is in error: 48 "
                       "[OtherEndOfTransferClosed]"));
    // No printer had been reported connected, so there is none to report as gone.
    EXPECT_TRUE(received.empty());
    // The RPCs still work.
    EXPECT_EQ(PMI_SoftReset(1), Success);
}

// No event can say that the driver's printers went with it: the printers
// reported connected (and not since disconnected) are handed over as
// DISCONNECTED, each once.
TEST_F(PrinterClient, ADriverThatEndedHasItsConnectedPrintersReportedGoneOnce) {
    open();
    // Printer 6 leaves again and 5 is reported connected twice, so 5 and 7 remain at the end.
    // READY in between does not change what counts as connected.
    for (const Event& e :
         {Event{5, UPC_EVENT_CONNECTED}, Event{6, UPC_EVENT_CONNECTED}, Event{5, UPC_EVENT_READY},
          Event{6, UPC_EVENT_DISCONNECTED}, Event{7, UPC_EVENT_CONNECTED}, Event{5, UPC_EVENT_CONNECTED}}) {
        ASSERT_EQ(fake->event(e.printer, e.code), Success);
        serveOneActivity();
    }
    // Drops the six events just served, so that what is left comes from the driver's end.
    received.clear();
    capture();
    fake->closeEventEnd();
    serveOneActivity();
    const std::string out = output();
    EXPECT_EQ(lastNext, 0u) << "nothing further: no receive armed again";
    // The comparison includes the order, 7 before 5, and would also fail on a second entry for 5.
    EXPECT_EQ(received, (std::vector<Event>{{7, UPC_EVENT_DISCONNECTED}, {5, UPC_EVENT_DISCONNECTED}}));
    EXPECT_TRUE(logged(out,
                       "WW [Pmi_ReportDriverGone] USB printer class driver is gone, event [printer=00000005, "
                       "DISCONNECTED] assumed"));
}

struct NameCase {
    const char* name;
    uint32_t code;
    const char* text;
};

// A plain lookup by code, which needs neither target nor driver, hence no PrinterClient.
class EventName : public ::testing::TestWithParam<NameCase> {};

TEST_P(EventName, OfEachCode) {
    EXPECT_STREQ(Pmi_EventName(GetParam().code), GetParam().text);
}

// The codes are written as numbers, so the numbering itself is held fixed. 9 is the first code
// past the last name and 0xffffffff the largest possible; both must give a text, not a read beyond
// the names.
INSTANTIATE_TEST_SUITE_P(Codes, EventName,
                         ::testing::Values(NameCase{"Connected", 0, "CONNECTED"},
                                           NameCase{"Disconnected", 1, "DISCONNECTED"}, NameCase{"Ready", 2, "READY"},
                                           NameCase{"SendFailed", 3, "SEND_FAILED"},
                                           NameCase{"DataReceived", 4, "DATA_RECEIVED"},
                                           NameCase{"NoPaper", 5, "NO_PAPER"}, NameCase{"PaperOk", 6, "PAPER_OK"},
                                           NameCase{"Error", 7, "ERROR"}, NameCase{"Exit", 8, "EXIT"},
                                           NameCase{"Nine", 9, "UNKNOWN"}, NameCase{"Large", 0xffffffffu, "UNKNOWN"}),
                         testsupport::CaseName());

}  // namespace
}  // namespace labeltest
