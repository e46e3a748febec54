// The MD5 message digest (RFC 1321), fed in pieces; the firmware's one MD5
// (the PIN digests and the service shell's md5 use it).
#pragma once

#include <cstddef>
#include <cstdint>

class Md5Digest {
public:
    void update(const uint8_t* data, size_t length);
    // Ends the digest and gives its 16 bytes; update may not follow.
    void finish(uint8_t out[16]);

private:
    void transform(const uint8_t block[64]);

    uint8_t buffer[64] = {};
    uint64_t bytes = 0;
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
};
