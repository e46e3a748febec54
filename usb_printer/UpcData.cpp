// The data path of a ready printer: sends in chunks, data from the printer,
// the port status and recovery through soft resets.
//
// A port-status request or a soft reset asked for while a transfer is in
// flight (SEND_BULK, RECV_BULK) waits for that transfer's completion: the
// endpoint's one transfer and its data page belong to it until then. A port
// status asked for during a send is answered by the one that ends the send.
#include <algorithm>
#include <cstring>

#include "usb_printer/UsbPrinter.h"

static bool upc_TransferInFlight(const UpcPrinter* printer) {
    return printer->state == UPC_STATE_SEND_BULK || printer->state == UPC_STATE_RECV_BULK;
}

// ---- Send ---------------------------------------------------------------------------------

Error UPC_Send(uint32_t id, const uint8_t* data, uint32_t length) {
    UpcPrinter* printer = upc_FindPrinterById(id);
    if (printer == nullptr) return IllegalObjectNumber;
    if (printer->state != UPC_STATE_READY) {
        UPC_LOG(UPC_EE,
                "EE [%s:%d] Can not send data on printer [%d] because it is not ready; its current state is %s\n",
                printer->usbAddress, Upc_StateName(printer->state));
        return ObjectIsInUse;
    }
    if (length == 0) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Try to send 0 byte; this is not allowed\n");
        return IllegalSizeForWrite;
    }
    if (length > sizeof printer->data) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Try to send too much data at once: %lu bytes (max: %lu bytes)\n",
                static_cast<unsigned long>(length), static_cast<unsigned long>(sizeof printer->data));
        return SizeIsTooLarge;
    }
    Upc_GoToState(printer, UPC_STATE_SEND_BULK);
    std::memcpy(printer->data, data, length);
    printer->total = length;
    printer->remaining = length;
    printer->sentSoFar = 0;
    printer->expected = 0;
    Upc_InitiateBulkOut(printer);
    // Answered once the first chunk is on its way; a send that could not start left the printer in ERROR.
    return printer->state == UPC_STATE_SEND_BULK ? Success : Failure;
}

void Upc_InitiateBulkOut(UpcPrinter* printer) {
    if (!printer->out.inUse) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Printer [%d] is malformed: it has not reported an OUT endpoint!\n",
                printer->usbAddress);
        Upc_GoToState(printer, UPC_STATE_ERROR);
        return;
    }
    upc_SendBulkOut(printer);
}

Error upc_SendBulkOut(UpcPrinter* printer) {
    UPC_LOG(UPC_DD, "DD [%s:%d] Printer [%d]: remaining=%d, sentSoFar=%d\n", printer->usbAddress,
            static_cast<int>(printer->remaining), static_cast<int>(printer->sentSoFar));
    const uint32_t chunk = std::min({printer->remaining, UPC_CHUNK_LENGTH, printer->ioPage.length});
    printer->expected = chunk;
    Error e = CopyToMemoryRegion(printer->ioPage.page, 0, printer->data + printer->sentSoFar, chunk);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Failed to write to I/O memory of printer [%d]: %d [%s]\n", printer->usbAddress, e,
                ErrorString(e));
        Upc_GoToState(printer, UPC_STATE_ERROR);
        return e;
    }
    e = WriteSubBlockToIODevice(printer->out.device, 0, printer->ioPage.page, printer->ioPage.physicalStart, chunk);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] WriteSubBlockToIODevice() failed for printer [%d]: %d [%s]\n", printer->usbAddress,
                e, ErrorString(e));
        upc_RequestFailed(printer, e);
        return e;
    }
    e = AsynchronousReceive(printer->out.activity, printer->out.device, nullptr);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] AsynchronousReceive() failed for endpoint [%d/%d]: %d [%s]\n", printer->usbAddress,
                printer->out.address, e, ErrorString(e));
        upc_RequestFailed(printer, e);
        return e;
    }
    printer->out.armed = true;
    return Success;
}

