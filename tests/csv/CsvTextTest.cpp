// Texts of users and stored records in every column that holds one: quotes,
// commas and line breaks survive a spreadsheet's reading, the records' texts
// of the line's head are cut at 127 bytes without splitting a character or a
// doubled quote while the notes, the tester's name, the licence and the
// readings are written whole, and texts a spreadsheet would take for a
// formula get an apostrophe first (a reading that is a plain number, such as
// "-0.05", and the forms' lone "-" of a row left empty excepted).
#include <cstdio>
#include <ostream>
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
    std::string shown;       // the field as a spreadsheet reads it, in a column that cuts
    std::string whole = "";  // the same in a column that writes the text whole; "" when as `shown`
    const std::string& shownWhole() const { return whole.empty() ? shown : whole; }
};

// Every column that holds a record's text: cut at 127 bytes.
const char* const kCutColumns[] = {
    "Client Name",         "Client Address 1",  "Client Address 2",   "Client Address 3",   "Client Address 4",
    "Client Postcode",     "Location Name",     "Location Address 1", "Location Address 2", "Location Address 3",
    "Location Address 4",  "Location Postcode", "Group Code",         "Group Description",  "Asset ID",
    "Asset Serial Number", "Asset Description", "Asset Room ID",
};

// The test result's own texts: written whole, however long.
const char* const kWholeColumns[] = {"User Notes", "Tested by", "Licence Number"};

// Every column that holds a reading: quoted and guarded the same way, whole
// (the database can be restored from a key, so a reading may be anything);
// only a plain number keeps its sign without an apostrophe (ReadingTest).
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
    for (const char* title : kCutColumns) EXPECT_EQ(got[0][column(title)], GetParam().shown) << title;
    for (const char* title : kWholeColumns) EXPECT_EQ(got[0][column(title)], GetParam().shownWhole()) << title;
    for (const char* title : kReadingColumns) EXPECT_EQ(got[0][column(title)], GetParam().shownWhole()) << title;
    // As written: in quotes, each quote doubled.
    for (const std::string& shown : {GetParam().shown, GetParam().shownWhole()}) {
        const std::string field = "\"" + csv::doubleQuotes(shown) + "\"";
        EXPECT_NE(raw().find("," + field + ","), std::string::npos) << field;
    }
}

const std::string a124(124, 'a'), a125(125, 'a'), a126(126, 'a'), a123(123, 'a');

// A note of 147 characters, as a technician writes one.
const std::string kLongNote =
    "Flex replaced at the plug end, 1.5 mm2, 2 m; strain relief refitted. Case cracked near the switch: "
    "taped over, to be replaced at the next visit. JB";

INSTANTIATE_TEST_SUITE_P(
    Texts, TextTest,
    ::testing::Values(TextCase{"plain", "Kettle", "Kettle"}, TextCase{"empty", "", ""},
                      TextCase{"quotes", "Say \"hi\"", "Say \"hi\""}, TextCase{"only quotes", "\"\"", "\"\""},
                      TextCase{"commas", "a, b,c", "a, b,c"}, TextCase{"line feed", "line 1\nline 2", "line 1\nline 2"},
                      TextCase{"CR LF", "line 1\r\nline 2", "line 1\r\nline 2"},
                      TextCase{"letters beyond ASCII", "Prüfgerät Ωmega €5 ŁÓDŹ", "Prüfgerät Ωmega €5 ŁÓDŹ"},
                      TextCase{"a four-byte character", "Plug 🔌 here", "Plug 🔌 here"},
                      TextCase{"127 bytes kept whole", std::string(127, 'x'), std::string(127, 'x')},
                      TextCase{"a long note", kLongNote, kLongNote.substr(0, 127), kLongNote},
                      TextCase{"longer texts cut at 127 bytes", std::string(200, 'x'), std::string(127, 'x'),
                               std::string(200, 'x')},
                      TextCase{"a two-byte character across the cut", a126 + "é" + "zz", a126, a126 + "ézz"},
                      TextCase{"a three-byte character across the cut", a125 + "€" + "zz", a125, a125 + "€zz"},
                      TextCase{"a four-byte character across the cut", a124 + "🔌" + "zz", a124, a124 + "🔌zz"},
                      TextCase{"a four-byte character ending at the cut", a123 + "🔌" + "zz", a123 + "🔌", a123 + "🔌zz"},
                      TextCase{"a quote at the cut", a126 + "\"\"", a126 + "\"", a126 + "\"\""},
                      TextCase{"127 quotes", std::string(127, '"'), std::string(127, '"')},
                      TextCase{"formula with equals", "=SUM(A1:A9)", "'=SUM(A1:A9)"},
                      TextCase{"formula with plus", "+44 20 7946", "'+44 20 7946"},
                      TextCase{"formula with minus", "-2+3", "'-2+3"},
                      TextCase{"formula with at", "@SUM(A1)", "'@SUM(A1)"}, TextCase{"tab first", "\tcmd", "'\tcmd"},
                      TextCase{"CR first", "\rcmd", "'\rcmd"},
                      TextCase{"long formula", "=" + std::string(200, '1'), "'=" + std::string(126, '1'),
                               "'=" + std::string(200, '1')},
                      TextCase{"a lone dash, the forms' empty row", "-", "-"},
                      TextCase{"a dash before text", "-x", "'-x"}, TextCase{"two dashes", "--", "'--"},
                      TextCase{"equals inside", "a=b", "a=b"}, TextCase{"apostrophe first", "'x", "'x"}),
    testsupport::CaseName());

