// The file-system client of the programs: target paths ("/data0/mox_asset.db")
// resolved to folders below the instrument's root, flash partitions mounted
// and unmounted by name, read-only mounts enforced, and the file-system
// server's user log-in. Failures set errno as the POSIX calls do.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace vfs {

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

struct MountStatus {
    std::string mountedOn;    // "/" for a path outside every mount
    std::string mountedFrom;  // the device name
    bool readOnly = false;
};
// The mount that holds a path; -1 with errno ENOENT when a mount point
// is not mounted.
int statfs(const char* path, MountStatus* status);

// The host path of a target path, or "" with errno ENOENT when it lies on a
// mount point that is not mounted. `forWrite` refuses read-only mounts (EROFS).
std::string hostPath(const char* path, bool forWrite = false);
bool isReadOnly(const char* path);

// POSIX calls on target paths.
int open(const char* path, int flags, mode_t mode = 0);
FILE* fopen(const char* path, const char* mode);
int stat(const char* path, struct stat* st);
int access(const char* path, int mode);
int mkdir(const char* path, mode_t mode);
int unlink(const char* path);
int rename(const char* from, const char* to);
int chmod(const char* path, mode_t mode);
DIR* opendir(const char* path);
void sync();

// The size of a flash partition, for tests that need one full: files opened
// for writing through fopen below `mountPoint` ("/data0") refuse writes
// (ENOSPC) once the partition's files hold `bytes` in all; a negative size
// lifts the limit. Other writes (open, the databases) are not counted.
void setPartitionSize(const char* mountPoint, long long bytes);

// Forgets every mount, the log-in and the partition sizes (for tests).
void reset();

}  // namespace vfs
