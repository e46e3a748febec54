/*
 * Turns each request on a device into one message to the program behind service_, and the
 * program's answer back into a DeviceReply. submit fills a fixed record, appends the payload if
 * there is one, and passes the message to deliver_ together with a callback that runs parseReply
 * on the answer. Block transfers are acknowledged as soon as they are handed over and end later
 * with an event on the device; the other requests are answered by the program's reply itself.
 */
#include "sim/target/UserDevice.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/IODeviceService.h"

namespace sim {

using namespace kproto;

void UserDevice::submit(DeviceRequest r, DeviceDone done) {
    // The device holds its service end weakly, so it does not keep it alive. An end that is gone
    // or closed is answered here, before any message is built.
    auto end = service_.lock();
    if (!end || end->closed) {
        done(DeviceReply{ObjectIsClosed, 0, {}});
        return;
    }
    IODeviceServiceRequest rec{};
    std::vector<uint8_t> extra;
    bool block = false;
    switch (r.kind) {
        case DeviceRequest::ReadRegister:
            rec.Operation = IOServiceReadRegister;
            break;
        case DeviceRequest::WriteRegister:
            rec.Operation = IOServiceWriteRegister;
            break;
        case DeviceRequest::ReadExtended:
            rec.Operation = IOServiceReadExtendedRegister;
            break;
        case DeviceRequest::ReadStatus:
            rec.Operation = IOServiceReadStatus;
            break;
        case DeviceRequest::WriteStatus:
            rec.Operation = IOServiceWriteStatus;
            extra = r.data;
            break;
        case DeviceRequest::ReadBlock:
            rec.Operation = IOServiceReadBlock;
            block = true;
            break;
        case DeviceRequest::WriteBlock:
            rec.Operation = IOServiceWriteBlock;
            block = true;
            extra.assign(r.memory.data, r.memory.data + r.memory.size);
            break;
        case DeviceRequest::WriteBuffers:
            rec.Operation = IOServiceWriteBuffers;
            for (auto& b : r.buffers) extra.insert(extra.end(), b.begin(), b.end());
            break;
    }
    rec.Register = r.reg;
    rec.Index = r.index;
    rec.Value = r.value;
    // A block transfer gives the size of its memory, a request with payload the payload's size,
    // and the rest the length asked for. A WriteStatus with 12 data bytes sends 12 whatever
    // r.length says.
    rec.Length =
        block ? static_cast<uint32_t>(r.memory.size) : (extra.empty() ? r.length : static_cast<uint32_t>(extra.size()));
    // The address travels as two halves: 0x123456789 becomes low 0x23456789 and high 0x1.
    rec.DeviceAddressLow = static_cast<uint32_t>(r.deviceAddress);
    rec.DeviceAddressHigh = static_cast<uint32_t>(static_cast<uint64_t>(r.deviceAddress) >> 32);
    Message m;
    Segment s;
    s.data.assign(reinterpret_cast<uint8_t*>(&rec), reinterpret_cast<uint8_t*>(&rec) + sizeof rec);
    // Record and payload share one segment, so the payload starts right after the record.
    s.data.insert(s.data.end(), extra.begin(), extra.end());
    m.segs.push_back(std::move(s));
    m.rpc = true;
    // Room for the reply record, the larger of the two possible data sizes, and 64 bytes more.
    m.replyCaps.push_back(Capacity{
        false, static_cast<uint32_t>(sizeof(IODeviceServiceReply) + std::max<size_t>(r.length, r.memory.size) + 64)});
    // mem is only a pointer and a size, so the callback also holds keepAlive until the reply has
    // been handled.
    auto keep = r.keepAlive;
    MemorySpan mem = r.memory;
    Device* self = this;
    if (block) {
        // The transfer is started; its end is an event on the device.
        m.kernelReply = [self, mem, keep](Error err, const std::vector<Segment>& segs) {
            DeviceEvent ev;
            ev.status = err;
            DeviceReply rep = parseReply(err, segs);
            if (err == Success) ev.status = rep.status;
            // Data is copied only if both the delivery and the program report success, and never
            // beyond the smaller of the two sizes. The copy comes before the post, so the event
            // finds the memory filled.
            if (ev.status == Success && mem.data != nullptr && !rep.data.empty()) {
                std::memcpy(mem.data, rep.data.data(), std::min(mem.size, rep.data.size()));
            }
            if (self->host() != nullptr) self->host()->post(self, std::move(ev));
        };
        deliver_(end, std::move(m));
        // Success here means only that the transfer was handed over; its outcome is the status of
        // the event.
        done(DeviceReply{Success, 0, {}});
    } else {
        // Copies of the callback share this one DeviceDone.
        auto d = std::make_shared<DeviceDone>(std::move(done));
        m.kernelReply = [d](Error err, const std::vector<Segment>& segs) { (*d)(parseReply(err, segs)); };
        deliver_(end, std::move(m));
    }
}

// A delivery error becomes the status as it is. Otherwise the segments are joined first, because
// the reply record may be spread over several; fewer bytes than the record give IllegalLength, and
// what follows the record is the data.
DeviceReply UserDevice::parseReply(Error err, const std::vector<Segment>& segs) {
    DeviceReply rep;
    if (err != Success) {
        rep.status = err;
        return rep;
    }
    std::vector<uint8_t> all;
    for (const auto& s : segs) all.insert(all.end(), s.data.begin(), s.data.end());
    if (all.size() < sizeof(IODeviceServiceReply)) {
        rep.status = IllegalLength;
        return rep;
    }
    IODeviceServiceReply r{};
    std::memcpy(&r, all.data(), sizeof r);
    rep.status = static_cast<Error>(r.Status);
    rep.value = r.Value;
    rep.data.assign(all.begin() + sizeof r, all.end());
    return rep;
}

}  // namespace sim
