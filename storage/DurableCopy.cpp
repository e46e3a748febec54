/*
 * Copies a file in blocks of up to 4096 bytes, then flushes and closes the target, deleting it if
 * a step after opening it failed.
 */
#include "storage/DurableCopy.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/vfs/Vfs.h"

namespace storage {

bool copyWhole(const char* from, const char* to, mode_t mode) {
    const int in = vfs::open(from, O_RDONLY);
    if (in < 0) return false;
    const int out = vfs::open(to, O_CREAT | O_TRUNC | O_RDWR, mode);
    if (out < 0) {
        vfs::close(in);
        return false;
    }
    char block[4096];
    bool good = true;
    for (;;) {
        const ssize_t n = vfs::read(in, block, sizeof block);
        // Retried when a signal interrupts the read; 0 means end of file and leaves `good` true.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) good = false;
        if (n <= 0) break;
        if (vfs::write(out, block, static_cast<size_t>(n)) != n) {
            good = false;
            break;
        }
    }
    if (good && vfs::fsync(out) != 0) good = false;
    // Close can report a late write error.
    if (vfs::close(out) != 0) good = false;
    vfs::close(in);
    if (!good) vfs::unlink(to);
    return good;
}

}  // namespace storage
