// A program for the moxsim usb test that follows USB devices as a class
// driver program does: it registers a filter that matches every device, and
// for each event prints a line (and opens the endpoint of a connect).
//   usb_event_peer
#include <cstdio>

#include "platform/kernel/Kernel.h"
#include "platform/usb/UsbHost.h"

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const USBDriverMatch any{-1, -1, -1, -1, -1, -1, -1, -1};
    USBDriver driver = nullptr;
    Error e = RegisterUSBDriver(&any, &driver);
    Activity activity = NullObject;
    if (e == Success) e = CreateActivity(CurrentTask(), 127, false, 1, &activity);
    if (e != Success) {
        std::printf("usb_event_peer: %s\n", ErrorString(e));
        return 1;
    }
    std::printf("usb_event_peer: registered\n");
    for (;;) {
        e = GetUSBEventAsync(driver, activity);
        Activity done = NullObject;
        Address id = 0;
        Error status = Success;
        if (e == Success) e = WaitForActivity(&done, &id, &status);
        if (e == Success) e = status;
        USBEvent event{};
        if (e == Success) e = GetUSBEventAsyncFinish(driver, &event);
        if (e != Success) {
            std::printf("usb_event_peer: %s\n", ErrorString(e));
            return 1;
        }
        if (event.Event == USBConnectEvent) {
            IODevice endpoint = NullObject;
            Error opened = GetEndpointIODevice(event.Address, event.Endpoint, &endpoint);
            std::printf("usb_event_peer: connect address %u endpoint 0x%02x (%s)\n", event.Address, event.Endpoint,
                        ErrorString(opened));
        } else {
            std::printf("usb_event_peer: disconnect address %u endpoint 0x%02x\n", event.Address, event.Endpoint);
        }
    }
}
