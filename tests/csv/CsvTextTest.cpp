// Texts of users and stored records in every column that holds one: quotes,
// commas and line breaks survive a spreadsheet's reading, long texts are cut
// at 127 bytes without splitting a character or a doubled quote, and texts a
// spreadsheet would take for a formula get an apostrophe first (readings of
// the instrument excepted).
#include <cstdio>
#include <string>
#include <vector>

#include "control/usb/CsvFields.h"
#include "tests/csv/CsvFixture.h"
#include "tests/support/CaseName.h"

namespace csvtest {
namespace {

struct TextCase {
    std::string name;
    std::string stored;
    std::string shown;  // the field as a spreadsheet reads it
};

// Every column that holds a user's or a stored text.
const char* const kTextColumns[] = {
    "Client Name",         "Client Address 1",  "Client Address 2",   "Client Address 3",   "Client Address 4",
    "Client Postcode",     "Location Name",     "Location Address 1", "Location Address 2", "Location Address 3",
    "Location Address 4",  "Location Postcode", "Group Code",         "Group Description",  "Asset ID",
    "Asset Serial Number", "Asset Description", "Asset Room ID",      "User Notes",         "Tested by",
    "Licence Number",
};

// Every column that holds a reading: cut and quoted the same way, but never
// guarded (a reading such as "-0.05" stays a number).
const char* const kReadingColumns[] = {
    "Bond Measurement 1 (R)",
    "Continuity Measurement 1 (R)",
    "Insulation Measurement (M)",
    "Leakage Measurement (mA)",
    "VA Measurement (VA)",
    "Flash Measurement (mA)",
    "Polarity Test ",
    "RCD Measurement",
};

class TextTest : public CsvTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextTest, InEveryTextColumn) {
    const std::string& t = GetParam().stored;
    ClientRow c;
    c.index = 5;
    c.name = t;
    LocationRow l;
    l.index = 5;
    l.client = 5;
    l.name = t;
    for (int i = 0; i < 4; ++i) c.address[i] = l.address[i] = t;
    c.postcode = l.postcode = t;
    GroupRow g;
    g.index = 5;
    g.code = g.description = t;
    AssetRow a;
    a.index = 5;
    a.id = a.serial = a.description = a.room = t;
    a.location = 5;
    a.group = 5;
    add(c);
    add(l);
    add(g);
    add(a);
    Result r;
    r.asset = 5;
    r.notes = r.user = r.licence = t;
    for (int kind : {2, 3, 4, 5, 6, 7, 8, 9}) r.tests.push_back({kind, t, 1, 1, 1, 1.0});
    add(r);
    const Table got = lines();
    ASSERT_EQ(got.size(), 1u);
    for (const char* title : kTextColumns) EXPECT_EQ(got[0][column(title)], GetParam().shown) << title;
    const std::string reading = csv::cutAtCharacter(t, csv::kTextCut);
    for (const char* title : kReadingColumns) EXPECT_EQ(got[0][column(title)], reading) << title;
    // As written: in quotes, each quote doubled.
    const std::string field = "\"" + csv::doubleQuotes(GetParam().shown) + "\"";
    EXPECT_NE(raw().find("," + field + ","), std::string::npos) << field;
}

const std::string a124(124, 'a'), a125(125, 'a'), a126(126, 'a'), a123(123, 'a');

INSTANTIATE_TEST_SUITE_P(
    Texts, TextTest,
    ::testing::Values(TextCase{"plain", "Kettle", "Kettle"}, TextCase{"empty", "", ""},
                      TextCase{"quotes", "Say \"hi\"", "Say \"hi\""}, TextCase{"only quotes", "\"\"", "\"\""},
                      TextCase{"commas", "a, b,c", "a, b,c"}, TextCase{"line feed", "line 1\nline 2", "line 1\nline 2"},
                      TextCase{"CR LF", "line 1\r\nline 2", "line 1\r\nline 2"},
                      TextCase{"letters beyond ASCII", "Prüfgerät Ωmega €5 ŁÓDŹ", "Prüfgerät Ωmega €5 ŁÓDŹ"},
                      TextCase{"a four-byte character", "Plug 🔌 here", "Plug 🔌 here"},
                      TextCase{"127 bytes kept whole", std::string(127, 'x'), std::string(127, 'x')},
                      TextCase{"longer texts cut at 127 bytes", std::string(200, 'x'), std::string(127, 'x')},
                      TextCase{"a two-byte character across the cut", a126 + "é" + "zz", a126},
                      TextCase{"a three-byte character across the cut", a125 + "€" + "zz", a125},
                      TextCase{"a four-byte character across the cut", a124 + "🔌" + "zz", a124},
                      TextCase{"a four-byte character ending at the cut", a123 + "🔌" + "zz", a123 + "🔌"},
                      TextCase{"a quote at the cut", a126 + "\"\"", a126 + "\""},
                      TextCase{"127 quotes", std::string(127, '"'), std::string(127, '"')},
                      TextCase{"formula with equals", "=SUM(A1:A9)", "'=SUM(A1:A9)"},
                      TextCase{"formula with plus", "+44 20 7946", "'+44 20 7946"},
                      TextCase{"formula with minus", "-2+3", "'-2+3"},
                      TextCase{"formula with at", "@SUM(A1)", "'@SUM(A1)"}, TextCase{"tab first", "\tcmd", "'\tcmd"},
                      TextCase{"CR first", "\rcmd", "'\rcmd"},
                      TextCase{"long formula", "=" + std::string(200, '1'), "'=" + std::string(126, '1')},
                      TextCase{"equals inside", "a=b", "a=b"}, TextCase{"apostrophe first", "'x", "'x"}),
    testsupport::CaseName());

TEST_F(CsvTest, ModelAndSerialNumberAreQuotedTexts) {
    const Table t = [&] {
        standardRecords();
        add(Result());
        return lines();
    }();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0][0], model);
    EXPECT_EQ(t[0][1], serial);
    EXPECT_EQ(raw().find("\r\n\"" + model + "\",\"" + serial + "\","), raw().find("\r\n"));
}

