// The printer protocol between the USB printer driver program
// (MoxUsbPrinter_as) and its one client, the main application's printer
// management client. The two programs share no memory; they meet through two
// kernel connections that the driver creates and registers with the resource
// manager under the instrument's resource password:
//   - "UpcpEventCnx": printer events, driver to client, one immediate 8-byte
//     message each (an UpcEventRecord: word 0 the printer id, word 1 the code);
//   - "UpcpRpcCnx": synchronous calls, client to driver: an UpcRpcRequest sent
//     as a request buffer, answered with an UpcRpcReply.
// Every word is a little-endian u32 (both programs run on one processor).
//
// A client requests both ends by name, sends Open and uses the interface once
// it answered 0; it ends by sending Close and registering both ends again
// under their names, which leaves the driver ready for the next Open. When
// the client closes its end of "UpcpRpcCnx" instead, the driver closes both
// connections (a held "UpcpEventCnx" end hears that its peer closed) and
// registers new ones under the same names for the next client.
#pragma once

#include <cstdint>

constexpr const char* UpcEventConnectionName = "UpcpEventCnx";
constexpr const char* UpcRpcConnectionName = "UpcpRpcCnx";

// What the driver tells its client about a printer.
enum UpcEventCode : uint32_t {
    UPC_EVENT_CONNECTED = 0,      // a printer was registered; on Open, the first ready one (else one getting ready)
    UPC_EVENT_DISCONNECTED = 1,   // a printer went (unplugged, or the driver ended)
    UPC_EVENT_READY = 2,          // a printer became ready
    UPC_EVENT_SEND_FAILED = 3,    // a send was interrupted (a soft reset, the printer unplugged)
    UPC_EVENT_DATA_RECEIVED = 4,  // data from the printer was stored (Read gives it)
    UPC_EVENT_NO_PAPER = 5,       // a port status with paper empty
    UPC_EVENT_PAPER_OK = 6,       // a port status with paper present
    UPC_EVENT_ERROR = 7,          // a printer is in error until it is unplugged
    UPC_EVENT_EXIT = 8,           // the client's own: never sent by the driver
};

// One event, as the two words of an immediate message.
struct UpcEventRecord {
    uint32_t printerId;  // 1 upwards, never reused while the driver runs
    uint32_t eventCode;  // UpcEventCode
};
static_assert(sizeof(UpcEventRecord) == 8, "an event is one immediate message");

// The calls, and the statuses (kernel error codes) they answer:
//   Open         0; 6 when a client is already connected
//   GetDeviceID  0 with the IEEE 1284 device ID text (no NUL); 2 unknown printer; 6 not yet read
//   Send         0 once the transfer started; 2; 6 not READY; 67 no bytes; 109 too many bytes
//   Read         0 with the data of the last bulk-in transfer; 2
//   PortStatus   0; 2; 6 unless READY or busy with a transfer
//   SoftReset    0; 2; 6 unless READY or busy with a transfer
//   Close        0
//   any other    1 (a request shorter than 8 bytes: 1 as well)
// A request longer than UpcRpcMaxMessage is answered 109, whatever it asks.
enum UpcRpcId : uint32_t {
    UPC_RPC_OPEN = 0,
    UPC_RPC_GET_DEVICE_ID = 1,
    UPC_RPC_SEND = 2,
    UPC_RPC_READ = 3,
    UPC_RPC_PORT_STATUS = 4,
    UPC_RPC_SOFT_RESET = 5,
    UPC_RPC_CLOSE = 6,
};

// Sizes of the messages.
constexpr uint32_t UpcRpcMaxMessage = 0x20000;                 // a request or a reply, whole
constexpr uint32_t UpcRpcHeaderLength = 8;                     // RPC id and printer id
constexpr uint32_t UpcRpcMaxPayload = UpcRpcMaxMessage - 8;    // 0x1fff8: the most a Send carries
constexpr uint32_t UpcRpcMaxReplyData = UpcRpcMaxMessage - 4;  // 0x1fffc
constexpr uint32_t UpcMaxSendLength = 0x20000;                 // the driver's data buffer
constexpr uint32_t UpcDeviceIdBufferLength = 1024;             // two length bytes, the text, a NUL

struct UpcRpcRequest {
    uint32_t rpcId;      // UpcRpcId
    uint32_t printerId;  // 0 for Open and Close
    uint8_t payload[UpcRpcMaxPayload];
};

struct UpcRpcReply {
    uint32_t status;  // a kernel error code, 0 = Success
    uint8_t data[UpcRpcMaxReplyData];
};
static_assert(sizeof(UpcRpcRequest) == UpcRpcMaxMessage && sizeof(UpcRpcReply) == UpcRpcMaxMessage,
              "a request and a reply are at most 0x20000 bytes");
