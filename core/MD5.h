// The MD5 message digest (RFC 1321), as the user manager stores PIN digests.
#pragma once

#include <cstdint>
#include <string>

class MD5 {
public:
    explicit MD5(const std::string& text);
    // 32 lower-case hex digits; empty when the digest is not complete.
    std::string hexdigest() const;

private:
    void update(const uint8_t* input, size_t length);
    void finalize();
    void transform(const uint8_t block[64]);

    bool finalized = false;
    uint8_t buffer[64] = {};
    uint32_t count[2] = {0, 0};  // bits, low word first
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint8_t digest[16] = {};
};

std::string md5Hex(const std::string& text);
