// The printer management interface: the main application's one client of
// the USB printer driver program (MoxUsbPrinter_as), as plain functions over
// one global client state. The protocol and its records are in
// usb_printer/UpcProtocol.h.
//
//   PMI_Open(callback)     takes "UpcpRpcCnx" and "UpcpEventCnx" from the
//                          resource manager (with the instrument's resource
//                          password), creates the event activity on the
//                          calling task and sends Open; 0 when open, else 1
//                          with nothing held.
//   PMI_Close()            sends Close, closes the activity and registers
//                          both ends again under their names and the password.
//   PMI_GetDeviceID, PMI_Send, PMI_Read, PMI_PortStatus, PMI_SoftReset
//                          one synchronous RPC each; the driver's status (a
//                          kernel error code, 0 = Success).
//
// Events: the event activity's id is the handler record {0,
// Pmi_EventActivityHandler} (platform/oxf/OMActivityHandler.h), so the
// framework thread of the task that called PMI_Open serves it: each
// completed receive calls the callback there with (printer id, event code),
// and the thread's loop arms the next receive. When the driver's end of the
// event connection closes (the driver program ended), each printer reported
// connected and not since disconnected is handed to the callback once as
// DISCONNECTED, and no receive follows.
//
// Concurrency: one request area and one reply area serve every RPC, so RPCs
// must not overlap; the label printer controller makes them under its lock.
// Every line of the log goes through drv_log.
#pragma once

#include <cstdint>

#include "platform/kernel/Kernel.h"

typedef void (*PMI_EventCallback)(uint32_t printerId, uint32_t eventCode);

int PMI_Open(PMI_EventCallback callback);
void PMI_Close();

// In: *length = capacity of `buffer`. Out: *length = the bytes the driver
// returned; the buffer holds the first min(returned, capacity) of them,
// not terminated.
Error PMI_GetDeviceID(uint32_t printerId, uint8_t* buffer, uint32_t* length);
Error PMI_Send(uint32_t printerId, const uint8_t* data, uint32_t length);
Error PMI_Read(uint32_t printerId, uint8_t* buffer, uint32_t* length);
// Asks the driver for the printer's port status: NO_PAPER or PAPER_OK follows as an event.
Error PMI_PortStatus(uint32_t printerId);
Error PMI_SoftReset(uint32_t printerId);

// "CONNECTED" .. "ERROR" for 0..7, "EXIT" for 8, "UNKNOWN" otherwise.
const char* Pmi_EventName(uint32_t code);

// The event activity's handler (see OMActivityHandler.h for the signature):
// hands the event to the callback and returns the event connection with the
// receive buffer for the next receive.
Object Pmi_EventActivityHandler(Address argument, Activity activity, Error status, Buffer** buffers);

// One RPC: request payload `data` (may be null), reply data into `outBuffer`
// (capacity *outLength in, returned length out; both may be null).
Error Pmi_DoRpc(uint32_t printerId, uint32_t rpcId, const void* data, uint32_t length, void* outBuffer,
                uint32_t* outLength);

// Whether the interface is open now (both connection ends held).
bool Pmi_IsOpen();
