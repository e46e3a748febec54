// The printer slots: USB connect and disconnect events, the state machine
// and the enumeration of a printer up to its port status, with the walk of
// the descriptors it returns.
#include <algorithm>
#include <cstring>

#include "usb_printer/UsbPrinter.h"

// ---- Names ------------------------------------------------------------------------

const char* Upc_StateName(uint32_t state) {
    // Indexed by the state's number, so the order has to follow UpcPrinterState. A state added
    // there without a name here would leave a null pointer at the end of the array and no compile
    // error.
    static const char* const names[UPC_STATE_COUNT] = {
        "UNUSED",
        "ALLOCATED",
        "RECV_DEVICE_DESC",
        "RECV_PARTIAL_CONFIG_DESC",
        "RECV_FULL_CONFIG_DESC",
        "RECV_GET_CONFIG",
        "RECV_SET_CONFIG",
        "RECV_GET_DEVICE_ID",
        "RECV_GET_PORT_STATUS",
        "READY",
        "SEND_BULK",
        "RECV_BULK",
        "RESET",
        "ERROR",
    };
    return state < UPC_STATE_COUNT ? names[state] : "UNKNOWN";
}

const char* upc_UsbStatusName(uint32_t status) {
    // The names are the USB client library's.
    return USBStatusName(status);
}

const char* Upc_EventName(uint32_t eventCode) {
    // Holds codes 0 to 7, the ones the driver sends. UPC_EVENT_EXIT, which is 8, and anything
    // above it read as UNKNOWN.
    static const char* const names[] = {"CONNECTED",     "DISCONNECTED", "READY",    "SEND_FAILED",
                                        "DATA_RECEIVED", "NO_PAPER",     "PAPER_OK", "ERROR"};
    return eventCode < sizeof names / sizeof names[0] ? names[eventCode] : "UNKNOWN";
}

// ---- State and events ---------------------------------------------------------------

void Upc_GenerateEvent(UpcPrinter* printer, uint32_t eventCode) {
    UPC_LOG(UPC_DD, "DD [%s:%d] Generating event %s for printer %08lX\n", Upc_EventName(eventCode),
            static_cast<unsigned long>(printer->id));
    // The callback gets the id and not the slot, so an event must be raised while the id is set:
    // after registration has assigned it and before upc_ResetPrinter clears it.
    if (upc_Driver.callback != nullptr) upc_Driver.callback(printer->id, eventCode);
}

// Stores the state and raises the event that belongs to it: ALLOCATED gives CONNECTED, READY gives
// READY and ERROR gives ERROR. Entering a state again raises its event again.
void Upc_GoToState(UpcPrinter* printer, UpcPrinterState state) {
    // Leaving ERROR for anything but UNUSED is logged and still carried out.
    if (printer->state == UPC_STATE_ERROR && state != UPC_STATE_ERROR && state != UPC_STATE_UNUSED)
        UPC_LOG(UPC_ALERT, "!! [%s:%d] Printer [%d] is being brought out of ERROR state!\n", printer->usbAddress);
    UPC_LOG(UPC_DD, "DD [%s:%d] State change: printer [%d]: %s -> %s\n", printer->usbAddress,
            Upc_StateName(printer->state), Upc_StateName(state));
    // Kept for upc_PrinterGoing, which needs to know whether a printer now in RESET was sending
    // before.
    printer->previousState = printer->state;
    printer->state = state;
    switch (state) {
        case UPC_STATE_ALLOCATED:
            Upc_GenerateEvent(printer, UPC_EVENT_CONNECTED);
            break;
        case UPC_STATE_READY:
            Upc_GenerateEvent(printer, UPC_EVENT_READY);
            break;
        case UPC_STATE_ERROR:
            // Nothing asked for earlier runs any more.
            printer->portStatusPending = false;
            printer->softResetPending = false;
            Upc_GenerateEvent(printer, UPC_EVENT_ERROR);
            break;
        default:
            break;
    }
}

// ---- Slots and endpoints ----------------------------------------------------------------

static void upc_ResetEndpoint(UpcEndpoint* endpoint, UpcPrinter* owner) {
    // Only forgets the handles; closing them is the task of upc_UnregisterEndpoint. The owner
    // stays set, since a free endpoint is still part of its slot.
    endpoint->inUse = false;
    endpoint->address = -1;
    endpoint->device = NullObject;
    endpoint->activity = NullObject;
    endpoint->owner = owner;
    endpoint->armed = false;
}

// Puts the slot back to its unused values without closing or freeing anything. The I/O page and
// the endpoint handles must have been released before, or they are lost here.
void upc_ResetPrinter(UpcPrinter* printer) {
    printer->state = UPC_STATE_UNUSED;
    printer->previousState = UPC_STATE_UNUSED;
    printer->id = 0;
    printer->softResetsLeft = UPC_SOFT_RESET_BUDGET;
    printer->usbAddress = -1;
    std::memset(printer->deviceDescriptor, 0, sizeof printer->deviceDescriptor);
    std::memset(printer->configurationDescriptor, 0, sizeof printer->configurationDescriptor);
    printer->currentConfiguration = 0;
    std::memset(printer->interfaceDescriptors, 0, sizeof printer->interfaceDescriptors);
    printer->ioPage = UpcIoPage{NullObject, 0, 0};
    upc_ResetEndpoint(&printer->in, printer);
    upc_ResetEndpoint(&printer->out, printer);
    printer->portStatus = UPC_PORT_SELECTED | UPC_PORT_NO_ERROR;
    std::memset(printer->deviceId, 0, sizeof printer->deviceId);
    printer->deviceIdLength = 0;
    printer->deviceIdRead = false;
    printer->portStatusPending = false;
    printer->softResetPending = false;
    printer->inDataWaiting = false;
    printer->total = 0;
    printer->remaining = 0;
    printer->sentSoFar = 0;
    printer->expected = 0;
}

UpcPrinter* upc_FindPrinterById(uint32_t id) {
    // Id 0 stands for no printer: a reset slot carries it, and ids are given out from 1.
    if (id == 0) return nullptr;
    for (UpcPrinter& printer : upc_Printers) {
        if (printer.state != UPC_STATE_UNUSED && printer.id == id) return &printer;
    }
    return nullptr;
}

UpcPrinter* upc_FindPrinterByAddress(int usbAddress) {
    for (UpcPrinter& printer : upc_Printers) {
        // The first match is the only one, because upc_RegisterPrinter refuses an address that a
        // used slot already holds. The state test matters for -1, the address every free slot
        // carries.
        if (printer.state != UPC_STATE_UNUSED && printer.usbAddress == usbAddress) return &printer;
    }
    return nullptr;
}