TEST_F(CsvTest, ALimitOfAnySizeIsWrittenWhole) {
    Result r;
    r.tests = {{6, "1VA", 1, 1, 1, 1e300}, {4, "1MΩ", 1, 1, 1, -0.000001}};
    const std::vector<std::string> got = oneLine(r);
    char huge[400];
    std::snprintf(huge, sizeof huge, "%f", 1e300);
    EXPECT_EQ(got[column("VA Passband (VA)")], huge);
    EXPECT_EQ(got[column("Insulation Passband (M)")], "-0.000001");
}

TEST_F(CsvTest, ReadingsOfTheInstrumentAreWrittenAsTheyAre) {
    // Only texts people typed get the formula guard: a negative reading
    // stays a number for the spreadsheet.
    Result r;
    r.tests = {{6, "-0.05VA", 1, 1, 1, 0.0}, {4, "-1MΩ", 1, 1, 1, 0.0}};
    const std::vector<std::string> got = oneLine(r);
    EXPECT_EQ(got[column("VA Measurement (VA)")], "-0.05VA");
    EXPECT_EQ(got[column("Insulation Measurement (M)")], "-1MΩ");
}

// The cut on its own, without the database.
struct Cut {
    std::string name;
    std::string text;
    size_t limit;
    std::string kept;
};

class CutTest : public ::testing::TestWithParam<Cut> {};

TEST_P(CutTest, KeepsWholeCharacters) {
    EXPECT_EQ(csv::cutAtCharacter(GetParam().text, GetParam().limit), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Texts, CutTest,
                         ::testing::Values(Cut{"shorter", "abc", 5, "abc"}, Cut{"exact", "abcde", 5, "abcde"},
                                           Cut{"ASCII", "abcdef", 5, "abcde"},
                                           Cut{"before a 2 byte", "abcdé", 5, "abcd"},
                                           Cut{"after a 2 byte", "abcé", 5, "abcé"}, Cut{"zero", "é", 0, ""},
                                           Cut{"inside a 4 byte", "🔌🔌", 6, "🔌"}),
                         testsupport::CaseName());

}  // namespace
}  // namespace csvtest
