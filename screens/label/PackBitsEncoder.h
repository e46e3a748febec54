// TIFF PackBits as the raster label compresses each line: a control byte n,
// then for n = 0..127 the next n + 1 bytes as they stand, for n = -1..-127
// the next byte repeated 1 - n times.
#pragma once

#include <cstddef>
#include <cstdint>

namespace label {

// Room enough for packing `length` bytes: at worst every literal run is one
// byte between repeats of two (three bytes in, four out), and a literal run
// holds at most 128 bytes.
constexpr size_t packBitsBound(size_t length) {
    return length + (length + 2) / 3 + length / 128 + 1;
}

// Packs `length` bytes into `out` (room for packBitsBound(length)): two or
// more equal neighbours form a repeat run that takes every equal byte after
// them; the other bytes form literal runs, which end before a byte that
// equals the next one. Runs hold at most 128 bytes. Returns the packed length.
size_t packBits(const uint8_t* data, size_t length, uint8_t* out);

}  // namespace label
