// The printer protocol's driver side: the event and RPC connections of the
// one client, the event ring and the RPC server.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/kernel/Settings.h"
#include "usb_printer/UsbPrinter.h"

// Connects one client to the UPC_* functions over two registered connections, each worked by its
// own activity. UPCIPC_Init builds both and posts the first receive; after that UPCIPC_Activity
// drives the traffic. An arrived request is answered with a reply, and the reply's completion
// posts the next receive, so one call is handled at a time. Events pass through a ring and leave
// singly, each completed send starting the next. The connected flag, set by Open and cleared by
// Close or a tear-down, decides whether new events are queued. Both sides keep their handles and
// buffers in this one global.
UpcIpcLayer UpcIpc_Layer;

// ---- Resources -----------------------------------------------------------------------------

// The connections are registered under the instrument's resource password, so
// that only the instrument's own programs can take the printers.
static std::string UpcIpc_Password() {
    return settings::get("rm_password");
}

// Takes over `end` only on success, when it is closed here and must not be used again. On failure
// it is still open and the caller has to close it.
Error UpcIpc_RegisterResource(Connection end, const char* name) {
    const std::string password = UpcIpc_Password();
    // An empty password counts as a failure before the kernel is asked, so the names are never
    // registered without one.
    Error e = password.empty() ? ResourceNotAvailable : RegisterResource(end, name, password.c_str());
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Failed to register resource \"%s\": %d [%s]\n", name, e, ErrorString(e));
        return e;
    }
    // The registration holds the client's end from now on: once the client
    // has taken it and closes it, this end learns that its peer closed.
    CloseConnection(end);
    return Success;
}

// Requests the registered end under the same name and password and closes what it gets. A failed
// request is ignored; the caller goes on to close its own end either way.
void UpcIpc_WithdrawResource(const char* name) {
    Object end = NullObject;
    const std::string password = UpcIpc_Password();
    if (!password.empty() && RequestResource(&end, name, password.c_str()) == Success) CloseConnection(end);
}

// ---- Set-up ---------------------------------------------------------------------------------

static void UpcIpc_Clear() {
    // Overwrites the handles without closing them, so anything open must have been torn down
    // before. Starting from NullObject lets UpcIpc_TearDown tell which parts of a failed set-up
    // exist.
    UpcIpc_Layer.event.end = NullObject;
    UpcIpc_Layer.event.activity = NullObject;
    UpcIpc_Layer.event.head = 0;
    UpcIpc_Layer.event.tail = 0;
    UpcIpc_Layer.rpc.end = NullObject;
    UpcIpc_Layer.rpc.activity = NullObject;
    UpcIpc_Layer.connected = false;
}

// Undoes the set-up in reverse order, as far as it went.
static void UpcIpc_TearDown() {
    UpcIpcRpcRecord& rpc = UpcIpc_Layer.rpc;
    UpcIpcEventRecord& event = UpcIpc_Layer.event;
    // The activity is closed before the connection it works on. Each handle is set to NullObject
    // once dealt with, so a repeated tear-down closes nothing twice.
    if (rpc.activity != NullObject) CloseActivity(rpc.activity);
    rpc.activity = NullObject;
    if (rpc.end != NullObject) {
        // The registered end is taken back before the driver's end closes, so that the name does
        // not go on handing out a connection without a peer.
        UpcIpc_WithdrawResource(UpcRpcConnectionName);
        CloseConnection(rpc.end);
    }
    rpc.end = NullObject;
    if (event.activity != NullObject) CloseActivity(event.activity);
    event.activity = NullObject;
    if (event.end != NullObject) {
        UpcIpc_WithdrawResource(UpcEventConnectionName);
        CloseConnection(event.end);
    }
    event.end = NullObject;
    // Equal indexes mean an empty ring: events still queued are dropped together with the client
    // they were meant for.
    event.head = event.tail = 0;
    UpcIpc_Layer.connected = false;
}

// Registers the client's end of a new connection under `name`; on failure both ends are closed.
static Error UpcIpc_RegisterClientEnd(Connection* kept, Connection client, const char* name) {
    Error e = UpcIpc_RegisterResource(client, name);
    if (e != Success) {
        // UpcIpc_RegisterResource leaves the client's end open when it fails. With the driver's
        // end set to NullObject as well, a later UpcIpc_TearDown skips both the withdrawal and the
        // close.
        CloseConnection(client);
        CloseConnection(*kept);
        *kept = NullObject;
    }
    return e;
}