// The asset form stores "-" for each text row left untouched: an asset
// added without a serial number, description or room comes out as the
// instrument shows it, without an apostrophe.
TEST_F(CsvTest, AnUntouchedAssetFormsDashesAreWrittenAsTheyAre) {
    ClientRow c;
    c.index = 3;
    c.name = "Acme";
    LocationRow l;
    l.index = 3;
    l.client = 3;
    l.name = "Office";
    GroupRow g;
    g.index = 3;
    g.code = "G1";
    AssetRow a;
    a.index = 3;
    a.id = "A100";
    a.serial = a.description = a.room = "-";
    a.location = 3;
    a.group = 3;
    add(c);
    add(l);
    add(g);
    add(a);
    Result r;
    r.asset = 3;
    add(r);
    const Table got = lines();
    ASSERT_EQ(got.size(), 1u);
    for (const char* title : {"Asset Serial Number", "Asset Description", "Asset Room ID"})
        EXPECT_EQ(got[0][column(title)], "-") << title;
    EXPECT_NE(raw().find(",\"-\",\"-\",\"13\",\"2000\",\"-\","), std::string::npos) << raw();
}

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

TEST_F(CsvTest, ReadingsOfTheInstrumentAreWrittenAsTheyAreUnlessTheyLookLikeFormulas) {
    // A negative reading stays a number for the spreadsheet; a reading with
    // its unit, or a formula stored in a restored database, gets the
    // apostrophe.
    Result r;
    r.tests = {{6, "-0.05VA", 1, 1, 1, 0.0}, {4, "-1MΩ", 1, 1, 1, 0.0},
               {5, "-0.05", 1, 1, 1, 0.0},   {8, "=HYPERLINK(\"http://x\",\"ok\")", 1, 1, 0, 0.0},
               {9, "@SUM(1)", 1, 1, 1, 0.0}, {7, "+1.5e3", 1, 1, 1, 0.0}};
    const std::vector<std::string> got = oneLine(r);
    EXPECT_EQ(got[column("VA Measurement (VA)")], "'-0.05VA");
    EXPECT_EQ(got[column("Insulation Measurement (M)")], "'-1MΩ");
    EXPECT_EQ(got[column("Leakage Measurement (mA)")], "-0.05");
    EXPECT_EQ(got[column("Polarity Test ")], "'=HYPERLINK(\"http://x\",\"ok\")");
    EXPECT_EQ(got[column("RCD Measurement")], "'@SUM(1)");
    EXPECT_EQ(got[column("Flash Measurement (mA)")], "+1.5e3");
}

// A reading's field on its own: the guard of a user's text, a plain finite
// number excepted.
struct Reading {
    std::string name;
    std::string text;
    std::string field;  // inside the quotes, quotes doubled
};
void PrintTo(const Reading& c, std::ostream* os) {
    *os << c.name;
}

class ReadingTest : public ::testing::TestWithParam<Reading> {};

TEST_P(ReadingTest, GuardedUnlessAPlainNumber) {
    csv::Line line;
    line.instrumentText(GetParam().text);
    EXPECT_EQ(line.str(), "\"" + GetParam().field + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Readings, ReadingTest,
    ::testing::Values(Reading{"empty", "", ""}, Reading{"a positive number", "0.05", "0.05"},
                      Reading{"a reading with its unit", "0.05VA", "0.05VA"},
                      Reading{"greater than", ">299MΩ", ">299MΩ"}, Reading{"a negative number", "-0.05", "-0.05"},
                      Reading{"a plus sign", "+12", "+12"}, Reading{"no digit before the point", "-.5", "-.5"},
                      Reading{"an exponent", "-1.5e-3", "-1.5e-3"},
                      Reading{"a negative number with its unit", "-0.05VA", "'-0.05VA"},
                      Reading{"a number and a space", "-0.05 ", "'-0.05 "}, Reading{"a dash alone", "-", "-"},
                      Reading{"two signs", "--5", "'--5"}, Reading{"a sum", "-2+3", "'-2+3"},
                      Reading{"an exponent without digits", "-1e", "'-1e"}, Reading{"infinity", "-inf", "'-inf"},
                      Reading{"not a number", "-nan", "'-nan"}, Reading{"beyond a double", "-1e999", "'-1e999"},
                      Reading{"hexadecimal", "-0x10", "'-0x10"}, Reading{"equals", "=1+1", "'=1+1"},
                      Reading{"a formula with quotes", "=HYPERLINK(\"http://x\",\"ok\")",
                              "'=HYPERLINK(\"\"http://x\"\",\"\"ok\"\")"},
                      Reading{"at", "@SUM(1)", "'@SUM(1)"}, Reading{"a tab before a number", "\t-5", "'\t-5"},
                      Reading{"a CR before a number", "\r5", "'\r5"},
                      Reading{"a long negative number whole", "-" + std::string(200, '1'), "-" + std::string(200, '1')},
                      Reading{"a long formula whole", "=" + std::string(200, '1'), "'=" + std::string(200, '1')}),
    testsupport::CaseName());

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
