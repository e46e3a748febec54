#pragma once
// A file copied whole and written through to the medium, on the instrument's
// file system (the vfs paths: /data0, /data1, /config).
#include <sys/types.h>

namespace storage {

// Copies `from` to `to` (made or emptied, with `mode`) and flushes it. Only a
// whole copy counts: a read error, a short write or a failed flush fails it,
// and the part written is removed.
bool copyWhole(const char* from, const char* to, mode_t mode);

}  // namespace storage
