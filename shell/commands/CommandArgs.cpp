/*
 * Turns typed words into bounded numbers for the hardware commands. The whole-word readers refuse
 * a malformed word and leave the caller's result untouched, while the leading-number readers
 * cannot fail, so their callers must check the range. The list reader ORs bits into the caller's
 * mask, which must be initialised first and may be partly set when it returns false.
 */
#include "shell/commands/CommandArgs.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "platform/kernel/KernelErrors.h"

namespace shellcmd {

bool wordToLong(const char* word, long* value) {
    if (word == nullptr || *word == '\0') return false;
    const char* p = word;
    if (*p == '+' || *p == '-') ++p;
    if (*p == '\0') return false;
    // strtol would skip leading blanks and stop at trailing text, so the digits are checked first.
    for (const char* q = p; *q != '\0'; ++q) {
        if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
    }
    errno = 0;
    long v = std::strtol(word, nullptr, 10);
    if (errno == ERANGE) return false;
    *value = v;
    return true;
}

bool wordToU32(const char* word, uint32_t* value) {
    // Demanding a digit first keeps out a minus sign, which strtoull would accept and wrap.
    if (word == nullptr || !std::isdigit(static_cast<unsigned char>(*word))) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(word, &end, 0);
    if (errno == ERANGE || end == word || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

int leadingInt(const char* word, int fallback) {
    if (word == nullptr || *word == '\0') return fallback;
    errno = 0;
    long v = std::strtol(word, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

double leadingReal(const char* word, double fallback) {
    if (word == nullptr || *word == '\0') return fallback;
    double v = std::strtod(word, nullptr);
    return std::isfinite(v) ? v : 0.0;
}

bool listToMask(const char* list, int highest, uint32_t* mask) {
    if (list == nullptr) return false;
    bool any = false;
    const char* p = list;
    while (*p != '\0') {
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            ++p;
            continue;
        }
        long n = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            // Growth stops once n passes highest, so a long run of digits cannot overflow: with
            // highest 16, "170" stays at 17 and is refused.
            if (n <= highest) n = n * 10 + (*p - '0');
            ++p;
        }
        if (n > highest) return false;
        *mask |= 1u << n;
        any = true;
    }
    return any;
}

const char* errorText(int code) {
    return ErrorString(code);
}

}  // namespace shellcmd
