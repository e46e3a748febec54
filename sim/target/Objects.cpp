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
    type = Shared;
    name = regionName;
    size = bytes;
    fd = memfd;
    ptr = static_cast<uint8_t*>(mem);
    first = nextPhys;
    nextPhys += (bytes + 0xFFFF) & ~static_cast<Address>(0xFFFF);
    return true;
}

}  // namespace sim
