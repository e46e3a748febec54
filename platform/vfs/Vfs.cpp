#include "platform/vfs/Vfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
    std::map<std::string, Mount> mounts;  // by mount point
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
    return std::fopen(h.c_str(), mode);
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

void reset() {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    s.root = false;
    s.mounts.clear();
}

}  // namespace vfs
