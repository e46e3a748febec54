/*
 * Gives the drivers shared plumbing over the kernel calls. A mapping is built step by step in the
 * caller's DrvMappedRegion, which ends up either complete or all zero, and drv_unmap_region takes
 * it apart again. Port writes are flattened into words and passed on as one status request. No
 * state is kept here between calls.
 */
#include "drivers/DriverCommon.h"

#include <vector>

#include "platform/kernel/Settings.h"

namespace {
constexpr Value kPortSequence = 32;  // status kind of a port's write sequence
constexpr int kMaxSequence = 256;
}  // namespace

std::string drv_password() {
    return settings::get("rm_password");
}

Time drv_ms_time(int ms) {
    Time t{};
    t.Seconds = ms / 1000;
    t.Fraction = static_cast<uint32_t>((static_cast<uint32_t>(ms % 1000) * (1u << 24) / 1000) << 8);
    return t;
}

int drv_map_region(const char* name, DrvMappedRegion* r, DrvMapStep* failed) {
    *r = DrvMappedRegion{};
    // Names the step in progress: it moves on just before each call, and once one fails the later
    // blocks are skipped, so it still names the failing one at the end.
    DrvMapStep step = DRV_MAP_REQUEST;
    Value log2 = 0;
    Address vlast = 0;
    Error e = RequestResource(&r->phys, name, drv_password().c_str());
    if (e == Success) {
        step = DRV_MAP_BOUNDS;
        e = GetMemoryRegionAddresses(r->phys, &r->physFirst, &r->physLast);
    }
    if (e == Success) {
        // The last address is inclusive: 0x1000 to 0x1FFF gives 0x1000 bytes.
        r->size = static_cast<Value>(r->physLast - r->physFirst + 1);
        step = DRV_MAP_PAGE_SIZE;
        e = Log2PageSize(r->phys, &log2);
    }
    if (e == Success) {
        step = DRV_MAP_ALLOCATE;
        e = AllocateAlignedMemoryRegion(AddressSpacePool, r->size, 1u << log2, &r->virt);
    }
    // Kept apart from e, which a later failure overwrites: the undo below must know how far the
    // work got.
    bool allocated = e == Success;
    if (e == Success) {
        step = DRV_MAP_COPY_ATTRIBUTES;
        e = CopyAttributes(r->phys, r->virt);
    }
    if (e == Success) {
        step = DRV_MAP_MAP;
        e = MapMemoryRegion(r->virt, r->phys);
    }
    bool mapped = e == Success;
    if (e == Success) {
        step = DRV_MAP_VIRTUAL_BOUNDS;
        e = GetMemoryRegionAddresses(r->virt, &r->virtFirst, &vlast);
    }
    if (e == Success) return Success;
    if (mapped) UnmapMemoryRegion(r->virt);
    if (allocated) DeallocateMemoryRegion(AddressSpacePool, r->virt);
    if (r->phys != 0) CloseMemoryRegion(r->phys);
    *r = DrvMappedRegion{};
    if (failed != nullptr) *failed = step;
    return e;
}

int drv_unmap_region(DrvMappedRegion* r) {
    Error first = Success;
    // Later errors are dropped but their steps still run; zero handles are skipped, so an already
    // cleared region returns Success.
    auto keep = [&first](Error e) {
        if (first == Success) first = e;
    };
    if (r->virt != 0) {
        keep(UnmapMemoryRegion(r->virt));
        keep(DeallocateMemoryRegion(AddressSpacePool, r->virt));
    }
    if (r->phys != 0) keep(CloseMemoryRegion(r->phys));
    *r = DrvMappedRegion{};
    return first;
}

int drv_port_sequence(IODevice port, const DrvPortWrite* writes, int count) {
    if (writes == nullptr || count <= 0 || count > kMaxSequence) return ArgumentError;
    std::vector<uint32_t> words;
    // Three words per write, in the order target, register, value: two writes make 6 words, 24
    // bytes.
    words.reserve(static_cast<size_t>(count) * 3);
    for (int i = 0; i < count; ++i) {
        words.push_back(static_cast<uint32_t>(writes[i].target));
        words.push_back(static_cast<uint32_t>(writes[i].reg));
        words.push_back(static_cast<uint32_t>(writes[i].value));
    }
    return WriteIODeviceStatus(port, kPortSequence, words.data(), static_cast<Value>(words.size() * sizeof(uint32_t)));
}
