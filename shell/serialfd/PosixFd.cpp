#include "shell/serialfd/PosixFd.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace posixfd {
namespace {

struct Table {
    std::mutex m;
    bool reserved[MaxDescriptors] = {};
    std::map<int, std::shared_ptr<Routines>> bound;  // reserved numbers and 0..2 after dup2
};

Table& table() {
    static Table t;
    return t;
}

std::shared_ptr<Routines> find(int fd) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.bound.find(fd);
    return it == t.bound.end() ? nullptr : it->second;
}

}  // namespace

int reserve() {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    for (int i = 0; i < MaxDescriptors; ++i) {
        if (!t.reserved[i]) {
            t.reserved[i] = true;
            return DescriptorBase + i;
        }
    }
    errno = ENFILE;
    return -1;
}

bool bind(int fd, std::shared_ptr<Routines> routines) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    int i = fd - DescriptorBase;
    if (i < 0 || i >= MaxDescriptors || !t.reserved[i] || routines == nullptr) return false;
    t.bound[fd] = std::move(routines);
    return true;
}

void release(int fd) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    t.bound.erase(fd);
    int i = fd - DescriptorBase;
    if (i >= 0 && i < MaxDescriptors) t.reserved[i] = false;
}

bool isOurs(int fd) {
    return find(fd) != nullptr;
}

ssize_t readTimed(int fd, void* data, size_t count, int timeoutMs) {
    auto r = find(fd);
    if (r == nullptr) {
        if (timeoutMs >= 0) {
            pollfd p{fd, POLLIN, 0};
            int n = ::poll(&p, 1, timeoutMs);
            if (n < 0) return -1;
            if (n == 0) {
                errno = ETIMEDOUT;
                return -1;
            }
        }
        return ::read(fd, data, count);
    }
    size_t n = count;
    if (r->read(data, &n, timeoutMs) != 0) return -1;
    return static_cast<ssize_t>(n);
}

ssize_t read(int fd, void* data, size_t count) {
    return readTimed(fd, data, count, -1);
}

ssize_t write(int fd, const void* data, size_t count) {
    auto r = find(fd);
    if (r == nullptr) return ::write(fd, data, count);
    size_t n = count;
    if (r->write(data, &n) != 0) return -1;
    return static_cast<ssize_t>(n);
}

int close(int fd) {
    auto r = find(fd);
    if (r == nullptr) {
        int i = fd - DescriptorBase;
        if (i >= 0 && i < MaxDescriptors) {
            errno = EBADF;
            return -1;
        }
        return ::close(fd);
    }
    int rc = r->close();
    Table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    t.bound.erase(fd);
    int i = fd - DescriptorBase;
    if (i >= 0 && i < MaxDescriptors) t.reserved[i] = false;
    return rc;
}

int dup(int fd) {
    auto r = find(fd);
    if (r == nullptr) return ::dup(fd);
    int n = reserve();
    if (n < 0) return -1;
    if (r->duplicate() != 0) {
        release(n);
        return -1;
    }
    bind(n, r);
    return n;
}

int dup2(int fd, int target) {
    if (fd == target) return target;
    auto r = find(fd);
    if (r == nullptr) {
        // A host descriptor onto a number of ours: ours is closed first.
        if (find(target) != nullptr) close(target);
        return ::dup2(fd, target);
    }
    if (target < 0 || (target > 2 && (target < DescriptorBase || target >= DescriptorBase + MaxDescriptors))) {
        errno = EBADF;
        return -1;
    }
    if (find(target) != nullptr) close(target);
    if (r->duplicate() != 0) return -1;
    Table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    int i = target - DescriptorBase;
    if (i >= 0 && i < MaxDescriptors) t.reserved[i] = true;
    t.bound[target] = r;
    return target;
}

int getAttributes(int fd, Attributes* out) {
    auto r = find(fd);
    if (r == nullptr) {
        errno = ENOTTY;
        return -1;
    }
    return r->getAttributes(out);
}

int setAttributes(int fd, int action, const Attributes& in) {
    auto r = find(fd);
    if (r == nullptr) {
        errno = ENOTTY;
        return -1;
    }
    return r->setAttributes(action, in);
}

int control(int fd, int request) {
    auto r = find(fd);
    if (r == nullptr) {
        errno = ENOTTY;
        return -1;
    }
    return r->control(request);
}

}  // namespace posixfd
