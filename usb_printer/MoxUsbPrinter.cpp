// MoxUsbPrinter_as: the USB printer class driver program. Everything runs on
// its initial task, in one wait loop over the activities of the driver core
// and of the printer protocol.
#include "usb_printer/UsbPrinter.h"

int main() {
    if (UPC_Init(UPCIPC_Event) != 0) return 1;
    if (UPCIPC_Init() != 0) {
        UPC_Exit();
        return 1;
    }
    for (;;) {
        Activity activity = NullObject;
        Address id = 0;
        Error status = Success;
        Error e = WaitForActivity(&activity, &id, &status);
        if (e != Success) {
            // Only a target that stops serving its tasks fails the wait itself.
            UPC_LOG(UPC_EE, "EE [%s:%d] WaitForActivity() failed: %d [%s]\n", e, ErrorString(e));
            return 1;
        }
        e = UPCIPC_Activity(id, status);
        if (e == Success) continue;
        if (e == IllegalError) {
            e = UPC_Activity(id, status);
            if (e == Success || e == IllegalError) continue;
        }
        UPC_LOG(UPC_WW, "WW [%s:%d] Serious error happened with activity id=%08lX; try to carry on nevertheless\n",
                static_cast<unsigned long>(id));
    }
}