// Returns 0 or 1, not a kernel error code. Each step runs only while e is still Success, so the
// first failure falls through to the single UpcIpc_TearDown at the end.
int UPCIPC_Init() {
    UpcIpc_Clear();
    UpcIpcEventRecord& event = UpcIpc_Layer.event;
    UpcIpcRpcRecord& rpc = UpcIpc_Layer.rpc;
    Connection client = NullObject;
    Error e = CreateConnection(&event.end, &client);
    if (e != Success) {
        // Set explicitly, so that the tear-down does not depend on what a failed CreateConnection
        // left in the field.
        event.end = NullObject;
        UPC_LOG(UPC_EE, "EE [%s:%d] Failed to create event connection: %d [%s]\n", e, ErrorString(e));
    } else {
        e = UpcIpc_RegisterClientEnd(&event.end, client, UpcEventConnectionName);
    }
    if (e == Success) {
        // The record's address serves as the activity's identifier, and UPCIPC_Activity compares
        // against it to tell events from RPCs. The record must therefore keep its place, as it
        // does inside the global layer.
        e = CreateActivity(CurrentTask(), UPCIPC_EVENT_PRIORITY, false, reinterpret_cast<Address>(&event),
                           &event.activity);
        if (e != Success) {
            event.activity = NullObject;
            UPC_LOG(UPC_EE, "EE [%s:%d] Failed to create event activity: %d [%s]\n", e, ErrorString(e));
        }
    }
    if (e == Success) {
        e = CreateConnection(&rpc.end, &client);
        if (e != Success) {
            rpc.end = NullObject;
            UPC_LOG(UPC_EE, "EE [%s:%d] Failed to create RPC connection: %d [%s]\n", e, ErrorString(e));
        } else {
            e = UpcIpc_RegisterClientEnd(&rpc.end, client, UpcRpcConnectionName);
        }
    }
    if (e == Success) {
        e = CreateActivity(CurrentTask(), UPCIPC_RPC_PRIORITY, false, reinterpret_cast<Address>(&rpc), &rpc.activity);
        if (e != Success) {
            rpc.activity = NullObject;
            UPC_LOG(UPC_EE, "EE [%s:%d] Failed to create RPC activity: %d [%s]\n", e, ErrorString(e));
        }
    }
    if (e == Success) e = UpcIpc_PrepareRecvRpc();
    if (e != Success) {
        UpcIpc_TearDown();
        return 1;
    }
    return 0;
}

// ---- Events ------------------------------------------------------------------------------------

bool UpcIpc_EnqueueEvent(uint32_t printerId, uint32_t eventCode) {
    UpcIpcEventRecord& event = UpcIpc_Layer.event;
    // One place is left unused so that head == tail can only mean empty. In a ring of 4, head 0
    // and tail 3 give next 0, which counts as full with three events queued.
    const uint32_t next = (event.tail + 1) % UPCIPC_EVENT_RING;
    if (next == event.head) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Event queue is full, event [printer=%08lX, %s] is lost\n",
                static_cast<unsigned long>(printerId), Upc_EventName(eventCode));
        return false;
    }
    event.ring[event.tail] = UpcEventRecord{printerId, eventCode};
    event.tail = next;
    return true;
}

// Sends at most one event. It runs when the activity is free: from UPCIPC_Event, and from
// UPCIPC_Activity after a completed send, which empties the ring step by step.
void UpcIpc_SendNextEvent() {
    UpcIpcEventRecord& event = UpcIpc_Layer.event;
    if (event.head == event.tail) return;
    const UpcEventRecord record = event.ring[event.head];
    // The event leaves the ring before the send is tried, so a failed send loses this one and does
    // not block those behind it.
    event.head = (event.head + 1) % UPCIPC_EVENT_RING;
    // One immediate message: the two words travel in the descriptor.
    Buffer message{ImmediateBuffer | LastBuffer, static_cast<Address>(record.printerId), record.eventCode, 0};
    Error e = AsynchronousSend(event.activity, event.end, &message);
    if (e != Success)
        UPC_LOG(
            UPC_EE,
            "EE [%s:%d] AsynchronousSend() failed for event connection: %d [%s]; event [printer=%08lX, %s] is lost\n",
            e, ErrorString(e), static_cast<unsigned long>(record.printerId), Upc_EventName(record.eventCode));
}