UpcEndpoint* upc_FindEndpoint(int usbAddress, int endpointAddress) {
    UpcPrinter* printer = upc_FindPrinterByAddress(usbAddress);
    if (printer == nullptr) return nullptr;
    if (printer->out.inUse && printer->out.address == endpointAddress) return &printer->out;
    if (printer->in.inUse && printer->in.address == endpointAddress) return &printer->in;
    return nullptr;
}

static bool upc_EndpointHoldsSomething(const UpcEndpoint* endpoint) {
    // Looks at the handles as well as inUse, so an endpoint that was only partly released still
    // counts as held.
    return endpoint->inUse || endpoint->device != NullObject || endpoint->activity != NullObject;
}

// Returns null when the address is already held, no slot is free or no I/O page can be had; none
// of these takes a slot. On success the slot is ALLOCATED, has a new id and has reported
// CONNECTED, but has no endpoint yet.
UpcPrinter* upc_RegisterPrinter(int usbAddress) {
    if (upc_FindPrinterByAddress(usbAddress) != nullptr) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Printer with USB device address %d is already registered!\n", usbAddress);
        return nullptr;
    }
    UpcPrinter* printer = nullptr;
    for (UpcPrinter& slot : upc_Printers) {
        if (slot.state == UPC_STATE_UNUSED) {
            printer = &slot;
            break;
        }
    }
    if (printer == nullptr) {
        UPC_LOG(UPC_EE, "EE [%s:%d] No free slot; too much USB printers connected\n");
        return nullptr;
    }
    if (upc_EndpointHoldsSomething(&printer->out) || upc_EndpointHoldsSomething(&printer->in)) {
        UPC_LOG(UPC_WW, "WW [%s:%d] INTERNAL ERROR: dangling endpoints! closing them!\n");
        // This has to come before upc_ResetPrinter, which would overwrite the handles and leave
        // their objects open.
        upc_UnregisterEndpoint(&printer->out);
        upc_UnregisterEndpoint(&printer->in);
    }
    upc_ResetPrinter(printer);
    // This page takes the data of the printer's control transfers: upc_PostCtrlTx directs them to
    // its physical start, and the handlers copy the answers out of it.
    Error e = upc_AllocKernelPage(&printer->ioPage.page, &printer->ioPage.physicalStart, &printer->ioPage.length);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Failed to get some I/O memory for USB printer: %d [%s]\n", e, ErrorString(e));
        // The state is still UNUSED and no event has been raised, so clearing the fields is enough
        // to give the slot back.
        upc_ResetPrinter(printer);
        return nullptr;
    }
    // Address and id are filled in before the state change, because entering ALLOCATED raises
    // CONNECTED with that id.
    printer->usbAddress = usbAddress;
    printer->id = ++upc_Driver.idCounter;
    UPC_LOG(UPC_DD, "DD [%s:%d] Successfully registered printer [%d]\n", usbAddress);
    Upc_GoToState(printer, UPC_STATE_ALLOCATED);
    return printer;
}

// The order matters. DISCONNECTED is raised while the id is still valid, the endpoints are closed
// before the page their transfers use is freed, and the reset comes last because it wipes the
// handles.
void upc_UnregisterPrinter(UpcPrinter* printer) {
    if (printer->state == UPC_STATE_UNUSED) {
        UPC_LOG(UPC_WW, "WW [%s:%d] Attempt to unregister a non-existing printer [%d]; ignored\n", printer->usbAddress);
        return;
    }
    // Kept for the last log line, since the reset sets the slot's address to -1.
    const int usbAddress = printer->usbAddress;
    Upc_GenerateEvent(printer, UPC_EVENT_DISCONNECTED);
    if (upc_EndpointHoldsSomething(&printer->out)) upc_UnregisterEndpoint(&printer->out);
    if (upc_EndpointHoldsSomething(&printer->in)) upc_UnregisterEndpoint(&printer->in);
    if (printer->ioPage.page != NullObject) upc_FreeKernelPage(printer->ioPage.page);
    printer->ioPage = UpcIoPage{NullObject, 0, 0};
    Upc_GoToState(printer, UPC_STATE_UNUSED);
    upc_ResetPrinter(printer);
    UPC_LOG(UPC_DD, "DD [%s:%d] Unregistered printer [%d]\n", usbAddress);
}

void Upc_RemovePrinter(UpcPrinter* printer) {
    upc_UnregisterPrinter(printer);
}

int upc_RegisterEndpoint(UpcPrinter* printer, int endpointAddress) {
    // Bit 7 of a USB endpoint address gives the direction: 0x81 goes to `in`, 0x02 to `out`. A
    // slot has room for one of each, so a second endpoint in the same direction is refused with 1.
    UpcEndpoint* endpoint = (endpointAddress & 0x80) != 0 ? &printer->in : &printer->out;
    if (endpoint->inUse) {
        if (endpoint->address == endpointAddress)
            UPC_LOG(UPC_EE, "EE [%s:%d] Trying to register endpoint [%d/%d], but it has already been registered\n",
                    printer->usbAddress, endpointAddress);
        else
            UPC_LOG(UPC_EE, "EE [%s:%d] Too many reported endpoints; reported endpoint [%d] ignored\n",
                    endpointAddress);
        return 1;
    }
    IODevice device = NullObject;
    Error e = GetEndpointIODevice(static_cast<uint32_t>(printer->usbAddress), static_cast<uint32_t>(endpointAddress),
                                  &device);
    if (e == MemoryAllocationFailed) {
        // The USB driver needs memory for one more endpoint: give it a page and try once more.
        Upc_IncreaseMemory();
        e = GetEndpointIODevice(static_cast<uint32_t>(printer->usbAddress), static_cast<uint32_t>(endpointAddress),
                                &device);
    }
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] GetEndpointIODevice() failed for endpoint [%d/%d]: %d [%s]\n", printer->usbAddress,
                endpointAddress, e, ErrorString(e));
        return 1;
    }
    Activity activity = NullObject;
    // The activity carries the address of the endpoint record as its identifier, which leads from
    // a completion to the endpoint and through its owner to the printer.
    e = CreateActivity(CurrentTask(), UPC_ENDPOINT_PRIORITY, false, reinterpret_cast<Address>(endpoint), &activity);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Failed to create activity for endpoint [%d/%d]: %d [%s]\n", printer->usbAddress,
                endpointAddress, e, ErrorString(e));
        // The device was opened just above and is not recorded anywhere yet, so it has to be
        // closed here.
        CloseEndpointIODevice(device);
        return 1;
    }
    // Filled in only when both handles exist, so that an endpoint in use always starts out with an
    // open device and an activity.
    endpoint->inUse = true;
    endpoint->address = endpointAddress;
    endpoint->device = device;
    endpoint->activity = activity;
    endpoint->owner = printer;
    UPC_LOG(UPC_DD, "DD [%s:%d] Successfully registered endpoint [%d/%d]\n", printer->usbAddress, endpointAddress);
    return 0;
}

