/*
 * Mounts, remounts and unmounts file systems through the vfs layer and keeps a record of what it
 * mounted. The two read-only and read-write entry points meet in one private path that builds the
 * option text, calls the low-level mount and then files a record; a mount that cannot be recorded
 * is undone. The low-level mount and the unmount first make sure of a root login, which is done
 * once and remembered. The login flag and the records share one mutex, which is not held during
 * the vfs calls. The paths that end without a read-write mount also turn fuse monitoring back on,
 * subject to the power-down hold-off.
 */
#include "storage/MoxFileSystemMounter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/ErrorNumbers.h"
#include "core/MoxSystemFunctions.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Settings.h"
#include "platform/vfs/Vfs.h"

MoxFileSystemMounter& MoxFileSystemMounter::getInstance() {
    static MoxFileSystemMounter instance;
    return instance;
}

// Forgets the login and the records but unmounts nothing: a file system still mounted is
// afterwards unknown to IsMounted, and the next mount or unmount logs in again.
void MoxFileSystemMounter::reset() {
    std::lock_guard<std::mutex> g(mutex_);
    loggedIn = false;
    for (auto*& r : records_) {
        delete r;
        r = nullptr;
    }
}

// Sets the flag only after a successful login, so a failed one is tried again by the next caller.
// The password is read from the settings on each attempt, and the lock is released before that and
// before the vfs login.
bool MoxFileSystemMounter::login(const char* who) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (loggedIn) return true;
    }
    std::string password = settings::get("fs_root_password");
    if (vfs::login("root", password.c_str()) != 0) {
        if (password.empty())
            std::printf("%s: could not login as root: fs_root_password is not set\n", who);
        else
            std::printf("%s: could not login as root\n", who);
        return false;
    }
    std::lock_guard<std::mutex> g(mutex_);
    loggedIn = true;
    return true;
}

void MoxFileSystemMounter::explainErrno(int e) {
    struct Text {
        int code;
        const char* text;
    };
    static const Text texts[] = {
        {EPERM, "The caller does not have permission to use mount()."},
        {ENOENT, "The named mount point does not exist."},
        {EIO, "An I/O error occurred.  "},
        {ENOMEM, "The file system ran out of memory."},
        {EACCES,
         "Search permission is denied for a component of the path prefix, or the named file is not writable by the "
         "user."},
        {EFAULT, "Type, Dir, or Data reference memory which cannot be accessed."},
        {ENOTBLK, "For certain types of file systems: the requested device does not exist or is invalid."},
        {ENODEV, "For certain types of file systems: the requested device does not exist or is invalid."},
        {ENOTDIR, "A component of Dir is not a directory."},
        {EINVAL,
         "The super block for the file system has a bad magic number or an out of range block size, or the file "
         "system is otherwise unable to recognize the data on the device as valid."},
        {ETIMEDOUT, "NFS timed out trying to contact the server."},
        {ENAMETOOLONG,
         "A component of the pathname exceeded NAME_MAX characters, or an entire pathname exceeded PATH_MAX "
         "characters."},
        {ENOSYS,
         "Support for this function is unavailable. Either support for this functionality has been removed from the "
         "file system by the user, or (more likely) the client is not linked with the file system client library."},
        {ELOOP, "Too many symbolic links were encountered in translating the pathname."},
    };
    std::printf("Error number %d: ", e);
    for (const auto& t : texts) {
        if (t.code == e) {
            std::printf("%s\n", t.text);
            return;
        }
    }
    // A number the table does not know still ends its line.
    std::printf("%s\n", std::strerror(e));
}

// Does the mount alone: it files no record and leaves fuse monitoring as it is, both of which are
// the work of mount(). Returns 0 or -1; the reason for a failed vfs mount goes to the console
// only.
int MoxFileSystemMounter::MountFileSystem(const char* device, const char* mountPoint, const char* fileSystemType,
                                          const char* options, bool remount) {
    if (device == nullptr || mountPoint == nullptr || fileSystemType == nullptr || options == nullptr) return -1;
    if (!login("MountFileSystem")) return -1;
    int flags = 0;
    vfs::MountData* data = nullptr;
    if (vfs::buildMountArgs(fileSystemType, device, mountPoint, options, &flags, &data) != 0) return -1;
    // A remount changes the mode of an existing mount, so the update bit is added to the built
    // flags; when those say read-only, the read-only form of the update is asked for too.
    if (remount) {
        flags |= vfs::MountUpdate;
        if (flags & vfs::MountReadOnly) flags |= vfs::MountUpdateReadOnly;
    }
    // Cleared so that a value left by an earlier call is not taken for the reason of this mount,
    // neither in the EBUSY test nor in the message.
    errno = 0;
    int rc = vfs::mount(fileSystemType, mountPoint, flags, data);
    if (rc != 0 && std::strcmp(fileSystemType, "msdos") == 0) {
        // The USB key is also known by its device name without the partition.
        const char* colon = std::strchr(device, ':');
        // A device "name:1" is tried again as "name". A name without a colon, or with more than 51
        // characters before it, gets no second try, and the first failure stands.
        if (colon != nullptr && colon - device <= 51) {
            std::string shortName(device, static_cast<size_t>(colon - device));
            vfs::releaseMountArgs(data);
            data = nullptr;
            if (vfs::buildMountArgs(fileSystemType, shortName.c_str(), mountPoint, options, &flags, &data) != 0) {
                return -1;
            }
            if (remount) {
                flags |= vfs::MountUpdate;
                if (flags & vfs::MountReadOnly) flags |= vfs::MountUpdateReadOnly;
            }
            errno = 0;
            rc = vfs::mount(fileSystemType, mountPoint, flags, data);
        }
    }
    // Already mounted counts as mounted, but only for a first mount: a busy
    // remount has not changed the mode the caller asked for.
    if (rc != 0 && errno == EBUSY && !remount) {
        vfs::releaseMountArgs(data);
        return 0;
    }
    // Explained before the arguments are released, while errno still belongs to the mount. After a
    // second try it is that try's error which is told.
    if (rc != 0 && errno != 0) explainErrno(errno);
    vfs::releaseMountArgs(data);
    return rc == 0 ? 0 : -1;
}

