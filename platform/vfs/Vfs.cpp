/*
 * Maps the target's absolute paths to host folders below the instrument root or to FAT volumes,
 * with POSIX-like file calls on top. A path call first asks onFat() whether the path lies on a FAT
 * mount; if so the volume does the work, otherwise hostPath() or directoryPath() yields the path
 * for the system call. Descriptor calls try the FAT descriptor table and hand other numbers to the
 * host. mount() and unmount() need an earlier login() as root, useBootMounts() does not. One State
 * behind one mutex holds the tables, and shared pointers are copied out so that file I/O runs
 * without that lock.
 */
#include "platform/vfs/Vfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/Settings.h"
#include "platform/vfs/FatVolume.h"
#include "platform/vfs/IODeviceBlockDevice.h"

namespace vfs {

namespace {

// The mount points of the instrument and the flash devices behind them.
struct KnownDevice {
    const char* device;
    const char* folder;  // below the instrument root
};
// useBootMounts() derives the mount point from the folder, "/" + "data0" for instance, so each
// folder here needs its counterpart in mountPoints; without it mountPointOf() would not find the
// mount.
constexpr KnownDevice devices[] = {
    {"WLFSDev0:a", "config"},
    {"WLFSDev1:a", "data0"},
    {"WLFSDev2:a", "data1"},
};
// No entry lies below another, so the first match in mountPointOf() is the right one.
constexpr const char* mountPoints[] = {"/config", "/data0", "/data1", "/usbkey"};

// A null `fat` is what tells a folder mount from a FAT mount. `folder` is empty for a FAT mount,
// and `readOnly` decides for folders, whereas statfs() asks a FAT volume for its mode.
struct Mount {
    std::string device;
    std::string folder;
    bool readOnly = false;
    std::shared_ptr<FatVolume> fat;  // a FAT volume (its own mode) instead of a folder
};

// Both pointers are kept together because the file is worked on through its volume, which has to
// stay alive after unmount() has dropped it from the mount table.
struct OpenFat {
    std::shared_ptr<FatVolume> volume;
    std::shared_ptr<FatFile> file;
};

// The mutex guards the tables only: no kernel call and no I/O of a volume is
// made while holding it (a volume has its own lock).
struct State {
    std::mutex m;
    bool root = false;
    std::map<std::string, Mount> mounts;     // by mount point
    std::map<std::string, long long> sizes;  // partition sizes by mount point (tests)
    std::map<std::string, std::shared_ptr<BlockDevice>> blockDevices;
    std::map<int, OpenFat> files;  // FAT descriptors
    int nextDescriptor = FatDescriptorBase;
};

// The object is never deleted, so destructors of static objects can still use it at program exit,
// and the local static makes the first call safe between threads.
State& state() {
    static State* s = new State;  // used from static objects too
    return *s;
}

bool isMountPoint(const std::string& dir) {
    for (const char* p : mountPoints) {
        if (dir == p) return true;
    }
    return false;
}

const KnownDevice* findDevice(const std::string& name) {
    for (const auto& d : devices) {
        if (name == d.device) return &d;
    }
    return nullptr;
}

// Normalises a target path: absolute, no "." or ".." escaping the root.
bool normalise(const char* path, std::string& out) {
    if (path == nullptr || path[0] != '/') return false;
    std::vector<std::string> parts;
    std::stringstream ss(path);
    std::string part;
    while (std::getline(ss, part, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." at the root is refused rather than ignored: "/data0/../config/x" becomes
            // "/config/x", but "/../x" fails.
            if (parts.empty()) return false;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    out.clear();
    for (const auto& p : parts) out += "/" + p;
    if (out.empty()) out = "/";
    return true;
}

// The mount point a normalised path lies on ("" for none).
std::string mountPointOf(const std::string& p) {
    for (const char* mp : mountPoints) {
        size_t n = std::strlen(mp);
        // The character after the prefix must end the name: "/data0/x" lies on "/data0", while
        // "/data01" shares the six characters but continues with '1' and does not.
        if (p.compare(0, n, mp) == 0 && (p.size() == n || p[n] == '/')) return mp;
    }
    return "";
}

// Creating, truncating and appending count as writing even if the access mode is O_RDONLY, so
// hostPath() can refuse them on a read-only mount.
bool wantsWrite(int flags) {
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0;
}

// A file on a partition of limited size: its writes stop where the
// partition's files reach the size, as on a full flash partition.
struct LimitedFile {
    FILE* file;          // the host file, unbuffered
    std::string folder;  // the partition's host folder
    long long size;
};

long long bytesUsed(const std::string& folder) {
    namespace fs = std::filesystem;
    long long used = 0;
    std::error_code ec;
    // Adds up the lengths of regular files, not the blocks they occupy. The walk stops at the
    // first error with the sum so far, so a missing folder counts as 0.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->is_regular_file(sec)) used += static_cast<long long>(it->file_size(sec));
    }
    return used;
}

ssize_t limitedWrite(void* cookie, const char* data, size_t count) {
    auto* f = static_cast<LimitedFile*>(cookie);
    // The folder is measured anew at each write, since other files on the partition may have grown
    // or gone in between.
    long long room = f->size - bytesUsed(f->folder);
    // A cookie writer reports a failure as 0 bytes written (with errno), never -1.
    if (room <= 0) {
        errno = ENOSPC;
        return 0;
    }
    // With size 1000 and 900 bytes used, a write of 300 is cut to 100; it returns 100 and sets
    // ENOSPC.
    size_t take = std::min<size_t>(count, static_cast<size_t>(room));
    size_t written = std::fwrite(data, 1, take, f->file);
    if (written == 0) {
        if (errno == 0) errno = EIO;
        return 0;
    }
    // A short write says why, as the partition is full now.
    if (written < count) errno = ENOSPC;
    return static_cast<ssize_t>(written);
}

ssize_t limitedRead(void* cookie, char* data, size_t count) {
    auto* f = static_cast<LimitedFile*>(cookie);
    size_t n = std::fread(data, 1, count, f->file);
    // Bytes read before an error are still delivered; -1 is returned only if there are none, and a
    // plain end of file gives 0.
    return n == 0 && std::ferror(f->file) ? -1 : static_cast<ssize_t>(n);
}

int limitedSeek(void* cookie, off64_t* position, int whence) {
    auto* f = static_cast<LimitedFile*>(cookie);
    // The cookie interface wants the resulting absolute offset back in *position, whatever
    // `whence` was, hence the ftello() after the seek.
    if (fseeko(f->file, *position, whence) != 0) return -1;
    *position = ftello(f->file);
    return 0;
}

// Closes the host file and frees the LimitedFile, which belongs to the stream from fopencookie()
// on. fopen() also calls it directly when no stream could be made.
int limitedClose(void* cookie) {
    auto* f = static_cast<LimitedFile*>(cookie);
    int r = std::fclose(f->file);
    delete f;
    return r == 0 ? 0 : -1;
}

// The host folder and size of the partition a path lies on, when a size is set.
bool partitionLimit(const char* path, std::string* folder, long long* size) {
    std::string p;
    if (!normalise(path, p)) return false;
    std::string mp = mountPointOf(p);
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    auto limit = s.sizes.find(mp);
    auto mount = s.mounts.find(mp);
    // A limit counts only while something is mounted there. The outputs stay untouched when the
    // result is false.
    if (mp.empty() || limit == s.sizes.end() || mount == s.mounts.end()) return false;
    *folder = settings::instrumentRoot() + "/" + mount->second.folder;
    *size = limit->second;
    return true;
}

// A path below a FAT mount: the volume and the path inside it.
struct FatPath {
    std::shared_ptr<FatVolume> volume;
    std::string inner;
    std::string mountPoint;
};

// False also covers a null, relative or escaping path, so the caller goes on to the host branch,
// where hostPath() sets EINVAL for it. `out` is filled only on true.
bool onFat(const char* path, FatPath* out) {
    std::string p;
    if (!normalise(path, p)) return false;
    std::string mp = mountPointOf(p);
    if (mp.empty()) return false;
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    auto it = s.mounts.find(mp);
    if (it == s.mounts.end() || !it->second.fat) return false;
    out->volume = it->second.fat;
    // The inner path has no leading slash: "/usbkey/a/b" gives "a/b", and the mount point itself
    // gives an empty string.
    out->inner = p.size() > mp.size() ? p.substr(mp.size() + 1) : std::string();
    out->mountPoint = mp;
    return true;
}

// A FAT result: the value, or -1 with errno.
template <typename T>
T result(T r) {
    // Volume calls report errors as negative errno values: -ENOENT becomes errno ENOENT and a
    // return of -1. Zero and positive values, such as byte counts, pass through unchanged.
    if (r < 0) {
        errno = static_cast<int>(-r);
        return -1;
    }
    return r;
}

// Copies both shared pointers under the lock, so a close() from another thread cannot destroy the
// file or its volume while the caller works on them.
bool fatDescriptor(int fd, OpenFat* out) {
    if (fd < FatDescriptorBase) return false;
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    auto it = s.files.find(fd);
    if (it == s.files.end()) return false;
    *out = it->second;
    return true;
}

// Seconds since 1970 on the target's calendar (the host's without a target).
int64_t calendarSeconds() {
    Time t{};
    if (GetClockTime(PrimaryClock, &t) == Success) return t.Seconds;
    return static_cast<int64_t>(::time(nullptr));
}

// Mounts a FAT volume from a device name: 0 or an errno.
int mountFat(const std::string& name, bool readOnly, std::shared_ptr<FatVolume>* volume) {
    std::string resource = name;
    unsigned partition = 0;
    size_t colon = name.find(':');
    if (colon != std::string::npos) {
        resource = name.substr(0, colon);
        std::string n = name.substr(colon + 1);
        // One or two digits are accepted, which also keeps std::stoul from throwing. "disk:2"
        // gives the resource "disk" and partition 2; "disk:" and "disk:x" are refused, and a name
        // without a colon means partition 0.
        if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos) return ENODEV;
        partition = static_cast<unsigned>(std::stoul(n));
    }
    if (resource.empty()) return ENODEV;
    std::shared_ptr<BlockDevice> device;
    {
        auto& s = state();
        std::lock_guard<std::mutex> g(s.m);
        auto it = s.blockDevices.find(name);
        // A device registered under the full name, partition included, wins over one registered
        // for the bare resource. Registered devices in turn win over opening an I/O device.
        if (it == s.blockDevices.end()) it = s.blockDevices.find(resource);
        if (it != s.blockDevices.end()) device = it->second;
    }
    if (!device) {
        Error e = Success;
        device = IODeviceBlockDevice::open(resource, &e);
        if (!device) return ENODEV;
    }
    FatVolume::Options options;
    options.readOnly = readOnly;
    options.partition = partition;
    // The volume takes its time from this function instead of reading a clock itself.
    options.clock = calendarSeconds;
    int r = FatVolume::mount(device, options, volume);
    // Turns the volume's negative errno into a positive one, as mount() stores the value in errno
    // directly.
    return r < 0 ? -r : 0;
}

ssize_t cookieRead(void* cookie, char* data, size_t count) {
    // The cookie is the descriptor number itself cast to a pointer, so nothing is allocated and
    // nothing has to be freed on close.
    return vfs::read(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), data, count);
}

ssize_t cookieWrite(void* cookie, const char* data, size_t count) {
    ssize_t n = vfs::write(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), data, count);
    return n < 0 ? 0 : n;  // a failure is 0 bytes written, with errno
}

