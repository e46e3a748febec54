/*
 * Gives objects inside the process descriptor numbers that are used like the host's. A shared
 * table maps a number to its routines; reads, writes, closes and duplicates of a number that is
 * not bound go to the host, apart from closes in the reserved range. A number is reserved, then
 * bound, and freed again by a close. Pipes are two ends over one shared byte ring, a joined
 * descriptor reads from one object and writes to another, and a socket pair is two pipes joined
 * crosswise. The C output streams can be led through the same table.
 */
#include "shell/serialfd/PosixFd.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>

#include "platform/kernel/Kernel.h"

namespace posixfd {
namespace {

// A number can be reserved and not yet bound; it is then taken but does not count as ours. The
// mutex guards both members.
struct Table {
    std::mutex m;
    bool reserved[MaxDescriptors] = {};
    std::map<int, std::shared_ptr<Routines>> bound;  // reserved numbers and 0..2 after dup2
};

Table& table() {
    static Table t;
    return t;
}

// Hands out a shared pointer, so the routines stay alive if another task closes the number
// meanwhile. The lock is gone before they are called, since a read may block.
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

// Takes reserved numbers only; 0, 1 and 2 enter the table through dup2, which writes the entry
// itself.
bool bind(int fd, std::shared_ptr<Routines> routines) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    int i = fd - DescriptorBase;
    if (i < 0 || i >= MaxDescriptors || !t.reserved[i] || routines == nullptr) return false;
    t.bound[fd] = std::move(routines);
    return true;
}

// Frees the number without calling the routines' close, so it suits the undoing of a reserve, not
// the end of a bound descriptor.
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
        // The host's read knows no timeout, so poll waits first: 0 only looks, and a negative
        // value skips this and blocks in the read.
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
        // A number from our range that is not bound must not reach the host's close.
        if (i >= 0 && i < MaxDescriptors) {
            errno = EBADF;
            return -1;
        }
        return ::close(fd);
    }
    // Ends one use of the routines; duplicates under other numbers go on. It runs without the
    // table's lock, and the number is freed even when it reports a failure.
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
    // The number comes first, so that a failed duplicate needs nothing undone but the reservation.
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
    // Routines of ours can stand only at 0, 1, 2 or in the reserved range.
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
    // For 0, 1 and 2 this hides the host's descriptor without closing it; once the entry is
    // closed, calls reach the host's again.
    t.bound[target] = r;
    return target;
}

