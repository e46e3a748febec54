/*
 * Backs regions with shared memory and gives it back when they go, and puts object kinds into
 * words. The descriptor stays open beside the mapping, so that a map call can pass it to a task.
 */
#include "sim/target/Objects.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {

RegionObj::~RegionObj() {
    if (ptr != nullptr && type == Shared) munmap(ptr, size);
    if (fd >= 0) ::close(fd);
}

bool RegionObj::makeShared(const std::string& regionName, size_t bytes, Address& nextPhys) {
    int memfd = static_cast<int>(syscall(SYS_memfd_create, regionName.c_str(), 1u /*MFD_CLOEXEC*/));
    if (memfd < 0) return false;
    if (ftruncate(memfd, static_cast<off_t>(bytes)) != 0) {
        ::close(memfd);
        return false;
    }
    void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    if (mem == MAP_FAILED) {
        ::close(memfd);
        return false;
    }
    // The fields are set only after all the system calls have worked, so a failure leaves the
    // region and nextPhys as they were.
    type = Shared;
    name = regionName;
    size = bytes;
    fd = memfd;
    ptr = static_cast<uint8_t*>(mem);
    first = nextPhys;
    // Addresses advance in steps of 0x10000: a region of 4096 bytes moves nextPhys by 0x10000, one
    // of 0x10001 bytes by 0x20000.
    nextPhys += (bytes + 0xFFFF) & ~static_cast<Address>(0xFFFF);
    return true;
}

const char* kindName(kproto::Kind k) {
    switch (k) {
        case kproto::KindTask:
            return "task";
        case kproto::KindSemaphore:
            return "semaphore";
        case kproto::KindConnection:
            return "connection";
        case kproto::KindActivity:
            return "activity";
        case kproto::KindClock:
            return "clock";
        case kproto::KindIODevice:
            return "IODevice";
        case kproto::KindMemoryRegion:
            return "memory region";
        case kproto::KindMessageQueue:
            return "message queue";
        default:
            return "object";
    }
}

}  // namespace sim