void upc_HandleSendBulk(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status) {
    (void)endpoint;
    uint32_t sent = status->Transferred;
    if (sent > printer->expected) {
        UPC_LOG(UPC_WW, "WW [%s:%d] Printer [%d] reported %d bytes sent, but we only sent %d; truncating...\n",
                printer->usbAddress, static_cast<int>(sent), static_cast<int>(printer->expected));
        sent = printer->expected;
    } else {
        UPC_LOG(UPC_DD, "DD [%s:%d] Printer [%d] reported %d/%d bytes sent for this chunk\n", printer->usbAddress,
                static_cast<int>(sent), static_cast<int>(printer->expected));
    }
    if (sent == 0 && printer->expected > 0) {
        // A printer that takes nothing of a chunk would be sent the same chunk for ever.
        UPC_LOG(UPC_EE, "EE [%s:%d] Printer [%d] took none of the %d bytes of a chunk\n", printer->usbAddress,
                static_cast<int>(printer->expected));
        Upc_InitiateSoftReset(printer);
        return;
    }
    printer->remaining -= sent;
    printer->sentSoFar += sent;
    if (printer->softResetPending) {
        // Asked for during the chunk: it interrupts the send now that the chunk is done.
        Upc_InitiateSoftReset(printer);
        return;
    }
    if (printer->remaining == 0) {
        printer->total = 0;
        Upc_InitiateGetPortStatus(printer);
        return;
    }
    upc_SendBulkOut(printer);
}

// ---- Data from the printer ------------------------------------------------------------------

void upc_HandleReady(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status) {
    (void)status;
    if (endpoint == &printer->in) {
        Upc_GoToState(printer, UPC_STATE_RECV_BULK);
        Upc_InitiateBulkIn(printer);
        return;
    }
    UPC_LOG(UPC_WW,
            "WW [%s:%d] Strange error: the OUT endpoint [%d/%d] generated an event while the printer is in READY "
            "state; event ignored\n",
            printer->usbAddress, endpoint->address);
}

void Upc_InitiateBulkIn(UpcPrinter* printer) {
    if (!printer->in.inUse) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Try to read from printer [%d], but it does not have an IN endpoint\n",
                printer->usbAddress);
        Upc_GoToState(printer, UPC_STATE_ERROR);
        return;
    }
    upc_RequestBulkIn(printer);
}

Error upc_RequestBulkIn(UpcPrinter* printer) {
    Error e = ReadSubBlockFromIODevice(printer->in.device, 0, printer->ioPage.page, printer->ioPage.physicalStart,
                                       printer->ioPage.length);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Failed to read I/O memory of printer [%d]: %d [%s]\n", printer->usbAddress, e,
                ErrorString(e));
        upc_RequestFailed(printer, e);
        return e;
    }
    e = AsynchronousReceive(printer->in.activity, printer->in.device, nullptr);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] AsynchronousReceive() failed for endpoint [%d/%d]: %d [%s]\n", printer->usbAddress,
                printer->in.address, e, ErrorString(e));
        upc_RequestFailed(printer, e);
        return e;
    }
    printer->in.armed = true;
    printer->expected = 0;
    return Success;
}

Error upc_ArmInWait(UpcPrinter* printer) {
    UpcEndpoint* in = &printer->in;
    // Without an OUT endpoint the IN endpoint carries the control requests and their completions.
    if (!in->inUse || !printer->out.inUse || in->armed) return Success;
    Error e = AsynchronousReceive(in->activity, in->device, nullptr);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] AsynchronousReceive() failed for endpoint [%d/%d]: %d [%s]\n", printer->usbAddress,
                in->address, e, ErrorString(e));
        upc_RequestFailed(printer, e);
        return e;
    }
    in->armed = true;
    return Success;
}

void upc_ReadyAgain(UpcPrinter* printer) {
    if (printer->state != UPC_STATE_READY) return;
    if (printer->inDataWaiting && printer->in.inUse) {
        printer->inDataWaiting = false;
        Upc_GoToState(printer, UPC_STATE_RECV_BULK);
        Upc_InitiateBulkIn(printer);
        return;
    }
    upc_ArmInWait(printer);
}

// Runs what was asked for while the transfer was in flight.
static void upc_RunPending(UpcPrinter* printer) {
    if (printer->softResetPending)
        Upc_InitiateSoftReset(printer);
    else if (printer->portStatusPending)
        Upc_InitiateGetPortStatus(printer);
}

void upc_HandleRecvBulk(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status) {
    (void)endpoint;
    const uint32_t count = std::min(upc_ReceivedCount(printer, status), UPC_CHUNK_LENGTH);
    Error e = count > 0 ? CopyFromMemoryRegion(printer->ioPage.page, 0, printer->data, count) : Success;
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Failed to read I/O memory of printer [%d]: %d [%s]\n", printer->usbAddress, e,
                ErrorString(e));
        Upc_GoToState(printer, UPC_STATE_ERROR);
        return;
    }
    printer->total = count;
    Upc_GenerateEvent(printer, UPC_EVENT_DATA_RECEIVED);
    Upc_GoToState(printer, UPC_STATE_READY);
    if (printer->softResetPending || printer->portStatusPending)
        upc_RunPending(printer);
    else
        upc_ReadyAgain(printer);
}

