/*
 * Hashes a whole string in one go and renders the 16-byte digest as hex text.
 */
#include "core/MD5.h"

#include <cstdio>

#include "platform/kernel/Md5Digest.h"

MD5::MD5(const std::string& text) {
    Md5Digest md5;
    md5.update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    md5.finish(digest);
    finalized = true;
}

std::string MD5::hexdigest() const {
    if (!finalized) return "";
    // Byte 15 fills out[30] and out[31], and its terminating zero needs out[32].
    char out[33];
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
    return std::string(out, 32);
}

std::string md5Hex(const std::string& text) {
    return MD5(text).hexdigest();
}