// Closes whatever handles the record holds even when inUse is false; upc_RegisterPrinter relies on
// this for left-over ones. A failed close is logged, and the record is cleared all the same.
void upc_UnregisterEndpoint(UpcEndpoint* endpoint) {
    const int usbAddress = endpoint->owner != nullptr ? endpoint->owner->usbAddress : -1;
    const int endpointAddress = endpoint->address;
    if (!endpoint->inUse)
        UPC_LOG(UPC_WW, "WW [%s:%d] Attempt to unregister a non-existing endpoint [%d/%d]; ignored\n", usbAddress,
                endpointAddress);
    if (endpoint->device != NullObject) {
        Error e = CloseEndpointIODevice(endpoint->device);
        if (e != Success)
            UPC_LOG(UPC_WW, "WW [%s:%d] Failed to close endpoint [%d/%d] IODevice: %d [%s]\n", usbAddress,
                    endpointAddress, e, ErrorString(e));
    }
    if (endpoint->activity != NullObject) {
        Error e = CloseActivity(endpoint->activity);
        if (e != Success)
            UPC_LOG(UPC_WW, "WW [%s:%d] Failed to close endpoint [%d/%d] activity: %d [%s]\n", usbAddress,
                    endpointAddress, e, ErrorString(e));
    }
    upc_ResetEndpoint(endpoint, endpoint->owner);
    UPC_LOG(UPC_DD, "DD [%s:%d] Unregistered endpoint [%d/%d]\n", usbAddress, endpointAddress);
}

// ---- USB events ---------------------------------------------------------------------------

Error Upc_ProcessGlobalEvent() {
    USBEvent& event = upc_Driver.event;
    // Cleared first, so that nothing of the previous event remains in the shared record.
    event = USBEvent{0, 0, 0};
    Error e = GetUSBEventAsyncFinish(upc_Driver.usbDriver, &event);
    if (e != Success) {
        UPC_LOG(UPC_ALERT, "!! [%s:%d] GetUSBEventAsyncFinish() failed: %d [%s]\n", e, ErrorString(e));
        return e;
    }
    const int usbAddress = static_cast<int>(event.Address);
    const int endpointAddress = static_cast<int>(event.Endpoint);
    UPC_LOG(UPC_DD, "DD [%s:%d] Received USB event address=%d, endpoint=%d, error=%s\n", usbAddress, endpointAddress,
            upc_UsbStatusName(event.Event));
    if (event.Event == USBConnectEvent) {
        UpcPrinter* printer = upc_FindPrinterByAddress(usbAddress);
        bool newPrinter = false;
        // Connect events come one per endpoint. A printer with two endpoints passes here twice
        // with the same address: the first event takes the slot, the second only adds its
        // endpoint.
        if (printer == nullptr) {
            printer = upc_RegisterPrinter(usbAddress);
            // Tells a slot taken by this very event from one that was there before. Only the
            // former is given back below when its endpoint cannot be opened.
            newPrinter = printer != nullptr;
        }
        if (printer != nullptr) {
            if (upc_FindEndpoint(usbAddress, endpointAddress) != nullptr) {
                UPC_LOG(UPC_WW, "WW [%s:%d] Endpoint [%d/%d] reported more than once! CONNECT event ignored\n",
                        usbAddress, endpointAddress);
            } else if (upc_RegisterEndpoint(printer, endpointAddress) == 0) {
                // The first endpoint that could be opened starts the enumeration.
                if (printer->state == UPC_STATE_ALLOCATED) {
                    // The state changes before the request goes out. The completion is then
                    // handled under the right state, and a request that fails at once can set
                    // ERROR without being overwritten.
                    Upc_GoToState(printer, UPC_STATE_RECV_DEVICE_DESC);
                    // Type 1 is the device descriptor, which the USB standard fixes at 18 bytes.
                    upc_SendGetDescriptor(printer, 1, 18);
                }
                upc_ArmInWait(printer);
            } else if (newPrinter && !printer->in.inUse && !printer->out.inUse) {
                // Nothing of it could be opened (it may be gone already): the slot is not kept for it.
                upc_UnregisterPrinter(printer);
            }
        }
    } else if (event.Event == USBDisconnectEvent) {
        UpcEndpoint* endpoint = upc_FindEndpoint(usbAddress, endpointAddress);
        if (endpoint == nullptr) {
            UPC_LOG(UPC_WW,
                    "WW [%s:%d] GHS ERROR: The USB stack reported the disconnection of a non-existing endpoint "
                    "[%d/%d]; event ignored\n",
                    usbAddress, endpointAddress);
        } else {
            UpcPrinter* printer = endpoint->owner;
            upc_UnregisterEndpoint(endpoint);
            // The slot lives until its last endpoint is gone. A printer with both directions takes
            // two disconnect events, and DISCONNECTED is raised on the second.
            if (!printer->in.inUse && !printer->out.inUse) {
                UPC_LOG(UPC_DD, "DD [%s:%d] Last endpoint of printer [%d] disconnected\n", usbAddress);
                upc_UnregisterPrinter(printer);
            }
        }
    }
    // One request yields one event, so the next is asked for after each; without it no further
    // connect or disconnect would be heard.
    e = GetUSBEventAsync(upc_Driver.usbDriver, upc_Driver.eventActivity);
    if (e != Success) UPC_LOG(UPC_ALERT, "!! [%s:%d] GetUSBEventAsync() failed: %d [%s]\n", e, ErrorString(e));
    return Success;
}

