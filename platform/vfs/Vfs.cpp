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

#include "platform/kernel/Settings.h"

namespace vfs {

namespace {

// The mount points of the instrument and the flash devices behind them.
struct KnownDevice {
    const char* device;
    const char* folder;  // below the instrument root
};
constexpr KnownDevice devices[] = {
    {"WLFSDev0:a", "config"},
    {"WLFSDev1:a", "data0"},
    {"WLFSDev2:a", "data1"},
};
constexpr const char* mountPoints[] = {"/config", "/data0", "/data1", "/usbkey"};

struct Mount {
    std::string device;
    std::string folder;
    bool readOnly = false;
};

struct State {
    std::mutex m;
    bool root = false;
    std::map<std::string, Mount> mounts;     // by mount point
    std::map<std::string, long long> sizes;  // partition sizes by mount point (tests)
};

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
        if (p.compare(0, n, mp) == 0 && (p.size() == n || p[n] == '/')) return mp;
    }
    return "";
}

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
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->is_regular_file(sec)) used += static_cast<long long>(it->file_size(sec));
    }
    return used;
}

ssize_t limitedWrite(void* cookie, const char* data, size_t count) {
    auto* f = static_cast<LimitedFile*>(cookie);
    long long room = f->size - bytesUsed(f->folder);
    // A cookie writer reports a failure as 0 bytes written (with errno), never -1.
    if (room <= 0) {
        errno = ENOSPC;
        return 0;
    }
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
    return n == 0 && std::ferror(f->file) ? -1 : static_cast<ssize_t>(n);
}

int limitedSeek(void* cookie, off64_t* position, int whence) {
    auto* f = static_cast<LimitedFile*>(cookie);
    if (fseeko(f->file, *position, whence) != 0) return -1;
    *position = ftello(f->file);
    return 0;
}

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
    if (mp.empty() || limit == s.sizes.end() || mount == s.mounts.end()) return false;
    *folder = settings::instrumentRoot() + "/" + mount->second.folder;
    *size = limit->second;
    return true;
}

}  // namespace

int login(const char* user, const char* password) {
    std::string expected = settings::get("fs_root_password");
    if (user == nullptr || password == nullptr || std::strcmp(user, "root") != 0 || expected.empty() ||
        expected != password) {
        return -1;
    }
    std::lock_guard<std::mutex> g(state().m);
    state().root = true;
    return 0;
}

bool loggedInAsRoot() {
    std::lock_guard<std::mutex> g(state().m);
    return state().root;
}

int buildMountArgs(const char* type, const char* device, const char* directory, const char* options, int* flags,
                   MountData** data) {
    if (type == nullptr || device == nullptr || directory == nullptr || options == nullptr || flags == nullptr ||
        data == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::string opts(options);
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
    std::lock_guard<std::mutex> g(s.m);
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
        if ((flags & MountUpdate) == 0) {
            errno = EBUSY;
            return -1;
        }
        it->second.readOnly = ro;
        return 0;
    }
    if (std::string(type) != "ffs") {
        // The USB key's file system is served by its own block device.
        errno = ENODEV;
        return -1;
    }
    const KnownDevice* d = findDevice(data->device);
    if (d == nullptr) {
        errno = ENODEV;
        return -1;
    }
    // An update of a mount point not yet mounted mounts it.
    s.mounts[dir] = Mount{d->device, d->folder, ro};
    return 0;
}

int unmount(const char* directory, int) {
    auto& s = state();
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
    if (s.mounts.erase(dir) == 0) {
        errno = EINVAL;
        return -1;
    }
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
    *status = MountStatus{mp, it->second.device, it->second.readOnly};
    return 0;
}

std::string hostPath(const char* path, bool forWrite) {
    std::string p;
    if (!normalise(path, p)) {
        errno = EINVAL;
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
    if (forWrite && it->second.readOnly) {
        errno = EROFS;
        return "";
    }
    return root + "/" + it->second.folder + p.substr(mp.size());
}

bool isReadOnly(const char* path) {
    MountStatus st;
    return statfs(path, &st) == 0 && st.readOnly;
}

int open(const char* path, int flags, mode_t mode) {
    std::string h = hostPath(path, wantsWrite(flags));
    if (h.empty()) return -1;
    return ::open(h.c_str(), flags | O_CLOEXEC, mode);
}

FILE* fopen(const char* path, const char* mode) {
    bool write = mode != nullptr && (std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+'));
    std::string h = hostPath(path, write);
    if (h.empty() || mode == nullptr) return nullptr;
    FILE* file = std::fopen(h.c_str(), mode);
    std::string folder;
    long long size = 0;
    if (file == nullptr || !write || !partitionLimit(path, &folder, &size)) return file;
    std::setvbuf(file, nullptr, _IONBF, 0);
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
    std::string h = hostPath(path);
    if (h.empty()) return -1;
    return ::stat(h.c_str(), st);
}

int access(const char* path, int mode) {
    std::string h = hostPath(path, (mode & W_OK) != 0);
    if (h.empty()) return -1;
    return ::access(h.c_str(), mode);
}

int mkdir(const char* path, mode_t mode) {
    std::string h = hostPath(path, true);
    if (h.empty()) return -1;
    return ::mkdir(h.c_str(), mode);
}

int unlink(const char* path) {
    std::string h = hostPath(path, true);
    if (h.empty()) return -1;
    return ::unlink(h.c_str());
}

int rename(const char* from, const char* to) {
    std::string a = hostPath(from, true);
    std::string b = hostPath(to, true);
    if (a.empty() || b.empty()) return -1;
    return ::rename(a.c_str(), b.c_str());
}

int chmod(const char* path, mode_t mode) {
    std::string h = hostPath(path, true);
    if (h.empty()) return -1;
    return ::chmod(h.c_str(), mode);
}

DIR* opendir(const char* path) {
    std::string h = hostPath(path);
    if (h.empty()) return nullptr;
    return ::opendir(h.c_str());
}

// The host keeps written data for every program in its page cache and the
// simulated instrument has no power cut of the host, so there is nothing to flush.
void sync() {}

void setPartitionSize(const char* mountPoint, long long bytes) {
    std::string mp;
    if (mountPoint == nullptr || !normalise(mountPoint, mp) || !isMountPoint(mp)) return;
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    if (bytes < 0)
        s.sizes.erase(mp);
    else
        s.sizes[mp] = bytes;
}

void reset() {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    s.root = false;
    s.mounts.clear();
    s.sizes.clear();
}

}  // namespace vfs
