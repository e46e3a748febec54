// The USB printer class driver (MoxUsbPrinter_as): its records and routines.
//
// One task runs everything from one wait loop over kernel activities:
//   - the driver core (UPC_, Upc_, upc_): the registration with the USB client
//     library, two printer slots, each with a state machine that enumerates
//     a printer to READY and then moves print data, reads the port status
//     and recovers through soft resets;
//   - the protocol layer (UPCIPC_, UpcIpc_): the connections "UpcpEventCnx"
//     and "UpcpRpcCnx" of its one client (usb_printer/UpcProtocol.h).
// Every activity's id is the address of the record that owns it, so the loop
// can tell them apart. Routines return kernel error codes (0 = Success).
// Every log line goes through drv_log as "LEVEL [function:line] message".
#pragma once

#include <cstdint>

#include "drivers/DriverLog.h"
#include "platform/kernel/Kernel.h"
#include "platform/usb/UsbHost.h"
#include "usb_printer/UpcProtocol.h"

// ---- Log ----------------------------------------------------------------------
// Levels of the tags DD, II, WW, EE and !!.
enum UpcLogLevel { UPC_DD = 1, UPC_II = 2, UPC_WW = 3, UPC_EE = 4, UPC_ALERT = 5 };
// The format begins with its tag and "[%s:%d] ": the calling function and line.
#define UPC_LOG(level, format, ...) drv_log(level, format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// ---- Sizes ----------------------------------------------------------------------
constexpr int UPC_MAX_PRINTERS = 2;
constexpr uint32_t UPC_CHUNK_LENGTH = 4096;  // most bytes per bulk transfer
constexpr int UPC_SOFT_RESET_BUDGET = 3;     // per plug-in
constexpr uint32_t UPC_MAX_DESCRIPTOR_DATA = 255;
constexpr int UPC_MAX_ALTERNATE = 2;
constexpr uint8_t UPC_PRINTER_CLASS = 7, UPC_PRINTER_SUBCLASS = 1;
constexpr Value UPC_USB_EVENT_PRIORITY = 127, UPC_ENDPOINT_PRIORITY = 126;

// Port-status bits of the printer class.
constexpr uint8_t UPC_PORT_PAPER_EMPTY = 0x20, UPC_PORT_SELECTED = 0x10, UPC_PORT_NO_ERROR = 0x08;

// ---- Driver record ----------------------------------------------------------------
typedef void (*UpcEventCallback)(uint32_t printerId, uint32_t eventCode);

struct UpcDriver {
    UpcEventCallback callback;  // every printer event, or none
    USBDriver usbDriver;        // the registration with the USB client library
    Activity eventActivity;     // the USB event wait (id = this record)
    USBEvent event;             // the last USB event taken
    uint32_t idCounter;         // the last printer id given
};

// ---- Printer slots ------------------------------------------------------------------
enum UpcPrinterState : uint32_t {
    UPC_STATE_UNUSED = 0,
    UPC_STATE_ALLOCATED = 1,
    UPC_STATE_RECV_DEVICE_DESC = 2,
    UPC_STATE_RECV_PARTIAL_CONFIG_DESC = 3,
    UPC_STATE_RECV_FULL_CONFIG_DESC = 4,
    UPC_STATE_RECV_GET_CONFIG = 5,
    UPC_STATE_RECV_SET_CONFIG = 6,
    UPC_STATE_RECV_GET_DEVICE_ID = 7,
    UPC_STATE_RECV_GET_PORT_STATUS = 8,
    UPC_STATE_READY = 9,
    UPC_STATE_SEND_BULK = 10,
    UPC_STATE_RECV_BULK = 11,
    UPC_STATE_RESET = 12,
    UPC_STATE_ERROR = 13,
    UPC_STATE_COUNT = 14,
};

struct UpcPrinter;

struct UpcEndpoint {
    bool inUse;
    int32_t address;    // endpoint address, bit 0x80 set for IN; -1 when none
    IODevice device;    // from the USB client library
    Activity activity;  // priority 126, id = this record
    UpcPrinter* owner;
    bool armed;  // a receive is outstanding on the activity
};

// A page of I/O memory: the data area of every transfer of a slot.
struct UpcIoPage {
    MemoryRegion page;
    Address physicalStart;
    uint32_t length;
};

