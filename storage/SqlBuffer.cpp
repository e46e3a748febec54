/*
 * Builds one SQL string piece by piece; a piece that would pass the limit is left out whole, and
 * every later one is refused until clear() is called.
 */
#include "storage/SqlBuffer.h"

#include <sqlite3.h>

#include <cstdarg>

bool SqlBuffer::add(const char* format, ...) {
    if (overflowed_) return false;
    va_list ap;
    va_start(ap, format);
    char* s = sqlite3_vmprintf(format, ap);
    va_end(ap);
    if (s == nullptr) {
        overflowed_ = true;
        return false;
    }
    bool ok = addRaw(s);
    sqlite3_free(s);
    return ok;
}

bool SqlBuffer::addRaw(const std::string& text) {
    if (overflowed_ || text_.size() + text.size() > max_) {
        overflowed_ = true;
        return false;
    }
    text_ += text;
    return true;
}
