/*
 * Packs bytes in a single pass, at each position taking a repeat run if the next byte is equal and
 * a literal run otherwise: 5 5 5 7 8 becomes FE 05 01 07 08.
 */
#include "screens/label/PackBitsEncoder.h"

namespace label {

namespace {
constexpr size_t kMaxRun = 128;
}

size_t packBits(const uint8_t* data, size_t length, uint8_t* out) {
    size_t o = 0;
    size_t i = 0;
    while (i < length) {
        if (i + 1 < length && data[i] == data[i + 1]) {
            size_t run = 2;
            while (i + run < length && run < kMaxRun && data[i + run] == data[i]) ++run;
            out[o++] = static_cast<uint8_t>(1 - static_cast<int>(run));  // -1..-127 as a byte
            out[o++] = data[i];
            i += run;
            continue;
        }
        // A literal run up to the next pair of equal bytes.
        size_t run = 1;
        // The last byte has no neighbour to pair with, so it joins the literal run if there is
        // room.
        while (i + run < length && run < kMaxRun && !(i + run + 1 < length && data[i + run] == data[i + run + 1]))
            ++run;
        out[o++] = static_cast<uint8_t>(run - 1);
        for (size_t k = 0; k < run; ++k) out[o++] = data[i + k];
        i += run;
    }
    return o;
}

}  // namespace label