// Fuse monitoring back after a failed read-write mount, unless the power-down
// controller holds it off for its time on battery.
void MoxFileSystemMounter::restoreFuseMonitoring() {
    MoxSystemFunctions& functions = MoxSystemFunctions::get();
    if (!functions.heldOff()) functions.enableFuseMonitoring(true);
}

// Returns 0, err::MountFs when nothing new was mounted, or err::UnmountFs when a mount without a
// record could not be undone and so is still there.
int MoxFileSystemMounter::mount(bool readOnly, const char* device, const char* mountPoint, const char* fileSystemType,
                                const char* extraOptions, bool remount) {
    std::string options = readOnly ? "ro" : "rw";
    if (extraOptions != nullptr && extraOptions[0] != 0) options += std::string(",") + extraOptions;
    // The limit covers the whole text: "rw" and the comma take 3 characters, which leaves 48 for
    // the extra options. A longer text is refused before anything is mounted.
    if (options.size() > 51) return err::MountFs;
    if (MountFileSystem(device, mountPoint, fileSystemType, options.c_str(), remount) != 0) {
        if (!readOnly) restoreFuseMonitoring();
        return err::MountFs;
    }
    // A remount adds no record, since it makes no new mount.
    if (remount) return 0;
    // A busy first mount arrives here as a success, so a file system that was already mounted gets
    // its record too.
    if (AddMountRecord(device, mountPoint) == 0) return 0;
    int undo = vfs::unmount(mountPoint, 0);
    const char* method =
        readOnly ? "MoxFileSystemMounter::MountReadOnlyFileSystem" : "MoxFileSystemMounter::MountReadWriteFileSystem";
    std::printf("%s: Task: %u addr: %p szFileSystemName: %s", method, static_cast<unsigned>(CurrentTask()),
                static_cast<void*>(this), mountPoint);
    if (undo == 0) {
        std::printf("%s\n", readOnly ? " error: (unmount ok) MOX_ERROR_MOUNTING_FILESYSTEM"
                                     : " error: MOX_ERROR_MOUNTING_FILESYSTEM");
        if (!readOnly) restoreFuseMonitoring();
        return err::MountFs;
    }
    std::printf(" error: MOX_ERROR_UNMOUNTING_FILESYSTEM\n");
    return err::UnmountFs;
}

int MoxFileSystemMounter::MountReadOnlyFileSystem(const char* device, const char* mountPoint,
                                                  const char* fileSystemType, const char* extraOptions, bool remount) {
    return mount(true, device, mountPoint, fileSystemType, extraOptions, remount);
}

int MoxFileSystemMounter::MountReadWriteFileSystem(const char* device, const char* mountPoint,
                                                   const char* fileSystemType, const char* extraOptions, bool remount) {
    return mount(false, device, mountPoint, fileSystemType, extraOptions, remount);
}

// Returns 5 alike for a null mount point, a failed login and a failed unmount. The record goes
// only after a successful unmount, so IsMounted still says true after a failed one; a missing
// record does not change the result.
int MoxFileSystemMounter::UnmountFileSystem(const char* mountPoint) {
    int result = 5;
    if (mountPoint != nullptr && login("UnmountFileSystem")) {
        if (vfs::unmount(mountPoint, 0) == 0) {
            result = 0;
            RemoveMountRecord(mountPoint);
        }
    }
    // Key input and fuse monitoring come back on, unless the power-down
    // controller holds them off.
    MoxSystemFunctions& functions = MoxSystemFunctions::get();
    if (!functions.heldOff()) {
        functions.enableKeys(true);
        functions.enableFuseMonitoring(true);
    }
    return result;
}

// Answers from the records alone, without asking the system: a mount made elsewhere is not seen
// here.
bool MoxFileSystemMounter::IsMounted(const char* mountPoint) {
    if (mountPoint == nullptr) return false;
    std::lock_guard<std::mutex> g(mutex_);
    for (auto* r : records_) {
        if (r != nullptr && r->mountPoint == mountPoint) return true;
    }
    return false;
}

int MoxFileSystemMounter::AddMountRecord(const char* device, const char* mountPoint) {
    // Asked before the lock is taken, because IsMounted takes the same mutex and a std::mutex must
    // not be locked twice by one task. A mount point already recorded keeps its one record.
    if (IsMounted(mountPoint)) return 0;
    std::lock_guard<std::mutex> g(mutex_);
    for (auto*& r : records_) {
        if (r == nullptr) {
            r = new MountRecord{device, mountPoint};
            return 0;
        }
    }
    // No free slot is left; mount() then undoes the mount.
    return -1;
}

int MoxFileSystemMounter::RemoveMountRecord(const char* mountPoint) {
    std::lock_guard<std::mutex> g(mutex_);
    for (auto*& r : records_) {
        if (r != nullptr && r->mountPoint == mountPoint) {
            delete r;
            // Emptying the slot lets AddMountRecord use it again.
            r = nullptr;
            return 0;
        }
    }
    return -1;
}