// The checks run in a fixed order: unreadable status, unplugged printer, data notice, bad status,
// and only then the handler of the current state. It returns Success throughout, since trouble
// with a printer is expressed in that printer's state.
Error Upc_ProcessEndpointEvent(UpcEndpoint* endpoint) {
    UpcPrinter* printer = endpoint->owner;
    USBTransferStatus status{};
    Error e = ReadIODeviceStatus(endpoint->device, USBTransferStatusKind, &status, sizeof status);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Failed to read status for endpoint [%d/%d]: %d [%s]\n", printer->usbAddress,
                endpoint->address, e, ErrorString(e));
        Upc_GoToState(printer, UPC_STATE_ERROR);
        return Success;
    }
    UPC_LOG(UPC_DD, "DD [%s:%d] Received endpoint event [%d/%d]: state=%s, event=%s, data=%p, size=%lu\n",
            printer->usbAddress, endpoint->address, Upc_StateName(printer->state), upc_UsbStatusName(status.Status),
            reinterpret_cast<void*>(static_cast<uintptr_t>(status.Data)),
            static_cast<unsigned long>(status.Transferred));
    if (status.Status == USBDeviceNotConnected) {
        // The printer is being unplugged: its disconnect events follow and free the slot.
        UPC_LOG(UPC_DD, "DD [%s:%d] Printer [%d] was unplugged during a transfer on endpoint [%d/%d]\n",
                printer->usbAddress, printer->usbAddress, endpoint->address);
        // The state does not become ERROR here, so the client hears no ERROR event for a printer
        // that is merely being unplugged, only SEND_FAILED if a send was under way.
        upc_PrinterGoing(printer);
        return Success;
    }
    // The notice can arrive while another transfer is running. In most states the handler would
    // take it for the completion of its own request, so it is set aside here. READY,
    // RECV_SET_CONFIG and ERROR leave it to their handlers.
    if (upc_IsDataNotice(printer, endpoint, &status) && printer->state != UPC_STATE_READY &&
        printer->state != UPC_STATE_RECV_SET_CONFIG && printer->state != UPC_STATE_ERROR) {
        // Busy with something else: the data is read once the slot is READY.
        UPC_LOG(UPC_DD, "DD [%s:%d] Printer [%d] has data for us; it is read once the printer is ready\n",
                printer->usbAddress);
        printer->inDataWaiting = true;
        upc_ArmInWait(printer);
        return Success;
    }
    // In ERROR every completion is only logged, whatever its status.
    if (status.Status != USBTransferComplete && printer->state != UPC_STATE_ERROR) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Received unexpected endpoint event %s for endpoint [%d/%d]\n",
                upc_UsbStatusName(status.Status), printer->usbAddress, endpoint->address);
        // A bad completion asks for a soft reset and does not go to ERROR at once, so a single
        // failed transfer need not cost the printer.
        Upc_InitiateSoftReset(printer);
        return Success;
    }
    // UNUSED and ALLOCATED have a null entry, so a completion that arrives in them is dropped.
    UpcStateHandler handler = printer->state < UPC_STATE_COUNT ? UpcStateHandlerTable[printer->state] : nullptr;
    if (handler != nullptr) handler(printer, endpoint, &status);
    return Success;
}

// ---- Control transfers ----------------------------------------------------------------------

UpcEndpoint* upc_PreCtrlTx(UpcPrinter* printer) {
    // Control requests are issued through the device of one of the two endpoints. The out endpoint
    // is preferred, which leaves the in endpoint's activity to wait for data; a printer with only
    // an in endpoint uses that one.
    if (printer->out.inUse) return &printer->out;
    if (printer->in.inUse) return &printer->in;
    UPC_LOG(UPC_EE, "EE [%s:%d] Strange error: printer [%d] does not have any endpoint...\n", printer->usbAddress);
    Upc_GoToState(printer, UPC_STATE_ERROR);
    return nullptr;
}

// Finishes what the upc_Send functions begin: it directs the answer into the I/O page and asks for
// the completion. A length of 0 means no data is expected and skips the read. When it returns an
// error, upc_RequestFailed has already dealt with the printer, so the caller has nothing left to
// do.
Error upc_PostCtrlTx(UpcPrinter* printer, UpcEndpoint* endpoint, uint32_t length) {
    Error e = Success;
    if (length > 0) {
        e = ReadSubBlockFromIODevice(endpoint->device, 0, printer->ioPage.page, printer->ioPage.physicalStart, length);
        if (e != Success) {
            UPC_LOG(UPC_EE, "EE [%s:%d] Failed to initiate USB control request for printer [%d]: %d [%s]\n",
                    printer->usbAddress, e, ErrorString(e));
            upc_RequestFailed(printer, e);
            return e;
        }
    }
    // No buffer is passed, because the read above has already given the data its place in the I/O
    // page; this only asks to be told of the completion.
    e = AsynchronousReceive(endpoint->activity, endpoint->device, nullptr);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] AsynchronousReceive() failed for printer [%d]: %d [%s]\n", printer->usbAddress, e,
                ErrorString(e));
        upc_RequestFailed(printer, e);
        return e;
    }
    endpoint->armed = true;
    // Remembered for the completion, where upc_CheckExpected compares it and upc_ReceivedCount
    // uses it as a limit.
    printer->expected = length;
    return Success;
}

// Leaves the state as it is. The slot is freed later by the disconnect events in
// Upc_ProcessGlobalEvent, so callers must not expect it to be gone.
void upc_PrinterGoing(UpcPrinter* printer) {
    // The job in flight is lost (also when the reset that interrupted it, and would
    // have reported it, cannot end); nothing else is started for the printer.
    const bool sending = printer->state == UPC_STATE_SEND_BULK ||
                         (printer->state == UPC_STATE_RESET && printer->previousState == UPC_STATE_SEND_BULK);
    if (sending) Upc_GenerateEvent(printer, UPC_EVENT_SEND_FAILED);
    printer->portStatusPending = false;
    printer->softResetPending = false;
    printer->inDataWaiting = false;
}

void upc_RequestFailed(UpcPrinter* printer, Error e) {
    // A closed object is taken as a printer being unplugged and not as a faulty one, so no ERROR
    // is raised. Other errors put the printer into ERROR.
    if (e == ObjectIsClosed) {
        upc_PrinterGoing(printer);
        return;
    }
    Upc_GoToState(printer, UPC_STATE_ERROR);
}

// All four conditions are needed. On in endpoint 0x81, a completion with 0 bytes and Data 0x81 is
// a notice, while an empty transfer with a memory address in Data is not.
bool upc_IsDataNotice(const UpcPrinter* printer, const UpcEndpoint* endpoint, const USBTransferStatus* status) {
    // The USB host's notice carries the endpoint's own address where a transfer has its memory's.
    return endpoint == &printer->in && status->Status == USBTransferComplete && status->Transferred == 0 &&
           status->Data == static_cast<uint32_t>(endpoint->address);
}

Error upc_SendGetDescriptor(UpcPrinter* printer, uint8_t type, uint32_t length) {
    UpcEndpoint* endpoint = upc_PreCtrlTx(printer);
    if (endpoint == nullptr) return Failure;
    // Never more than the I/O page takes.
    length = std::min(length, printer->ioPage.length);
    // The length field of a USB request has 16 bits, hence the second limit. With a page of 4096
    // bytes, a descriptor set said to be 60000 long is asked for with 4096, and the expected count
    // is then 4096 too.
    Error e = USBGetDescriptor(endpoint->device, type, 0, static_cast<uint16_t>(std::min<uint32_t>(length, 0xffff)));
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Failed to initiate a GetDescriptor request to printer [%d]: %d [%s]\n",
                printer->usbAddress, e, ErrorString(e));
        upc_RequestFailed(printer, e);
        return e;
    }
    return upc_PostCtrlTx(printer, endpoint, length);
}

