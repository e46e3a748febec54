// The msdos file system: FAT12, FAT16 and FAT32 volumes on a block device.
//
// Names are 8.3 names. A directory entry is found by its short name (case
// does not matter); long-name entries written by other systems are skipped
// when reading and left as they are, except that deleting or renaming a file
// marks its long-name entries deleted with it. A file made here gets a short
// entry only, its name upper-cased, with the case flags set for a base or
// extension written all in lower case (as other systems show it); a name
// without an 8.3 form is refused (ENAMETOOLONG, EINVAL for characters an 8.3
// name cannot hold). Listings show the short names with those case flags.
//
// Everything read from the volume is untrusted: a boot sector with values
// outside FAT's ranges, a FAT too small for its clusters or a volume larger
// than its device is refused at mount (EINVAL); a chain that leaves the volume,
// runs into a free, reserved or bad cluster, or loops (every walk is bounded by
// the cluster count), a directory entry pointing outside the volume and a size
// larger than its chain are EIO at open or read. No sector outside the volume
// is ever asked of the device.
//
// Writes go through a write-back cache of sectors (whole sectors of file data
// go straight to the device); sync, close, fsync, a remount read-only and the
// unmount write it back: file data first, then the FAT to every copy (FAT32
// without mirroring: the active one), then the directories, then FAT32's
// FSInfo with the free count when it is known, or marked unknown once the
// volume has changed. A full cache makes room by writing back file data
// only: the FAT and the directories reach the device at those points, from
// between two calls (or when nothing else could make room), never from the
// middle of a write whose clusters are in the FAT and whose size is not yet
// in its entry. A file unlinked or renamed while open is refused
// (EBUSY). A change to read-write reads the boot sector again and drops the
// cache (the key may have been changed meanwhile); another medium is mounted
// afresh (EBUSY while files are open on the old one). After a device error
// every call fails with EIO until a remount reads the volume afresh; what was
// not written back is dropped, and the files open then fail for good. The
// same after markStale (the medium was changed), and when a write-back finds
// another boot sector on the device than the one mounted: nothing is written.
//
// Every call takes the volume's lock (VolumeLock of its device); the time
// stamps are taken before it. Results are 0 (or a count) or a negative errno.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vfs/BlockDevice.h"

namespace vfs {

enum class FatType { Fat12, Fat16, Fat32 };

// One name of a directory listing.
struct FatDirEntry {
    std::string name;
    bool directory = false;
    bool readOnly = false;
    uint32_t size = 0;
    time_t modified = 0;
};

class FatFile;

class FatVolume {
public:
    struct Options {
        bool readOnly = false;
        // Which primary partition of a partitioned medium (0-3); a medium
        // formatted whole has only 0.
        unsigned partition = 0;
        // Seconds since 1970 for the time stamps (the calendar as it is, no zone).
        std::function<int64_t()> clock;
        size_t cacheBytes = 256 * 1024;
    };

    // 0 and the volume, or a negative errno: -EINVAL for what is not a FAT
    // volume (or not one that fits its device), -ENOMEDIUM without medium,
    // -ENXIO for a partition that is not there, -EIO when the device fails.
    static int mount(std::shared_ptr<BlockDevice> device, const Options& options, std::shared_ptr<FatVolume>* volume);
    ~FatVolume();
    FatVolume(const FatVolume&) = delete;
    FatVolume& operator=(const FatVolume&) = delete;

    FatType type() const;
    bool readOnly() const;
    uint32_t clusterBytes() const;
    uint32_t clusterCount() const;
    // Changes the mode (see above for the medium); a change to read-only
    // writes everything back first.
    int remount(bool readOnly);
    // Writes everything back and detaches the volume: its open files fail
    // with EIO from then on. Detaches even when the write-back failed (its error is returned).
    int unmount();
    // Another medium may be in the device (a key changed): takes no lock and
    // makes no call. From now on the volume is broken (every call EIO, nothing
    // more written to the device) until a remount reads the medium afresh.
    void markStale();
    // Detaches without a kernel call or I/O (the target has gone).
    void forget();
    int sync();
    // While held, sync writes back the file data only: the FAT and the
    // directories wait for a close, an fsync, a remount, the unmount or the
    // release. A file being written then reaches the medium's FAT and
    // directory once, when its writer is done, not at every sync of the
    // volumes by others meanwhile (each of which a cut could split between
    // the FAT and the directory).
    void holdWriteBack(bool hold);
    // Cluster-sized blocks; counting the free ones reads the whole FAT once.
    int statvfs(struct statvfs* out);

    // Paths are inside the volume: components separated by '/', no "." or
    // ".." ; "" is the root directory.
    int stat(const std::string& path, struct stat* st);
    int access(const std::string& path, int mode);
    int mkdir(const std::string& path);
    int rmdir(const std::string& path);
    int unlink(const std::string& path);
    int rename(const std::string& from, const std::string& to);
    // Only the write bits count: none of them sets the read-only attribute.
    int chmod(const std::string& path, mode_t mode);
    int readDirectory(const std::string& path, std::vector<FatDirEntry>* entries);

    // open(2)'s flags: access mode, O_CREAT, O_EXCL, O_TRUNC, O_APPEND. A
    // directory cannot be opened (EISDIR); a file with the read-only attribute
    // cannot be opened for writing (EACCES).
    int open(const std::string& path, int flags, mode_t mode, std::shared_ptr<FatFile>* file);
    ssize_t read(FatFile& file, void* data, size_t count);
    ssize_t write(FatFile& file, const void* data, size_t count);
    off_t seek(FatFile& file, off_t offset, int whence);
    int truncate(FatFile& file, off_t length);
    int fstat(FatFile& file, struct stat* st);
    int fsync(FatFile& file);
    // Writes the volume back; the file is closed whatever the result.
    int close(FatFile& file);

    struct Impl;

private:
    explicit FatVolume(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vfs
