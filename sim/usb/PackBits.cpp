/*
 * Converts between plain bytes and PackBits, each function walking its input once with an index
 * and keeping nothing between calls.
 */
#include "sim/usb/PackBits.h"

namespace sim::usb {

std::optional<std::vector<uint8_t>> unpackBits(const uint8_t* data, size_t length, size_t expected) {
    std::vector<uint8_t> out;
    out.reserve(expected);
    size_t i = 0;
    while (i < length) {
        const auto n = static_cast<int8_t>(data[i++]);
        if (n == -128) continue;
        if (n >= 0) {
            const size_t count = static_cast<size_t>(n) + 1;
            // Both limits are differences that can't wrap, since i stays within length and out
            // within expected. With expected 16 and 10 bytes out, a literal of 7 is refused before
            // a byte is copied.
            if (count > length - i || count > expected - out.size()) return std::nullopt;
            out.insert(out.end(), data + i, data + i + count);
            i += count;
        } else {
            const size_t count = static_cast<size_t>(1 - n);
            if (i >= length || count > expected - out.size()) return std::nullopt;
            out.insert(out.end(), count, data[i++]);
        }
    }
    if (out.size() != expected) return std::nullopt;
    return out;
}

std::vector<uint8_t> packBits(const uint8_t* data, size_t length) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < length) {
        size_t run = 1;
        while (i + run < length && run < 128 && data[i + run] == data[i]) ++run;
        if (run >= 2) {
            // A run of 3 gives 254 (-2), which unpacks to 1 + 2 = 3 bytes. The longest, 128, gives
            // 129 (-127), so the no-op 0x80 is never written.
            out.push_back(static_cast<uint8_t>(257 - run));  // -(run - 1)
            out.push_back(data[i]);
            i += run;
            continue;
        }
        // A literal run up to the next pair of equal bytes.
        size_t end = i + 1;
        while (end < length && end - i < 128 && !(end + 1 < length && data[end] == data[end + 1])) ++end;
        out.push_back(static_cast<uint8_t>(end - i - 1));
        out.insert(out.end(), data + i, data + end);
        i = end;
    }
    return out;
}

}  // namespace sim::usb
