#include "screens/PrinterManagementInterface.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "drivers/DriverLog.h"
#include "platform/kernel/Settings.h"
#include "platform/oxf/OMActivityHandler.h"
#include "usb_printer/UpcProtocol.h"

// Levels of the tags DD, II, WW and EE (not filtered).
enum PmiLogLevel { PMI_DD = 1, PMI_II = 2, PMI_WW = 3, PMI_EE = 4 };
// The format begins with its tag and "[%s:%d] ": the calling function and line.
#define PMI_LOG(level, format, ...) drv_log(level, format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr Value kEventActivityPriority = 127;
// Printers the driver has reported connected and not yet disconnected (it
// serves two); the newest stays when more come.
constexpr size_t kTrackedPrinters = 4;

struct PmiClient {
    PMI_EventCallback callback = nullptr;
    Connection eventEnd = NullObject;
    Activity eventActivity = NullObject;
    Buffer eventBuffer{ImmediateBuffer | LastBuffer, 0, 0, 0};
    Connection rpcEnd = NullObject;
    uint32_t connected[kTrackedPrinters] = {};
    size_t connectedCount = 0;
};

PmiClient Pmi_Client;
// The event activity's id: the framework thread of the opening task calls the handler.
OMActivityHandler Pmi_HandlerRecord{0, nullptr};
uint8_t Pmi_RequestArea[UpcRpcMaxMessage];
uint8_t Pmi_ReplyArea[UpcRpcMaxMessage];

// The instrument's resource password: the driver registers both connections
// under it, and they are given back under it.
std::string Pmi_Password() {
    return settings::get("rm_password");
}

Error Pmi_Request(Connection* end, const char* name) {
    const std::string password = Pmi_Password();
    if (password.empty()) return ResourceNotAvailable;
    return RequestResource(end, name, password.c_str());
}

// Registers the end again under its name, so the driver's resource stays
// available to the next Open; the stored handle is cleared.
Error Pmi_GiveBack(Connection* end, const char* name) {
    const std::string password = Pmi_Password();
    Error e = password.empty() ? ResourceNotAvailable : RegisterResource(*end, name, password.c_str());
    *end = NullObject;
    return e;
}

void Pmi_ResetEventBuffer() {
    Pmi_Client.eventBuffer = Buffer{ImmediateBuffer | LastBuffer, 0, 0, 0};
}

// Follows CONNECTED and DISCONNECTED, so that the printers can be reported
// gone when the driver is.
void Pmi_Track(uint32_t printerId, uint32_t eventCode) {
    PmiClient& c = Pmi_Client;
    uint32_t* const begin = c.connected;
    uint32_t* end = c.connected + c.connectedCount;
    uint32_t* const at = std::find(begin, end, printerId);
    if (at != end) {
        // Known: it goes, or comes again as the newest.
        std::rotate(at, at + 1, end);
        --end;
        --c.connectedCount;
    }
    if (eventCode != UPC_EVENT_CONNECTED) return;
    if (c.connectedCount == kTrackedPrinters) {
        std::rotate(begin, begin + 1, end);
        --c.connectedCount;
    }
    c.connected[c.connectedCount++] = printerId;
}

// The driver's end of the event connection closed (the driver program
// ended): its printers are gone as far as this client can tell, and no
// event will say so. Each connected one is reported DISCONNECTED, once.
void Pmi_ReportDriverGone() {
    PmiClient& c = Pmi_Client;
    uint32_t gone[kTrackedPrinters];
    const size_t n = c.connectedCount;
    std::copy(c.connected, c.connected + n, gone);
    c.connectedCount = 0;
    for (size_t i = 0; i < n; ++i) {
        PMI_LOG(PMI_WW, "WW [%s:%d] USB printer class driver is gone, event [printer=%08lX, %s] assumed\n",
                static_cast<unsigned long>(gone[i]), Pmi_EventName(UPC_EVENT_DISCONNECTED));
        if (c.callback != nullptr) c.callback(gone[i], UPC_EVENT_DISCONNECTED);
    }
}

}  // namespace

const char* Pmi_EventName(uint32_t code) {
    static const char* const names[] = {"CONNECTED", "DISCONNECTED", "READY", "SEND_FAILED", "DATA_RECEIVED",
                                        "NO_PAPER",  "PAPER_OK",     "ERROR", "EXIT"};
    return code < sizeof names / sizeof names[0] ? names[code] : "UNKNOWN";
}

bool Pmi_IsOpen() {
    return Pmi_Client.rpcEnd != NullObject && Pmi_Client.eventEnd != NullObject;
}

