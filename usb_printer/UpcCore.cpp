// The driver core's program side: the registration with the USB client
// library, the memory pages, and the dispatch of the core's activities.
#include <cstring>

#include "usb_printer/UsbPrinter.h"

// Activity ids are the addresses of these records, so they must stay in place for as long as the
// activities exist.
UpcDriver upc_Driver;
UpcPrinter upc_Printers[UPC_MAX_PRINTERS];

// On success the caller owns the page and must hand it on or free it. On failure the three outputs
// are left unwritten.
Error upc_AllocKernelPage(MemoryRegion* page, Address* physicalStart, uint32_t* length) {
    MemoryRegion taken = NullObject;
    Error e = GetPageFromAddressSpaceFreeList(&taken);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Failed to get a memory page from kernel: %d [%s]\n", e, ErrorString(e));
        return e;
    }
    Address first = 0, last = 0;
    e = GetMemoryRegionAddresses(taken, &first, &last);
    // The last address is inclusive: a page from 0x1000 to 0x1FFF has length 0x1000. A last
    // address below the first would wrap that subtraction, so it is turned into IllegalAddress and
    // the page goes back.
    if (e != Success || last < first) {
        if (e == Success) e = IllegalAddress;
        UPC_LOG(UPC_EE, "EE [%s:%d] Failed to get kernel page boundaries: %d [%s]\n", e, ErrorString(e));
        upc_FreeKernelPage(taken);
        return e;
    }
    *page = taken;
    *physicalStart = first;
    *length = static_cast<uint32_t>(last + 1 - first);
    return Success;
}

void upc_FreeKernelPage(MemoryRegion page) {
    Error e = PutPageOnAddressSpaceFreeList(page);
    if (e != Success) UPC_LOG(UPC_WW, "WW [%s:%d] Failed to free kernel page: %d [%s]\n", e, ErrorString(e));
}

// Once AddUSBDriverMemory accepts the page it is no longer freed here; only a refused page returns
// to the free list.
Error Upc_IncreaseMemory() {
    MemoryRegion page = NullObject;
    Address start = 0;
    uint32_t length = 0;
    Error e = upc_AllocKernelPage(&page, &start, &length);
    if (e != Success) {
        UPC_LOG(UPC_WW, "WW [%s:%d] Failed to get memory from pool of free pages: %d [%s]\n", e, ErrorString(e));
        return e;
    }
    e = AddUSBDriverMemory(page);
    if (e != Success) {
        UPC_LOG(UPC_WW, "WW [%s:%d] Failed to add memory to USB driver: %d [%s]\n", e, ErrorString(e));
        upc_FreeKernelPage(page);
    }
    return e;
}

// Returns 0 on success and 1 on failure. The callback is stored only after the event wait is
// armed, so it stays null on every failing path.
int UPC_Init(UpcEventCallback callback) {
    upc_Driver.callback = nullptr;
    upc_Driver.idCounter = 0;
    // The slots are reset before registration, so no event can find a printer record in an
    // undefined state.
    for (UpcPrinter& printer : upc_Printers) upc_ResetPrinter(&printer);

    // Interface class 7 (printer), subclass 1, any protocol.
    const USBDriverMatch match{0, 0, 0, USBMatchAny, USBMatchAny, UPC_PRINTER_CLASS, UPC_PRINTER_SUBCLASS, USBMatchAny};
    Error e = RegisterUSBDriver(&match, &upc_Driver.usbDriver);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] RegisterUSBDriver() failed: %d [%s]\n", e, ErrorString(e));
        return 1;
    }
    // The result is not examined: a failure is logged inside the call and initialization goes on.
    Upc_IncreaseMemory();
    // The address of upc_Driver becomes the activity's id, which is how UPC_Activity tells USB
    // events from endpoint completions.
    e = CreateActivity(CurrentTask(), UPC_USB_EVENT_PRIORITY, false, reinterpret_cast<Address>(&upc_Driver),
                       &upc_Driver.eventActivity);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] Failed to create printer class activity: %d [%s]\n", e, ErrorString(e));
        return 1;
    }
    e = GetUSBEventAsync(upc_Driver.usbDriver, upc_Driver.eventActivity);
    if (e != Success) {
        UPC_LOG(UPC_EE, "EE [%s:%d] GetUSBEventAsync() failed: %d [%s]\n", e, ErrorString(e));
        // Closes the activity that was just created and clears its handle, so upc_Driver does not
        // keep a closed object.
        CloseActivity(upc_Driver.eventActivity);
        upc_Driver.eventActivity = NullObject;
        return 1;
    }
    upc_Driver.callback = callback;
    UPC_LOG(UPC_II, "II [%s:%d] USB Printer Class driver successfully initialized\n");
    return 0;
}

void UPC_Exit() {
    for (UpcPrinter& printer : upc_Printers) {
        // Unused slots hold no printer to remove.
        if (printer.state != UPC_STATE_UNUSED) Upc_RemovePrinter(&printer);
    }
    UPC_LOG(UPC_II, "II [%s:%d] USB Printer Class driver successfully terminated\n");
}

// The endpoint record an activity id names, or null.
static UpcEndpoint* upc_EndpointOfActivity(Address id) {
    // The id is compared with known addresses rather than cast to a pointer, so a foreign id gives
    // null and is never dereferenced.
    for (UpcPrinter& printer : upc_Printers) {
        if (id == reinterpret_cast<Address>(&printer.out)) return &printer.out;
        if (id == reinterpret_cast<Address>(&printer.in)) return &printer.in;
    }
    return nullptr;
}

// IllegalError means the id belongs to neither the driver nor an endpoint. The main loop passes
// over that and Success quietly, and logs other errors before it carries on.
Error UPC_Activity(Address activityId, Error status) {
    if (activityId == reinterpret_cast<Address>(&upc_Driver)) {
        if (status != Success) {
            // The USB event wait is not armed again: hot-plug ends here.
            UPC_LOG(UPC_WW, "WW [%s:%d] Global activity is in error status: %d [%s]; try to carry on nevertheless\n",
                    status, ErrorString(status));
            return status;
        }
        return Upc_ProcessGlobalEvent();
    }
    UpcEndpoint* endpoint = upc_EndpointOfActivity(activityId);
    if (endpoint == nullptr) return IllegalError;
    // Cleared ahead of the early returns: upc_ArmInWait skips an endpoint still marked armed, so a
    // stale mark would leave the IN endpoint without a wait.
    endpoint->armed = false;               // its receive is taken
    if (!endpoint->inUse) return Success;  // a completion of an endpoint already gone
    // The error goes back to the main loop without reaching the endpoint's event processing.
    if (status != Success) {
        UPC_LOG(UPC_WW,
                "WW [%s:%d] Activity for endpoint [%d/%d] is in error status: %d [%s]; try to carry on nevertheless\n",
                endpoint->owner->usbAddress, endpoint->address, status, ErrorString(status));
        return status;
    }
    return Upc_ProcessEndpointEvent(endpoint);
}
