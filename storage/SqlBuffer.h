// A statement under construction, bounded like the firmware's statement
// buffers: text that would pass the bound is refused, never cut or overrun.
// Formats are the engine's ("%q" doubles quotes, "%Q" quotes or NULL).
#pragma once

#include <string>

class SqlBuffer {
public:
    static constexpr size_t kMax = 4095;

    explicit SqlBuffer(size_t max = kMax) : max_(max) {}
    // False (and the buffer marked overflowed) when the text would not fit.
    bool add(const char* format, ...);
    bool addRaw(const std::string& text);
    const char* c_str() const { return text_.c_str(); }
    const std::string& str() const { return text_; }
    bool empty() const { return text_.empty(); }
    bool overflowed() const { return overflowed_; }
    void clear() {
        text_.clear();
        overflowed_ = false;
    }

private:
    std::string text_;
    size_t max_;
    bool overflowed_ = false;
};
