// A simulated USB device for the host's tests: descriptors built from its
// interfaces (or given bytes), IN data queued by the test, OUT data kept, and
// stalls, partial takes and busy spells on request. Everything in it is used
// on the target's thread: a test reaches it through TargetServer::call.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sim/usb/UsbFunction.h"

namespace usbtest {

// A standard device descriptor (18 bytes) and a configuration block for the interfaces.
std::vector<uint8_t> deviceDescriptor(uint16_t vendor, uint16_t product, uint8_t deviceClass = 0);
std::vector<uint8_t> configurationBlock(const std::vector<sim::usb::InterfaceInfo>& interfaces,
                                        uint8_t configurationValue = 1);

// Bulk OUT 0x01 and bulk IN 0x82 of a printer interface (7/1/2), and an
// interrupt IN 0x83 of a keyboard interface (3/1/1).
std::vector<sim::usb::InterfaceInfo> printerAndKeyboard();

class TestFunction : public sim::usb::Function {
public:
    explicit TestFunction(std::vector<sim::usb::InterfaceInfo> interfaces = printerAndKeyboard());

    std::string kind() const override { return "test-device"; }
    std::string describe() const override;
    std::vector<uint8_t> deviceDescriptor() const override { return device; }
    std::vector<uint8_t> configurationDescriptor() const override { return configuration; }
    uint8_t deviceClass() const override { return deviceClassValue; }
    uint16_t vendorId() const override { return 0x1234; }
    uint16_t productId() const override { return 0x5678; }
    std::vector<sim::usb::InterfaceInfo> interfaces() const override { return interfaceList; }
    void attached(sim::usb::FunctionPort* port) override;
    void detached() override;

    sim::usb::Answer control(const sim::usb::Setup& setup, std::vector<uint8_t>& data) override;
    sim::usb::Answer transferOut(uint8_t endpoint, const uint8_t* data, size_t length, size_t& taken) override;
    sim::usb::Answer transferIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t>& data) override;
    void clearHalt(uint8_t endpoint) override { halts.push_back(endpoint); }
    bool hasInData(uint8_t endpoint) const override;
    int command(const std::vector<std::string>& words, std::string& answer) override;

    // Queues data for an IN endpoint and tells the host.
    void give(uint8_t endpoint, std::vector<uint8_t> bytes);
    // Ends a busy spell of the class requests (0) or the OUT endpoints.
    void release(uint8_t endpoint);

    // What the host is told.
    std::vector<uint8_t> device;
    std::vector<uint8_t> configuration;
    std::vector<sim::usb::InterfaceInfo> interfaceList;
    uint8_t deviceClassValue = 0;

    // Behaviour.
    std::vector<uint8_t> classAnswer;  // the answer to class IN requests
    bool stallClass = false;
    bool busyControl = false;      // class requests answer Pending until release(0)
    int stallOut = 0;              // the next OUT transfers that stall
    bool busyOut = false;          // OUT transfers answer Pending until release()
    size_t takeAtMost = SIZE_MAX;  // an OUT transfer takes at most this much
    bool announceIn = false;       // data given to an IN endpoint is announced (hasInData)
    int readyInside = 0;           // the next calls say ready() for their endpoint from inside, then Pending

    // What happened.
    std::vector<sim::usb::Setup> setups;   // class and vendor requests
    std::vector<uint8_t> lastControlData;  // the data stage of the last OUT class request
    std::vector<uint8_t> received;         // every OUT byte taken
    std::vector<size_t> outLengths;
    std::vector<uint8_t> halts;  // endpoints whose halt was cleared
    int calls = 0;               // control, transferOut and transferIn calls
    int attachedPort = 0;
    std::string attachedFolder;
    int detachedCount = 0;

private:
    sim::usb::FunctionPort* port() { return port_; }
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> pendingIn_;
};

}  // namespace usbtest