Error upc_SendGetConfiguration(UpcPrinter* printer) {
    UpcEndpoint* endpoint = upc_PreCtrlTx(printer);
    if (endpoint == nullptr) return Failure;
    Error e = USBGetConfiguration(endpoint->device);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Failed to initiate a GetConfiguration request to printer [%d]: %d [%s]\n",
                printer->usbAddress, e, ErrorString(e));
        upc_RequestFailed(printer, e);
        return e;
    }
    // The answer is one byte, the value of the active configuration, which upc_HandleRecvGetConfig
    // reads from the page.
    return upc_PostCtrlTx(printer, endpoint, 1);
}

Error upc_SendSetConfiguration(UpcPrinter* printer, uint8_t value) {
    UpcEndpoint* endpoint = upc_PreCtrlTx(printer);
    if (endpoint == nullptr) return Failure;
    Error e = USBSetConfiguration(endpoint->device, value);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Failed to initiate a SetConfiguration(%d) request to printer [%d]: %d [%s]\n",
                value, printer->usbAddress, e, ErrorString(e));
        upc_RequestFailed(printer, e);
        return e;
    }
    // SetConfiguration returns no data, so nothing is read and only its completion is awaited.
    return upc_PostCtrlTx(printer, endpoint, 0);
}

Error upc_SendGetDeviceId(UpcPrinter* printer) {
    UpcEndpoint* endpoint = upc_PreCtrlTx(printer);
    if (endpoint == nullptr) return Failure;
    // GET_DEVICE_ID: class request to the interface, wValue 1, 1024 bytes.
    const uint8_t setup[8] = {0xA1, 0, 1, 0, 0, 0, UpcDeviceIdBufferLength & 0xff, UpcDeviceIdBufferLength >> 8};
    // The last two setup bytes hold the length with the low byte first: 1024 goes out as 0x00,
    // 0x04. The top bit of 0xA1 says that the data flows to the host.
    Error e = USBControlRequest(endpoint->device, setup);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Failed to initiate a GetDeviceId request to printer [%d]: %d [%s]\n",
                printer->usbAddress, e, ErrorString(e));
        upc_RequestFailed(printer, e);
        return e;
    }
    return upc_PostCtrlTx(printer, endpoint, UpcDeviceIdBufferLength);
}

void upc_CheckExpected(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status) {
    // A difference is only logged. How many bytes are used is decided by upc_ReceivedCount in the
    // handlers.
    if (status->Transferred != printer->expected)
        UPC_LOG(UPC_WW, "WW [%s:%d] Received %d bytes, expected %d from endpoint [%d/%d]\n",
                static_cast<int>(status->Transferred), static_cast<int>(printer->expected), printer->usbAddress,
                endpoint->address);
}

uint32_t upc_ReceivedCount(const UpcPrinter* printer, const USBTransferStatus* status) {
    // The count comes from the transfer and is limited by the page and by the request. With 18
    // bytes asked for, a claim of 64 gives 18 and an answer of 8 gives 8. An expected count of 0
    // sets no second limit.
    uint32_t count = std::min(status->Transferred, printer->ioPage.length);
    // A device that claims more than was asked for gets only what was asked for.
    if (printer->expected > 0) count = std::min(count, printer->expected);
    return count;
}

// ---- Descriptors ------------------------------------------------------------------------------

static int upc_ParseDeviceDescriptor(UpcPrinter* printer, const uint8_t* d, uint32_t length) {
    // The first byte of a descriptor is its length and so never 0 in a stored one, while
    // upc_ResetPrinter zeroes the field. The configuration and interface parsers use the same test
    // for "already stored".
    if (printer->deviceDescriptor[0] != 0) {
        UPC_LOG(UPC_DD, "DD [%s:%d] Device descriptor already parsed for printer [%d]; ignored\n", printer->usbAddress);
        return 0;
    }
    // Must come before the reads below: `length` is the descriptor's own length byte, and
    // upc_ParseDescriptor has checked that this many bytes are there, so only now is byte 17 known
    // to exist.
    if (length != sizeof printer->deviceDescriptor) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Printer [%d] returned an invalid device descriptor\n", printer->usbAddress);
        return 1;
    }
    const int configurations = d[17];
    if (configurations == 0) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Printer [%d] returned a device descriptor without any configuration available\n",
                printer->usbAddress);
        return 1;
    }
    if (configurations > 1)
        UPC_LOG(UPC_II,
                "II [%s:%d] Printer [%d] returned a device descriptor with %d possible configurations, I can only use "
                "the first one; continuing\n",
                printer->usbAddress, configurations);
    std::memcpy(printer->deviceDescriptor, d, sizeof printer->deviceDescriptor);
    UPC_LOG(UPC_DD,
            "DD [%s:%d] Successfully received device descriptor from printer [%d]: bDeviceClass=%d, "
            "bDeviceSubClass=%d, bDeviceProtocol=%d, bMaxPacketSize=%d, bNumConfigurations=%d\n",
            printer->usbAddress, d[4], d[5], d[6], d[7], d[17]);
    return 0;
}

static int upc_ParseConfigurationDescriptor(UpcPrinter* printer, const uint8_t* d, uint32_t length) {
    // Bytes 2 and 3 give the size of the configuration with everything that follows it, low byte
    // first: 0x20, 0x00 is 32. A descriptor too short to hold them gives 0 and is refused just
    // below.
    const uint32_t totalLength = length >= 4 ? static_cast<uint32_t>(d[2] | (d[3] << 8)) : 0;
    if (length != sizeof printer->configurationDescriptor || totalLength < sizeof printer->configurationDescriptor) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Printer [%d] returned an invalid configuration descriptor\n", printer->usbAddress);
        return 1;
    }
    const int interfaces = d[4];
    const int value = d[5];
    if (interfaces == 0) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Printer [%d] returned a configuration %d without any interface available\n",
                printer->usbAddress, value);
        return 1;
    }
    if (interfaces > 1)
        UPC_LOG(UPC_II,
                "II [%s:%d] Printer [%d] returned a configuration %d with %d interfaces (with its alternates, if any), "
                "I can only use the first one; continuing\n",
                printer->usbAddress, value, interfaces);
    // This descriptor arrives twice during enumeration, first alone and then at the head of the
    // full set. The second arrival is no error: the stored copy stays and the walk goes on to the
    // interfaces behind it.
    if (printer->configurationDescriptor[0] != 0) {
        const int stored = printer->configurationDescriptor[5];
        if (value != stored)
            UPC_LOG(UPC_WW,
                    "WW [%s:%d] Printer [%d] returned an additional configuration %d; I can only support the first "
                    "one (configuration %d); continuing\n",
                    printer->usbAddress, value, stored);
        else
            UPC_LOG(UPC_DD, "DD [%s:%d] Configuration %d already parsed for printer [%d]; ignored\n", value,
                    printer->usbAddress);
        return 0;
    }
    std::memcpy(printer->configurationDescriptor, d, sizeof printer->configurationDescriptor);
    UPC_LOG(UPC_DD,
            "DD [%s:%d] Successfully received configuration descriptor from printer [%d]: bNumInterfaces=%d, "
            "bConfigurationValue=%d\n",
            printer->usbAddress, interfaces, value);
    return 0;
}