int PMI_Open(PMI_EventCallback callback) {
    PmiClient& c = Pmi_Client;
    c.callback = nullptr;
    c.rpcEnd = NullObject;
    c.eventEnd = NullObject;
    c.eventActivity = NullObject;
    c.connectedCount = 0;
    Pmi_HandlerRecord.handler = Pmi_EventActivityHandler;

    Error e = Pmi_Request(&c.rpcEnd, UpcRpcConnectionName);
    if (e != Success) {
        c.rpcEnd = NullObject;
        PMI_LOG(PMI_EE, "EE [%s:%d] Failed to get RPC connection \"UpcpRpcCnx\": %d [%s]\n", e, ErrorString(e));
        return 1;
    }
    e = Pmi_Request(&c.eventEnd, UpcEventConnectionName);
    if (e != Success) {
        c.eventEnd = NullObject;
        PMI_LOG(PMI_EE, "EE [%s:%d] Failed to get event connection \"UpcpEventCnx\": %d [%s]\n", e, ErrorString(e));
        Pmi_GiveBack(&c.rpcEnd, UpcRpcConnectionName);
        return 1;
    }
    e = CreateActivity(CurrentTask(), kEventActivityPriority, false, Pmi_HandlerRecord.id(), &c.eventActivity);
    if (e != Success) {
        c.eventActivity = NullObject;
        PMI_LOG(PMI_EE, "EE [%s:%d] Failed to create event activity: %d [%s]\n", e, ErrorString(e));
        Pmi_GiveBack(&c.eventEnd, UpcEventConnectionName);
        Pmi_GiveBack(&c.rpcEnd, UpcRpcConnectionName);
        return 1;
    }
    Pmi_ResetEventBuffer();
    e = AsynchronousReceive(c.eventActivity, c.eventEnd, &c.eventBuffer);
    if (e != Success) {
        PMI_LOG(PMI_EE, "EE [%s:%d] AsynchronousReceive() failed for event connection: %d [%s]\n", e, ErrorString(e));
        CloseActivity(c.eventActivity);
        c.eventActivity = NullObject;
        Pmi_GiveBack(&c.eventEnd, UpcEventConnectionName);
        Pmi_GiveBack(&c.rpcEnd, UpcRpcConnectionName);
        return 1;
    }
    c.callback = callback;
    e = Pmi_DoRpc(0, UPC_RPC_OPEN, nullptr, 0, nullptr, nullptr);
    if (e != Success) {
        // Pmi_DoRpc's own line says why.
        c.callback = nullptr;
        CloseActivity(c.eventActivity);
        c.eventActivity = NullObject;
        Pmi_GiveBack(&c.eventEnd, UpcEventConnectionName);
        Pmi_GiveBack(&c.rpcEnd, UpcRpcConnectionName);
        return 1;
    }
    PMI_LOG(PMI_II, "II [%s:%d] Printer management interface successfully opened\n");
    return 0;
}

void PMI_Close() {
    PmiClient& c = Pmi_Client;
    // Every step runs whatever the one before gave; a step whose object is
    // not held has nothing to do.
    if (c.rpcEnd != NullObject) {
        Error e = Pmi_DoRpc(0, UPC_RPC_CLOSE, nullptr, 0, nullptr, nullptr);
        if (e != Success)
            PMI_LOG(PMI_WW,
                    "WW [%s:%d] \"Close\" RPC to USB printer class driver failed: %d [%s]; strange things may occur\n",
                    e, ErrorString(e));
    }
    if (c.eventActivity != NullObject) {
        Error e = CloseActivity(c.eventActivity);
        c.eventActivity = NullObject;
        if (e != Success)
            PMI_LOG(PMI_WW, "WW [%s:%d] Failed to close event activity: %d [%s]; strange things may occur\n", e,
                    ErrorString(e));
    }
    if (c.eventEnd != NullObject) {
        Error e = Pmi_GiveBack(&c.eventEnd, UpcEventConnectionName);
        if (e != Success)
            PMI_LOG(PMI_WW,
                    "WW [%s:%d] Failed to give the client event connection back to the resource manager: %d [%s]\n", e,
                    ErrorString(e));
    }
    if (c.rpcEnd != NullObject) {
        Error e = Pmi_GiveBack(&c.rpcEnd, UpcRpcConnectionName);
        if (e != Success)
            PMI_LOG(PMI_WW,
                    "WW [%s:%d] Failed to give the client RPC connection back to the resource manager: %d [%s]\n", e,
                    ErrorString(e));
    }
    PMI_LOG(PMI_II, "II [%s:%d] Printer management interface successfully closed\n");
}