void UPCIPC_Event(uint32_t printerId, uint32_t eventCode) {
    if (!UpcIpc_Layer.connected) {
        UPC_LOG(UPC_DD, "DD [%s:%d] Nobody is connected to UPC/IPC, event [printer=%08lX, %s] is lost\n",
                static_cast<unsigned long>(printerId), Upc_EventName(eventCode));
        return;
    }
    // Queued even when the activity is idle, so that an event never overtakes older ones: the send
    // below takes the one at head, which need not be this one.
    if (!UpcIpc_EnqueueEvent(printerId, eventCode)) return;
    Error status = Success;
    Error e = CheckActivity(UpcIpc_Layer.event.activity, &status);
    // A failed check is treated like a bad activity status. The event then stays in the ring until
    // a running send completes or a later event finds the activity ready.
    if (e != Success) status = e;
    if (status == Success || status == IdleActivity) {
        UpcIpc_SendNextEvent();
        return;
    }
    UPC_LOG(UPC_II, "II [%s:%d] Event activity is not ready: %d [%s]; event [printer=%08lX, %s] is delayed\n", status,
            ErrorString(status), static_cast<unsigned long>(printerId), Upc_EventName(eventCode));
}

// ---- RPCs -----------------------------------------------------------------------------------------

Error UpcIpc_PrepareRecvRpc() {
    UpcIpcRpcRecord& rpc = UpcIpc_Layer.rpc;
    // The descriptor lives in the layer and not on the stack, because UpcIpc_ProcessRpc reads its
    // Transferred count after the receive has completed.
    rpc.receive = Buffer{DataBuffer | LastBuffer, reinterpret_cast<Address>(rpc.request), sizeof rpc.request, 0};
    Error e = AsynchronousReceive(rpc.activity, rpc.end, &rpc.receive);
    if (e != Success)
        UPC_LOG(UPC_EE, "EE [%s:%d] AsynchronousReceive() failed for RPC connection: %d [%s]\n", e, ErrorString(e));
    return e;
}

static uint32_t UpcIpc_Word(const uint8_t* bytes) {
    uint32_t word;
    // Copying instead of casting the pointer asks for no alignment of the bytes.
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

Error UpcIpc_CallRpc(const uint8_t* request, uint32_t length, uint8_t* replyData, uint32_t capacity,
                     uint32_t* replyLength) {
    *replyLength = 0;
    if (length < UpcRpcHeaderLength) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Received a malformed RPC request\n");
        return Failure;
    }
    if (length > UpcRpcMaxMessage) {
        // Longer than a request may be: the kernel cut it, so what came is not what was sent.
        UPC_LOG(UPC_EE, "EE [%s:%d] Try to send too much data at once: %lu bytes (max: %lu bytes)\n",
                static_cast<unsigned long>(length - UpcRpcHeaderLength), static_cast<unsigned long>(UpcRpcMaxPayload));
        return SizeIsTooLarge;
    }
    // The length check above keeps these reads inside the request and the subtraction from
    // wrapping: 20 bytes leave a payload of 12, and a bare header leaves 0.
    const uint32_t rpcId = UpcIpc_Word(request);
    const uint32_t printerId = UpcIpc_Word(request + 4);
    const uint8_t* payload = request + UpcRpcHeaderLength;
    const uint32_t payloadLength = length - UpcRpcHeaderLength;
    switch (rpcId) {
        case UPC_RPC_OPEN:
            if (UpcIpc_Layer.connected) {
                UPC_LOG(UPC_WW, "WW [%s:%d] More than 2 clients try to connect simultaneously\n");
                return ObjectIsInUse;
            }
            // Set before the announcement, because UPCIPC_Event drops whatever is raised while
            // nobody is connected.
            UpcIpc_Layer.connected = true;
            UPC_LOG(UPC_DD, "DD [%s:%d] Successfully initiated communication with RPC peer\n");
            UPC_AnnounceReadyPrinter();
            return Success;
        case UPC_RPC_GET_DEVICE_ID: {
            uint32_t textLength = 0;
            Error e = UPC_GetDeviceID(printerId, reinterpret_cast<char*>(replyData), capacity, &textLength);
            // UPC_GetDeviceID reports the full text length even when it stored less. It stores at
            // most capacity - 1 characters and a NUL, and the NUL is not sent.
            if (e == Success) *replyLength = std::min(textLength, capacity - 1);
            return e;
        }
        case UPC_RPC_SEND:
            return UPC_Send(printerId, payload, payloadLength);
        case UPC_RPC_READ: {
            uint32_t total = 0;
            Error e = UPC_Read(printerId, replyData, capacity, &total);
            if (e == Success) *replyLength = std::min(total, capacity);
            return e;
        }
        case UPC_RPC_PORT_STATUS:
            return UPC_PortStatus(printerId);
        case UPC_RPC_SOFT_RESET:
            return UPC_SoftReset(printerId);
        case UPC_RPC_CLOSE:
            if (UpcIpc_Layer.connected) {
                // Ends the session only: connections and activities stay, so the next Open needs
                // no new set-up.
                UpcIpc_Layer.connected = false;
                UPC_LOG(UPC_DD, "DD [%s:%d] Successfully terminated connection from RPC peer\n");
            } else {
                UPC_LOG(UPC_WW, "WW [%s:%d] Received a \"Close\" RPC, but nobody connected\n");
            }
            return Success;
        default:
            UPC_LOG(UPC_WW, "WW [%s:%d] Received an unknown RPC %d; ignored\n", static_cast<int>(rpcId));
            return Failure;
    }
}