// Class and subclass must match and there must be an endpoint. Protocol 1 then passes with any
// number of them, and so does an unknown protocol, while 2 and 3 need exactly two. For example,
// protocol 1 with two endpoints is accepted with a warning, and protocol 2 with one endpoint is
// refused.
bool upc_IsValidInterfaceDesc(UpcPrinter* printer, const uint8_t* d) {
    const int number = d[2], alternate = d[3], endpoints = d[4];
    const int interfaceClass = d[5], subClass = d[6], protocol = d[7];
    const char* plural = endpoints < 2 ? "" : "s";
    if (interfaceClass != UPC_PRINTER_CLASS || subClass != UPC_PRINTER_SUBCLASS) {
        UPC_LOG(UPC_WW,
                "WW [%s:%d] Interface %d/%d on printer [%d] is not supported: (class=%d, subclass=%d); expected "
                "(%d/%d)\n",
                number, alternate, printer->usbAddress, interfaceClass, subClass, UPC_PRINTER_CLASS,
                UPC_PRINTER_SUBCLASS);
        return false;
    }
    if (endpoints == 0) {
        UPC_LOG(UPC_WW, "WW [%s:%d] Interface %d/%d on printer [%d] does not have any endpoint\n", number, alternate,
                printer->usbAddress);
        return false;
    }
    if (protocol == 1) {
        if (endpoints != 1)
            UPC_LOG(UPC_WW,
                    "WW [%s:%d] Interface %d/%d on printer [%d] has protocol UNIDIR but not exactly one endpoint (%d "
                    "endpoint%s); try to use it nevertheless\n",
                    number, alternate, printer->usbAddress, endpoints, plural);
        return true;
    }
    if (protocol == 2 || protocol == 3) {
        if (endpoints == 2) return true;
        UPC_LOG(UPC_EE,
                "EE [%s:%d] Interface %d/%d on printer [%d] has protocol %s but not exactly two endpoints (%d "
                "endpoint%s); try to carry on nevertheless\n",
                number, alternate, printer->usbAddress, protocol == 2 ? "BIDIR" : "1284", endpoints, plural);
        return false;
    }
    UPC_LOG(UPC_WW,
            "WW [%s:%d] Interface %d/%d on printer [%d] has an unknown protocol %d; try to carry on nevertheless\n",
            number, alternate, printer->usbAddress, protocol);
    return true;
}

static int upc_ParseInterfaceDescriptor(UpcPrinter* printer, const uint8_t* d, uint32_t length) {
    // A wrong length is the only failure that ends the walk. Interfaces that cannot be used return
    // 0 further down, so that the walk reaches the next one.
    if (length != sizeof printer->interfaceDescriptors[0]) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Printer [%d] returned an invalid interface descriptor\n", printer->usbAddress);
        return 1;
    }
    const int number = d[2], alternate = d[3];
    if (!upc_IsValidInterfaceDesc(printer, d)) {
        UPC_LOG(UPC_WW,
                "WW [%s:%d] Interface %d/%d on printer [%d] is not valid and will be ignored; try to carry on "
                "nevertheless\n",
                number, alternate, printer->usbAddress);
        return 0;
    }
    // The alternate number is the index for the copy at the end, so it has to be limited first.
    if (alternate > UPC_MAX_ALTERNATE) {
        UPC_LOG(UPC_II,
                "II [%s:%d] Printer [%d] returned an interface %d/%d; I do not support alternates beyond %d; "
                "ignored\n",
                printer->usbAddress, number, alternate, UPC_MAX_ALTERNATE);
        return 0;
    }
    // The entry for alternate 0 decides which interface is kept. With interface 0 stored there,
    // 1/0 is ignored and 0/1 goes to index 1. While the entry is empty, an alternate that comes
    // early is stored without this comparison.
    const uint8_t* first = printer->interfaceDescriptors[0];
    if (first[0] != 0) {
        if (number != first[2]) {
            UPC_LOG(UPC_II,
                    "II [%s:%d] Printer [%d] returned an additional interface %d; I can only support the first one "
                    "(interface %d); continuing\n",
                    printer->usbAddress, number, first[2]);
            return 0;
        }
        if (alternate == 0) {
            UPC_LOG(UPC_II, "II [%s:%d] Interface %d/%d received twice for printer [%d]; ignored\n", number, alternate,
                    printer->usbAddress);
            return 0;
        }
    } else if (alternate != 0) {
        UPC_LOG(UPC_WW,
                "WW [%s:%d] Printer [%d] returned alternate %d before alternate 0 for interface %d; try to carry on "
                "nevertheless\n",
                printer->usbAddress, alternate, number);
    }
    std::memcpy(printer->interfaceDescriptors[alternate], d, sizeof printer->interfaceDescriptors[0]);
    UPC_LOG(UPC_DD,
            "DD [%s:%d] Successfully received interface descriptor from printer [%d]: bInterfaceNumber=%d, "
            "bAlternateSetting=%d, bNumEndpoints=%d, bInterfaceClass=%d, bInterfaceSubClass=%d, "
            "bInterfaceProtocol=%d\n",
            printer->usbAddress, d[2], d[3], d[4], d[5], d[6], d[7]);
    return 0;
}

