/*
 * Checks how MoxString takes in, converts, compares and edits text, and how toUnicodeText widens
 * plain bytes. Text is held as 16-bit units, so most cases build a string from one form and read
 * it back as units, ASCII or UTF-8. A string without text has length 0 and a null getText, yet its
 * ASCII and UTF-8 views are still printable. The text table case installs its own language tables
 * and must remove them at the end, because they are shared by the whole process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/MoxString.h"

namespace {

// Copies exactly length() units, so a surrogate pair counts as two and an empty string gives an
// empty vector.
std::vector<unsigned short> units(const MoxString& s) {
    return std::vector<unsigned short>(s.getText(), s.getText() + s.length());
}

// The cast picks the constructor that decodes UTF-8; the one for plain char masks each byte to 7
// bits instead.
MoxString utf8(const char* bytes) {
    return MoxString(reinterpret_cast<const unsigned char*>(bytes));
}

}  // namespace

TEST(MoxString, Utf8InAndOut) {
    struct Case {
        const char* in;
        std::vector<unsigned short> units;
    } cases[] = {
        {"abc", {'a', 'b', 'c'}},
        {"\xC3\xA9", {0x00E9}},
        {"\xE2\x82\xAC", {0x20AC}},              // euro sign
        {"\xE0\xA4\x80", {0x0900}},              // three bytes below U+1000
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},  // four bytes: a surrogate pair
        {"Gr\xC3\xB6\xC3\x9F"
         "e",
         {'G', 'r', 0xF6, 0xDF, 'e'}},
    };
    // The four-byte case worked out: F0 9F 98 80 is U+1F600. Less 0x10000 that leaves 0xF600,
    // whose upper ten bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
    for (const auto& c : cases) {
        MoxString s = utf8(c.in);
        EXPECT_EQ(units(s), c.units) << c.in;
        EXPECT_STREQ(s.toUtf8(), c.in);
    }
}

// In order: three overlong forms, an encoded surrogate, two sequences cut short, a value above
// U+10FFFF, a stray continuation byte and a byte UTF-8 does not use. One bad sequence discards the
// whole input, so the valid "ab" in front of a cut one is lost too.
TEST(MoxString, InvalidUtf8LeavesTheStringEmpty) {
    for (const char* bad : {"\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xC3", "ab\xE2\x82",
                            "\xF4\x90\x80\x80", "\x80", "\xFF"}) {
        MoxString s;
        EXPECT_EQ(s.fromUtf8(reinterpret_cast<const unsigned char*>(bad)), 0) << bad;
        EXPECT_EQ(s.length(), 0);
        EXPECT_EQ(s.getText(), nullptr);
        EXPECT_EQ(utf8(bad).length(), 0);
    }
    // Null and empty input count as success with 1, unlike the malformed input above, which
    // returns 0.
    MoxString s;
    EXPECT_EQ(s.fromUtf8(nullptr), 1);
    EXPECT_EQ(s.fromUtf8(reinterpret_cast<const unsigned char*>("")), 1);
}

TEST(MoxString, AsciiViewAndSevenBitInput) {
    MoxString g = utf8(
        "Gr\xC3\xB6\xC3\x9F"
        "e");
    // Each unit outside ASCII becomes one question mark, so the two letters of two bytes each give
    // two marks, not four.
    EXPECT_STREQ(g.toAscii(), "Gr??e");
    EXPECT_STREQ(MoxString("\xC1"
                           "A")
                     .toAscii(),
                 "AA");  // bytes are masked to 7 bits
    MoxString empty;
    EXPECT_STREQ(empty.toAscii(), "");
    EXPECT_STREQ(empty.toUtf8(), "");
    // A lone surrogate has no UTF-8 form and becomes the replacement character.
    const unsigned short lone[] = {'a', 0xD800, 0};
    EXPECT_STREQ(MoxString(lone).toUtf8(), "a\xEF\xBF\xBD");
}

TEST(MoxString, NumbersPrintedAndParsed) {
    EXPECT_STREQ(MoxString(3.14159, "%.2f").toAscii(), "3.14");
    EXPECT_STREQ(MoxString(static_cast<short>(-5), "%hd").toAscii(), "-5");
    EXPECT_STREQ(MoxString(42u, "%u").toAscii(), "42");
    EXPECT_STREQ(MoxString(123456789L, "%ld").toAscii(), "123456789");
    EXPECT_EQ(MoxString(3.0, "f").length(), 0);                  // not a format
    EXPECT_EQ(MoxString(3.0, "%.2f             ").length(), 0);  // 17 characters
    // Printed with %f this value has 71 digits, a point and six decimals, 78 characters in all. It
    // is dropped whole rather than cut.
    EXPECT_EQ(MoxString(1e70, "%f").length(), 0);                // 64 characters or more
    EXPECT_EQ(MoxString("12abc").toShort(), 12);
    EXPECT_EQ(MoxString("").toShort(), 0);
    EXPECT_EQ(MoxString("abc").toLong(), 0);
    // Above the signed 32-bit maximum of 2147483647, so parsing through a signed 32-bit value
    // would not give this result.
    EXPECT_EQ(MoxString("4000000000").toUnsigned(), 4000000000u);
    EXPECT_DOUBLE_EQ(MoxString("2.5").toDouble("%lf"), 2.5);
    EXPECT_DOUBLE_EQ(MoxString("2.5").toDouble("lf"), 0.0);
    EXPECT_STREQ((MoxString("n=") + 7).toAscii(), "n=7");
}

TEST(MoxString, SortOrderIsConsistentForMapsAndSorting) {
    EXPECT_TRUE(MoxString("apple") < MoxString("Banana"));
    // Neither is less than the other, which makes case variants equivalent for sorting and for map
    // keys.
    EXPECT_FALSE(MoxString("a") < MoxString("A"));
    EXPECT_FALSE(MoxString("A") < MoxString("a"));
    EXPECT_TRUE(MoxString("ab") < MoxString("abc"));
    // Letters fold to lower case before comparing, so "_" sits before both
    // cases of a letter and the order stays transitive.
    EXPECT_TRUE(MoxString("_") < MoxString("A"));
    EXPECT_TRUE(MoxString("_") < MoxString("a"));
    std::vector<std::string> words{"b", "A", "_", "a", "B", "Z", "[", "z", "0", "aa", "AB"};
    std::vector<MoxString> v;
    for (auto& w : words) v.emplace_back(w.c_str());
    std::sort(v.begin(), v.end());
    for (size_t i = 1; i < v.size(); ++i) EXPECT_FALSE(v[i] < v[i - 1]) << i;
    // Eleven words leave eight keys, since b/B, A/a and Z/z each fall together.
    std::map<MoxString, int> m;
    for (size_t i = 0; i < v.size(); ++i) m[v[i]] = static_cast<int>(i);
    // Case variants are one key.
    EXPECT_EQ(m.size(), 8u);
    EXPECT_EQ(m.count(MoxString("ZZ")), 0u);
    EXPECT_EQ(m.count(MoxString("ab")), 1u);
}

TEST(MoxString, EditingAndSearching) {
    MoxString s("it's one's");
    s.escapeQuotes();
    EXPECT_STREQ(s.toAscii(), "it''s one''s");
    MoxString abc("abc");
    EXPECT_EQ(abc.find(MoxString(), 0), 0);
    // A start equal to the length is allowed and simply finds nothing.
    EXPECT_EQ(abc.find(MoxString("c"), 3), -1);
    EXPECT_EQ(abc.find(MoxString("bc"), 0), 1);
    EXPECT_EQ(MoxString().find(MoxString("a"), 0), -1);
    MoxString sub;
    // The count is clipped to what is left: from index 2 of five characters, 100 becomes 3. A
    // start at the very end empties the target, replacing its earlier text.
    MoxString("abcde").substring(sub, 2, 100);
    EXPECT_STREQ(sub.toAscii(), "cde");
    MoxString("abcde").substring(sub, 5, 1);
    EXPECT_EQ(sub.length(), 0);
    MoxString("abcde").left(sub, 2);
    EXPECT_STREQ(sub.toAscii(), "ab");
    MoxString t("abef");
    t.insert(2, MoxString("cd"));
    EXPECT_STREQ(t.toAscii(), "abcdef");
    t.remove(1, 2);
    EXPECT_STREQ(t.toAscii(), "adef");
    EXPECT_TRUE(t == "adef");
    EXPECT_TRUE(t != "adeg");
    MoxString c(t);
    c += MoxString();
    EXPECT_TRUE(c == t);
    c.loadText(17);
    EXPECT_EQ(c.getTextId(), 17);
    // Appending text makes the string differ from the table's entry, so the id falls back to -1.
    c += MoxString("x");
    EXPECT_EQ(c.getTextId(), -1);
}

#include "platform/gui/PegTextTable.h"

TEST(MoxString, LoadTextTakesTheCurrentLanguageAndKeepsTheId) {
    static const PEGCHAR* english[PegTextTable::kTexts] = {};
    static const PEGCHAR* german[PegTextTable::kTexts] = {};
    english[123] = u"Error";
    english[124] = u"Home";
    german[123] = u"Fehler";
    // The index passed to Install selects the language, here 1 for German. Entry 0 is the fallback
    // for texts the chosen language lacks.
    static const PegLanguageTable tables[6] = {english, german, nullptr, nullptr, nullptr, nullptr};
    PegTextTable::Install(tables, 1);
    MoxString s;
    s.loadText(123);
    EXPECT_STREQ(s.toAscii(), "Fehler");
    EXPECT_EQ(s.getTextId(), 123);
    s.loadText(124);  // missing in German: English
    EXPECT_STREQ(s.toAscii(), "Home");
    s.loadText(500);  // no text anywhere: empty, but the id stays
    EXPECT_EQ(s.length(), 0);
    EXPECT_EQ(s.getTextId(), 500);
    // Built from a text id: the same lookup.
    const MoxString fehler(static_cast<short>(123)), fallback(static_cast<short>(124)), none(static_cast<short>(-1));
    EXPECT_EQ(fehler, MoxString("Fehler"));
    EXPECT_EQ(fehler.getTextId(), 123);
    EXPECT_EQ(fallback, MoxString("Home"));
    EXPECT_EQ(none.length(), 0);
    EXPECT_EQ(none.getText(), nullptr);
    EXPECT_EQ(none.getTextId(), -1);
    PegTextTable::Install(nullptr, 0);
}

TEST(MoxString, UnicodeTextReadsBytesAsLatin1AndKeepsAtMost254Characters) {
    // Bytes map one to one, 0xE9 to U+00E9 and 0x80 to U+0080, with no UTF-8 decoding.
    std::u16string got(reinterpret_cast<const char16_t*>(toUnicodeText("caf\xE9 \x80")));
    EXPECT_EQ(got, u"caf\u00e9 \u0080");
    // Texts up to 254 characters whole; longer ones their first 254.
    struct Case {
        size_t length;
        size_t kept;
    } cases[] = {{253, 253}, {254, 254}, {255, 254}, {300, 254}, {5000, 254}};
    for (const Case& c : cases) {
        std::string text;
        // The running alphabet makes a lost or shifted character visible, which a single repeated
        // letter would hide.
        for (size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
        std::u16string kept(reinterpret_cast<const char16_t*>(toUnicodeText(text.c_str())));
        EXPECT_EQ(kept.size(), c.kept) << c.length;
        EXPECT_EQ(kept, std::u16string(text.begin(), text.begin() + static_cast<long>(c.kept))) << c.length;
    }
    // Null input still gives a readable, empty text, so callers can use the result without a null
    // check.
    EXPECT_EQ(toUnicodeText(nullptr)[0], 0);
    EXPECT_EQ(toUnicodeText("")[0], 0);
}

// The GUI task and a controller's thread convert at the same time: what one
// thread converted stays while another converts.
TEST(MoxString, UnicodeTextOfOneThreadIsNotOverwrittenByAnother) {
    const unsigned short* mine = toUnicodeText("main thread");
    std::u16string other;
    // The result is copied inside the thread, so its pointer is not used after the thread has
    // ended. Joining first makes sure the second conversion is complete before the first text is
    // compared.
    std::thread([&] {
        other = reinterpret_cast<const char16_t*>(toUnicodeText("a longer text of another thread"));
    }).join();
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(mine)), u"main thread");
    EXPECT_EQ(other, u"a longer text of another thread");
}
