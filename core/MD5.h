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
    bool finalized = false;
    uint8_t digest[16] = {};
};

std::string md5Hex(const std::string& text);
