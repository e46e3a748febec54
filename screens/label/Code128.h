// Code 128 for the raster label's barcode: the symbol table of the
// symbology and the choice of code sets B and C.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace label::code128 {

constexpr int kStartA = 103;
constexpr int kStartB = 104;
constexpr int kStartC = 105;
constexpr int kCodeC = 99;
constexpr int kCodeB = 100;
constexpr int kStop = 106;
constexpr int kSymbols = 107;
constexpr int kChecksumModulus = 103;
constexpr int kSymbolModules = 11;  // every symbol but the stop (13)

// The bar and space widths of symbol `value` in modules: bar, space, bar,
// space, bar, space (and a final bar for the stop); "" outside 0..106.
const char* pattern(int value);
// Its width in modules (11, 13 for the stop).
int modules(int value);

struct Symbols {
    std::vector<int> values;  // start, data and set switches, checksum, stop
    size_t encoded = 0;       // characters of the text taken
};

// The symbols of `text` (7-bit): pairs of digits in set C while set C is on,
// set C entered where four digits follow, other printable characters in set
// B, control characters skipped. The symbols are `moduleWidth` dots a module
// wide from `startX`; the data stops once a symbol would start at `stopX` or
// beyond. Then the checksum and the stop follow. A text with nothing to
// encode gives no symbols at all.
Symbols encode(const std::string& text, int startX, int stopX, int moduleWidth);

}  // namespace label::code128