int getAttributes(int fd, Attributes* out) {
    auto r = find(fd);
    // Attributes exist only for bound numbers; a host descriptor gets ENOTTY even when it is a
    // terminal.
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

// ---- Pipes ------------------------------------------------------------------

namespace posixfd {
namespace {

// The shared state of a pipe: a byte ring guarded by a host mutex (held only
// while bytes are copied and counters change, never across a kernel call)
// and two kernel semaphores a reader or writer waits on. A waiter counts
// itself before it waits; whoever changes the state releases the semaphore
// once for each counted waiter and clears the count, so a release is never
// lost even when the waiter has not reached its wait yet.
class PipeState {
public:
    static std::shared_ptr<PipeState> create() {
        // The constructor is private, which rules out make_shared; nothrow turns a lack of memory
        // into null.
        auto p = std::shared_ptr<PipeState>(new (std::nothrow) PipeState);
        if (p == nullptr) return nullptr;
        if (CreateSemaphore(0, &p->data_) != Success) {
            // The destructor closes handles that are not NullObject, so the one that failed is
            // reset, and a semaphore made before it is still closed.
            p->data_ = NullObject;
            return nullptr;
        }
        if (CreateSemaphore(0, &p->space_) != Success) {
            p->space_ = NullObject;
            return nullptr;
        }
        return p;
    }
    ~PipeState() {
        if (data_ != NullObject) CloseSemaphore(data_);
        if (space_ != NullObject) CloseSemaphore(space_);
    }

    int read(void* out, size_t* count, int timeoutMs) {
        size_t want = *count;
        *count = 0;
        if (want == 0) return 0;
        for (;;) {
            {
                std::lock_guard<std::mutex> g(m_);
                if (used_ > 0) {
                    size_t n = std::min(want, used_);
                    auto* dst = static_cast<uint8_t*>(out);
                    // Takes what is there, up to the wanted size, and does not wait for more. In a
                    // ring of 8 with head 6 and 4 bytes used it reads indices 6, 7, 0 and 1 and
                    // leaves head at 2.
                    for (size_t i = 0; i < n; ++i) {
                        dst[i] = ring_[head_];
                        head_ = (head_ + 1) % PipeCapacity;
                    }
                    used_ -= n;
                    *count = n;
                    wakeAll(spaceWaiters_, space_);
                    return 0;
                }
                // Tested after the ring, so bytes left by a writer that has closed are still
                // delivered. The end shows as success with a count of 0.
                if (writers_ == 0) return 0;  // the end of the data
                // Counted under the same lock as the test above, so a write that comes before the
                // wait still releases the semaphore for this reader.
                ++dataWaiters_;
            }
            Error e;
            if (timeoutMs < 0) {
                e = WaitForSemaphore(data_);
            } else {
                Time limit = TimeFromMilliseconds(timeoutMs);
                e = TimedWaitForSemaphore(data_, &limit);
            }
            if (e != Success) {
                std::lock_guard<std::mutex> g(m_);
                // Not woken: no longer counted. Woken meanwhile: the release
                // stays in the semaphore and only makes a later wait look again.
                if (dataWaiters_ > 0) --dataWaiters_;
                errno = e == OperationTimedOut ? ETIMEDOUT : EIO;
                return -1;
            }
        }
    }

    // Blocks until the whole block is in the ring. If the readers go away or a wait fails midway,
    // the bytes already stored count as success; EPIPE or EIO comes only when none were.
    int write(const void* in, size_t* count) {
        const auto* src = static_cast<const uint8_t*>(in);
        size_t want = *count, done = 0;
        *count = 0;
        while (done < want) {
            {
                std::lock_guard<std::mutex> g(m_);
                if (readers_ == 0) {
                    *count = done;
                    if (done > 0) return 0;
                    errno = EPIPE;
                    return -1;
                }
                if (used_ < PipeCapacity) {
                    size_t n = std::min(want - done, PipeCapacity - used_);
                    // The first free place follows from head and fill. In a ring of 8 with head 6
                    // and 4 used it is 10 % 8 = 2, and 4 bytes still fit.
                    size_t tail = (head_ + used_) % PipeCapacity;
                    for (size_t i = 0; i < n; ++i) {
                        ring_[tail] = src[done + i];
                        tail = (tail + 1) % PipeCapacity;
                    }
                    used_ += n;
                    done += n;
                    wakeAll(dataWaiters_, data_);
                    continue;
                }
                ++spaceWaiters_;
            }
            if (WaitForSemaphore(space_) != Success) {
                std::lock_guard<std::mutex> g(m_);
                if (spaceWaiters_ > 0) --spaceWaiters_;
                *count = done;
                if (done > 0) return 0;
                errno = EIO;
                return -1;
            }
        }
        *count = done;
        return 0;
    }

    // An end opened (+1) or closed (-1); true when both ends are gone.
    bool change(bool writeEnd, int delta) {
        std::lock_guard<std::mutex> g(m_);
        int& ends = writeEnd ? writers_ : readers_;
        ends += delta;
        // A task may be asleep waiting for the side that has just gone; without the release it
        // would not wake.
        if (ends == 0) {
            // The other side's waiters look again: end of data, or EPIPE.
            wakeAll(dataWaiters_, data_);
            wakeAll(spaceWaiters_, space_);
        }
        return writers_ == 0 && readers_ == 0;
    }
    int ends(bool writeEnd) {
        std::lock_guard<std::mutex> g(m_);
        return writeEnd ? writers_ : readers_;
    }

private:
    PipeState() = default;
    // Called with the mutex held, as it clears the count that waiters raise under it.
    static void wakeAll(int& waiters, Semaphore sem) {
        for (; waiters > 0; --waiters) ReleaseSemaphore(sem);
    }

    std::mutex m_;
    uint8_t ring_[PipeCapacity] = {};
    // The index of the oldest byte and the number stored. Keeping the number tells a full ring
    // from an empty one, where head and tail would coincide.
    size_t head_ = 0, used_ = 0;
    // Both begin at 1 for the two ends that pipe() binds, which therefore need no duplicate() of
    // their own.
    int readers_ = 1, writers_ = 1;
    int dataWaiters_ = 0, spaceWaiters_ = 0;
    Semaphore data_ = NullObject, space_ = NullObject;
};

// One end of a pipe; its descriptors share it.
class PipeEnd : public Routines {
public:
    PipeEnd(std::shared_ptr<PipeState> state, bool writeEnd) : state_(std::move(state)), writeEnd_(writeEnd) {}

    int read(void* data, size_t* count, int timeoutMs) override {
        if (writeEnd_ || state_->ends(false) == 0) {
            *count = 0;
            errno = EBADF;
            return -1;
        }
        return state_->read(data, count, timeoutMs);
    }
    int write(const void* data, size_t* count) override {
        if (!writeEnd_ || state_->ends(true) == 0) {
            *count = 0;
            errno = EBADF;
            return -1;
        }
        return state_->write(data, count);
    }
    int duplicate() override {
        // An end whose last descriptor is closed cannot be opened again.
        if (state_->ends(writeEnd_) == 0) {
            errno = EBADF;
            return -1;
        }
        state_->change(writeEnd_, +1);
        return 0;
    }
    int close() override {
        if (state_->ends(writeEnd_) == 0) {
            errno = EBADF;
            return -1;
        }
        state_->change(writeEnd_, -1);
        return 0;
    }
    int getAttributes(Attributes*) override {
        errno = ENOTTY;
        return -1;
    }
    int setAttributes(int, const Attributes&) override {
        errno = ENOTTY;
        return -1;
    }
    int control(int) override {
        errno = ENOTTY;
        return -1;
    }

private:
    std::shared_ptr<PipeState> state_;
    bool writeEnd_;
};

}  // namespace

int pipe(int fds[2]) {
    if (fds == nullptr) {
        errno = EFAULT;
        return -1;
    }
    // The numbers first: without them nothing is made, and nothing undone.
    int r = reserve();
    if (r < 0) return -1;
    int w = reserve();
    if (w < 0) {
        release(r);
        // Differs from the first shortage, which keeps the ENFILE set by reserve().
        errno = EMFILE;
        return -1;
    }
    auto state = PipeState::create();
    if (state == nullptr) {
        release(r);
        release(w);
        errno = ENOMEM;
        return -1;
    }
    bind(r, std::make_shared<PipeEnd>(state, false));
    bind(w, std::make_shared<PipeEnd>(state, true));
    fds[0] = r;
    fds[1] = w;
    return 0;
}

}  // namespace posixfd

// ---- Joined descriptors and socket pairs --------------------------------------

namespace posixfd {
namespace {

// Reads from one set of routines, writes to another; a duplicate or a close
// is both's.
class Joined : public Routines {
public:
    Joined(std::shared_ptr<Routines> in, std::shared_ptr<Routines> out) : in_(std::move(in)), out_(std::move(out)) {}

    int read(void* data, size_t* count, int timeoutMs) override { return in_->read(data, count, timeoutMs); }
    int write(const void* data, size_t* count) override { return out_->write(data, count); }
    int duplicate() override {
        if (in_->duplicate() != 0) return -1;
        if (out_->duplicate() != 0) {
            // Gives back the use just taken, so that both sides keep equal counts.
            in_->close();
            return -1;
        }
        return 0;
    }
    int close() override {
        // Both are closed before the results are looked at, so a failure of the first does not
        // leave the second open.
        const int a = in_->close();
        const int b = out_->close();
        return a == 0 && b == 0 ? 0 : -1;
    }
    int getAttributes(Attributes* out) override { return in_->getAttributes(out); }
    int setAttributes(int action, const Attributes& in) override { return in_->setAttributes(action, in); }
    int control(int request) override { return in_->control(request); }

private:
    std::shared_ptr<Routines> in_;
    std::shared_ptr<Routines> out_;
};

// The routines of a descriptor of ours and a further use of them, or null.
std::shared_ptr<Routines> share(int fd) {
    // The duplicate is the joined descriptor's own use, so the caller may close the number it
    // passed. A host descriptor is not found and gives null.
    auto r = find(fd);
    if (r == nullptr || r->duplicate() != 0) return nullptr;
    return r;
}

}  // namespace

int join(int readFd, int writeFd) {
    auto in = share(readFd);
    if (in == nullptr) {
        errno = EBADF;
        return -1;
    }
    auto out = share(writeFd);
    if (out == nullptr) {
        in->close();
        errno = EBADF;
        return -1;
    }
    int n = reserve();
    if (n < 0) {
        in->close();
        out->close();
        return -1;
    }
    bind(n, std::make_shared<Joined>(std::move(in), std::move(out)));
    return n;
}

int socketPair(int fds[2]) {
    if (fds == nullptr) {
        errno = EFAULT;
        return -1;
    }
    int a[2] = {-1, -1};
    int b[2] = {-1, -1};
    if (pipe(a) != 0) return -1;
    if (pipe(b) != 0) {
        close(a[0]);
        close(a[1]);
        return -1;
    }
    // End 0 reads what end 1 writes (pipe a) and writes what end 1 reads (pipe b).
    fds[0] = join(a[0], b[1]);
    fds[1] = fds[0] >= 0 ? join(b[0], a[1]) : -1;
    // Kept because the closes below may change errno.
    const int saved = errno;
    // The joined ends hold their own uses. Left open, these four would keep a writer counted in
    // both pipes, and a reader would not see the end after the other side closed.
    for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
    if (fds[0] < 0 || fds[1] < 0) {
        if (fds[0] >= 0) close(fds[0]);
        fds[0] = fds[1] = -1;
        errno = saved;
        return -1;
    }
    return 0;
}

}  // namespace posixfd

// ---- The C streams ------------------------------------------------------------

namespace posixfd {
namespace {

// A non-null out marks that the replacement is in force; the saved pointers are meaningful only
// then.
struct Streams {
    std::mutex m;
    FILE* out = nullptr;  // ours, while they stand in for the originals
    FILE* err = nullptr;
    FILE* savedOut = nullptr;
    FILE* savedErr = nullptr;
};

Streams& streams() {
    static Streams s;
    return s;
}

ssize_t streamWrite(void* cookie, const char* data, size_t size) {
    // The cookie is the descriptor number itself, not a pointer. It is looked up at each write, so
    // a later dup2 onto it redirects a stream that is already open.
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

FILE* openStream(int fd, int mode) {
    // With no close routine set, closing the stream leaves the descriptor open. The buffering is
    // chosen before the first output, as setvbuf requires.
    cookie_io_functions_t io{};
    io.write = streamWrite;
    FILE* f = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "w", io);
    if (f != nullptr) std::setvbuf(f, nullptr, mode, BUFSIZ);
    return f;
}

}  // namespace

bool useStandardStreams() {
    Streams& s = streams();
    std::lock_guard<std::mutex> g(s.m);
    if (s.out != nullptr) return true;
    FILE* out = openStream(1, _IOLBF);
    FILE* err = openStream(2, _IONBF);
    if (out == nullptr || err == nullptr) {
        if (out != nullptr) std::fclose(out);
        if (err != nullptr) std::fclose(err);
        return false;
    }
    // Text still held by the old streams goes out before anything written through the new ones.
    std::fflush(stdout);
    std::fflush(stderr);
    s.savedOut = stdout;
    s.savedErr = stderr;
    s.out = out;
    s.err = err;
    stdout = out;
    stderr = err;
    return true;
}

void restoreStandardStreams() {
    Streams& s = streams();
    std::lock_guard<std::mutex> g(s.m);
    if (s.out == nullptr) return;
    // The originals are back in place before ours are closed, so stdout and stderr do not point to
    // a closed stream.
    stdout = s.savedOut;
    stderr = s.savedErr;
    // The flush writes to descriptor 1, so this must run while that number still leads to where
    // the text belongs.
    std::fclose(s.out);  // flushes what is still buffered
    std::fclose(s.err);
    s.out = s.err = nullptr;
}

}  // namespace posixfd
