// Code 128 symbols of the raster label's barcode: the code-set choice, the
// checksum and the symbol table.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "screens/label/Code128.h"
#include "tests/support/CaseName.h"

namespace {

namespace c128 = label::code128;

// One text for encode() and the symbols it should give. data stops before the checksum and the
// stop symbol, because the test works those two out and appends them.
struct SymbolCase {
    std::string name;
    std::string text;
    std::vector<int> data;  // the symbols from the start to the last data symbol
};

class Code128Symbols : public ::testing::TestWithParam<SymbolCase> {};

// The start symbol counts once and each data symbol counts times its position from 1, all modulo
// 103. For "123" that is 104 + 17 + 2 x 18 + 3 x 19 = 214, which leaves 8.
TEST_P(Code128Symbols, SetsChecksumAndStop) {
    const SymbolCase& c = GetParam();
    const c128::Symbols s = c128::encode(c.text, 5, 800, 2);
    std::vector<int> expected = c.data;
    int checksum = expected[0];
    for (size_t p = 1; p < expected.size(); ++p) checksum += static_cast<int>(p) * expected[p];
    expected.push_back(checksum % 103);
    expected.push_back(c128::kStop);
    EXPECT_EQ(s.values, expected);
    // Skipped characters count as encoded too: "A\tB\x7f" gives two data symbols but an encoded
    // count of 4.
    EXPECT_EQ(s.encoded, c.text.size());
}

// 104 starts in set B and 105 in set C; 100 and 99 switch to B and C midway. Set B holds a
// character as its ASCII code less 32 (A is 33), set C a pair of digits as its number.
INSTANTIATE_TEST_SUITE_P(
    Label, Code128Symbols,
    ::testing::Values(SymbolCase{"12345678 all in set C", "12345678", {105, 12, 34, 56, 78}},
                      SymbolCase{"A1234 switches to set C", "A1234", {104, 33, 99, 12, 34}},
                      SymbolCase{"AB12 stays in set B", "AB12", {104, 33, 34, 17, 18}},
                      SymbolCase{"123 is too short for set C", "123", {104, 17, 18, 19}},
                      SymbolCase{"12345 ends its odd digit in set B", "12345", {105, 12, 34, 100, 21}},
                      SymbolCase{"digits then letters", "1234AB", {105, 12, 34, 100, 33, 34}},
                      SymbolCase{"set C again after letters",
                                 "12345678X12345678",
                                 {105, 12, 34, 56, 78, 100, 56, 99, 12, 34, 56, 78}},
                      SymbolCase{"three digits in set B stay there", "X123Y", {104, 56, 17, 18, 19, 57}},
                      SymbolCase{"control characters are skipped", "A\tB\x7f", {104, 33, 34}},
                      SymbolCase{"blank and tilde", " ~", {104, 0, 94}}),
    testsupport::CaseName());

TEST(Code128, TwelveThreeFourFiveSixSevenEightChecksumIs47) {
    const c128::Symbols s = c128::encode("12345678", 5, 800, 2);
    // Start, four digit pairs, checksum and stop. The size is asserted first because the next line
    // indexes the vector.
    ASSERT_EQ(s.values.size(), 7u);
    EXPECT_EQ(s.values[5], 47);  // 105 + 12 + 2 x 34 + 3 x 56 + 4 x 78 = 665 = 6 x 103 + 47
}

// Text with no printable character gives no symbols at all, not a bare start, checksum and stop.
TEST(Code128, NothingToEncodeDrawsNothing) {
    EXPECT_TRUE(c128::encode("", 5, 800, 2).values.empty());
    EXPECT_TRUE(c128::encode("\t\r\n", 5, 800, 2).values.empty());
}

TEST(Code128, StopsWhereTheRoomEnds) {
    // Each symbol is 22 dots at 2 dots a module: from x 5 a room ending at
    // 100 takes the start and four data symbols (the fifth would start at 115).
    const c128::Symbols s = c128::encode("ABCDEFGH", 5, 100, 2);
    // The limit holds for where a data symbol starts, not where it ends: the fourth starts at 93
    // and runs to 115, and the checksum and stop still follow.
    ASSERT_EQ(s.values.size(), 7u);
    EXPECT_EQ(s.encoded, 4u);
    EXPECT_EQ(s.values.back(), c128::kStop);
}

TEST(Code128, TableHasTheSymbolology107DistinctSymbols) {
    std::set<std::string> seen;
    for (int v = 0; v < c128::kSymbols; ++v) {
        const std::string p = c128::pattern(v);
        ASSERT_EQ(p.size(), v == c128::kStop ? 7u : 6u) << v;
        EXPECT_EQ(c128::modules(v), v == c128::kStop ? 13 : 11) << v;
        int bars = 0;
        // Widths alternate bar and space, bar first, so even positions are bars. In "211214" the
        // bars make 2 + 1 + 1 = 4 and the spaces 7, together 11.
        for (size_t k = 0; k < p.size(); k += 2) bars += p[k] - '0';
        EXPECT_EQ(bars % 2, 0) << "bar modules of a symbol are even: " << v;
        seen.insert(p);
    }
    EXPECT_EQ(seen.size(), 107u);
    EXPECT_STREQ(c128::pattern(c128::kStartB), "211214");
    EXPECT_STREQ(c128::pattern(c128::kStartC), "211232");
    EXPECT_STREQ(c128::pattern(c128::kStop), "2331112");
    // One past the last symbol gives an empty string.
    EXPECT_STREQ(c128::pattern(107), "");
}

}  // namespace
