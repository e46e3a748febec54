// The simulated USB host controller of the target: the IODevice "USBHost"
// that the client library (platform/usb) talks to, one IODevice per endpoint
// of a plugged device, the ports that devices are plugged into, and the
// control commands "usb plug|unplug|list|VERB PORT ..." that moxsim sends.
//
//   auto usb = sim::usb::UsbHost::install(server, root);
//   int port = usb->plug({"printer-zpl"});   // from any thread
//   usb->unplug(port);
//
// The commands (the words after "usb"): plug KIND [ARGS], unplug PORT, list,
// memory [N] (the free endpoint records), and VERB PORT [ARGS] for the
// device in PORT (Function::command). moxsim sends `plug` as
// plug-at CWD KIND [ARGS], with its working folder for relative paths.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/target/TargetServer.h"
#include "sim/usb/UsbFunction.h"

namespace sim::usb {

class UsbHost {
public:
    static constexpr int kPorts = 4;

    // Registers "USBHost", the USB memory regions ("_usbcontrol0", "_usbcontrol1",
    // "_usbcontrol4", "_usbcontrol5", "_usbmasstx", "_usbmassrx") and the "usb"
    // control commands with the target. `root` is the instrument root.
    static std::shared_ptr<UsbHost> install(TargetServer& server, const std::string& root);
    ~UsbHost();

    // Plugs a device into the first free port; the port (1..kPorts), or -1 with
    // a message. The words are those of `moxsim usb plug`.
    int plug(std::shared_ptr<Function> device, std::string* error = nullptr);
    // Into that port (1..kPorts), which must be free: a device that stayed in
    // its port while the target restarted.
    int plugInto(int port, std::shared_ptr<Function> device, std::string* error = nullptr);
    int plug(const std::vector<std::string>& words, std::string* error = nullptr);
    // Takes the device out of a port; 0, or 22 when the port is empty or unknown.
    int unplug(int port);
    // The device in a port (null when none) and its USB address (0 when none).
    std::shared_ptr<Function> device(int port);
    int address(int port);
    // What `moxsim usb list` prints.
    std::string list();
    // The USB driver's endpoint records not yet taken (UsbHostProtocol.h:
    // GetEndpointIODevice takes one per endpoint, an unplug gives them back),
    // and setting that count, as `moxsim usb memory N` does.
    int freeRecords();
    void setFreeRecords(int count);
    // A command line after "usb" (as moxsim sends it).
    TargetServer::CommandAnswer command(const std::vector<std::string>& words);

    class Impl;

private:
    explicit UsbHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim::usb
