/*
 * Provides USB descriptors and a scripted device with which tests drive the simulated USB host.
 * Transfers arrive through control, transferOut and transferIn, where flags and counters set by
 * the test decide between Ack, Pending and Stall, and accepted traffic is recorded for checking. A
 * Pending answer is ended by give or release, which change the state first and then tell the port
 * that the endpoint is ready.
 */
#include "tests/usb/TestFunction.h"

#include <algorithm>

namespace usbtest {

using sim::usb::Answer;
using sim::usb::EndpointInfo;
using sim::usb::EndpointType;
using sim::usb::InterfaceInfo;

// Two-byte fields go low byte first: vendor 0x1234 becomes 0x34, 0x12. The closing 1 is the number
// of configurations, matching the single block the device holds.
std::vector<uint8_t> deviceDescriptor(uint16_t vendor, uint16_t product, uint8_t deviceClass) {
    return {18,
            1,
            0x00,
            0x02,
            deviceClass,
            0,
            0,
            64,
            static_cast<uint8_t>(vendor & 0xFF),
            static_cast<uint8_t>(vendor >> 8),
            static_cast<uint8_t>(product & 0xFF),
            static_cast<uint8_t>(product >> 8),
            0x00,
            0x01,
            1,
            2,
            3,
            1};
}

// Each interface is followed directly by its own endpoints. For printerAndKeyboard the block is 9
// + (9 + 2 * 7) + (9 + 7) = 48 bytes long.
std::vector<uint8_t> configurationBlock(const std::vector<InterfaceInfo>& interfaces, uint8_t configurationValue) {
    std::vector<uint8_t> block{9, 2, 0, 0, static_cast<uint8_t>(interfaces.size()), configurationValue, 0, 0x80, 50};
    for (const auto& i : interfaces) {
        block.insert(block.end(), {9, 4, i.number, i.alternate, static_cast<uint8_t>(i.endpoints.size()),
                                   i.interfaceClass, i.subClass, i.protocol, 0});
        for (const auto& e : i.endpoints)
            block.insert(block.end(), {7, 5, e.address, static_cast<uint8_t>(e.type),
                                       static_cast<uint8_t>(e.maxPacket & 0xFF), static_cast<uint8_t>(e.maxPacket >> 8),
                                       static_cast<uint8_t>(e.type == EndpointType::Interrupt ? 10 : 0)});
    }
    // The total length is known only now, so it replaces the two zeros put in at the start.
    block[2] = static_cast<uint8_t>(block.size() & 0xFF);
    block[3] = static_cast<uint8_t>(block.size() >> 8);
    return block;
}

// Bit 7 of an endpoint address marks the direction towards the host: 0x01 is out, 0x82 and 0x83
// are in.
std::vector<InterfaceInfo> printerAndKeyboard() {
    InterfaceInfo printer;
    printer.number = 0;
    printer.interfaceClass = 7;
    printer.subClass = 1;
    printer.protocol = 2;
    printer.endpoints = {EndpointInfo{0x01, EndpointType::Bulk, 64}, EndpointInfo{0x82, EndpointType::Bulk, 64}};
    InterfaceInfo keyboard;
    keyboard.number = 1;
    keyboard.interfaceClass = 3;
    keyboard.subClass = 1;
    keyboard.protocol = 1;
    keyboard.endpoints = {EndpointInfo{0x83, EndpointType::Interrupt, 8}};
    return {printer, keyboard};
}

// The list is moved from only after the configuration has been built from it. Members are
// initialised in the order of their declaration, so interfaceList must stay declared after
// configuration.
TestFunction::TestFunction(std::vector<InterfaceInfo> interfaces)
    : device(usbtest::deviceDescriptor(0x1234, 0x5678)),
      configuration(configurationBlock(interfaces)),
      interfaceList(std::move(interfaces)) {}

std::string TestFunction::describe() const {
    return "test device, " + std::to_string(received.size()) + " bytes received";
}

void TestFunction::attached(sim::usb::FunctionPort* port) {
    Function::attached(port);
    attachedPort = port->port();
    attachedFolder = port->folder();
}

// The port and folder noted on attaching are not cleared here.
void TestFunction::detached() {
    Function::detached();
    detachedCount++;
}

// A device that learns while it is asked that it can go on (and says so at once), but answers Pending.
static bool readyFromInside(sim::usb::FunctionPort* port, int& count, uint8_t endpoint) {
    if (count <= 0 || port == nullptr) return false;
    // Lowered before ready is called, so a transfer started from inside that call sees the smaller
    // count and the nesting ends.
    count--;
    port->ready(endpoint);
    return true;
}

Answer TestFunction::control(const sim::usb::Setup& setup, std::vector<uint8_t>& data) {
    calls++;
    if (readyFromInside(port(), readyInside, 0)) return Answer::Pending;
    if (busyControl) return Answer::Pending;
    // Pending requests return before this line, so a retried one is recorded only when it is let
    // through. Stalled ones are recorded too.
    setups.push_back(setup);
    if (stallClass) return Answer::Stall;
    if (setup.toHost())
        data = classAnswer;
    else
        lastControlData = data;
    return Answer::Ack;
}

Answer TestFunction::transferOut(uint8_t endpoint, const uint8_t* data, size_t length, size_t& taken) {
    calls++;
    if (readyFromInside(port(), readyInside, endpoint)) return Answer::Pending;
    if (busyOut) return Answer::Pending;
    // Each stall uses up one count: with 2, two transfers stall and the third is taken. A busy
    // answer comes earlier and uses none.
    if (stallOut > 0) {
        stallOut--;
        return Answer::Stall;
    }
    // With 64 bytes offered and a limit of 10, only the first 10 are recorded and reported as
    // taken.
    taken = std::min(length, takeAtMost);
    received.insert(received.end(), data, data + taken);
    outLengths.push_back(taken);
    return Answer::Ack;
}

Answer TestFunction::transferIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t>& data) {
    (void)maxLength;  // the host cuts what is too long
    calls++;
    if (readyFromInside(port(), readyInside, endpoint)) return Answer::Pending;
    auto& queue = pendingIn_[endpoint];
    // No entry means Pending, while an entry of zero bytes is still delivered with Ack. One call
    // hands over one entry.
    if (queue.empty()) return Answer::Pending;
    data = std::move(queue.front());
    queue.pop_front();
    return Answer::Ack;
}

bool TestFunction::hasInData(uint8_t endpoint) const {
    auto it = pendingIn_.find(endpoint);
    // With announceIn off, waiting data is denied here although transferIn would still deliver it.
    return announceIn && it != pendingIn_.end() && !it->second.empty();
}

int TestFunction::command(const std::vector<std::string>& words, std::string& answer) {
    if (words.size() == 2 && words[0] == "say") {
        answer = "test device says " + words[1];
        return 0;
    }
    if (words.size() == 1 && words[0] == "quiet") return 0;
    return Function::command(words, answer);
}

// Queued before ready, so a host that asks at once finds the bytes. Without a port they simply
// wait in the queue.
void TestFunction::give(uint8_t endpoint, std::vector<uint8_t> bytes) {
    pendingIn_[endpoint].push_back(std::move(bytes));
    if (port() != nullptr) port()->ready(endpoint);
}

// Endpoint 0 frees control requests; any other number clears the one busy flag shared by all out
// endpoints.
void TestFunction::release(uint8_t endpoint) {
    if (endpoint == 0)
        busyControl = false;
    else
        busyOut = false;
    if (port() != nullptr) port()->ready(endpoint);
}

}  // namespace usbtest