Object Pmi_EventActivityHandler(Address argument, Activity activity, Error status, Buffer** buffers) {
    (void)argument;
    PmiClient& c = Pmi_Client;
    // A completion of an activity closed since (PMI_Close) is not ours any more.
    if (c.eventActivity == NullObject || activity != c.eventActivity || c.eventEnd == NullObject) return 0;
    if (status != Success) {
        PMI_LOG(PMI_WW, "WW [%s:%d] Interrupted for event activity, but it is in error: %d [%s]\n", status,
                ErrorString(status));
        // A closed peer completes every further receive at once: receiving
        // again would only spin. The interface stays without events, so the
        // printers are reported gone now.
        if (status == OtherEndOfTransferClosed || status == ObjectIsClosed) {
            Pmi_ReportDriverGone();
            return 0;
        }
    } else {
        const uint32_t printerId = static_cast<uint32_t>(c.eventBuffer.TheAddress);
        const uint32_t eventCode = c.eventBuffer.Length;
        PMI_LOG(PMI_DD, "DD [%s:%d] Received event [printer=%08lX, %s]\n", static_cast<unsigned long>(printerId),
                Pmi_EventName(eventCode));
        if (eventCode == UPC_EVENT_CONNECTED || eventCode == UPC_EVENT_DISCONNECTED) Pmi_Track(printerId, eventCode);
        if (c.callback != nullptr)
            c.callback(printerId, eventCode);
        else
            PMI_LOG(PMI_WW, "WW [%s:%d] No callback registered, event [printer=%08lX, %s] is lost\n",
                    static_cast<unsigned long>(printerId), Pmi_EventName(eventCode));
    }
    // The callback may have closed the interface.
    if (c.eventEnd == NullObject) return 0;
    Pmi_ResetEventBuffer();
    *buffers = &c.eventBuffer;
    return c.eventEnd;
}

Error Pmi_DoRpc(uint32_t printerId, uint32_t rpcId, const void* data, uint32_t length, void* outBuffer,
                uint32_t* outLength) {
    std::memcpy(Pmi_RequestArea, &rpcId, 4);
    std::memcpy(Pmi_RequestArea + 4, &printerId, 4);
    uint32_t payload = 0;
    if (data != nullptr && length != 0) {
        if (static_cast<uint64_t>(UpcRpcHeaderLength) + length > UpcRpcMaxMessage) {
            PMI_LOG(PMI_EE, "EE [%s:%d] Caller is trying to send too much data: %d bytes; max is %d bytes\n",
                    static_cast<int>(length), static_cast<int>(UpcRpcMaxPayload));
            return SizeIsTooLarge;
        }
        std::memcpy(Pmi_RequestArea + UpcRpcHeaderLength, data, length);
        payload = length;
    }
    Buffer buffers[2] = {{DataBuffer | RequestBuffer, reinterpret_cast<Address>(Pmi_RequestArea),
                          static_cast<Value>(UpcRpcHeaderLength + payload), 0},
                         {DataBuffer | LastBuffer, reinterpret_cast<Address>(Pmi_ReplyArea), UpcRpcMaxMessage, 0}};
    Error e = SynchronousSend(Pmi_Client.rpcEnd, buffers);
    if (e != Success) {
        PMI_LOG(PMI_EE, "EE [%s:%d] Failed to do the RPC communication: %d [%s]\n", e, ErrorString(e));
        return e;
    }
    const uint32_t replyLength = std::min<uint32_t>(buffers[1].Transferred, UpcRpcMaxMessage);
    if (replyLength < 4) {
        PMI_LOG(PMI_EE, "EE [%s:%d] Received a malformed response from UPC\n");
        return Failure;
    }
    int32_t status;
    std::memcpy(&status, Pmi_ReplyArea, 4);
    if (status != Success) {
        PMI_LOG(PMI_EE, "EE [%s:%d] UPC returned an error %d [%s] for RPC %d\n", static_cast<int>(status),
                ErrorString(status), static_cast<int>(rpcId));
        return static_cast<Error>(status);
    }
    const uint32_t dataLength = replyLength - 4;
    if (dataLength == 0) {
        if (outLength != nullptr) *outLength = 0;
        return Success;
    }
    if (outBuffer == nullptr || outLength == nullptr || *outLength == 0) {
        PMI_LOG(PMI_WW,
                "WW [%s:%d] UPC returned some data, but caller did not provide a reception buffer; received data "
                "ignored\n");
        return Success;
    }
    std::memcpy(outBuffer, Pmi_ReplyArea + 4, std::min(dataLength, *outLength));
    *outLength = dataLength;
    return Success;
}

Error PMI_GetDeviceID(uint32_t printerId, uint8_t* buffer, uint32_t* length) {
    return Pmi_DoRpc(printerId, UPC_RPC_GET_DEVICE_ID, nullptr, 0, buffer, length);
}

Error PMI_Send(uint32_t printerId, const uint8_t* data, uint32_t length) {
    return Pmi_DoRpc(printerId, UPC_RPC_SEND, data, length, nullptr, nullptr);
}

Error PMI_Read(uint32_t printerId, uint8_t* buffer, uint32_t* length) {
    return Pmi_DoRpc(printerId, UPC_RPC_READ, nullptr, 0, buffer, length);
}

Error PMI_PortStatus(uint32_t printerId) {
    return Pmi_DoRpc(printerId, UPC_RPC_PORT_STATUS, nullptr, 0, nullptr, nullptr);
}

Error PMI_SoftReset(uint32_t printerId) {
    return Pmi_DoRpc(printerId, UPC_RPC_SOFT_RESET, nullptr, 0, nullptr, nullptr);
}
