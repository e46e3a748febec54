/*
 * Turns messages and device events into what a receiver gets. distribute joins the segments into
 * one stream and then cuts it along the receiver's buffers, so segment and buffer bounds need not
 * match.
 */
#include "sim/target/Payload.h"

#include <algorithm>
#include <cstring>

namespace sim {

using namespace kproto;

std::vector<uint8_t> distribute(const std::vector<Capacity>& caps, const std::vector<Segment>& segs) {
    std::vector<uint8_t> stream;
    for (const auto& s : segs) {
        if (s.immediate) {
            stream.insert(stream.end(), reinterpret_cast<const uint8_t*>(&s.word0),
                          reinterpret_cast<const uint8_t*>(&s.word0) + 4);
            stream.insert(stream.end(), reinterpret_cast<const uint8_t*>(&s.word1),
                          reinterpret_cast<const uint8_t*>(&s.word1) + 4);
        } else {
            stream.insert(stream.end(), s.data.begin(), s.data.end());
        }
    }
    Writer w;
    // The count holds because a buffer gets its entry even when the stream has run out. Bytes
    // beyond the last buffer are left out.
    w.u32(static_cast<uint32_t>(caps.size()));
    size_t pos = 0;
    for (const auto& c : caps) {
        if (c.immediate) {
            uint32_t w0 = 0, w1 = 0;
            // Twelve bytes over two immediate buffers fill the first with 8 and give the second 4,
            // its other word zero; n tells the receiver how many count.
            size_t n = std::min<size_t>(8, stream.size() - pos);
            uint8_t tmp[8] = {};
            std::memcpy(tmp, stream.data() + pos, n);
            pos += n;
            std::memcpy(&w0, tmp, 4);
            std::memcpy(&w1, tmp + 4, 4);
            w.u32(1).u32(w0).u32(w1).u32(static_cast<uint32_t>(n));
        } else {
            size_t n = std::min<size_t>(c.length, stream.size() - pos);
            w.u32(0).blob(stream.data() + pos, n);
            pos += n;
        }
    }
    return w.body();
}

std::vector<Segment> eventSegments(const DeviceEvent& ev) {
    std::vector<Segment> segs;
    if (ev.immediate) {
        Segment s;
        s.immediate = true;
        s.word0 = ev.word0;
        s.word1 = ev.word1;
        segs.push_back(s);
    } else if (!ev.data.empty()) {
        Segment s;
        s.data = ev.data;
        segs.push_back(std::move(s));
    }
    // An event with neither words nor data gives an empty list, a message of no bytes.
    return segs;
}

}  // namespace sim
