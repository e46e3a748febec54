/*
 * Serves the calls on memory regions: a switch picks the handler by operation, and the handler
 * reads its arguments in the order they were sent, resolves handles to regions and answers. A
 * virtual region is only a range until map ties a physical region to it through `mapped`. The copy
 * and window calls then reach bytes or registers through that link, or directly when given the
 * physical region's own handle.
 */
#include "sim/target/MemoryCalls.h"

#include <cstring>

#include "sim/target/KernelCall.h"

namespace sim {

using namespace kproto;

void MemoryCalls::handle(KernelCall& c) {
    switch (c.op) {
        case OpRegionAddresses:
        case OpRegionDescription:
        case OpRegionPageSize:
            return describe(c);
        case OpAllocateVirtual:
            return allocateVirtual(c);
        case OpDeallocateVirtual:
            return deallocateVirtual(c);
        case OpCopyAttributes: {
            Object a = c.in.u32();
            Object b = c.in.u32();
            Error err = Success;
            auto ra = k_.lookup<RegionObj>(c.as, a, KindMemoryRegion, err);
            // The second lookup runs only if the first succeeded, so err belongs to the first
            // handle that failed.
            auto rb = ra ? k_.lookup<RegionObj>(c.as, b, KindMemoryRegion, err) : nullptr;
            return c.done(ra && rb ? Success : err);
        }
        case OpMapRegion:
        case OpUnmapRegion:
            return map(c);
        case OpCopyToRegion:
        case OpCopyFromRegion:
            return copy(c);
        case OpGetPage: {
            auto p = std::make_shared<RegionObj>();
            // The page is a shared region of its own. It uses up 0x10000 of physical address space
            // for its 4096 bytes, since makeShared rounds the step to the next address up.
            if (!p->makeShared("page", 4096, k_.nextPhys)) return c.done(MemoryAllocationFailed);
            return c.doneWithHandle(p);
        }
        case OpPutPage:
            return c.done(k_.closeHandle(c.as, c.in.u32(), KindMemoryRegion));
        case OpWindowWrite:
        case OpWindowRead:
            return window(c);
        default:
            return c.unknown();
    }
}

void MemoryCalls::describe(KernelCall& c) {
    auto reg = c.find<RegionObj>(c.in.u32(), KindMemoryRegion);
    if (!reg) return;
    Writer w;
    if (c.op == OpRegionAddresses) {
        if (reg->type == RegionObj::Pool) return c.done(NotSupported);
        // The second address is the last one inside the region: 4096 bytes at 0x10000 give 0x10000
        // and 0x10FFF.
        w.u64(reg->first).u64(reg->first + reg->size - 1);
    } else if (c.op == OpRegionDescription) {
        w.u32(static_cast<uint32_t>(reg->type)).u32(static_cast<uint32_t>(reg->size));
    } else {
        w.u32(12);
    }
    c.done(Success, w);
}

void MemoryCalls::allocateVirtual(KernelCall& c) {
    Object poolH = c.in.u32();
    uint64_t size = c.in.u64();
    Address addr = static_cast<Address>(c.in.u64());
    if (c.bad()) return;
    if (poolH != AddressSpacePool && poolH != VideoVirtualRegion) return c.done(IllegalObjectNumber);
    // Sizes from 1 byte to 256 MiB inclusive pass. No memory is set aside here, only the range is
    // recorded.
    if (size == 0 || size > (256u << 20)) return c.done(ArgumentError);
    auto v = std::make_shared<RegionObj>();
    v->type = RegionObj::Virtual;
    v->size = size;
    v->first = addr;
    v->ownerAsid = c.as->asid;
    Writer w;
    if (poolH == VideoVirtualRegion) {
        // The address space's reserved frame-buffer range has a fixed number.
        if (c.as->handles.count(VideoVirtualRegion) != 0) return c.done(ObjectIsInUse);
        c.as->handles[VideoVirtualRegion] = v;
        // The entry goes into the handle table directly, to get its fixed number, so the holder it
        // adds is counted here.
        v->holders++;
        w.u32(VideoVirtualRegion);
    } else {
        w.u32(k_.addHandle(c.as, v));
    }
    c.done(Success, w);
}

void MemoryCalls::deallocateVirtual(KernelCall& c) {
    // The first word of the request is read and dropped to reach the handle behind it.
    c.in.u32();
    Object h = c.in.u32();
    auto v = c.find<RegionObj>(h, KindMemoryRegion);
    if (!v) return;
    if (v->type != RegionObj::Virtual) return c.done(IllegalObjectType);
    // Drops the mapping before the handle, so that the physical region is let go even while
    // another reference keeps the virtual one alive.
    v->mapped.reset();
    c.done(k_.closeHandle(c.as, h, KindMemoryRegion));
}

// Maps a physical region into a virtual range, or unmaps the range.
void MemoryCalls::map(KernelCall& c) {
    Object vh = c.in.u32();
    if (c.op == OpUnmapRegion) {
        auto v = c.find<RegionObj>(vh, KindMemoryRegion);
        if (!v) return;
        if (v->type != RegionObj::Virtual) return c.done(IllegalObjectType);
        v->mapped.reset();
        return c.done(Success);
    }
    Object ph = c.in.u32();
    Error err = Success;
    auto v = k_.lookup<RegionObj>(c.as, vh, KindMemoryRegion, err);
    auto p = v ? k_.lookup<RegionObj>(c.as, ph, KindMemoryRegion, err) : nullptr;
    if (!v || !p) return c.done(err);
    // Only a virtual range can be mapped into, and only shared memory or a register window can be
    // mapped; a pool or another virtual range is refused.
    if (v->type != RegionObj::Virtual || (p->type != RegionObj::Shared && p->type != RegionObj::Window))
        return c.done(IllegalObjectType);
    // A range takes one mapping at a time and must be unmapped before it can take another.
    if (v->mapped) return c.done(ObjectIsInUse);
    if (p->size > v->size) return c.done(IllegalLength);
    // This reference keeps the physical region, and with it its memory and descriptor, alive after
    // the caller closes its own handle to it.
    v->mapped = p;
    Writer w;
    w.u32(p->type == RegionObj::Shared ? MapShared : MapWindow).u64(p->size);
    // Shared memory sends its descriptor along with the answer. A window sends -1 and is reached a
    // byte at a time through the window calls.
    c.done(Success, w, p->type == RegionObj::Shared ? p->fd : -1);
}

void MemoryCalls::copy(KernelCall& c) {
    Object h = c.in.u32();
    uint64_t offset = c.in.u64();
    auto reg = c.find<RegionObj>(h, KindMemoryRegion);
    if (!reg) return;
    // A virtual range with nothing mapped gives null here and is refused below.
    std::shared_ptr<RegionObj> phys = reg->type == RegionObj::Virtual ? reg->mapped : reg;
    if (!phys || phys->type != RegionObj::Shared) return c.done(IllegalObjectType);
    if (c.op == OpCopyToRegion) {
        auto data = c.in.blob();
        if (c.bad()) return;
        // Testing the offset first keeps the subtraction from wrapping, where offset plus length
        // could overflow. In a 4096-byte region at offset 4000, 96 bytes pass and 97 are refused.
        if (offset > phys->size || data.size() > phys->size - offset) return c.done(IllegalAddress);
        std::memcpy(phys->ptr + offset, data.data(), data.size());
        return c.done(Success);
    }
    uint32_t len = c.in.u32();
    if (c.bad()) return;
    if (offset > phys->size || len > phys->size - offset) return c.done(IllegalAddress);
    Writer w;
    w.blob(phys->ptr + offset, len);
    c.done(Success, w);
}

// A byte of a memory-mapped register window.
void MemoryCalls::window(KernelCall& c) {
    Object vh = c.in.u32();
    uint64_t offset = c.in.u64();
    uint32_t value = c.in.u32();
    if (c.bad()) return;
    auto v = c.find<RegionObj>(vh, KindMemoryRegion);
    if (!v) return;
    std::shared_ptr<RegionObj> p = v->type == RegionObj::Virtual ? v->mapped : v;
    if (!p || p->type != RegionObj::Window || !p->window) return c.done(IllegalAddress);
    if (offset >= p->size) return c.done(IllegalAddress);
    Writer w;
    if (c.op == OpWindowWrite) {
        // Only the low byte of the 32-bit value reaches the window: 0x1FF writes 0xFF.
        p->window->write8(offset, static_cast<uint8_t>(value));
        // A write answers with one word too, so both operations have the same form of reply.
        w.u32(0);
    } else {
        w.u32(p->window->read8(offset));
    }
    c.done(Success, w);
}

}  // namespace sim
