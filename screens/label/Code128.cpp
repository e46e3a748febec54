/*
 * Turns text into Code 128 symbol values and supplies the bar widths of each value. encode walks
 * the text once, switches between sets B and C as the digits allow, and tracks where each symbol
 * would start so that the data ends with the room. That position is summed from modules, which
 * reads the same table through pattern. The result holds no positions, so whoever draws it must
 * use the start and module width given to encode.
 */
#include "screens/label/Code128.h"

#include <cstring>

namespace label::code128 {

namespace {

// The 107 symbols of the Code 128 symbology (ISO/IEC 15417), by value:
// 0..95 are the characters 32..127 in set B, 0..99 the digit pairs in set C.
const char* const kPatterns[kSymbols] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213",  "122312", "132212", "221213",  //   0
    "221312", "231212", "112232", "122132", "122231", "113222", "123122",  "123221", "223211", "221132",  //  10
    "221231", "213212", "223112", "312131", "311222", "321122", "321221",  "312212", "322112", "322211",  //  20
    "212123", "212321", "232121", "111323", "131123", "131321", "112313",  "132113", "132311", "211313",  //  30
    "231113", "231311", "112133", "112331", "132131", "113123", "113321",  "133121", "313121", "211331",  //  40
    "231131", "213113", "213311", "213131", "311123", "311321", "331121",  "312113", "312311", "332111",  //  50
    "314111", "221411", "431111", "111224", "111422", "121124", "121421",  "141122", "141221", "112214",  //  60
    "112412", "122114", "122411", "142112", "142211", "241211", "221114",  "413111", "241112", "134111",  //  70
    "111242", "121142", "121241", "114212", "124112", "124211", "411212",  "421112", "421211", "212141",  //  80
    "214121", "412121", "111143", "111341", "131141", "114113", "114311",  "411113", "411311", "113141",  //  90
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",                                // 100
};

bool digit(char c) {
    return c >= '0' && c <= '9';
}

enum class Set { None, B, C };

}  // namespace

const char* pattern(int value) {
    return value >= 0 && value < kSymbols ? kPatterns[value] : "";
}

// Adds up the pattern's digits: "212222" gives 11, the stop's "2331112" gives 13. A value outside
// the table has an empty pattern and gives 0.
int modules(int value) {
    int sum = 0;
    for (const char* p = pattern(value); *p != 0; ++p) sum += *p - '0';
    return sum;
}

Symbols encode(const std::string& text, int startX, int stopX, int moduleWidth) {
    Symbols out;
    Set set = Set::None;
    int x = startX;
    int checksum = 0;
    // Each symbol counts in the checksum with its position as weight; the start symbol, at
    // position 0, counts once.
    auto put = [&](int value) {
        const int position = static_cast<int>(out.values.size());
        checksum += position == 0 ? value : position * value;
        out.values.push_back(value);
        x += modules(value) * moduleWidth;
    };
    const size_t n = text.size();
    size_t i = 0;
    while (i < n && x < stopX) {
        if (set == Set::C && i + 1 < n && digit(text[i]) && digit(text[i + 1])) {
            put((text[i] - '0') * 10 + (text[i + 1] - '0'));
            i += 2;
        } else if (i + 3 < n && digit(text[i]) && digit(text[i + 1]) && digit(text[i + 2]) && digit(text[i + 3])) {
            // Only the start or switch is put and i stays, so the next pass takes the digits as
            // pairs. "12345" becomes start C, 12, 34, code B and 21 (the 5 in set B).
            put(set == Set::None ? kStartC : kCodeC);
            set = Set::C;
        } else if (text[i] >= 32 && text[i] <= 126) {
            if (set == Set::None)
                put(kStartB);
            else if (set == Set::C)
                put(kCodeB);
            set = Set::B;
            // A switch may have reached the end of the room: the character
            // waits for it like any other.
            if (x >= stopX) break;
            put(text[i] - 32);
            ++i;
        } else {
            ++i;  // no symbol in either set
        }
    }
    // Skipped characters count too, since i moves past them; a character left waiting at stopX
    // does not.
    out.encoded = i;
    if (out.values.empty()) return out;
    // The argument is worked out before put adds to checksum. Neither this symbol nor the stop is
    // tested against stopX.
    put(checksum % kChecksumModulus);
    put(kStop);
    return out;
}

}  // namespace label::code128
