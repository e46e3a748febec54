/* Preloaded into the transfer programs the shell system tests start on a
 * socket pair (lrzsz): a terminal flush of such a program's input drops what
 * the socket holds, as a flush of a serial line's input drops what its
 * UART holds. lrzsz flushes its input after each answer it writes (ACK,
 * NAK, 'C'); on a socket that flush failed, so the rest of a block the host
 * delivered late (a pseudo-terminal's delivery stalls for a second or more
 * on a loaded machine) stayed queued and was read as the start of every
 * block sent again: the receiver never found a block's start and gave up.
 * Everything else goes to the C library unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>

static int isSocket(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

/* The flush of a socket: its input that has come so far is dropped; its
 * output has left already. */
static void flushSocket(int fd, long queue) {
    if (queue != TCIFLUSH && queue != TCIOFLUSH) return;
    const int saved = errno;
    char buffer[4096];
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    errno = saved;
}

int tcflush(int fd, int queue) {
    if (isSocket(fd)) {
        flushSocket(fd, queue);
        return 0;
    }
    return ioctl(fd, TCFLSH, queue);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (request == TCFLSH && isSocket(fd)) {
        flushSocket(fd, (long)arg);
        return 0;
    }
    static int (*next)(int, unsigned long, ...);
    if (next == 0) next = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    if (next == 0) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd, request, arg);
}