// Walks descriptors laid end to end, each beginning with its length and its type. A 32-byte set of
// a configuration (9), an interface (9) and two endpoints (7 each) moves `at` through 0, 9, 18, 25
// and 32. The first bad descriptor ends the walk with 1; what was stored before it stays stored.
int upc_ParseDescriptor(UpcPrinter* printer, const uint8_t* data, uint32_t length) {
    uint32_t at = 0;
    while (at < length) {
        const uint32_t left = length - at;
        const uint32_t descriptorLength = data[at];
        // Compared with what is left and not with the whole length, so that a parser can read
        // descriptorLength bytes without leaving the data.
        if (descriptorLength > left) {
            UPC_LOG(UPC_EE,
                    "EE [%s:%d] Invalid descriptor returned by printer [%d]: descriptor length (%d bytes) is more "
                    "that returned amount of data (%d bytes)\n",
                    printer->usbAddress, static_cast<int>(descriptorLength), static_cast<int>(left));
            return 1;
        }
        // A descriptor holds at least its length and its type; a shorter one would stop the walk.
        if (descriptorLength < 2) {
            UPC_LOG(UPC_EE,
                    "EE [%s:%d] Invalid descriptor returned by printer [%d]: descriptor length (%d bytes) is too "
                    "short\n",
                    printer->usbAddress, static_cast<int>(descriptorLength));
            return 1;
        }
        const uint8_t* descriptor = data + at;
        int failed = 0;
        switch (descriptor[1]) {
            case 1:
                failed = upc_ParseDeviceDescriptor(printer, descriptor, descriptorLength);
                break;
            case 2:
                failed = upc_ParseConfigurationDescriptor(printer, descriptor, descriptorLength);
                break;
            case 4:
                failed = upc_ParseInterfaceDescriptor(printer, descriptor, descriptorLength);
                break;
            case 5:
                break;  // endpoints come with the USB events
            default:
                UPC_LOG(UPC_DD,
                        "DD [%s:%d] Received descriptor of type %d from printer [%d], I do not know how to handle "
                        "that => ignoring\n",
                        descriptor[1], printer->usbAddress);
                break;
        }
        if (failed != 0) return 1;
        at += descriptorLength;
    }
    return 0;
}

// Shared by the three descriptor states: moves the received bytes from the I/O page into
// printer->data and has them parsed there. Returns non-zero for an empty answer, a failed copy or
// a bad descriptor, on which the callers go to ERROR.
int upc_CommonHandlerDesc(UpcPrinter* printer, const USBTransferStatus* status) {
    uint32_t count = upc_ReceivedCount(printer, status);
    if (count == 0) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Printer [%d] did not returned any data from a \"get descriptor\" request\n",
                printer->usbAddress);
        return 1;
    }
    if (count > UPC_MAX_DESCRIPTOR_DATA) {
        UPC_LOG(UPC_WW, "WW [%s:%d] Printer [%d] returned %d bytes of data for a descriptor => truncating to 255\n",
                printer->usbAddress, static_cast<int>(count));
        count = UPC_MAX_DESCRIPTOR_DATA;
    }
    Error e = CopyFromMemoryRegion(printer->ioPage.page, 0, printer->data, count);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Failed to read I/O memory for printer [%d]: %d [%s]\n", printer->usbAddress, e,
                ErrorString(e));
        return 1;
    }
    return upc_ParseDescriptor(printer, printer->data, count);
}

// ---- Enumeration handlers ------------------------------------------------------------------------

static void upc_HandleRecvDeviceDesc(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status) {
    upc_CheckExpected(printer, endpoint, status);
    if (upc_CommonHandlerDesc(printer, status) != 0) {
        Upc_GoToState(printer, UPC_STATE_ERROR);
        return;
    }
    Upc_GoToState(printer, UPC_STATE_RECV_PARTIAL_CONFIG_DESC);
    // Type 2 is the configuration descriptor. It is fetched alone first, because only its bytes 2
    // and 3 tell how much the full set needs.
    upc_SendGetDescriptor(printer, 2, sizeof printer->configurationDescriptor);
}

static void upc_HandleRecvPartialConfigDesc(UpcPrinter* printer, UpcEndpoint* endpoint,
                                            const USBTransferStatus* status) {
    upc_CheckExpected(printer, endpoint, status);
    if (upc_CommonHandlerDesc(printer, status) != 0) {
        Upc_GoToState(printer, UPC_STATE_ERROR);
        return;
    }
    const uint8_t* config = printer->configurationDescriptor;
    const uint32_t totalLength = static_cast<uint32_t>(config[2] | (config[3] << 8));
    Upc_GoToState(printer, UPC_STATE_RECV_FULL_CONFIG_DESC);
    // The same descriptor type again, now with the total length, so that the interface descriptors
    // behind the configuration come along. If the set is larger than the I/O page,
    // upc_SendGetDescriptor cuts the request.
    upc_SendGetDescriptor(printer, 2, totalLength);
}

static void upc_HandleRecvFullConfigDesc(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status) {
    upc_CheckExpected(printer, endpoint, status);
    // The configuration descriptor at the head of this answer is already stored and passed over;
    // this pass is there for the interface descriptors.
    if (upc_CommonHandlerDesc(printer, status) != 0) {
        Upc_GoToState(printer, UPC_STATE_ERROR);
        return;
    }
    Upc_GoToState(printer, UPC_STATE_RECV_GET_CONFIG);
    upc_SendGetConfiguration(printer);
}

static void upc_HandleRecvGetConfig(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status) {
    upc_CheckExpected(printer, endpoint, status);
    uint8_t value = 0;  // no byte: not configured
    if (upc_ReceivedCount(printer, status) >= 1) {
        Error e = CopyFromMemoryRegion(printer->ioPage.page, 0, &value, 1);
        if (e != Success) {
            UPC_LOG(UPC_EE, "EE [%s:%d] Failed to read I/O memory for printer [%d]: %d [%s]\n", printer->usbAddress, e,
                    ErrorString(e));
            Upc_GoToState(printer, UPC_STATE_ERROR);
            return;
        }
    }
    printer->currentConfiguration = value;
    // Byte 5 is the value of the configuration whose descriptor was read. The printer must already
    // be running in it: with 1 known, an answer of 0, 2 or no byte at all leads to ERROR.
    const uint8_t known = printer->configurationDescriptor[5];
    if (value != known) {
        UPC_LOG(UPC_EE,
                "EE [%s:%d] Printer [%d] is configured with an unknown configuration %d; I only know about %d\n",
                printer->usbAddress, value, known);
        Upc_GoToState(printer, UPC_STATE_ERROR);
        return;
    }
    Upc_GoToState(printer, UPC_STATE_RECV_SET_CONFIG);
    // Sends the value the printer has just reported, so the active configuration stays the same.
    upc_SendSetConfiguration(printer, value);
}