Error UPC_Read(uint32_t id, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
    UpcPrinter* printer = upc_FindPrinterById(id);
    if (printer == nullptr) return IllegalObjectNumber;
    const uint32_t copied = std::min(printer->total, capacity);
    if (copied > 0) std::memcpy(buffer, printer->data, copied);
    if (length != nullptr) *length = printer->total;
    return Success;
}

// ---- Port status ------------------------------------------------------------------------------

Error UPC_PortStatus(uint32_t id) {
    UpcPrinter* printer = upc_FindPrinterById(id);
    if (printer == nullptr) return IllegalObjectNumber;
    if (printer->state == UPC_STATE_READY) {
        Upc_InitiateGetPortStatus(printer);
        return Success;
    }
    if (upc_TransferInFlight(printer)) {
        UPC_LOG(UPC_DD, "DD [%s:%d] Printer [%d] is in %s state; its port status is asked for after the transfer\n",
                printer->usbAddress, Upc_StateName(printer->state));
        printer->portStatusPending = true;
        return Success;
    }
    UPC_LOG(UPC_EE, "EE [%s:%d] Can not request port status of printer [%d] while it is in %s state\n",
            printer->usbAddress, Upc_StateName(printer->state));
    return ObjectIsInUse;
}

void Upc_InitiateGetPortStatus(UpcPrinter* printer) {
    printer->portStatusPending = false;
    Upc_GoToState(printer, UPC_STATE_RECV_GET_PORT_STATUS);
    upc_SendGetPortStatus(printer);
}

Error upc_SendGetPortStatus(UpcPrinter* printer) {
    UpcEndpoint* endpoint = upc_PreCtrlTx(printer);
    if (endpoint == nullptr) return Failure;
    // GET_PORT_STATUS: class request to the interface, one byte.
    const uint8_t setup[8] = {0xA1, 1, 0, 0, 0, 0, 1, 0};
    Error e = USBControlRequest(endpoint->device, setup);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Failed to initiate a GetPortStatus request to printer [%d]: %d [%s]\n",
                printer->usbAddress, e, ErrorString(e));
        upc_RequestFailed(printer, e);
        return e;
    }
    return upc_PostCtrlTx(printer, endpoint, 1);
}

void upc_HandleRecvGetPortStatus(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status) {
    upc_CheckExpected(printer, endpoint, status);
    uint8_t value = 0;  // no byte: nothing to report
    if (upc_ReceivedCount(printer, status) >= 1) {
        Error e = CopyFromMemoryRegion(printer->ioPage.page, 0, &value, 1);
        if (e != Success) {
            UPC_LOG(UPC_EE, "EE [%s:%d] Failed to read I/O memory for printer [%d]: %d [%s]\n", printer->usbAddress, e,
                    ErrorString(e));
            Upc_GoToState(printer, UPC_STATE_ERROR);
            return;
        }
    }
    printer->portStatus = value;
    const bool paperEmpty = (value & UPC_PORT_PAPER_EMPTY) != 0;
    const bool selected = (value & UPC_PORT_SELECTED) != 0;
    const bool noError = (value & UPC_PORT_NO_ERROR) != 0;
    UPC_LOG(UPC_DD, "DD [%s:%d] Printer [%d] port status: paper_empty=%c, selected=%c, no_error=%c\n",
            printer->usbAddress, paperEmpty ? 'Y' : 'N', selected ? 'Y' : 'N', noError ? 'Y' : 'N');
    Upc_GenerateEvent(printer, paperEmpty ? UPC_EVENT_NO_PAPER : UPC_EVENT_PAPER_OK);
    // The error line of a printer out of paper is active too: that is reported as NO_PAPER and
    // cleared by paper, not by a reset. Any other active error line (a byte of 0 is no report)
    // is a fault that a soft reset may clear.
    if (!noError && value != 0 && !paperEmpty) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Printer [%d] reported an error\n", printer->usbAddress);
        Upc_InitiateSoftReset(printer);
        return;
    }
    Upc_GoToState(printer, UPC_STATE_READY);
    upc_ReadyAgain(printer);
}

// ---- Soft reset ----------------------------------------------------------------------------------

Error UPC_SoftReset(uint32_t id) {
    UpcPrinter* printer = upc_FindPrinterById(id);
    if (printer == nullptr) return IllegalObjectNumber;
    if (printer->state == UPC_STATE_READY) {
        Upc_InitiateSoftReset(printer);
        return Success;
    }
    if (upc_TransferInFlight(printer)) {
        UPC_LOG(UPC_DD, "DD [%s:%d] Printer [%d] is in %s state; it is reset after the transfer\n", printer->usbAddress,
                Upc_StateName(printer->state));
        printer->softResetPending = true;
        return Success;
    }
    UPC_LOG(UPC_EE, "EE [%s:%d] Can not perform a soft reset of printer [%d] while it is in %s state\n",
            printer->usbAddress, Upc_StateName(printer->state));
    return ObjectIsInUse;
}