void UpcIpc_ProcessRpc() {
    UpcIpcRpcRecord& rpc = UpcIpc_Layer.rpc;
    // Capped at the buffer's size, so that the call never reads past rpc.request whatever count
    // was reported.
    const uint32_t length = std::min<uint32_t>(rpc.receive.Transferred, sizeof rpc.request);
    uint32_t dataLength = 0;
    const Error status = UpcIpc_CallRpc(rpc.request, length, rpc.reply.data, sizeof rpc.reply.data, &dataLength);
    if (status != Success) dataLength = 0;  // no data with a failure
    // The reply is this 4-byte status followed by the data in use: a bare status sends 4 bytes, a
    // device ID text of 100 characters 104.
    rpc.reply.status = static_cast<uint32_t>(status);
    // The reply continues the RPC activity: its completion says it went out.
    rpc.replyBuffer = Buffer{DataBuffer | LastBuffer, reinterpret_cast<Address>(&rpc.reply),
                             static_cast<Value>(sizeof rpc.reply.status + dataLength), 0};
    Error e = AsynchronousSend(rpc.activity, rpc.end, &rpc.replyBuffer);
    if (e != Success) UPC_LOG(UPC_EE, "EE [%s:%d] Failed to continue RPC activity: %d [%s]\n", e, ErrorString(e));
}

Error UPCIPC_Activity(Address activityId, Error status) {
    if (activityId == reinterpret_cast<Address>(&UpcIpc_Layer.event)) {
        if (status != Success) {
            // The queue waits for the next event.
            UPC_LOG(UPC_EE, "EE [%s:%d] Event activity is in error: %d [%s]\n", status, ErrorString(status));
            return Success;
        }
        UpcIpc_SendNextEvent();
        return Success;
    }
    if (activityId != reinterpret_cast<Address>(&UpcIpc_Layer.rpc)) return IllegalError;
    switch (status) {
        // A request has arrived and its sender waits. The Success case below is the completion of
        // the reply, and only then is the request buffer offered for the next call.
        case WaitingForAReply:
            UpcIpc_ProcessRpc();
            return Success;
        case Success:
            return UpcIpc_PrepareRecvRpc();
        case OtherEndOfTransferClosed: {
            UPC_LOG(UPC_II, "II [%s:%d] RPC peer closed\n");
            // Read before the tear-down, which clears the flag.
            const bool wasConnected = UpcIpc_Layer.connected;
            UpcIpc_TearDown();
            if (wasConnected)
                UPC_LOG(UPC_DD, "DD [%s:%d] Successfully terminated connection from RPC peer\n");
            else
                UPC_LOG(UPC_WW, "WW [%s:%d] Received a \"Close\" RPC, but nobody connected\n");
            // A closed end cannot be given back, so no client could connect
            // again: new connections go under the same names for the next one.
            if (UPCIPC_Init() == 0)
                UPC_LOG(UPC_II, "II [%s:%d] Connections \"%s\" and \"%s\" registered again for the next client\n",
                        UpcEventConnectionName, UpcRpcConnectionName);
            return Success;
        }
        default:
            UPC_LOG(UPC_EE, "EE [%s:%d] RPC activity is in error: %d [%s]\n", status, ErrorString(status));
            return status;
    }
}
