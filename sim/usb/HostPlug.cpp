/*
 * Carries a host's requests on the endpoints of a plugged device to the simulated Function and
 * turns its answers into events and status records. HostPlug::attach makes an EndpointDevice for
 * each sound endpoint; submit on it keeps a setup packet or starts a Transfer, attempt asks the
 * Function, and finish fills last_ and posts an event. A Pending answer keeps the transfer active
 * until ready leads through retry back to attempt. Timers hold weak pointers, so one that fires
 * late finds nothing to do. attach must run before any transfer, and unplug ends the active ones
 * while the plug still counts as plugged.
 */
#include "sim/usb/HostPlug.h"

#include <algorithm>
#include <cstring>

#include "platform/usb/UsbHostProtocol.h"

namespace sim::usb {

namespace {

// About full speed: 100 us per transfer and 1 us per 12 bytes.
int64_t transferNs(size_t bytes) {
    // Multiplying before dividing keeps the part below a microsecond: 8 bytes take 100000 + 8000 /
    // 12 = 100666 ns.
    return 100000 + static_cast<int64_t>(bytes) * 1000 / 12;
}

constexpr size_t kMaxInterfaces = 32;

bool soundEndpoint(const EndpointInfo& e) {
    // Bits 0 to 3 are the endpoint number and bit 7 the direction: 0x81 passes, 0x80 fails as
    // endpoint 0, and 0x91 fails for a reserved bit.
    return (e.address & 0x0F) != 0 && (e.address & 0x70) == 0 && e.type != EndpointType::Control;
}

}  // namespace

// ------------------------------------------------------------------ endpoint IODevice

EndpointDevice::EndpointDevice(std::weak_ptr<HostPlug> plug, EndpointInfo info) : plug_(std::move(plug)), info_(info) {
    last_.Endpoint = info_.address;
}

// done runs once, before submit returns, and tells only whether the request was accepted. How a
// transfer ended is told separately, through the posted event and a status read.
void EndpointDevice::submit(DeviceRequest request, DeviceDone done) {
    DeviceReply reply;
    auto plug = plug_.lock();
    const bool gone = closed_ || !plug || !plug->plugged();
    switch (request.kind) {
        case DeviceRequest::ReadStatus:
            // The status of the last transfer stays readable once the device
            // has gone: it is how a driver learns that it went.
            reply.status = readStatus(request, reply);
            break;
        case DeviceRequest::WriteStatus:
            reply.status = gone                                        ? ObjectIsClosed
                           : request.reg == usbproto::UsbEndpointSetup ? setup(request.data)
                                                                       : IllegalStatusBuffer;
            break;
        case DeviceRequest::ReadBlock:
        case DeviceRequest::WriteBlock:
            reply.status = gone ? ObjectIsClosed : block(request);
            break;
        case DeviceRequest::WriteBuffers:
            reply.status = gone ? ObjectIsClosed : OperationNotImplemented;
            break;
        default:
            reply.status = gone ? ObjectIsClosed : IllegalRegisterNumber;
            break;
    }
    done(std::move(reply));
}

Error EndpointDevice::readStatus(const DeviceRequest& request, DeviceReply& reply) {
    std::vector<uint8_t> bytes;
    if (request.reg == USBTransferStatusKind) {
        bytes.resize(sizeof last_);
        std::memcpy(bytes.data(), &last_, sizeof last_);
    } else if (request.reg == 0) {
        const std::string name = typeName();
        bytes.assign(name.begin(), name.end());
        bytes.push_back(0);
    } else {
        return IllegalStatusBuffer;
    }
    if (bytes.size() > request.length) bytes.resize(request.length);
    reply.data = std::move(bytes);
    if (request.reg == USBTransferStatusKind) {
        // The status of a transfer was read: its driver has it. A device that
        // still has data says so now; a notice's own status asks for nothing.
        const Unread was = unread_;
        // Must be cleared first: offerNotice gives up while anything is unread.
        unread_ = Unread::None;
        if (was == Unread::Completion) offerNotice();
    }
    return Success;
}

Error EndpointDevice::setup(const std::vector<uint8_t>& packet) {
    if (packet.size() != 8) return ArgumentError;
    // Refused before begin, so that a rejected request does not drop an event still waiting.
    if (active_) return TooManyOutstandingRequests;
    // Words come low byte first: 0x12 0x01 gives 0x0112.
    auto word = [&](size_t at) { return static_cast<uint16_t>(packet[at] | packet[at + 1] << 8); };
    Setup s;
    s.requestType = packet[0];
    s.request = packet[1];
    s.value = word(2);
    s.index = word(4);
    s.length = word(6);
    begin();
    if (s.length > 0) {
        // The data stage is the next sub-block read or write; a new setup
        // before it replaces this one.
        setup_ = s;
        return Success;
    }
    setup_.reset();
    Transfer t;
    t.control = true;
    t.toHost = s.toHost();
    t.setup = s;
    active_ = std::move(t);
    attempt();
    return Success;
}

Error EndpointDevice::block(DeviceRequest& request) {
    if (request.deviceAddress != 0) return IllegalAddress;
    if (active_) return TooManyOutstandingRequests;
    const bool toHost = request.kind == DeviceRequest::ReadBlock;
    Transfer t;
    t.dataStage = true;
    t.toHost = toHost;
    t.memory = request.memory;
    t.keepAlive = std::move(request.keepAlive);
    t.address = request.address;
    if (setup_) {
        // On a mismatch setup_ stays, so a block in the right direction can still follow.
        if (setup_->toHost() != toHost) return ArgumentError;
        t.control = true;
        t.setup = *setup_;
        setup_.reset();
    } else if (((info_.address & 0x80) != 0) != toHost) {
        // With no setup waiting, bit 7 of the address decides: 0x81 takes only reads, 0x02 only
        // writes.
        return ArgumentError;
    }
    begin();
    active_ = std::move(t);
    attempt();
    return Success;
}

void EndpointDevice::begin() {
    // Only a completion without data stage or a notice can wait unreceived here
    // (a notice comes only after the status before it was read).
    if ((staleNoData_ || unread_ == Unread::Notice) && host_ != nullptr) host_->clearEvents(this);
    staleNoData_ = false;
    unread_ = Unread::None;
}

void EndpointDevice::attempt() {
    auto plug = plug_.lock();
    if (!active_ || !plug || !plug->plugged()) return;
    active_->pending = false;
    // The timer that led here has fired; left set, it would make retry think one is still running.
    active_->timer = 0;
    // The device's answer, into locals: the device may call back into the
    // host while it answers.
    const bool control = active_->control, toHost = active_->toHost, dataStage = active_->dataStage;
    const Setup s = active_->setup;
    const MemorySpan memory = active_->memory;
    Function& f = plug->function();
    std::vector<uint8_t> data;
    size_t moved = 0;
    Answer answer = Answer::Stall;
    // A ready() the device gives while it is being asked is kept: it may
    // answer Pending right after.
    attempting_ = true;
    readyDuringAttempt_ = false;
    if (control) {
        // The data stage is bounded by both the buffer and wLength: 64 bytes of memory and a
        // wLength of 18 leave room for 18.
        const size_t room = dataStage ? std::min<size_t>(memory.size, s.length) : 0;
        if (!toHost) data.assign(memory.data, memory.data + room);
        StandardOutcome standard = standardRequest(f, s, plug->standard(), data);
        if (standard == StandardOutcome::NotStandard)
            answer = f.control(s, data);
        else
            answer = standard == StandardOutcome::Ack ? Answer::Ack : Answer::Stall;
        if (answer == Answer::Ack) {
            // Keeps the later copy in finish within the caller's memory; an acknowledged OUT stage
            // counts as taken whole.
            if (toHost && data.size() > room) data.resize(room);
            moved = toHost ? data.size() : room;
        }
    } else if (toHost) {
        answer = f.transferIn(info_.address, memory.size, data);
        if (answer == Answer::Ack) {
            if (data.size() > memory.size) data.resize(memory.size);
            moved = data.size();
        }
    } else {
        size_t taken = 0;
        answer = f.transferOut(info_.address, memory.data, memory.size, taken);
        moved = std::min(taken, memory.size);
    }
    attempting_ = false;
    // The device may have been unplugged during the call; unplugged() has then already completed
    // the transfer.
    if (!active_ || !plug->plugged()) return;
    switch (answer) {
        case Answer::Pending:
            active_->pending = true;
            if (readyDuringAttempt_) retry();
            return;
        case Answer::Stall:
            active_->moved = 0;
            return finishAfter(0, USBStall);
        case Answer::Error:
            active_->moved = 0;
            return finishAfter(0, USBCRCError);
        case Answer::Ack:
            active_->moved = moved;
            // Kept in the transfer: the caller's memory changes only when finish runs, at the
            // completion time.
            if (toHost) active_->data = std::move(data);
            return finishAfter(moved, USBTransferComplete);
    }
}

// Completes at once without a data stage or a host to time it. A stall or error passes 0 bytes and
// so takes the base 100 us.
void EndpointDevice::finishAfter(size_t bytes, uint32_t status) {
    if (!active_->dataStage || host_ == nullptr) return finish(status);
    std::weak_ptr<EndpointDevice> weak = weak_from_this();
    active_->timer = host_->schedule(host_->now() + transferNs(bytes), [weak, status] {
        auto self = weak.lock();
        if (!self || !self->active_) return;
        self->active_->timer = 0;
        self->finish(status);
    });
}

// Empties active_ before it posts the event, so that a driver reacting to it can start the next
// transfer. Only a completed transfer to the host writes the caller's memory.
void EndpointDevice::finish(uint32_t status) {
    Transfer t = std::move(*active_);
    active_.reset();
    if (status == USBTransferComplete && t.toHost && t.moved > 0) std::memcpy(t.memory.data, t.data.data(), t.moved);
    last_ = USBTransferStatus{info_.address,
                              static_cast<uint32_t>(status == USBTransferComplete ? t.moved : 0),
                              status,
                              kind(t),
                              0,
                              t.dataStage ? static_cast<uint32_t>(t.address) : 0};
    staleNoData_ = !t.dataStage;
    unread_ = Unread::Completion;
    if (host_ != nullptr) host_->post(this, DeviceEvent{});
}

uint32_t EndpointDevice::kind(const Transfer& t) const {
    if (t.control) return 0;
    return info_.type == EndpointType::Interrupt ? 2 : 1;
}

// HostPlug::ready passes each call to every endpoint, so this one picks its own: an active control
// transfer waits for endpoint 0, other transfers for info_.address. Without an active transfer the
// call can only lead to a notice.
void EndpointDevice::ready(uint8_t endpoint) {
    if (host_ == nullptr) return;
    if (!active_) {
        if (endpoint == info_.address) offerNotice();
        return;
    }
    if (endpoint != (active_->control ? 0 : info_.address)) return;
    if (attempting_) {
        readyDuringAttempt_ = true;
        return;
    }
    if (active_->pending) retry();
}

// Goes through a timer at the current time instead of calling attempt, so a device that says
// ready() while it answers Pending does not recurse. A timer already set means a retry is due, so
// several ready() calls cause one attempt.
void EndpointDevice::retry() {
    if (!active_ || active_->timer != 0 || host_ == nullptr) return;
    std::weak_ptr<EndpointDevice> weak = weak_from_this();
    active_->timer = host_->schedule(host_->now(), [weak] {
        if (auto self = weak.lock()) self->attempt();
    });
}

void EndpointDevice::offerNotice() {
    auto plug = plug_.lock();
    if (host_ == nullptr || closed_ || !plug || !plug->plugged()) return;
    if ((info_.address & 0x80) == 0 || active_ || setup_ || unread_ != Unread::None) return;
    if (!plug->function().hasInData(info_.address)) return;
    last_ = USBTransferStatus{info_.address, 0, USBTransferComplete, info_.type == EndpointType::Interrupt ? 2u : 1u, 0,
                              info_.address};
    staleNoData_ = false;
    unread_ = Unread::Notice;
    host_->post(this, DeviceEvent{});
}

// closed_ goes first, so that no request or notice starts from here on. An idle endpoint posts
// nothing and keeps its last status. A transfer whose data had been fetched but whose timer had
// not fired still reports 0 bytes, since finish never copied them.
void EndpointDevice::unplugged() {
    closed_ = true;
    setup_.reset();
    staleNoData_ = false;
    if (!active_) return;
    if (active_->timer != 0 && host_ != nullptr) host_->cancel(active_->timer);
    Transfer t = std::move(*active_);
    active_.reset();
    last_ = USBTransferStatus{info_.address, 0, USBDeviceNotConnected,
                              kind(t),       0, t.dataStage ? static_cast<uint32_t>(t.address) : 0};
    unread_ = Unread::Completion;
    if (host_ != nullptr) host_->post(this, DeviceEvent{});
}

// ------------------------------------------------------------------ plugged device

HostPlug::HostPlug(DeviceHost& target, std::shared_ptr<Function> function, int port, int address, std::string folder)
    : target_(target), function_(std::move(function)), port_(port), address_(address), folder_(std::move(folder)) {}

int64_t HostPlug::now() const {
    return target_.now();
}

uint64_t HostPlug::schedule(int64_t at, std::function<void()> fn) {
    if (!plugged_) return 0;
    std::weak_ptr<HostPlug> weak = weak_from_this();
    // The callback needs its own id to leave timers_, but the id exists only after
    // target_.schedule returns, so both share this cell.
    auto id = std::make_shared<uint64_t>(0);
    *id = target_.schedule(at, [weak, id, fn = std::move(fn)] {
        auto self = weak.lock();
        if (!self || !self->plugged_) return;
        // Removed before fn runs, so that cancelling the same id from fn does nothing.
        self->timers_.erase(*id);
        fn();
    });
    timers_.insert(*id);
    return *id;
}

void HostPlug::cancel(uint64_t id) {
    if (timers_.erase(id) > 0) target_.cancel(id);
}

void HostPlug::ready(uint8_t endpoint) {
    if (!plugged_) return;
    for (auto& e : endpoints) e.device->ready(endpoint);
}

void HostPlug::attach() {
    deviceClass = function_->deviceClass();
    deviceSubClass = function_->deviceSubClass();
    deviceProtocol = function_->deviceProtocol();
    vendorId = function_->vendorId();
    productId = function_->productId();
    std::weak_ptr<HostPlug> self = weak_from_this();
    for (const InterfaceInfo& i : function_->interfaces()) {
        if (i.alternate != 0 || interfaces.size() >= kMaxInterfaces) continue;
        InterfaceInfo announced = i;
        announced.endpoints.clear();
        for (const EndpointInfo& e : i.endpoints) {
            if (!soundEndpoint(e) || endpoint(e.address) != nullptr) continue;
            announced.endpoints.push_back(e);
            // The endpoint address appears in decimal: address 3 and endpoint 0x81 end in 3.129.
            endpoints.push_back(
                Endpoint{usbproto::EndpointDevicePrefix + std::to_string(address_) + "." + std::to_string(e.address),
                         std::make_shared<EndpointDevice>(self, e), false});
            standard_.endpoints.push_back(e.address);
        }
        interfaces.push_back(std::move(announced));
    }
    // Starts the device as configured; a block that cannot be read leaves the value 0.
    configurationValue(function_->configurationDescriptor(), standard_.configuration);
    // Set before attached(), since schedule and ready do nothing for the device until then.
    plugged_ = true;
    function_->attached(this);
}

void HostPlug::unplug() {
    if (!plugged_) return;
    for (auto& e : endpoints) e.device->unplugged();
    plugged_ = false;
    for (uint64_t id : timers_) target_.cancel(id);
    timers_.clear();
    // Called last, when schedule and ready already refuse the device.
    function_->detached();
}

HostPlug::Endpoint* HostPlug::endpoint(uint8_t address) {
    for (auto& e : endpoints) {
        if (e.device->endpoint() == address) return &e;
    }
    return nullptr;
}

}  // namespace sim::usb
