// The text type of the main application: UTF-16 code units with a length,
// an ASCII view and a UTF-8 view built on request, and the UI text id the
// text was loaded from (-1 for none).
#pragma once

#include <cstddef>

class MoxString {
public:
    MoxString();
    MoxString(const MoxString& other);
    explicit MoxString(const MoxString* other);
    MoxString(const char* text);  // each byte masked to 7 bits
    explicit MoxString(const unsigned char* utf8);
    MoxString(const unsigned short* utf16);
    MoxString(const char16_t* utf16);  // the GUI kit's texts
    // The UI text of that id in the current language, keeping the id (as loadText).
    explicit MoxString(short textId);
    // A number printed with a printf format ("%d", "%.2f"...). A format that
    // does not begin with '%' or is longer than 16 characters gives an empty
    // string, as does a printed form of 64 characters or more.
    MoxString(short value, const char* format);
    MoxString(int value, const char* format);
    MoxString(unsigned value, const char* format);
    MoxString(long value, const char* format);
    MoxString(double value, const char* format);
    ~MoxString();

    int length() const { return length_; }
    const unsigned short* getText() const { return buffer_; }
    const unsigned short* getBuffer() const { return buffer_; }
    short getTextId() const { return textId_; }

    // Rebuilt on each call; valid until the next call or a change of the text.
    const char* toAscii();
    const char* toUtf8();

    short toShort();
    unsigned toUnsigned();
    long toLong();
    short toShort(const char* format);
    unsigned toUnsigned(const char* format);
    long toLong(const char* format);
    double toDouble(const char* format);

    MoxString& operator=(const MoxString& other);
    MoxString& operator+=(const MoxString& other);
    // Doubles every single quote so the text can stand in an SQL string literal.
    MoxString& escapeQuotes();
    void insert(int index, const MoxString& other);
    void remove(int index, int count);
    // Replaces the text by the UI text of that id in the current language.
    void loadText(short textId);
    void assign(const char* text, int length);
    void assign(const unsigned short* text, int length);
    // 1 on success (also for null or empty input), 0 on invalid UTF-8 (the string is then empty).
    int fromUtf8(const unsigned char* utf8);
    void clear();

    bool operator==(const MoxString& other) const;
    bool operator==(const char* other) const;
    bool operator==(const unsigned short* other) const;
    bool operator!=(const MoxString& other) const { return !(*this == other); }
    bool operator!=(const char* other) const { return !(*this == other); }
    bool operator!=(const unsigned short* other) const { return !(*this == other); }
    // ASCII letters compare without regard to case; everything else by code value.
    bool operator<(const MoxString& other) const;

    int find(const MoxString& s, int start) const;
    void left(MoxString& result, int n) const;
    void substring(MoxString& result, int start, int count) const;

private:
    void setUnits(const unsigned short* units, int n);
    void setNumber(const char* format, ...);
    static bool formatOk(const char* format);
    template <typename T>
    T parse(const char* format);

    char* asciiView_ = nullptr;
    char* utf8View_ = nullptr;
    unsigned short* buffer_ = nullptr;
    int length_ = 0;
    char replacementChar_ = '?';
    short textId_ = -1;
};

MoxString operator+(const MoxString& a, const MoxString& b);
MoxString operator+(const char* a, const MoxString& b);
MoxString operator+(const MoxString& a, const char* b);
MoxString operator+(const MoxString& a, int b);

// A C string as UTF-16, each byte read as Latin-1: its first
// kUnicodeTextMax characters at most, then a 0. The buffer belongs to the
// calling thread and stays valid until that thread calls again: copy it
// before, and do not use two results in one expression.
constexpr size_t kUnicodeTextMax = 254;
const unsigned short* toUnicodeText(const char* text);
