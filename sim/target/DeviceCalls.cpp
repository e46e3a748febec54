/*
 * Passes device requests from tasks to devices and creates devices that are served by a program. A
 * request is decoded into a DeviceRequest, the task is blocked on a wait, and the device's answer
 * completes that wait, at once or later. Memory operands go through resolveSpan, which turns a
 * region handle and an address into a pointer plus a reference that holds the region.
 */
#include "sim/target/DeviceCalls.h"

#include "sim/target/KernelCall.h"
#include "sim/target/UserDevice.h"

namespace sim {

using namespace kproto;

void DeviceCalls::handle(KernelCall& c) {
    if (c.op == OpCreateUserIODevice) return createUserDevice(c);
    request(c);
}

// A request to a device; the caller waits until the device answers.
void DeviceCalls::request(KernelCall& c) {
    auto d = c.find<DeviceObj>(c.in.u32(), KindIODevice);
    if (!d) return;
    DeviceRequest req;
    if (!readRequest(c, req) || c.bad()) return;
    auto w = c.newWait();
    w->onTargetDevice = d->ofTarget;
    // The task is blocked before submit because the device may call back inside it, as
    // Device::submit does, and the wait must then be in place.
    k_.block(c.task, "IODevice " + d->name, w, -1);
    bool readsData = c.op == OpReadStatus;
    TargetServer::Impl& k = k_;
    // The callback may run after this call has returned, so it captures the shared wait and a
    // copied flag, and nothing of c.
    d->device->submit(std::move(req), [&k, w, readsData](DeviceReply rep) {
        // A wait that has ended in some other way in the meantime gets no answer.
        if (!w->active) return;
        Writer pw;
        pw.u32(rep.value);
        if (readsData) pw.blob(rep.data.data(), rep.data.size());
        // A device of the target answering later wakes its task as an
        // interrupt would (an answer at once is the caller's own).
        k.devicePosts += w->onTargetDevice ? 1 : 0;
        // devicePosts is raised just around this call and lowered by the same term, so the raise
        // does not outlast it.
        k.complete(w, rep.status, pw.body());
        k.devicePosts -= w->onTargetDevice ? 1 : 0;
    });
}

bool DeviceCalls::readRequest(KernelCall& c, DeviceRequest& req) {
    Reader& r = c.in;
    switch (c.op) {
        case OpReadRegister:
            req.kind = DeviceRequest::ReadRegister;
            req.reg = r.u32();
            return true;
        case OpWriteRegister:
            req.kind = DeviceRequest::WriteRegister;
            req.reg = r.u32();
            req.value = r.u32();
            return true;
        case OpReadExtendedRegister:
            req.kind = DeviceRequest::ReadExtended;
            req.reg = r.u32();
            req.index = r.u32();
            return true;
        case OpReadStatus:
            req.kind = DeviceRequest::ReadStatus;
            req.reg = r.u32();
            req.length = r.u32();
            return true;
        case OpWriteStatus:
            req.kind = DeviceRequest::WriteStatus;
            req.reg = r.u32();
            req.data = r.blob();
            req.length = static_cast<Value>(req.data.size());
            return true;
        case OpSubBlock: {
            bool write = r.u32() != 0;
            req.kind = write ? DeviceRequest::WriteBlock : DeviceRequest::ReadBlock;
            req.deviceAddress = static_cast<Address>(r.u64());
            Object region = r.u32();
            Address address = static_cast<Address>(r.u64());
            Value length = r.u32();
            // The operands are checked before the region is looked up, so a truncated request is
            // not resolved.
            if (c.bad()) return false;
            Error e = resolveSpan(c.as, region, address, length, req.memory, req.keepAlive);
            if (e != Success) {
                c.done(e);
                return false;
            }
            req.length = length;
            req.address = address;
            return true;
        }
        case OpWriteBuffers: {
            req.kind = DeviceRequest::WriteBuffers;
            uint32_t n = r.u32();
            // At most 64 buffers are taken whatever the count says, and a truncated request ends
            // the loop early.
            for (uint32_t i = 0; i < n && i < 64 && !r.bad(); ++i) {
                bool inRegion = r.u32() != 0;
                if (!inRegion) {
                    req.buffers.push_back(r.blob());
                    continue;
                }
                Object region = r.u32();
                Address address = static_cast<Address>(r.u64());
                Value length = r.u32();
                MemorySpan span;
                std::shared_ptr<void> keep;
                Error e = resolveSpan(c.as, region, address, length, span, keep);
                if (e != Success) {
                    c.done(e);
                    return false;
                }
                // The bytes are copied out of the region here, so the request needs no keepAlive
                // for them and later changes to the region do not reach it.
                req.buffers.emplace_back(span.data, span.data + span.size);
            }
            return true;
        }
        default:
            c.unknown();
            return false;
    }
}

void DeviceCalls::createUserDevice(KernelCall& c) {
    std::string type = c.in.str(MaxName);
    if (c.bad()) return;
    TargetServer::Impl& k = k_;
    auto serviceEnd = std::make_shared<EndObj>();
    auto dobj = std::make_shared<DeviceObj>();
    dobj->name = type;
    // A strong pointer in onClose would let the service end keep the device object alive.
    std::weak_ptr<DeviceObj> weakDev = dobj;
    auto dev = std::make_shared<UserDevice>(
        type, serviceEnd, [&k](const std::shared_ptr<EndObj>& to, Message m) { k.deliver(to, std::move(m)); });
    dev->attach(k.self);
    dobj->device = dev;
    k.deviceIndex[dev.get()] = dobj;
    serviceEnd->onClose = [&k, weakDev] {
        // Users waiting on the device learn that its server has gone.
        if (auto d = weakDev.lock()) k.failWaiters(d->receivers, ObjectIsClosed);
    };
    Writer w;
    w.u32(k.addHandle(c.as, serviceEnd)).u32(k.addHandle(c.as, dobj));
    c.done(Success, w);
}

Error DeviceCalls::resolveSpan(AddressSpace* as, Object h, Address address, Value length, MemorySpan& span,
                               std::shared_ptr<void>& keep) {
    Error err = Success;
    auto r = k_.lookup<RegionObj>(as, h, KindMemoryRegion, err);
    if (!r) return err;
    // For a virtual region the first address and the size are its own, while the bytes are those
    // of the shared region mapped into it, counted from that region's start.
    std::shared_ptr<RegionObj> phys = r;
    Address first = r->first;
    if (r->type == RegionObj::Virtual) {
        if (!r->mapped) return IllegalAddress;
        phys = r->mapped;
    }
    if (phys->type != RegionObj::Shared || phys->ptr == nullptr) return IllegalObjectType;
    // The length is checked before the subtraction so that r->size - length cannot fall below
    // zero. With size 4096 and length 512, the address may lie up to 3584 past first.
    if (address < first || length > r->size || address - first > r->size - length) return IllegalAddress;
    span.data = phys->ptr + (address - first);
    span.size = length;
    // span.data is good only while the region exists, so the caller holds this reference as long
    // as it uses the span.
    keep = phys;
    return Success;
}

}  // namespace sim