static void upc_HandleRecvSetConfig(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status) {
    // Two completions can arrive in this state: that of SetConfiguration and that of the wait on
    // the in endpoint. An address in Data with nothing transferred marks the second kind, which
    // must not move the enumeration on.
    if (status->Data != 0 && status->Transferred == 0) {
        UPC_LOG(UPC_DD, "DD [%s:%d] Ignoring bulk-in response from printer [%d]\n", printer->usbAddress);
        // What the printer has is read once it is READY.
        if (upc_IsDataNotice(printer, endpoint, status)) printer->inDataWaiting = true;
        if (!printer->in.inUse) {
            UPC_LOG(UPC_EE, "EE [%s:%d] Printer [%d] tries to send something, but no IN endpoint registered\n",
                    printer->usbAddress);
            Upc_GoToState(printer, UPC_STATE_ERROR);
            return;
        }
        // The completion used up the wait on the in endpoint, so a new one is posted. The state
        // stays, since the answer to SetConfiguration is still to come.
        Error e = AsynchronousReceive(printer->in.activity, printer->in.device, nullptr);
        if (e != Success) {
            UPC_LOG(UPC_EE, "EE [%s:%d] AsynchronousReceive() failed for endpoint [%d/%d]: %d [%s]\n",
                    printer->usbAddress, printer->in.address, e, ErrorString(e));
            upc_RequestFailed(printer, e);
            return;
        }
        printer->in.armed = true;
        return;
    }
    Upc_GoToState(printer, UPC_STATE_RECV_GET_DEVICE_ID);
    upc_SendGetDeviceId(printer);
}

static void upc_HandleRecvGetDeviceId(UpcPrinter* printer, UpcEndpoint* endpoint, const USBTransferStatus* status) {
    (void)endpoint;
    const uint32_t capacity = sizeof printer->deviceId;
    if (status->Transferred > capacity)
        UPC_LOG(UPC_WW,
                "WW [%s:%d] Printer [%d] returned %d bytes for its DeviceID string, we can handle only %d bytes; the "
                "string will be truncated\n",
                printer->usbAddress, static_cast<int>(status->Transferred), static_cast<int>(capacity));
    // Only the bytes received: whatever else the page holds is not the device's answer.
    const uint32_t received = std::min(upc_ReceivedCount(printer, status), capacity);
    std::memset(printer->deviceId, 0, capacity);
    if (received > 0) {
        Error e = CopyFromMemoryRegion(printer->ioPage.page, 0, printer->deviceId, received);
        if (e != Success) {
            // A failed copy may have left part of the text behind. deviceIdRead is not set on this
            // path, so the half-read ID is not offered as an answer.
            std::memset(printer->deviceId, 0, capacity);
            UPC_LOG(UPC_EE, "EE [%s:%d] Failed to read I/O memory for printer [%d]: %d [%s]\n", printer->usbAddress, e,
                    ErrorString(e));
            Upc_GoToState(printer, UPC_STATE_ERROR);
            return;
        }
    }
    // The text is as long as its length bytes say (big-endian, counting themselves), but never
    // longer than what came, nor than the buffer holds before its final NUL.
    uint32_t length = 0;
    if (received >= 2) {
        // Length bytes 0x00, 0x34 say 52 including themselves, so the text has 50 characters. If
        // only 40 bytes came, the limit below makes it 38. A stated length of 0 or 1 gives an
        // empty text instead of wrapping round.
        const uint32_t said = static_cast<uint32_t>(printer->deviceId[0] << 8 | printer->deviceId[1]);
        length = said >= 2 ? said - 2 : 0;
        // capacity - 3 keeps room for the two length bytes and the NUL: in a buffer of 1024 bytes
        // the text has at most 1021 characters, and the NUL written at 2 + length then falls on
        // the last byte, 1023.
        length = std::min({length, received - 2, capacity - 3});
    }
    printer->deviceId[2 + length] = 0;
    printer->deviceId[capacity - 1] = 0;
    printer->deviceIdLength = length;
    // Set after the text and its length are in place. UPC_GetDeviceID answers from here on, even
    // though the printer is not READY yet.
    printer->deviceIdRead = true;
    UPC_LOG(UPC_DD, "DD [%s:%d] Printer [%d] DeviceId (len=0x%02X%02X): %s\n", printer->usbAddress,
            printer->deviceId[0], printer->deviceId[1], reinterpret_cast<const char*>(printer->deviceId + 2));
    Upc_InitiateGetPortStatus(printer);
}

// Gives the text without its two length bytes. It copies at most capacity - 1 characters and ends
// them with a NUL, but *length gets the full length, so a caller can see that the text was cut:
// with a capacity of 10, a text of 50 characters yields 9 and a length of 50. With a capacity of 0
// the buffer is not touched, and `length` may be null.
Error UPC_GetDeviceID(uint32_t id, char* buffer, uint32_t capacity, uint32_t* length) {
    UpcPrinter* printer = upc_FindPrinterById(id);
    if (printer == nullptr) return IllegalObjectNumber;
    if (!printer->deviceIdRead) {
        UPC_LOG(UPC_EE,
                "EE [%s:%d] Printer [%d] has not yet been queried for its DeviceID string, please try again later\n",
                printer->usbAddress);
        // A different code from that for an unknown id, so the caller can tell a printer that is
        // still being enumerated, where asking again makes sense, from one that does not exist.
        return ObjectIsInUse;
    }
    if (capacity > 0) {
        const uint32_t copied = std::min(printer->deviceIdLength, capacity - 1);
        std::memcpy(buffer, printer->deviceId + 2, copied);
        buffer[copied] = 0;
    }
    if (length != nullptr) *length = printer->deviceIdLength;
    return Success;
}

// Indexed by the state's number, so the order has to match UpcPrinterState and the names in
// Upc_StateName. Upc_ProcessEndpointEvent looks up the handler at the time of the completion, not
// of the request, which is why the state must be set before a transfer is started.
const UpcStateHandler UpcStateHandlerTable[UPC_STATE_COUNT] = {
    nullptr,                          // UNUSED
    nullptr,                          // ALLOCATED
    upc_HandleRecvDeviceDesc,         // RECV_DEVICE_DESC
    upc_HandleRecvPartialConfigDesc,  // RECV_PARTIAL_CONFIG_DESC
    upc_HandleRecvFullConfigDesc,     // RECV_FULL_CONFIG_DESC
    upc_HandleRecvGetConfig,          // RECV_GET_CONFIG
    upc_HandleRecvSetConfig,          // RECV_SET_CONFIG
    upc_HandleRecvGetDeviceId,        // RECV_GET_DEVICE_ID
    upc_HandleRecvGetPortStatus,      // RECV_GET_PORT_STATUS
    upc_HandleReady,                  // READY
    upc_HandleSendBulk,               // SEND_BULK
    upc_HandleRecvBulk,               // RECV_BULK
    upc_HandleReset,                  // RESET
    upc_HandleError,                  // ERROR
};
