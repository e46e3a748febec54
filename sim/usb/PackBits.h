// TIFF PackBits, as the raster printers take their compressed lines: a
// control byte n, then for n = 0..127 the next n + 1 bytes as they stand, for
// n = -1..-127 (0xFF..0x81) the next byte repeated 1 - n times; -128 (0x80)
// is a no-op.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim::usb {

// Unpacks `length` bytes into exactly `expected` bytes. Null when the data
// ends inside a run, or gives more or fewer bytes than expected; nothing is
// read past data + length.
std::optional<std::vector<uint8_t>> unpackBits(const uint8_t* data, size_t length, size_t expected);

// Packs bytes the usual way (repeats of two or more as repeat runs, the rest
// as literal runs of at most 128).
std::vector<uint8_t> packBits(const uint8_t* data, size_t length);

}  // namespace sim::usb