struct UpcPrinter {
    UpcPrinterState state;
    UpcPrinterState previousState;
    uint32_t id;  // the client's id (1 upwards); 0 while free
    int softResetsLeft;
    int usbAddress;                // -1 while free
    uint8_t deviceDescriptor[18];  // first byte 0: not received
    uint8_t configurationDescriptor[9];
    uint8_t currentConfiguration;
    uint8_t interfaceDescriptors[UPC_MAX_ALTERNATE + 1][9];
    UpcIoPage ioPage;
    UpcEndpoint in;
    UpcEndpoint out;
    uint8_t portStatus;
    uint8_t deviceId[UpcDeviceIdBufferLength];  // the two length bytes, the text, always a NUL
    uint32_t deviceIdLength;                    // of the text
    bool deviceIdRead;
    // Asked for while a transfer was in flight: run once it completes.
    bool portStatusPending;
    bool softResetPending;
    // The USB host said that the printer has data for us while the slot was
    // busy: it is read once the slot is READY.
    bool inDataWaiting;
    uint8_t data[UpcMaxSendLength];
    uint32_t total;
    uint32_t remaining;
    uint32_t sentSoFar;
    uint32_t expected;
};

extern UpcDriver upc_Driver;
extern UpcPrinter upc_Printers[UPC_MAX_PRINTERS];

// The handler of a completed transfer in a state (none for UNUSED and ALLOCATED).
typedef void (*UpcStateHandler)(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status);
extern const UpcStateHandler UpcStateHandlerTable[UPC_STATE_COUNT];

// ---- Driver core: program ------------------------------------------------------------
int UPC_Init(UpcEventCallback callback);
void UPC_Exit();
// A completed activity with the status the wait gave; IllegalError when it is not the core's.
Error UPC_Activity(Address activityId, Error status);
Error Upc_IncreaseMemory();
Error upc_AllocKernelPage(MemoryRegion* page, Address* physicalStart, uint32_t* length);
void upc_FreeKernelPage(MemoryRegion page);

// ---- Driver core: slots and enumeration ----------------------------------------------
Error Upc_ProcessGlobalEvent();
Error Upc_ProcessEndpointEvent(UpcEndpoint* endpoint);
void Upc_GoToState(UpcPrinter* printer, UpcPrinterState state);
void Upc_GenerateEvent(UpcPrinter* printer, uint32_t eventCode);
void upc_ResetPrinter(UpcPrinter* printer);
UpcPrinter* upc_RegisterPrinter(int usbAddress);
void upc_UnregisterPrinter(UpcPrinter* printer);
void Upc_RemovePrinter(UpcPrinter* printer);
int upc_RegisterEndpoint(UpcPrinter* printer, int endpointAddress);
void upc_UnregisterEndpoint(UpcEndpoint* endpoint);
UpcPrinter* upc_FindPrinterById(uint32_t id);
UpcPrinter* upc_FindPrinterByAddress(int usbAddress);
UpcEndpoint* upc_FindEndpoint(int usbAddress, int endpointAddress);
// The device ID text: copies it cut to `capacity` (NUL included) and gives its
// whole length. 2 for an unknown printer, 6 until it has been read.
Error UPC_GetDeviceID(uint32_t id, char* buffer, uint32_t capacity, uint32_t* length);

UpcEndpoint* upc_PreCtrlTx(UpcPrinter* printer);
Error upc_PostCtrlTx(UpcPrinter* printer, UpcEndpoint* endpoint, uint32_t length);
Error upc_SendGetDescriptor(UpcPrinter* printer, uint8_t type, uint32_t length);
Error upc_SendGetConfiguration(UpcPrinter* printer);
Error upc_SendSetConfiguration(UpcPrinter* printer, uint8_t value);
Error upc_SendGetDeviceId(UpcPrinter* printer);
void upc_CheckExpected(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status);
// The bytes a transfer brought, at most what was asked and what the page holds.
uint32_t upc_ReceivedCount(const UpcPrinter* printer, const USBTransferStatus* status);
int upc_CommonHandlerDesc(UpcPrinter* printer, const USBTransferStatus* status);
// Walks a block of descriptors and keeps what it knows; 0, or 1 when the block is refused.
int upc_ParseDescriptor(UpcPrinter* printer, const uint8_t* data, uint32_t length);
bool upc_IsValidInterfaceDesc(UpcPrinter* printer, const uint8_t* descriptor);
const char* Upc_StateName(uint32_t state);
const char* upc_UsbStatusName(uint32_t status);
const char* Upc_EventName(uint32_t eventCode);

