#include "storage/MoxUsbMassStorageDriver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/MoxInstance.h"
#include "platform/kernel/Settings.h"
#include "platform/vfs/Vfs.h"
#include "storage/MoxFileSystemMounter.h"

namespace {

MoxInstance<MoxUsbMassStorageDriver> singleton;

constexpr const char* kDeviceResource = "UsbKeyDevice";
constexpr const char* kDevice = "UsbKeyDevice:0";
constexpr const char* kMountPoint = "/usbkey";
constexpr const char* kType = "msdos";
constexpr const char* kOptions = "-9";
constexpr Value kBlockSizeRegister = 9;
constexpr const char* kTestFile = "prodtest.txt";
constexpr char kTestText[] = "This is a production test of the USB";
constexpr size_t kTestLength = sizeof kTestText - 1;  // 36 bytes, no line end
constexpr size_t kReadLimit = 100;

// Whether something is mounted at /usbkey, and from which device.
bool keyMounted(std::string* device) {
    vfs::MountStatus status;
    if (vfs::statfs(kMountPoint, &status) != 0 || status.mountedOn == "/") return false;
    if (device != nullptr) *device = status.mountedFrom;
    return true;
}

}  // namespace

MoxUsbMassStorageDriver& MoxUsbMassStorageDriver::getInstance() {
    return *singleton.get([] { return new MoxUsbMassStorageDriver; });
}

void MoxUsbMassStorageDriver::resetInstance() {
    singleton.reset();
}

MoxUsbMassStorageDriver::~MoxUsbMassStorageDriver() {
    // The handle belongs to the target it was requested on; nothing to give back here.
    device_ = 0;
}

IODevice MoxUsbMassStorageDriver::device() {
    if (IODevice d = device_.load()) return d;
    OMProtected::Guard guard(deviceLock_);
    if (IODevice d = device_.load()) return d;
    IODevice d = 0;
    // Not there until the USB monitor serves a key device: asked again next time.
    if (RequestResource(&d, kDeviceResource, settings::get("rm_password").c_str()) != Success) return 0;
    device_ = d;
    return d;
}

int MoxUsbMassStorageDriver::getKeyPresence() {
    IODevice d = device();
    if (d == 0) return Failure;
    Value blockSize = 0;
    if (ReadIODeviceRegister(d, kBlockSizeRegister, &blockSize) != Success) return Failure;
    return blockSize != 0 ? Done : NoKey;
}

int MoxUsbMassStorageDriver::mountKey(bool mount) {
    const int presence = getKeyPresence();
    std::string mountedFrom;
    const bool mounted = keyMounted(&mountedFrom);
    MoxFileSystemMounter& mounter = MoxFileSystemMounter::getInstance();
    if (presence == Done && mount) {
        const char* device = mounted ? mountedFrom.c_str() : kDevice;
        return mounter.MountReadWriteFileSystem(device, kMountPoint, kType, kOptions, mounted) == 0 ? Done : Failure;
    }
    if (presence != Done && mounted) {
        // The key was pulled (or its device went quiet): nothing may stay mounted.
        if (mounter.UnmountFileSystem(kMountPoint) != 0) return Failure;
    }
    return presence;
}

int MoxUsbMassStorageDriver::remountKeyReadOnly() {
    vfs::MountStatus status;
    if (vfs::statfs(kMountPoint, &status) != 0) return NoKey;
    // A key pulled meanwhile has been unmounted already.
    if (status.mountedOn == "/") return 0;
    return MoxFileSystemMounter::getInstance().MountReadOnlyFileSystem(status.mountedFrom.c_str(), kMountPoint, kType,
                                                                       kOptions, true);
}

int MoxUsbMassStorageDriver::writeReadBack() {
    char path[52];
    std::snprintf(path, sizeof path, "%s/%s", kMountPoint, kTestFile);
    int fd = vfs::open(path, O_CREAT | O_TRUNC | O_WRONLY, 0666);
    if (fd < 0) return Failure;
    const bool written = ::write(fd, kTestText, kTestLength) == static_cast<ssize_t>(kTestLength);
    const bool closed = ::close(fd) == 0;
    vfs::sync();
    bool same = false;
    if (written && closed) {
        fd = vfs::open(path, O_RDONLY);
        if (fd >= 0) {
            char back[kReadLimit] = {};
            const ssize_t n = ::read(fd, back, sizeof back);
            same = n == static_cast<ssize_t>(kTestLength) && std::memcmp(back, kTestText, kTestLength) == 0;
            if (::close(fd) != 0) same = false;
        }
    }
    // The file never stays on the key, whatever went wrong.
    const bool removed = vfs::unlink(path) == 0;
    return written && closed && same && removed ? Done : Failure;
}

int MoxUsbMassStorageDriver::runProductionTest() {
    OMProtected::Guard guard(lock_);
    int result = mountKey(true);
    if (result == Done) {
        result = writeReadBack();
        vfs::sync();
        if (remountKeyReadOnly() != 0) result = Failure;
    }
    return result;
}