int cookieSeek(void* cookie, off64_t* position, int whence) {
    off_t r = vfs::lseek(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), static_cast<off_t>(*position), whence);
    if (r < 0) return -1;
    *position = r;
    return 0;
}

int cookieClose(void* cookie) {
    // Runs on fclose() of the stream and takes the descriptor out of the table.
    return vfs::close(static_cast<int>(reinterpret_cast<intptr_t>(cookie)));
}

// open(2)'s flags of an fopen mode; -1 for a mode fopen refuses.
int fopenFlags(const char* mode) {
    int flags;
    switch (mode[0]) {
        case 'r':
            flags = O_RDONLY;
            break;
        case 'w':
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = O_WRONLY | O_CREAT | O_APPEND;
            break;
        default:
            return -1;
    }
    // Letters other than '+' and 'x' are skipped, and a comma ends the flags. "r+" gives O_RDWR,
    // and "wx" gives O_WRONLY | O_CREAT | O_TRUNC | O_EXCL.
    for (const char* p = mode + 1; *p != 0 && *p != ','; ++p) {
        // The access mode is a field of values, not separate bits, so the old value is cleared
        // before O_RDWR goes in.
        if (*p == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
        if (*p == 'x') flags |= O_EXCL;
    }
    return flags;
}

}  // namespace