// ---- Driver core: data path ------------------------------------------------------------
Error UPC_Send(uint32_t id, const uint8_t* data, uint32_t length);
// Copies the data of the last bulk-in transfer (cut to `capacity`) and gives its length.
Error UPC_Read(uint32_t id, uint8_t* buffer, uint32_t capacity, uint32_t* length);
Error UPC_PortStatus(uint32_t id);
Error UPC_SoftReset(uint32_t id);
void UPC_AnnounceReadyPrinter();
void Upc_InitiateBulkOut(UpcPrinter* printer);
Error upc_SendBulkOut(UpcPrinter* printer);
void Upc_InitiateBulkIn(UpcPrinter* printer);
Error upc_RequestBulkIn(UpcPrinter* printer);
void Upc_InitiateGetPortStatus(UpcPrinter* printer);
Error upc_SendGetPortStatus(UpcPrinter* printer);
void Upc_InitiateSoftReset(UpcPrinter* printer);
Error upc_SendSoftReset(UpcPrinter* printer);
// The printer slot has become READY: reads data the printer announced
// meanwhile, else waits on the IN endpoint for the next announcement.
void upc_ReadyAgain(UpcPrinter* printer);
// Arms the wait for the USB host's "data available" notice on the IN
// endpoint (only while the OUT endpoint carries the control requests).
Error upc_ArmInWait(UpcPrinter* printer);
// Whether a completion on an endpoint is the USB host's notice that the
// printer has data: on the IN endpoint, 0 bytes, the endpoint's own address
// as the data address (platform/usb/UsbHost.h).
bool upc_IsDataNotice(const UpcPrinter* printer, const UpcEndpoint* endpoint, const USBTransferStatus* status);
// A request failed: ObjectIsClosed means the printer is being unplugged
// (its disconnect events follow), anything else puts it in ERROR.
void upc_RequestFailed(UpcPrinter* printer, Error e);
// The printer went in the middle of what the slot was doing.
void upc_PrinterGoing(UpcPrinter* printer);

void upc_HandleReady(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status);
void upc_HandleSendBulk(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status);
void upc_HandleRecvBulk(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status);
void upc_HandleRecvGetPortStatus(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status);
void upc_HandleReset(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status);
void upc_HandleError(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status);

// ---- Protocol layer ----------------------------------------------------------------------
constexpr uint32_t UPCIPC_EVENT_RING = 16;  // at most 15 wait
constexpr Value UPCIPC_EVENT_PRIORITY = 126, UPCIPC_RPC_PRIORITY = 127;

struct UpcIpcEventRecord {
    Connection end;
    Activity activity;  // id = this record
    UpcEventRecord ring[UPCIPC_EVENT_RING];
    uint32_t head;
    uint32_t tail;
};

struct UpcIpcRpcRecord {
    Connection end;
    Activity activity;  // id = this record
    Buffer receive;
    Buffer replyBuffer;
    // One byte more than a request may have: the kernel cuts a longer message
    // to the buffer without a word, and that byte tells that it was cut.
    uint8_t request[UpcRpcMaxMessage + 1];
    UpcRpcReply reply;
};

struct UpcIpcLayer {
    UpcIpcEventRecord event;
    UpcIpcRpcRecord rpc;
    bool connected;
};

extern UpcIpcLayer UpcIpc_Layer;

int UPCIPC_Init();
void UPCIPC_Event(uint32_t printerId, uint32_t eventCode);
// A completed activity with the status the wait gave; IllegalError when it is not the layer's.
Error UPCIPC_Activity(Address activityId, Error status);
Error UpcIpc_RegisterResource(Connection end, const char* name);
void UpcIpc_WithdrawResource(const char* name);
bool UpcIpc_EnqueueEvent(uint32_t printerId, uint32_t eventCode);
void UpcIpc_SendNextEvent();
Error UpcIpc_PrepareRecvRpc();
void UpcIpc_ProcessRpc();
// Runs one request; the status, with `replyLength` bytes of data in `replyData`.
Error UpcIpc_CallRpc(const uint8_t* request, uint32_t length, uint8_t* replyData, uint32_t capacity,
                     uint32_t* replyLength);
