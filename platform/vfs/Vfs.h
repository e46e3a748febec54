// The file-system client of the programs: target paths ("/data0/mox_asset.db")
// resolved to folders below the instrument's root, flash partitions mounted
// and unmounted by name, read-only mounts enforced, and the file-system
// server's user log-in. Failures set errno as the POSIX calls do.
//
// The USB key: mount("msdos", "/usbkey", flags, data) with the data's device
// "UsbKeyDevice:0" mounts the FAT volume (FatVolume.h) of the block IODevice
// "UsbKeyDevice" (IODeviceBlockDevice.h; ":N" picks primary partition N of a
// partitioned key, a key formatted whole is ":0"; the device without ":N" is
// the same as ":0"; the options after "ro"/"rw", "-9" among them, change
// nothing). MountReadOnly mounts it read-only; MountUpdate changes the mode
// of the mount (a change to read-only writes everything back first, a change
// to read-write reads the key's boot sector again and starts afresh when
// another key is there). Errors: EBUSY already mounted (without MountUpdate),
// or another key while files are open; ENODEV no such device; ENOMEDIUM no
// medium; EINVAL not a FAT volume (or a damaged boot sector); EIO the device
// failed. A block device registered by name (registerBlockDevice) is used
// instead of the IODevice of that name: image files, for tests and tools.
//
// Below a FAT mount the path calls (stat, access, mkdir, rmdir, unlink,
// rename, chmod, statfs, statvfs) go to the volume. open gives a descriptor
// of its own there (at and above FatDescriptorBase, never a host one): use
// vfs::read, write, lseek, fstat, fsync, ftruncate and close on every
// descriptor open gives (they pass host descriptors to the host's calls).
// fopen gives a stdio stream over the volume's file (fopencookie): fread,
// fwrite, fseek and fclose work as on any FILE*. opendir cannot give a DIR*
// there and fails with ENOTSUP: readDirectory lists any directory. hostPath
// fails with ENOTSUP below a FAT mount. sync writes back every FAT volume.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace vfs {

class BlockDevice;

// Mount flags.
constexpr int MountReadOnly = 0x1;
constexpr int MountUpdate = 0x10000;  // change the mode of an existing mount
constexpr int MountUpdateReadOnly = 0x4000000;

// What the mount-argument builder makes of a request.
struct MountData {
    std::string type;
    std::string device;
    std::string directory;
    std::string options;
};

// Logs the address space in to the file-system server: 0, or -1 when the
// user or password is wrong. Mounting and unmounting need a log-in as root.
int login(const char* user, const char* password);
bool loggedInAsRoot();

// Builds the flags and data of a mount from the options text ("ro"/"rw",
// then ",..." extras); 0, or -1 with errno EINVAL. Release the data after.
int buildMountArgs(const char* type, const char* device, const char* directory, const char* options, int* flags,
                   MountData** data);
void releaseMountArgs(MountData* data);
// 0, or -1 with errno: EPERM without log-in, ENOENT for an unknown mount
// point, ENODEV for an unknown device, EBUSY when already mounted (without
// the update flag).
int mount(const char* type, const char* directory, int flags, MountData* data);
int unmount(const char* directory, int flags);
// The flash file systems as the target's boot leaves them for every program:
// /config read-only, /data0 and /data1 read-write. The target's mounts are
// shared by all its programs; a program that mounts nothing itself (the
// service shell) takes these over. A mount point it has mounted stays as it is.
void useBootMounts();
// The medium of the FAT volume mounted at `directory` may have been changed
// (a key pulled or plugged): the volume fails every call (EIO) and writes
// nothing more until a remount reads the medium afresh. Waits for no volume
// call in progress. 0, or -1 with errno ENOENT when no FAT volume is there.
int mediumChanged(const char* directory);
// FatVolume::holdWriteBack on the FAT volume mounted at `directory`: 0, or
// -1 with errno ENOENT when no FAT volume is there.
int holdWriteBack(const char* directory, bool hold);

struct MountStatus {
    std::string mountedOn;    // "/" for a path outside every mount
    std::string mountedFrom;  // the device name
    bool readOnly = false;
};
// The mount that holds a path; -1 with errno ENOENT when a mount point
// is not mounted.
int statfs(const char* path, MountStatus* status);

// The host path of a target path, or "" with errno ENOENT when it lies on a
// mount point that is not mounted, ENOTSUP below a FAT mount. `forWrite`
// refuses read-only mounts (EROFS).
std::string hostPath(const char* path, bool forWrite = false);
bool isReadOnly(const char* path);

// POSIX calls on target paths. rename between two mounts fails with EXDEV.
// For stat, access, mkdir, opendir and readDirectory a mount point that is
// not mounted is the directory of the root file system it is (mkdir
// "/usbkey" makes it).
int open(const char* path, int flags, mode_t mode = 0);
FILE* fopen(const char* path, const char* mode);
int stat(const char* path, struct stat* st);
int access(const char* path, int mode);
int mkdir(const char* path, mode_t mode);
int rmdir(const char* path);
int unlink(const char* path);
int rename(const char* from, const char* to);
int chmod(const char* path, mode_t mode);
DIR* opendir(const char* path);
// The file system that holds a path: its size and free space in f_frsize
// blocks, ST_RDONLY for a read-only mount.
int statvfs(const char* path, struct statvfs* out);
void sync();

// The calls on the descriptors open gives.
constexpr int FatDescriptorBase = 0x40000000;
ssize_t read(int fd, void* data, size_t count);
ssize_t write(int fd, const void* data, size_t count);
off_t lseek(int fd, off_t offset, int whence);
int fstat(int fd, struct stat* st);
int fsync(int fd);
int ftruncate(int fd, off_t length);
int close(int fd);

// One name of a directory, "." and ".." left out.
struct DirEntry {
    std::string name;
    bool directory = false;
    bool readOnly = false;  // no write permission (the read-only attribute on FAT)
    off_t size = 0;
    time_t modified = 0;
};
// The names of a directory, in the order the directory holds them.
int readDirectory(const char* path, std::vector<DirEntry>* entries);

// A block device to mount by `name` (a device name of a mount: "UsbKeyDevice:0",
// or the name before its ':') instead of the IODevice of that name.
void registerBlockDevice(const std::string& name, std::shared_ptr<BlockDevice> device);
void unregisterBlockDevice(const std::string& name);

// The size of a flash partition, for tests that need one full: files opened
// for writing through fopen below `mountPoint` ("/data0") refuse writes
// (ENOSPC) once the partition's files hold `bytes` in all; a negative size
// lifts the limit. Other writes (open, the databases) are not counted.
void setPartitionSize(const char* mountPoint, long long bytes);

// Forgets every mount, the log-in, the partition sizes, the registered block
// devices and the open FAT descriptors (for tests). It makes no kernel call
// and writes nothing back: unmount a FAT volume first to keep what was written.
void reset();

}  // namespace vfs