int login(const char* user, const char* password) {
    std::string expected = settings::get("fs_root_password");
    // An empty password setting refuses everyone, even a caller who passes an empty password.
    if (user == nullptr || password == nullptr || std::strcmp(user, "root") != 0 || expected.empty() ||
        expected != password) {
        return -1;
    }
    std::lock_guard<std::mutex> g(state().m);
    // The login holds for the whole process, not for one thread, and lasts until reset().
    state().root = true;
    return 0;
}

bool loggedInAsRoot() {
    std::lock_guard<std::mutex> g(state().m);
    return state().root;
}

// On success the caller owns *data and frees it with releaseMountArgs(); mount() reads it without
// taking it over. On failure neither output is written.
int buildMountArgs(const char* type, const char* device, const char* directory, const char* options, int* flags,
                   MountData** data) {
    if (type == nullptr || device == nullptr || directory == nullptr || options == nullptr || flags == nullptr ||
        data == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::string opts(options);
    // The first option alone decides the mode: "ro,x" mounts read-only, while "x,ro" is refused
    // with EINVAL. Without a comma the whole string is the first option.
    std::string first = opts.substr(0, opts.find(','));
    if (first != "ro" && first != "rw") {
        errno = EINVAL;
        return -1;
    }
    *flags = first == "ro" ? MountReadOnly : 0;
    *data = new MountData{type, device, directory, opts};
    return 0;
}

void releaseMountArgs(MountData* data) {
    delete data;
}

int mount(const char* type, const char* directory, int flags, MountData* data) {
    auto& s = state();
    // A unique_lock, because the FAT branches below must let go of the mutex halfway.
    std::unique_lock<std::mutex> g(s.m);
    if (!s.root) {
        errno = EPERM;
        return -1;
    }
    if (type == nullptr || directory == nullptr || data == nullptr) {
        errno = EFAULT;
        return -1;
    }
    std::string dir;
    if (!normalise(directory, dir) || !isMountPoint(dir)) {
        errno = ENOENT;
        return -1;
    }
    bool ro = (flags & MountReadOnly) != 0;
    auto it = s.mounts.find(dir);
    if (it != s.mounts.end()) {
        // On a mounted directory an update changes just the read-only mode; type and device are
        // not looked at. Without MountUpdate the second mount is refused.
        if ((flags & MountUpdate) == 0) {
            errno = EBUSY;
            return -1;
        }
        std::shared_ptr<FatVolume> fat = it->second.fat;
        if (!fat) {
            it->second.readOnly = ro;
            return 0;
        }
        // The volume changes its mode with its own lock, outside the tables'.
        g.unlock();
        if (int r = fat->remount(ro); r != 0) {
            errno = -r;
            return -1;
        }
        g.lock();
        auto again = s.mounts.find(dir);
        // Another thread may have unmounted or replaced the volume while the lock was open, so
        // `it` can no longer be used. The mode is recorded only if the same volume is still
        // mounted here.
        if (again != s.mounts.end() && again->second.fat == fat) again->second.readOnly = ro;
        return 0;
    }
    if (std::string(type) == "msdos") {
        std::string device = data->device;
        // mountFat() locks the same mutex to look up registered devices, so holding it here would
        // deadlock; it also does the I/O of mounting.
        g.unlock();
        std::shared_ptr<FatVolume> volume;
        if (int e = mountFat(device, ro, &volume); e != 0) {
            errno = e;
            return -1;
        }
        g.lock();
        if (s.mounts.count(dir) != 0) {
            // Mounted meanwhile by another task.
            g.unlock();
            // The entry of the other task stays, and the volume mounted here never reached the
            // table, so it has to be unmounted by hand.
            volume->unmount();
            errno = EBUSY;
            return -1;
        }
        s.mounts[dir] = Mount{device, "", ro, volume};
        return 0;
    }
    if (std::string(type) != "ffs") {
        errno = ENODEV;
        return -1;
    }
    // The folder follows the device, not the directory: "WLFSDev1:a" mounted on "/usbkey" makes
    // "/usbkey/x" the host file "data0/x" below the root.
    const KnownDevice* d = findDevice(data->device);
    if (d == nullptr) {
        errno = ENODEV;
        return -1;
    }
    // An update of a mount point not yet mounted mounts it.
    s.mounts[dir] = Mount{d->device, d->folder, ro, nullptr};
    return 0;
}

void useBootMounts() {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    for (const auto& d : devices) {
        std::string dir = std::string("/") + d.folder;
        // Existing mounts keep their device and mode. Of the new ones "/config" is read-only and
        // the others are writable; "/usbkey" has no entry in `devices` and stays unmounted.
        if (s.mounts.count(dir) == 0) s.mounts[dir] = Mount{d.device, d.folder, dir == "/config", nullptr};
    }
}

int unmount(const char* directory, int) {
    auto& s = state();
    std::shared_ptr<FatVolume> fat;
    {
        std::lock_guard<std::mutex> g(s.m);
        if (!s.root) {
            errno = EPERM;
            return -1;
        }
        std::string dir;
        if (!normalise(directory, dir) || !isMountPoint(dir)) {
            errno = ENOENT;
            return -1;
        }
        auto it = s.mounts.find(dir);
        if (it == s.mounts.end()) {
            errno = EINVAL;
            return -1;
        }
        fat = it->second.fat;
        // The entry goes first, so new path lookups no longer find the volume while it is being
        // unmounted. `fat` was copied before because erasing destroys the Mount.
        s.mounts.erase(it);
    }
    // What a FAT volume still holds is written back; a key already pulled is
    // unmounted all the same, and its open files fail from now on.
    if (fat) fat->unmount();
    return 0;
}

namespace {

// The FAT volume mounted at `directory`, or null (errno ENOENT).
std::shared_ptr<FatVolume> fatMountedAt(const char* directory) {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    std::string dir;
    // A null or relative directory ends up as "not found" and so gives ENOENT too.
    auto it = normalise(directory, dir) ? s.mounts.find(dir) : s.mounts.end();
    if (it == s.mounts.end() || !it->second.fat) {
        errno = ENOENT;
        return nullptr;
    }
    return it->second.fat;
}

}  // namespace

int mediumChanged(const char* directory) {
    std::shared_ptr<FatVolume> fat = fatMountedAt(directory);
    if (!fat) return -1;
    // Called after fatMountedAt() has released the table lock; the copied pointer keeps the volume
    // alive should it be unmounted meanwhile.
    fat->markStale();
    return 0;
}

int holdWriteBack(const char* directory, bool hold) {
    std::shared_ptr<FatVolume> fat = fatMountedAt(directory);
    if (!fat) return -1;
    fat->holdWriteBack(hold);
    return 0;
}

int statfs(const char* path, MountStatus* status) {
    std::string p;
    if (!normalise(path, p) || status == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::string mp = mountPointOf(p);
    if (mp.empty()) {
        *status = MountStatus{"/", "root", false};
        return 0;
    }
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    auto it = s.mounts.find(mp);
    if (it == s.mounts.end()) {
        // The empty directory of the root file system.
        *status = MountStatus{"/", "root", false};
        return 0;
    }
    // A FAT volume answers for its own mode; the flag in the table counts for folder mounts.
    bool ro = it->second.fat ? it->second.fat->readOnly() : it->second.readOnly;
    *status = MountStatus{mp, it->second.device, ro};
    return 0;
}

// The simulator's own files in the instrument root (the settings file with
// the instrument's passwords, the target's sockets) are not files of the
// target: no target path reaches them.
static bool simulatorFile(const std::string& normalised) {
    // Exact comparison is enough because the path is normalised: "/./instrument.conf" arrives here
    // as "/instrument.conf".
    return normalised == "/instrument.conf" || normalised == "/target.sock" || normalised == "/target.ctl";
}

// Returns an empty string with errno set on failure, which callers must check before making the
// system call. FAT paths have no host path and give ENOTSUP, so callers ask onFat() first.
std::string hostPath(const char* path, bool forWrite) {
    std::string p;
    if (!normalise(path, p)) {
        errno = EINVAL;
        return "";
    }
    if (simulatorFile(p)) {
        errno = ENOENT;
        return "";
    }
    std::string root = settings::instrumentRoot();
    std::string mp = mountPointOf(p);
    if (mp.empty()) return root + p;
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    auto it = s.mounts.find(mp);
    if (it == s.mounts.end()) {
        errno = ENOENT;
        return "";
    }
    if (it->second.fat) {
        errno = ENOTSUP;
        return "";
    }
    if (forWrite && it->second.readOnly) {
        errno = EROFS;
        return "";
    }
    // The mount point is replaced by the device's folder: for "/data1/a/b" on a mount with folder
    // "data1" the rest is "/a/b", and the result ends in "/data1/a/b".
    return root + "/" + it->second.folder + p.substr(mp.size());
}

namespace {

// The host path for a call on a directory: as hostPath, but a mount point
// that is not mounted is the directory of the root file system it is.
std::string directoryPath(const char* path, bool forWrite) {
    std::string p;
    if (normalise(path, p) && isMountPoint(p)) {
        auto& s = state();
        std::lock_guard<std::mutex> g(s.m);
        // This holds for the mount point itself only. A path below an unmounted one, such as
        // "/usbkey/a", goes on to hostPath() and fails with ENOENT.
        if (s.mounts.count(p) == 0) return settings::instrumentRoot() + p;
    }
    return hostPath(path, forWrite);
}

}  // namespace

bool isReadOnly(const char* path) {
    MountStatus st;
    // A path that statfs() refuses also counts as not read-only, so false does not prove that the
    // path is valid.
    return statfs(path, &st) == 0 && st.readOnly;
}

int open(const char* path, int flags, mode_t mode) {
    FatPath f;
    if (onFat(path, &f)) {
        std::shared_ptr<FatFile> file;
        if (int r = f.volume->open(f.inner, flags, mode, &file); r != 0) return result(r);
        auto& s = state();
        std::lock_guard<std::mutex> g(s.m);
        int fd = s.nextDescriptor;
        // Numbers count upwards from the last one given out instead of reusing the lowest free
        // one, so a number just closed is not handed out again at once. The table tells FAT
        // descriptors from the host's by FatDescriptorBase.
        while (s.files.count(fd) != 0 || fd < FatDescriptorBase)
            fd = fd < FatDescriptorBase ? FatDescriptorBase : fd + 1;
        s.nextDescriptor = fd + 1;
        s.files[fd] = OpenFat{f.volume, file};
        return fd;
    }
    std::string h = hostPath(path, wantsWrite(flags));
    if (h.empty()) return -1;
    return ::open(h.c_str(), flags | O_CLOEXEC, mode);
}

FILE* fopen(const char* path, const char* mode) {
    FatPath f;
    if (mode != nullptr && onFat(path, &f)) {
        int flags = fopenFlags(mode);
        if (flags < 0) {
            errno = EINVAL;
            return nullptr;
        }
        int fd = vfs::open(path, flags, 0666);
        if (fd < 0) return nullptr;
        // From here the stream owns the descriptor and closes it through cookieClose(). If no
        // stream could be made, it is closed below, with errno saved around the call.
        FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), mode,
                                   {cookieRead, cookieWrite, cookieSeek, cookieClose});
        if (stream == nullptr) {
            int e = errno;
            vfs::close(fd);
            errno = e;
        }
        return stream;
    }
    bool write = mode != nullptr && (std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+'));
    std::string h = hostPath(path, write);
    if (h.empty() || mode == nullptr) return nullptr;
    FILE* file = std::fopen(h.c_str(), mode);
    std::string folder;
    long long size = 0;
    // The wrapper is needed only for streams that can write on a partition with a set size; others
    // get the plain host stream.
    if (file == nullptr || !write || !partitionLimit(path, &folder, &size)) return file;
    // Without a buffer each write reaches the host file at once, so bytesUsed() sees it at the
    // next check. The outer cookie stream still does its own buffering.
    std::setvbuf(file, nullptr, _IONBF, 0);
    // The size is copied at open time, so a later setPartitionSize() does not affect this stream.
    auto* limited = new LimitedFile{file, folder, size};
    FILE* stream = fopencookie(limited, mode, {limitedRead, limitedWrite, limitedSeek, limitedClose});
    if (stream == nullptr) {
        int e = errno;
        limitedClose(limited);
        errno = e;
    }
    return stream;
}

int stat(const char* path, struct stat* st) {
    FatPath f;
    if (onFat(path, &f)) {
        struct stat tmp;
        // A null `st` gets a scratch buffer, so the call still reports whether the path exists.
        return result(f.volume->stat(f.inner, st != nullptr ? st : &tmp));
    }
    std::string h = directoryPath(path, false);
    if (h.empty()) return -1;
    return ::stat(h.c_str(), st);
}

int access(const char* path, int mode) {
    FatPath f;
    if (onFat(path, &f)) return result(f.volume->access(f.inner, mode));
    std::string h = directoryPath(path, (mode & W_OK) != 0);
    // Asking for W_OK on a read-only folder mount fails with EROFS here, although the host folder
    // itself may be writable.
    if (h.empty()) return -1;
    return ::access(h.c_str(), mode);
}

int mkdir(const char* path, mode_t mode) {
    FatPath f;
    if (onFat(path, &f)) return result(f.volume->mkdir(f.inner));
    std::string h = directoryPath(path, true);
    if (h.empty()) return -1;
    return ::mkdir(h.c_str(), mode);
}

int rmdir(const char* path) {
    FatPath f;
    if (onFat(path, &f)) return result(f.volume->rmdir(f.inner));
    std::string h = hostPath(path, true);
    if (h.empty()) return -1;
    return ::rmdir(h.c_str());
}

int unlink(const char* path) {
    FatPath f;
    if (onFat(path, &f)) return result(f.volume->unlink(f.inner));
    std::string h = hostPath(path, true);
    if (h.empty()) return -1;
    return ::unlink(h.c_str());
}

int rename(const char* from, const char* to) {
    FatPath a, b;
    bool fatA = onFat(from, &a), fatB = onFat(to, &b);
    if (fatA || fatB) {
        // A rename cannot cross between two FAT volumes or between a volume and a host folder;
        // EXDEV tells the caller to copy instead. Between two folder mounts the host's rename()
        // decides.
        if (!fatA || !fatB || a.volume != b.volume) {
            errno = EXDEV;
            return -1;
        }
        return result(a.volume->rename(a.inner, b.inner));
    }
    std::string ha = hostPath(from, true);
    std::string hb = hostPath(to, true);
    if (ha.empty() || hb.empty()) return -1;
    return ::rename(ha.c_str(), hb.c_str());
}

int chmod(const char* path, mode_t mode) {
    FatPath f;
    if (onFat(path, &f)) return result(f.volume->chmod(f.inner, mode));
    std::string h = hostPath(path, true);
    if (h.empty()) return -1;
    return ::chmod(h.c_str(), mode);
}

DIR* opendir(const char* path) {
    FatPath f;
    if (onFat(path, &f)) {
        // A DIR can only come from the host's opendir(), so directories on FAT are listed through
        // readDirectory().
        errno = ENOTSUP;
        return nullptr;
    }
    std::string h = directoryPath(path, false);
    if (h.empty()) return nullptr;
    return ::opendir(h.c_str());
}

int statvfs(const char* path, struct statvfs* out) {
    if (out == nullptr) {
        errno = EFAULT;
        return -1;
    }
    FatPath f;
    if (onFat(path, &f)) return result(f.volume->statvfs(out));
    std::string h = hostPath(path);
    if (h.empty()) return -1;
    if (::statvfs(h.c_str(), out) != 0) return -1;
    // The host does not know about the simulated read-only mount, so the flag is added by hand.
    if (isReadOnly(path)) out->f_flag |= ST_RDONLY;
    return 0;
}

int readDirectory(const char* path, std::vector<DirEntry>* entries) {
    if (entries == nullptr) {
        errno = EFAULT;
        return -1;
    }
    FatPath f;
    if (onFat(path, &f)) {
        std::vector<FatDirEntry> list;
        if (int r = f.volume->readDirectory(f.inner, &list); r != 0) return result(r);
        // Cleared only once the directory could be read, so after a failure here the caller's list
        // is as it was.
        entries->clear();
        for (auto& e : list) {
            entries->push_back(
                DirEntry{std::move(e.name), e.directory, e.readOnly, static_cast<off_t>(e.size), e.modified});
        }
        return 0;
    }
    std::string h = directoryPath(path, false);
    if (h.empty()) return -1;
    DIR* d = ::opendir(h.c_str());
    if (d == nullptr) return -1;
    entries->clear();
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Hides the simulator's own files from listings, in keeping with hostPath(), which refuses
        // to open them. At the root the name is joined without a second slash, to match the
        // normalised form.
        if (std::string p; normalise(path, p) && simulatorFile(p == "/" ? "/" + name : p + "/" + name)) continue;
        DirEntry de;
        de.name = name;
        struct stat st;
        // Flag 0 follows symbolic links. If the target cannot be examined, the entry is still
        // listed, by name and with the default values of DirEntry.
        if (::fstatat(dirfd(d), e->d_name, &st, 0) == 0) {
            de.directory = S_ISDIR(st.st_mode);
            // Read-only means that nobody has a write bit: 0444 & 0222 is 0, while 0644 & 0222 is
            // 0200.
            de.readOnly = (st.st_mode & 0222) == 0;
            de.size = de.directory ? 0 : st.st_size;
            de.modified = st.st_mtime;
        }
        entries->push_back(std::move(de));
    }
    ::closedir(d);
    return 0;
}