void Upc_InitiateSoftReset(UpcPrinter* printer) {
    // The reset asks for the port status afterwards: that answers a pending request too.
    printer->softResetPending = false;
    printer->portStatusPending = false;
    if (printer->softResetsLeft <= 0) {
        UPC_LOG(UPC_WW, "WW [%s:%d] Too many soft resets attempted for printer [%d], giving up\n", printer->usbAddress);
        Upc_GoToState(printer, UPC_STATE_ERROR);
        return;
    }
    UPC_LOG(UPC_II, "II [%s:%d] Attempt soft reset %d/%d for printer [%d]\n",
            UPC_SOFT_RESET_BUDGET - printer->softResetsLeft + 1, UPC_SOFT_RESET_BUDGET, printer->usbAddress);
    printer->softResetsLeft--;
    Upc_GoToState(printer, UPC_STATE_RESET);
    upc_SendSoftReset(printer);
}

Error upc_SendSoftReset(UpcPrinter* printer) {
    UpcEndpoint* endpoint = upc_PreCtrlTx(printer);
    if (endpoint == nullptr) return Failure;
    // SOFT_RESET: class request to the interface, no data stage.
    const uint8_t setup[8] = {0x21, 2, 0, 0, 0, 0, 0, 0};
    Error e = USBControlRequest(endpoint->device, setup);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Failed to initiate a SoftReset request to printer [%d]: %d [%s]\n",
                printer->usbAddress, e, ErrorString(e));
        upc_RequestFailed(printer, e);
        return e;
    }
    return upc_PostCtrlTx(printer, endpoint, 0);
}

void upc_HandleReset(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status) {
    (void)endpoint;
    (void)status;
    printer->total = 0;
    printer->remaining = 0;
    printer->sentSoFar = 0;
    printer->expected = 0;
    // A soft reset empties the printer's buffers: what it had to say is gone.
    printer->inDataWaiting = false;
    if (printer->previousState == UPC_STATE_SEND_BULK) Upc_GenerateEvent(printer, UPC_EVENT_SEND_FAILED);
    Upc_InitiateGetPortStatus(printer);
}

void upc_HandleError(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status) {
    (void)status;
    UPC_LOG(UPC_WW,
            "WW [%s:%d] No event can be handled for endpoint [%d/%d] while the printer is in ERROR state; please "
            "disconnect and reconnect the printer\n",
            printer->usbAddress, endpoint->address);
}

// ---- Announce --------------------------------------------------------------------------------------

// On its way to READY with a request of its own in flight (the enumeration,
// a port-status request, a soft reset): that request ends with the port
// status and READY, so a client that opens meanwhile only misses CONNECTED.
static bool upc_HeadingForReady(const UpcPrinter* printer) {
    return (printer->state >= UPC_STATE_RECV_DEVICE_DESC && printer->state <= UPC_STATE_RECV_GET_PORT_STATUS) ||
           printer->state == UPC_STATE_RESET;
}

void UPC_AnnounceReadyPrinter() {
    for (UpcPrinter& printer : upc_Printers) {
        if (printer.state != UPC_STATE_READY && !upc_TransferInFlight(&printer)) continue;
        Upc_GenerateEvent(&printer, UPC_EVENT_CONNECTED);
        if (upc_TransferInFlight(&printer)) {
            UPC_LOG(UPC_DD, "DD [%s:%d] Printer [%d] is in %s state; its port status is asked for after the transfer\n",
                    printer.usbAddress, Upc_StateName(printer.state));
            printer.portStatusPending = true;
        } else {
            Upc_InitiateGetPortStatus(&printer);
        }
        return;
    }
    // None ready: a printer that will be is announced all the same, or its READY would come for a
    // printer this client never heard of. No port status is asked for: the request in flight owns
    // the endpoint, and its end brings the port status and READY anyway.
    for (UpcPrinter& printer : upc_Printers) {
        if (!upc_HeadingForReady(&printer)) continue;
        Upc_GenerateEvent(&printer, UPC_EVENT_CONNECTED);
        UPC_LOG(UPC_DD, "DD [%s:%d] Printer [%d] is in %s state; it reports its port status and READY when done\n",
                printer.usbAddress, Upc_StateName(printer.state));
        return;
    }
}
