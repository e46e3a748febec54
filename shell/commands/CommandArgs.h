// Reading typed words as numbers, for the hardware commands. Every reader is
// bounded: a word that does not fit its type is refused, never wrapped.
#pragma once

#include <cstdint>

namespace shellcmd {

// A whole word as a signed decimal (an optional sign, then digits only).
// False for an empty word, trailing text or a value outside `long`.
bool wordToLong(const char* word, long* value);

// A whole word as an unsigned integer in C notation (decimal, 0x hex or 0
// octal), at most 0xFFFFFFFF. False otherwise.
bool wordToU32(const char* word, uint32_t* value);

// The leading decimal integer of a word (optional sign and digits; text
// without digits gives 0); an empty word gives `fallback`. A value beyond
// the range of int is clamped to it, so a range check that follows refuses it.
int leadingInt(const char* word, int fallback);

// The leading real number of a word, as leadingInt; text that is no finite
// number (no digits, "nan", "inf", an overflow) gives 0.
double leadingReal(const char* word, double fallback);

// Calls the pieces below by the command's words: the position's word, or
// nullptr past the end.
inline const char* wordAt(int argc, char** argv, int i) {
    return i < argc ? argv[i] : nullptr;
}

// Sets bit n of *mask for each number n of a list such as "3,5,7"; any
// character other than a digit separates numbers. False when a number is
// above `highest` or the list holds no number.
bool listToMask(const char* list, int highest, uint32_t* mask);

// The kernel's text for an error code.
const char* errorText(int code);

}  // namespace shellcmd