void sync() {
    // The host keeps written data for every program in its page cache and the
    // simulated instrument has no power cut of the host: only the FAT volumes
    // have something to write back.
    std::vector<std::shared_ptr<FatVolume>> volumes;
    {
        auto& s = state();
        std::lock_guard<std::mutex> g(s.m);
        for (auto& [mp, m] : s.mounts) {
            if (m.fat) volumes.push_back(m.fat);
        }
    }
    // Runs after the table lock is released, because writing back is I/O; the copied pointers keep
    // the volumes alive if one is unmounted meanwhile.
    for (auto& v : volumes) v->sync();
}

ssize_t read(int fd, void* data, size_t count) {
    OpenFat f;
    // A number at or above FatDescriptorBase that is not in the table also goes to the host, which
    // then judges it.
    if (fatDescriptor(fd, &f)) return result(f.volume->read(*f.file, data, count));
    return ::read(fd, data, count);
}

ssize_t write(int fd, const void* data, size_t count) {
    OpenFat f;
    if (fatDescriptor(fd, &f)) return result(f.volume->write(*f.file, data, count));
    return ::write(fd, data, count);
}

off_t lseek(int fd, off_t offset, int whence) {
    OpenFat f;
    if (fatDescriptor(fd, &f)) return result(f.volume->seek(*f.file, offset, whence));
    return ::lseek(fd, offset, whence);
}

