// Descriptors with routines of their own, beside the host's descriptors.
//
// A library registers a routine table for a descriptor it reserved; the
// calls below go to those routines for such a descriptor and to the host's
// calls for any other. The routines block only in kernel calls, so a task
// that waits on one of these descriptors counts as waiting for the target
// (virtual time goes on) where a task blocked in a host read would count as
// running. dup2 onto 0, 1 or 2 makes the standard descriptors ours until
// they are closed; the host's own 0, 1 and 2 stay as they were.
//
// Failures return -1 and set errno.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace posixfd {

// Terminal attributes of a descriptor (the platform's layout, not the host's termios).
struct Attributes {
    uint32_t inputFlags = 0;
    uint32_t outputFlags = 0;
    uint32_t controlFlags = 0;
    uint32_t localFlags = 0;
    uint32_t inputSpeed = 0;
    uint32_t outputSpeed = 0;
};

// The routines of a descriptor. Each returns 0, or -1 with errno set.
class Routines {
public:
    virtual ~Routines() = default;
    // count: bytes asked for, bytes done. A read with a time limit (ms, -1
    // none) that ends with nothing gives -1 and ETIMEDOUT.
    virtual int read(void* data, size_t* count, int timeoutMs) = 0;
    virtual int write(const void* data, size_t* count) = 0;
    // A further descriptor shares the routines (the open count goes up).
    virtual int duplicate() = 0;
    virtual int close() = 0;
    virtual int getAttributes(Attributes* out) = 0;
    virtual int setAttributes(int action, const Attributes& in) = 0;
    virtual int control(int request) = 0;
};

// Descriptors of this layer are numbered from here (never a host one).
constexpr int DescriptorBase = 0x4000;
constexpr int MaxDescriptors = 64;

// Reserves a number (-1 and ENFILE when none is free).
int reserve();
// Binds a reserved number to its routines; false when it was not reserved.
bool bind(int fd, std::shared_ptr<Routines> routines);
// Gives a reserved, unbound number back.
void release(int fd);
bool isOurs(int fd);

ssize_t read(int fd, void* data, size_t count);
ssize_t write(int fd, const void* data, size_t count);
int close(int fd);
int dup(int fd);
int dup2(int fd, int target);
// Reads with a time limit: the bytes, or -1 with ETIMEDOUT.
ssize_t readTimed(int fd, void* data, size_t count, int timeoutMs);
int getAttributes(int fd, Attributes* out);
// action 0 at once, 1 after output drained, 2 after output drained and input dropped.
int setAttributes(int fd, int action, const Attributes& in);
int control(int fd, int request);

// ---- Pipes -------------------------------------------------------------------

// Bytes a pipe holds before a writer waits.
constexpr size_t PipeCapacity = 4096;

// A pipe of this layer: fds[0] the read end, fds[1] the write end. A read
// waits (in a kernel call) for at least one byte and takes what is there, 0
// once every write end is closed; readTimed gives -1 and ETIMEDOUT after its
// limit. A write waits while the pipe is full and returns when all its bytes
// are in; with no read end left it gives -1 and EPIPE (no signal), or the
// bytes it got in before the last reader went. 0, or -1 with errno set.
int pipe(int fds[2]);

// ---- Joined descriptors and socket pairs --------------------------------------

// A descriptor whose reads go to `readFd` and whose writes go to `writeFd`
// (both of this layer; each is duplicated, the caller keeps its own): a
// console whose input and output are two descriptors, as one. -1 with
// EBADF when either is not ours.
int join(int readFd, int writeFd);

// A connected pair of this layer, as two pipes crossed: what is written to
// one end is read from the other. Closing an end ends the other's reads (0)
// and refuses its writes (EPIPE). 0, or -1 with errno set.
int socketPair(int fds[2]);

// ---- The C streams ------------------------------------------------------------

// Points the program's `stdout` and `stderr` at descriptors 1 and 2 of this
// layer (stdout line-buffered, stderr unbuffered), so that dup2 onto 1 and
// 2 redirects what the program prints. A descriptor that is not ours goes
// to the host's call, as every other routine here. The host's own
// descriptors and its original streams are left as they were. false when a
// stream cannot be made; calling it again changes nothing.
bool useStandardStreams();
// Flushes the streams of useStandardStreams and gives the program its
// original `stdout` and `stderr` back.
void restoreStandardStreams();

}  // namespace posixfd
