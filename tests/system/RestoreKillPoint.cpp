// A shared library for LD_PRELOAD that stops a program of the boot image
// just before a chosen change to the instrument's flash partitions, so that
// a test can kill it there: the state a kill (or a power cut) leaves the
// files in between two changes is reached exactly, and the same from run to
// run.
//
// It acts only in the program named by MOX_KILLPOINT_PROGRAM (its
// MOX_PROGRAM, as the target sets it) and is silent everywhere else. A change
// is a write, pwrite, ftruncate, unlink or rename of a file below
// MOX_KILLPOINT_ROOT/data0 or /data1. Counting begins with the first change
// below .../data1/FactoryBackup/ (the first thing a restore of the factory
// settings writes), or with MOX_KILLPOINT_FROM=start with the program's first
// change; change 1 is that one. Each counted change is appended to
// the host file MOX_KILLPOINT_LOG as "change <n> <call> <path>"; with
// MOX_KILLPOINT_AT=<n> (n > 0) change n is not made: the library appends
// "stopped <n> <pid>" and stops the whole program with SIGSTOP. It stops a
// program once per log: one started after a stop in the log (the target
// powered up again) counts on without stopping. The first line of a
// program's counting is "program <pid>", written when counting begins.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct Config {
    bool active = false;
    bool fromStart = false;  // count from the program's first change
    std::string root;        // the instrument root, with a trailing '/'
    std::string log;
    long stopAt = 0;
};

// Whether the log already holds a stop.
bool stoppedBefore(const std::string& log) {
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text.find("stopped ") != std::string::npos;
}

const Config& config() {
    static const Config c = [] {
        Config c;
        const char* program = std::getenv("MOX_PROGRAM");
        const char* wanted = std::getenv("MOX_KILLPOINT_PROGRAM");
        const char* root = std::getenv("MOX_KILLPOINT_ROOT");
        const char* log = std::getenv("MOX_KILLPOINT_LOG");
        const char* at = std::getenv("MOX_KILLPOINT_AT");
        if (program == nullptr || wanted == nullptr || root == nullptr || log == nullptr) return c;
        if (std::strcmp(program, wanted) != 0) return c;
        c.root = root;
        if (c.root.empty() || c.root.back() != '/') c.root += '/';
        c.log = log;
        c.stopAt = at != nullptr && !stoppedBefore(log) ? std::atol(at) : 0;
        const char* from = std::getenv("MOX_KILLPOINT_FROM");
        c.fromStart = from != nullptr && std::strcmp(from, "start") == 0;
        c.active = true;
        return c;
    }();
    return c;
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using TruncateFn = int (*)(int, off_t);
using UnlinkFn = int (*)(const char*);
using RenameFn = int (*)(const char*, const char*);

WriteFn realWrite() {
    static WriteFn f = real<WriteFn>("write");
    return f;
}

std::mutex logMutex;
std::atomic<bool> armed{false};
std::atomic<long> changes{0};
thread_local bool inside = false;

void append(const std::string& line) {
    const int fd = ::open(config().log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    realWrite()(fd, line.data(), line.size());
    ::close(fd);
}

// The partition file a path names, relative to the root ("data0/..."), or "".
std::string partitionFile(const std::string& path) {
    const std::string& root = config().root;
    if (path.compare(0, root.size(), root) != 0) return "";
    const std::string rest = path.substr(root.size());
    if (rest.compare(0, 6, "data0/") != 0 && rest.compare(0, 6, "data1/") != 0) return "";
    return rest;
}

std::string absolute(const char* path) {
    if (path == nullptr) return "";
    if (path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

std::string fdPath(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "";
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return "";
    target[n] = 0;
    return target;
}

// Called before each change; stops the program before the chosen one.
void change(const char* call, const std::string& path) {
    if (!config().active || inside || path.empty()) return;
    const std::string file = partitionFile(path);
    if (file.empty()) return;
    inside = true;
    {
        std::lock_guard<std::mutex> g(logMutex);
        if (!armed.load()) {
            if (!config().fromStart && file.find("data1/FactoryBackup/") == std::string::npos) {
                inside = false;
                return;
            }
            armed = true;
            append("program " + std::to_string(::getpid()) + "\n");
        }
        const long n = ++changes;
        if (n == config().stopAt) {
            append("stopped " + std::to_string(n) + " " + std::to_string(::getpid()) + " " + call + " " + file + "\n");
            ::raise(SIGSTOP);
            // Never resumed by the test; should it be, nothing more is written.
            ::_exit(9);
        }
        append("change " + std::to_string(n) + " " + call + " " + file + "\n");
    }
    inside = false;
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t count) {
    if (config().active && !inside) change("write", fdPath(fd));
    return realWrite()(fd, data, count);
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
    static PwriteFn f = real<PwriteFn>("pwrite");
    if (config().active && !inside) change("pwrite", fdPath(fd));
    return f(fd, data, count, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t count, off_t offset) {
    static PwriteFn f = real<PwriteFn>("pwrite64");
    if (config().active && !inside) change("pwrite", fdPath(fd));
    return f(fd, data, count, offset);
}

int ftruncate(int fd, off_t length) {
    static TruncateFn f = real<TruncateFn>("ftruncate");
    if (config().active && !inside) change("ftruncate", fdPath(fd));
    return f(fd, length);
}

int ftruncate64(int fd, off_t length) {
    static TruncateFn f = real<TruncateFn>("ftruncate64");
    if (config().active && !inside) change("ftruncate", fdPath(fd));
    return f(fd, length);
}

int unlink(const char* path) {
    static UnlinkFn f = real<UnlinkFn>("unlink");
    if (config().active && !inside) change("unlink", absolute(path));
    return f(path);
}

int rename(const char* from, const char* to) {
    static RenameFn f = real<RenameFn>("rename");
    if (config().active && !inside) change("rename", absolute(to));
    return f(from, to);
}

}  // extern "C"