int fstat(int fd, struct stat* st) {
    OpenFat f;
    if (fatDescriptor(fd, &f)) return result(f.volume->fstat(*f.file, st));
    return ::fstat(fd, st);
}

int fsync(int fd) {
    OpenFat f;
    if (fatDescriptor(fd, &f)) return result(f.volume->fsync(*f.file));
    return ::fsync(fd);
}

int ftruncate(int fd, off_t length) {
    OpenFat f;
    if (fatDescriptor(fd, &f)) return result(f.volume->truncate(*f.file, length));
    return ::ftruncate(fd, length);
}

int close(int fd) {
    if (fd >= FatDescriptorBase) {
        OpenFat f;
        {
            auto& s = state();
            std::lock_guard<std::mutex> g(s.m);
            auto it = s.files.find(fd);
            if (it != s.files.end()) {
                f = it->second;
                // The number leaves the table before the volume closes the file, so it is gone
                // even if that close reports an error, and two threads cannot both close the same
                // file.
                s.files.erase(it);
            }
        }
        if (f.file) return result(f.volume->close(*f.file));
    }
    return ::close(fd);
}

void registerBlockDevice(const std::string& name, std::shared_ptr<BlockDevice> device) {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    // Replaces a device of the same name. The table is consulted only while mounting, so a change
    // takes effect with the next FAT mount.
    s.blockDevices[name] = std::move(device);
}

void unregisterBlockDevice(const std::string& name) {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    s.blockDevices.erase(name);
}

void setPartitionSize(const char* mountPoint, long long bytes) {
    std::string mp;
    // An unknown mount point is ignored without an error.
    if (mountPoint == nullptr || !normalise(mountPoint, mp) || !isMountPoint(mp)) return;
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    // A negative size lifts the limit, while 0 is a real limit that leaves no room for any write.
    if (bytes < 0)
        s.sizes.erase(mp);
    else
        s.sizes[mp] = bytes;
}

void reset() {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    // The volumes' kernel objects belong to a target that may have gone.
    for (auto& [mp, m] : s.mounts) {
        if (m.fat) m.fat->forget();
    }
    // An open file can outlive its mount, so its volume may be missing from the mount table. A
    // volume reached both ways gets forget() more than once.
    for (auto& [fd, f] : s.files) f.volume->forget();
    s.root = false;
    s.mounts.clear();
    s.sizes.clear();
    s.blockDevices.clear();
    s.files.clear();
    s.nextDescriptor = FatDescriptorBase;
}

}  // namespace vfs
