#include "control/usb/CsvFields.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace csv {

std::string cutAtCharacter(const std::string& utf8, std::size_t limit) {
    if (utf8.size() <= limit) return utf8;
    std::size_t end = limit;
    // Back to the first byte of the character the cut would split: a
    // continuation byte is 10xxxxxx.
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    return utf8.substr(0, end);
}

std::string doubleQuotes(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    return out;
}

namespace {

// A spreadsheet takes a field that starts so for a formula. A lone "-" is
// no formula: it is what the forms store for a row left empty.
bool startsLikeFormula(const std::string& text) {
    if (text == "-") return false;
    const char c = text.empty() ? '\0' : text[0];
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

std::string quoted(const std::string& utf8, bool numbersAsTheyAre, bool cutText) {
    if (utf8.empty()) return std::string();
    const std::string text = cutText ? cutAtCharacter(utf8, kTextCut) : utf8;
    const bool guard = startsLikeFormula(text) && !(numbersAsTheyAre && isPlainNumber(text));
    return (guard ? "'" : "") + doubleQuotes(text);
}

}  // namespace

std::string quoteCsvText(const std::string& utf8) {
    return quoted(utf8, false, true);
}

std::string quoteWholeText(const std::string& utf8) {
    return quoted(utf8, false, false);
}

bool isPlainNumber(const std::string& text) {
    // strtod alone would also take leading white space, "inf", "nan" and
    // hexadecimal numbers.
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

std::string quoteReading(const std::string& utf8) {
    return quoted(utf8, true, false);
}

void Line::separate() {
    if (!first_) s_ += ',';
    first_ = false;
}

void Line::userText(const std::string& utf8) {
    separate();
    s_ += '"';
    s_ += quoteCsvText(utf8);
    s_ += '"';
}

void Line::wholeText(const std::string& utf8) {
    separate();
    s_ += '"';
    s_ += quoteWholeText(utf8);
    s_ += '"';
}

void Line::instrumentText(const std::string& utf8) {
    separate();
    s_ += '"';
    s_ += quoteReading(utf8);
    s_ += '"';
}

void Line::text(const std::string& fixed) {
    separate();
    s_ += '"';
    s_ += doubleQuotes(fixed);
    s_ += '"';
}

void Line::number(long value) {
    separate();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "\"%ld\"", value);
    s_ += buffer;
}

void Line::real(double value) {
    separate();
    // "%f" of a large value is long: sized by a first call.
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%f", value);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof buffer) {
        s_.append(buffer, static_cast<std::size_t>(n));
        return;
    }
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::snprintf(big.data(), big.size(), "%f", value);
    s_.append(big.data(), static_cast<std::size_t>(n));
}

void Line::empty(int count) {
    for (int i = 0; i < count; ++i) {
        separate();
        s_ += "\"\"";
    }
}

void Line::bare(const std::string& raw) {
    separate();
    s_ += raw;
}

void Line::end() {
    s_ += "\r\n";
}

}  // namespace csv
