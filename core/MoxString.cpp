/*
 * Keeps text as 16-bit units in an allocated buffer with a length and an end 0; an empty string
 * has no buffer and length 0. Most changes build the new units aside and hand them to setUnits(),
 * which replaces the buffer. The byte forms returned by toAscii() and toUtf8() belong to the
 * string and last until the next conversion of the same kind, clear() or destruction. They do not
 * follow later changes of the text. A text id is kept beside the units and becomes -1 when the
 * text is edited or assigned.
 */
#include "core/MoxString.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gui/PegTextTable.h"

namespace {

// The extra unit is for the end 0. The result must be released with std::free.
unsigned short* allocUnits(int n) {
    return static_cast<unsigned short*>(std::malloc(sizeof(unsigned short) * (n + 1)));
}

int unitsLength(const unsigned short* s) {
    int n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// Continuation bytes have the top bits 10: 0xA9 & 0xC0 is 0x80, while 0xC3 gives 0xC0.
bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Decodes one UTF-8 sequence at p (n bytes left) into code points; returns
// its length or 0 when it is not valid UTF-8 (overlong forms, encoded
// surrogates and values above U+10FFFF are refused).
int decodeOne(const unsigned char* p, size_t n, unsigned& cp) {
    unsigned char b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // C0 and C1 are left out because they could only begin overlong forms. C3 A9 gives 3 << 6 |
    // 0x29, which is 0xE9.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        // The length is tested first, so no byte past the end is read.
        if (n < 2 || !isContinuation(p[1])) return 0;
        cp = ((b0 & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (n < 3 || !isContinuation(p[1]) || !isContinuation(p[2])) return 0;
        cp = ((b0 & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        // E0 80 80 would decode to 0 and ED A0 80 to the surrogate D800; both are refused.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (n < 4 || !isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3])) return 0;
        cp = ((b0 & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        // The first byte alone does not settle the upper limit: F4 90 80 80 gives 0x110000 and is
        // refused here.
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        return 4;
    }
    return 0;
}

// Folds the letters A to Z only; accented and other letters keep their case.
unsigned short foldCase(unsigned short u) {
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned short>(u + 32) : u;
}

}  // namespace

MoxString::MoxString() = default;

MoxString::MoxString(const MoxString& other) {
    // Copies the units, not the byte forms, so the two strings share no memory.
    setUnits(other.buffer_, other.length_);
    replacementChar_ = other.replacementChar_;
    textId_ = other.textId_;
}

MoxString::MoxString(const MoxString* other) {
    if (other != nullptr) {
        setUnits(other->buffer_, other->length_);
        replacementChar_ = other->replacementChar_;
        textId_ = other->textId_;
    }
}

MoxString::MoxString(const char* text) {
    if (text != nullptr) assign(text, static_cast<int>(std::strlen(text)));
}

MoxString::MoxString(const unsigned char* utf8) {
    // The result is dropped: invalid UTF-8 simply gives an empty string.
    fromUtf8(utf8);
}

MoxString::MoxString(const unsigned short* utf16) {
    if (utf16 != nullptr) setUnits(utf16, unitsLength(utf16));
}

MoxString::MoxString(const char16_t* utf16) : MoxString(reinterpret_cast<const unsigned short*>(utf16)) {}

MoxString::MoxString(short textId) {
    loadText(textId);
}

MoxString::MoxString(short value, const char* format) {
    setNumber(format, static_cast<int>(value));
}
MoxString::MoxString(int value, const char* format) {
    setNumber(format, value);
}
MoxString::MoxString(unsigned value, const char* format) {
    setNumber(format, value);
}
MoxString::MoxString(long value, const char* format) {
    setNumber(format, value);
}
MoxString::MoxString(double value, const char* format) {
    setNumber(format, value);
}

MoxString::~MoxString() {
    std::free(asciiView_);
    std::free(utf8View_);
    std::free(buffer_);
}

// The format must begin with the percent sign, so "U=%d" is refused, and may have 16 characters at
// most.
bool MoxString::formatOk(const char* format) {
    return format != nullptr && format[0] == '%' && std::strlen(format) <= 16;
}

// The argument's type must fit the format, since nothing here checks it. When the format or the
// result is refused, the string keeps its content, which is empty in the constructors.
void MoxString::setNumber(const char* format, ...) {
    if (!formatOk(format)) return;
    char buf[64];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have; 64 or more means it was cut, and a
    // cut number is dropped rather than stored.
    if (n >= 1 && n <= 63) assign(buf, n);
}

// The old buffer is freed before the copy, so units must not point into it. The text id is left
// alone; callers set it where the text changes.
void MoxString::setUnits(const unsigned short* units, int n) {
    std::free(buffer_);
    buffer_ = nullptr;
    length_ = 0;
    if (units == nullptr || n <= 0) return;
    buffer_ = allocUnits(n);
    std::memcpy(buffer_, units, sizeof(unsigned short) * n);
    buffer_[n] = 0;
    length_ = n;
}

const char* MoxString::toAscii() {
    std::free(asciiView_);
    asciiView_ = static_cast<char*>(std::malloc(length_ + 1));
    for (int i = 0; i < length_; ++i)
        asciiView_[i] = buffer_[i] < 128 ? static_cast<char>(buffer_[i]) : replacementChar_;
    asciiView_[length_] = 0;
    return asciiView_;
}

const char* MoxString::toUtf8() {
    std::free(utf8View_);
    // Three bytes for each unit are enough: a single unit needs at most three, and a pair needs
    // four where six are reserved.
    utf8View_ = static_cast<char*>(std::malloc(3 * length_ + 1));
    size_t o = 0;
    auto* out = reinterpret_cast<unsigned char*>(utf8View_);
    for (int i = 0; i < length_; ++i) {
        unsigned u = buffer_[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < length_ && buffer_[i + 1] >= 0xDC00 && buffer_[i + 1] <= 0xDFFF) {
            // A surrogate pair is one character: four bytes.
            unsigned cp = 0x10000 + ((u - 0xD800) << 10) + (buffer_[i + 1] - 0xDC00u);
            // D83D DE00 makes 0x1F600, written as F0 9F 98 80.
            out[o++] = static_cast<unsigned char>(0xF0 | (cp >> 18));
            out[o++] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            out[o++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            out[o++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            // Skips the second half of the pair, which has been written already.
            ++i;
            continue;
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;  // a lone surrogate has no UTF-8 form
        if (u < 0x80) {
            out[o++] = static_cast<unsigned char>(u);
        } else if (u < 0x800) {
            // 0xE9 becomes C3 A9.
            out[o++] = static_cast<unsigned char>(0xC0 | ((u >> 6) & 0x1F));
            out[o++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        } else {
            // 0x20AC becomes E2 82 AC.
            out[o++] = static_cast<unsigned char>(0xE0 | ((u >> 12) & 0x0F));
            out[o++] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            out[o++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        }
    }
    utf8View_[o] = 0;
    return utf8View_;
}

template <typename T>
T MoxString::parse(const char* format) {
    // An empty string, a refused format and text that is no number all give 0, which the caller
    // cannot tell from a real 0.
    if (!formatOk(format) || length_ == 0) return T();
    T value{};
    // Text after the number is ignored: "230V" read with "%ld" gives 230.
    if (std::sscanf(toAscii(), format, &value) == 1) return value;
    return T();
}

short MoxString::toShort() {
    return parse<short>("%hd");
}
unsigned MoxString::toUnsigned() {
    return parse<unsigned>("%u");
}
long MoxString::toLong() {
    return parse<long>("%ld");
}
short MoxString::toShort(const char* format) {
    return parse<short>(format);
}
unsigned MoxString::toUnsigned(const char* format) {
    return parse<unsigned>(format);
}
long MoxString::toLong(const char* format) {
    return parse<long>(format);
}
// The format needs the l, as in "%lf", because the value is stored into a double.
double MoxString::toDouble(const char* format) {
    return parse<double>(format);
}

MoxString& MoxString::operator=(const MoxString& other) {
    // Without this, setUnits() would free the buffer it is about to copy from.
    if (this == &other) return *this;
    setUnits(other.buffer_, other.length_);
    replacementChar_ = other.replacementChar_;
    textId_ = other.textId_;
    return *this;
}

MoxString& MoxString::operator+=(const MoxString& other) {
    if (other.length_ == 0) return *this;
    // The new buffer is filled before the old one is freed, so a string can be appended to itself.
    int n = length_ + other.length_;
    unsigned short* b = allocUnits(n);
    if (length_ > 0) std::memcpy(b, buffer_, sizeof(unsigned short) * length_);
    std::memcpy(b + length_, other.buffer_, sizeof(unsigned short) * other.length_);
    b[n] = 0;
    std::free(buffer_);
    buffer_ = b;
    length_ = n;
    textId_ = -1;
    return *this;
}

// Doubles each single quote, as SQL text needs it: it's becomes it''s.
MoxString& MoxString::escapeQuotes() {
    MoxString quote("'");
    int i = find(quote, 0);
    while (i >= 0) {
        insert(i, quote);
        // Steps over the quote and its copy. In it's the quote is at 2 and the search goes on at
        // 4; a smaller step would find the same quote again without end.
        i = find(quote, i + 2);
    }
    return *this;
}

void MoxString::insert(int index, const MoxString& other) {
    // An index outside the text is moved to the nearer end, so the insertion still takes place.
    if (index < 0) index = 0;
    if (index > length_) index = length_;
    std::vector<unsigned short> units(buffer_, buffer_ + length_);
    units.insert(units.begin() + index, other.buffer_, other.buffer_ + other.length_);
    setUnits(units.data(), static_cast<int>(units.size()));
    textId_ = -1;
}

void MoxString::remove(int index, int count) {
    if (index < 0 || index >= length_ || count <= 0) return;
    // Trims a count that runs past the end: with length 5, index 3 and count 9, two units go.
    if (count > length_ - index) count = length_ - index;
    std::vector<unsigned short> units(buffer_, buffer_ + length_);
    units.erase(units.begin() + index, units.begin() + index + count);
    setUnits(units.data(), static_cast<int>(units.size()));
    textId_ = -1;
}

void MoxString::loadText(short textId) {
    const unsigned short* text = reinterpret_cast<const unsigned short*>(lookupUiText(textId));
    if (text != nullptr)
        setUnits(text, unitsLength(text));
    else
        setUnits(nullptr, 0);
    // The id is kept even when no text was found and the string is empty.
    textId_ = textId;
}

void MoxString::assign(const char* text, int length) {
    textId_ = -1;
    if (text == nullptr || length < 1) {
        setUnits(nullptr, 0);
        return;
    }
    std::vector<unsigned short> units(length);
    // Keeps the low seven bits of each byte, so 0xE9 becomes 0x69, the letter i. Text with other
    // characters has to come in through fromUtf8() or as 16-bit units.
    for (int i = 0; i < length; ++i) units[i] = static_cast<unsigned short>(static_cast<unsigned char>(text[i]) & 0x7F);
    setUnits(units.data(), length);
}

void MoxString::assign(const unsigned short* text, int length) {
    textId_ = -1;
    setUnits(text, length);
}

// Returns 0 for invalid input and 1 otherwise, null and empty included. The string is cleared
// first, so the input must not be its own toUtf8() result.
int MoxString::fromUtf8(const unsigned char* utf8) {
    clear();
    if (utf8 == nullptr || utf8[0] == 0) return 1;
    size_t n = std::strlen(reinterpret_cast<const char*>(utf8));
    // First pass: validate and count, so an invalid input leaves nothing behind.
    int units = 0;
    for (size_t i = 0; i < n;) {
        unsigned cp;
        int len = decodeOne(utf8 + i, n - i, cp);
        if (len == 0) return 0;
        // Code points from 0x10000 up take two units.
        units += cp >= 0x10000 ? 2 : 1;
        i += static_cast<size_t>(len);
    }
    std::vector<unsigned short> out;
    out.reserve(units);
    for (size_t i = 0; i < n;) {
        unsigned cp;
        // Cannot fail here, as the first pass has accepted the same bytes.
        int len = decodeOne(utf8 + i, n - i, cp);
        if (cp >= 0x10000) {
            // 0x1F600 leaves 0xF600; its upper bits 0x3D give D83D and its lower ten bits 0x200
            // give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<unsigned short>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<unsigned short>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<unsigned short>(cp));
        }
        i += static_cast<size_t>(len);
    }
    setUnits(out.data(), units);
    return 1;
}

// Goes further than setUnits(): the byte forms are freed as well, and the replacement character
// and text id return to their defaults.
void MoxString::clear() {
    std::free(asciiView_);
    std::free(utf8View_);
    std::free(buffer_);
    asciiView_ = utf8View_ = nullptr;
    buffer_ = nullptr;
    length_ = 0;
    replacementChar_ = '?';
    textId_ = -1;
}

bool MoxString::operator==(const MoxString& other) const {
    // Compares the units exactly, case included, and ignores the text id. Empty strings are
    // settled by length, since they have no buffer to compare.
    return length_ == other.length_ &&
           (length_ == 0 || std::memcmp(buffer_, other.buffer_, sizeof(unsigned short) * length_) == 0);
}

bool MoxString::operator==(const char* other) const {
    // The bytes lose their top bit in the conversion, and null equals an empty string.
    return *this == MoxString(other);
}
bool MoxString::operator==(const unsigned short* other) const {
    return *this == MoxString(other);
}

// Ignores the case of A to Z, unlike ==: "abc" and "ABC" differ, yet neither is less, so an
// ordered container treats them as one key. If one text begins with the other, the shorter comes
// first.
bool MoxString::operator<(const MoxString& other) const {
    int n = length_ < other.length_ ? length_ : other.length_;
    for (int i = 0; i < n; ++i) {
        unsigned short x = foldCase(buffer_[i]);
        unsigned short y = foldCase(other.buffer_[i]);
        if (x != y) return x < y;
    }
    return length_ < other.length_;
}

int MoxString::find(const MoxString& s, int start) const {
    // The order of these tests matters: an empty string contains nothing, not even an empty text,
    // while elsewhere an empty text is found at 0 whatever the start.
    if (length_ == 0) return -1;
    if (s.length_ == 0) return 0;
    if (s.length_ > length_) return -1;
    if (start < 0) start = 0;
    for (int i = start; i <= length_ - s.length_; ++i) {
        if (std::memcmp(buffer_ + i, s.buffer_, sizeof(unsigned short) * s.length_) == 0) return i;
    }
    return -1;
}

void MoxString::left(MoxString& result, int n) const {
    substring(result, 0, n);
}

void MoxString::substring(MoxString& result, int start, int count) const {
    // A start outside the text or a count below 1 empties the result; a count that is too large is
    // trimmed to the end.
    if (start < 0 || start >= length_ || count <= 0) {
        result.clear();
        return;
    }
    if (count > length_ - start) count = length_ - start;
    result.assign(buffer_ + start, count);
}

MoxString operator+(const MoxString& a, const MoxString& b) {
    MoxString r(a);
    r += b;
    return r;
}

MoxString operator+(const char* a, const MoxString& b) {
    return MoxString(a) + b;
}
MoxString operator+(const MoxString& a, const char* b) {
    return a + MoxString(b);
}
MoxString operator+(const MoxString& a, int b) {
    return a + MoxString(b, "%d");
}

// The result is valid until the same thread calls again. Null gives an empty text, and longer
// input is cut after kUnicodeTextMax units. Bytes keep all eight bits here, so 0xE9 stays 0xE9.
const unsigned short* toUnicodeText(const char* text) {
    // One buffer per thread: the GUI task and the controllers' threads
    // convert at the same time.
    thread_local std::vector<unsigned short> buffer;
    buffer.clear();
    if (text != nullptr) {
        for (const char* p = text; *p != 0 && buffer.size() < kUnicodeTextMax; ++p)
            buffer.push_back(static_cast<unsigned char>(*p));
    }
    buffer.push_back(0);
    return buffer.data();
}
