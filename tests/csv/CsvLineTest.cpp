// What one line of the export holds: the header, the exact bytes of a line,
// every column of a result with every kind of test, the empty columns of a
// kind without results, the leakage groups, the RCD, status, retest, class
// and date texts.
#include <string>
#include <vector>

#include "tests/csv/CsvFixture.h"
#include "tests/support/CaseName.h"

namespace csvtest {
namespace {

using Line = std::vector<std::string>;

// Every kind of test once (the bond three times), as a test-group run saves them.
Result everyKind() {
    Result r;
    r.dateTime = 1773500966;  // 14/03/2026 15:09:26 UTC
    r.overall = 2;
    r.repairCode = 7;
    r.notes = "Descaled";
    r.user = "Jo Bloggs";
    r.licence = "LIC-9";
    // An entry reads kind, measurement, number, result, subtype, limit and, for the visual check,
    // the failure code. The third bond fails (2), the flash test is skipped (3) and the RCD test
    // was not done (9), so all four status words turn up in one line.
    r.tests = {
        {1, "", 1, 1, 0, 0.0, 0xA5},  {2, "0.05Ω", 1, 1, 2, 0.1},     {2, "0.06Ω", 2, 1, 2, 0.1},
        {2, "0.30Ω", 3, 2, 2, 0.1},   {3, "0.20Ω", 1, 1, 1, 0.5},     {4, "> 299MΩ", 1, 1, 2, 2.0},
        {5, "0.12mA", 1, 1, 1, 0.75}, {6, "2050VA", 1, 1, 1, 3000.0}, {7, "1.20mA", 1, 3, 1, 3.5},
        {8, "OK", 1, 1, 0, 0.0},      {9, "25ms", 1, 9, 2, 300.0},
    };
    return r;
}

Line empties(int n) {
    return Line(static_cast<size_t>(n), "");
}

// Joins blocks of fields, so an expected line can be laid out by column group and long empty runs
// given as a count.
Line concat(std::initializer_list<Line> parts) {
    Line out;
    for (const Line& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Line slice(const Line& line, int first, int count) {
    // A range outside the line, as after column() has returned -1, gives a marker that fails the
    // comparison instead of iterators outside the vector.
    if (first < 0 || first + count > static_cast<int>(line.size())) return Line{"<out of the line>"};
    return Line(line.begin() + first, line.begin() + first + count);
}

TEST_F(CsvTest, WithoutResultsTheFileIsTheHeaderAlone) {
    for (bool multiLeak : {false, true}) {
        SCOPED_TRACE(multiLeak ? "MultiLeak" : "one leakage group");
        ASSERT_EQ(exportCsv(multiLeak), 1) << console();
        // The file starts with the UTF-8 byte-order mark, which raw() keeps and the reader script
        // takes off; that is why the bytes and the parsed records are both checked.
        std::string expected = "\xEF\xBB\xBF";
        const std::vector<std::string> titles = englishTitles(multiLeak);
        // The comma belongs to the title that follows it, so there is none before the first title
        // or after the last.
        for (size_t i = 0; i < titles.size(); ++i) expected += (i > 0 ? ",\"" : "\"") + titles[i] + "\"";
        EXPECT_EQ(raw(), expected + "\r\n");
        EXPECT_EQ(titles.size(), multiLeak ? 112u : 108u);
        const Table t = readBack();
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0], titles);
    }
}

TEST_F(CsvTest, ALineIsWrittenExactlyInItsFieldForms) {
    standardRecords();
    Result r;
    r.dateTime = 1772323199;  // 28/02/2026 23:59:59
    r.notes = "Notes";
    r.user = "User";
    r.licence = "L1";
    r.tests = {{4, "> 299MΩ", 1, 1, 1, 2.0}};
    add(r);
    ASSERT_EQ(exportCsv(), 1) << console();
    // Columns 0 to 29: instrument, client, location, group, asset, then date and time. The stored
    // second 59 does not appear, since the time stops at minutes.
    std::string line = "\"" + model + "\",\"" + serial +
                       "\",\"Acme\",\"1 High St\",\"Floor 2\",\"Town\",\"County\",\"AB1 2CD\",\"Office\",\"Unit "
                       "5\",\"Park\",\"City\",\"Shire\",\"EF3 4GH\",\"G1\",\"230\",\"1\",\"Kettles\",\"False\",\"A1\","
                       "\"S-1\",\"Kettle\",\"13\",\"2000\",\"Kitchen\",\"12\",\"M\",\"12\",\"28/02/2026\",\"23:59\"";
    // Columns 30 to 81 are the visual, bond and continuity blocks, 52 fields. A field without a
    // value is still written, as a pair of quotes.
    for (int i = 30; i < 82; ++i) line += ",\"\"";
    // Numbers in quotes, a limit as a bare number with six decimals.
    line += ",\"250\",2.000000,\"> 299MΩ\",\"Pass\"";
    // Columns 86 to 102 are the leakage, VA, flash, polarity and RCD blocks, 17 fields.
    for (int i = 86; i < 103; ++i) line += ",\"\"";
    // Repair code 0 is written as "0", unlike the empty test columns before it.
    line += ",\"Notes\",\"0\",\"User\",\"Pass\",\"L1\"\r\n";
    const std::string file = raw();
    // The first CRLF ends the header. Comparing all that follows it also catches a further line or
    // a wrong line end.
    const size_t headerEnd = file.find("\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    EXPECT_EQ(file.substr(headerEnd + 2), line);
}

TEST_F(CsvTest, EveryColumnOfAResultWithEveryKindOfTest) {
    const Line got = oneLine(everyKind());
    // In the visual block a set bit shows as 2 and a clear one as 1, lowest bit first. Subtypes
    // become values: 2 gives a bond current of 25 and an insulation voltage of 500, 1 gives a
    // flash voltage of 1500. empties(7) covers bond slots 4 to 10, and empties(9) continuity slots
    // 2 to 10.
    const Line expected = concat({
        {model, serial, "Acme", "1 High St", "Floor 2", "Town", "County", "AB1 2CD"},
        {"Office", "Unit 5", "Park", "City", "Shire", "EF3 4GH"},
        {"G1", "230", "1", "Kettles", "False"},
        {"A1", "S-1", "Kettle", "13", "2000", "Kitchen", "12", "M", "12"},
        {"14/03/2026", "15:09"},
        // Visual failure code 0xA5: bits 0, 2, 5 and 7 set.
        {"2", "1", "2", "1", "1", "2", "1", "2", "Pass"},
        {"25", "0.100000", "0.05Ω", "0.06Ω", "0.30Ω"},
        empties(7),
        {"Pass", "Pass", "Fail"},
        empties(7),
        {"0.500000", "0.20Ω"},
        empties(9),
        {"Pass"},
        empties(9),
        {"500", "2.000000", "> 299MΩ", "Pass"},
        {"Differential", "0.750000", "0.12mA", "Pass"},
        {"3000.000000", "2050VA", "Pass"},
        {"1500", "3.500000", "1.20mA", "SKIPPED"},
        {"OK", "Pass"},
        {"Full", "< 300ms", "25ms", "Not Tested"},
        {"Descaled", "7", "Jo Bloggs", "Fail", "LIC-9"},
    });
    // Checks the hand-written list itself, so a field left out above shows up as a wrong count and
    // not as a run of shifted columns.
    ASSERT_EQ(expected.size(), 108u);
    ASSERT_EQ(got.size(), expected.size());
    const std::vector<std::string> titles = englishTitles(false);
    // Compared one column at a time so that a failure names the title it belongs to.
    for (size_t c = 0; c < expected.size(); ++c) EXPECT_EQ(got[c], expected[c]) << "column " << c << " " << titles[c];
}

// ---- a kind without results -------------------------------------------------

struct AbsentKind {
    std::string name;
    // The kind number in IndividualTestResult that is taken out of the second result.
    int kind;
    const char* firstTitle;
    int fields;  // the kind's columns, all empty without a result
};

// TEST_P needs a fixture that carries a parameter; adding it in a derived class leaves CsvTest
// itself usable for the plain TEST_F cases.
class AbsentKindTest : public CsvTest, public ::testing::WithParamInterface<AbsentKind> {};

TEST_P(AbsentKindTest, LeavesItsColumnsEmptyAndTheOthersInPlace) {
    const AbsentKind& k = GetParam();
    Result all = everyKind();
    Result without = all;
    without.tests.clear();
    for (const Individual& t : all.tests)
        if (t.kind != k.kind) without.tests.push_back(t);
    standardRecords();
    // The full result is queued first and gets index 1, the reduced one index 2; got[0] and got[1]
    // are read in that order.
    add(all);
    add(without);
    const Table got = lines();
    ASSERT_EQ(got.size(), 2u);
    const Line& full = got[0];
    const int first = column(k.firstTitle);
    // For the bond, first is 39 and after is 61, so columns 0 to 38 and 61 to 107 must agree
    // between the two lines.
    const int after = first + k.fields;
    EXPECT_EQ(slice(got[1], first, k.fields), empties(k.fields));
    // Without this the case would also pass if the export left the block empty for both results.
    EXPECT_NE(slice(full, first, k.fields), empties(k.fields)) << "the full line has this kind";
    // Everything before and after is what the full line has.
    EXPECT_EQ(slice(got[1], 0, first), slice(full, 0, first));
    EXPECT_EQ(slice(got[1], after, 108 - after), slice(full, after, 108 - after));
}

// The counts follow the titles: the visual check has eight flags and a result, the bond a current,
// a passband, ten measurements and ten results, and continuity the same without the current.
// Together the nine blocks make 73 columns, 30 to 102.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AbsentKindTest,
    ::testing::Values(AbsentKind{"visual", 1, "Visual Case P/F", 9}, AbsentKind{"bond", 2, "Bond Test Current (A)", 22},
                      AbsentKind{"continuity", 3, "Continuity Passband (R)", 21},
                      AbsentKind{"insulation", 4, "Insulation Test Voltage (V)", 4},
                      AbsentKind{"leakage", 5, "Leakage Test Type", 4}, AbsentKind{"VA", 6, "VA Passband (VA)", 3},
                      AbsentKind{"flash", 7, "Flash Test Voltage (V)", 4},
                      AbsentKind{"polarity", 8, "Polarity Test ", 2}, AbsentKind{"RCD", 9, "RCD Test Type", 4}),
    testsupport::CaseName());

TEST_F(CsvTest, AResultWithoutIndividualResultsHasEveryTestColumnEmpty) {
    standardRecords();
    Result r;
    r.notes = "only notes";
    add(r);
    // The second pass queues nothing new; it exports the same stored row again with the wider
    // header.
    for (bool multiLeak : {false, true}) {
        SCOPED_TRACE(multiLeak ? "MultiLeak" : "one leakage group");
        const Table got = lines(multiLeak);
        ASSERT_EQ(got.size(), 1u);
        // 73 test columns start at column 30, and the second leakage group adds four. The column
        // right after them is User Notes, 103 or 107, so its text shows that the run ends where it
        // should.
        const int tests = multiLeak ? 77 : 73;
        EXPECT_EQ(slice(got[0], 30, tests), empties(tests));
        EXPECT_EQ(got[0][30 + tests], "only notes");
    }
}

// ---- bond and continuity slots --------------------------------------------

struct Slots {
    std::string name;
    std::vector<int> numbers;   // Number of each bond result, in the order saved
    std::vector<int> expected;  // slot n: index+1 of the result shown there, 0 empty
};

// The parameter holds the result numbers to save and what each of the ten slots should then show.
class BondSlotTest : public CsvTest, public ::testing::WithParamInterface<Slots> {};

TEST_P(BondSlotTest, SlotNHoldsTheResultNumberedN) {
    Result r;
    // Measurements are m1, m2 and so on, with results passing and failing in turn, so the
    // measurement and the status both tell which result reached a slot.
    for (size_t i = 0; i < GetParam().numbers.size(); ++i)
        r.tests.push_back({2, "m" + std::to_string(i + 1), GetParam().numbers[i], i % 2 == 0 ? 1 : 2, 1, 0.1});
    const Line got = oneLine(r);
    const int measurements = column("Bond Measurement 1 (R)");
    const int results = column("Bond Result 1");
    for (int slot = 0; slot < 10; ++slot) {
        // The expected entry counts results from 1, so an odd one was saved as a pass: 3 must show
        // "m3" and "Pass".
        const int shown = GetParam().expected[slot];
        SCOPED_TRACE("slot " + std::to_string(slot + 1));
        EXPECT_EQ(got[measurements + slot], shown != 0 ? "m" + std::to_string(shown) : "");
        EXPECT_EQ(got[results + slot], shown == 0 ? "" : shown % 2 == 1 ? "Pass" : "Fail");
    }
}

// The Number decides the slot, not the order of saving. With 1, 2 and 4 the third result goes to
// slot 4 and slot 3 stays empty. With 1, 1 and 2 the second result is dropped and the third takes
// slot 2. Of 0, 11, -1 and 10 just the last has a slot.
INSTANTIATE_TEST_SUITE_P(
    Numbers, BondSlotTest,
    ::testing::Values(Slots{"one to ten", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                      Slots{"1 2 and 4", {1, 2, 4}, {1, 2, 0, 3, 0, 0, 0, 0, 0, 0}},
                      Slots{"out of order", {3, 1, 2}, {2, 3, 1, 0, 0, 0, 0, 0, 0, 0}},
                      Slots{"a number twice keeps the first", {1, 1, 2}, {1, 3, 0, 0, 0, 0, 0, 0, 0, 0}},
                      Slots{"numbers outside 1 to 10", {0, 11, -1, 10}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 4}}),
    testsupport::CaseName());

TEST_F(CsvTest, BondAndContinuityResultsBetweenOtherKindsKeepTheirSlots) {
    Result r;
    // The two kinds are saved in turns, so an export that expected the rows of a kind to be
    // adjacent would lose or misplace the second of each.
    r.tests = {{2, "b1", 1, 1, 1, 0.1}, {3, "c1", 1, 1, 1, 0.5}, {2, "b2", 2, 1, 1, 0.1}, {3, "c2", 2, 2, 1, 0.5}};
    const Line got = oneLine(r);
    EXPECT_EQ(slice(got, column("Bond Measurement 1 (R)"), 3), (Line{"b1", "b2", ""}));
    EXPECT_EQ(slice(got, column("Continuity Measurement 1 (R)"), 3), (Line{"c1", "c2", ""}));
    EXPECT_EQ(slice(got, column("Continuity Result 1"), 3), (Line{"Pass", "Fail", ""}));
    // Bond subtype 1 stands for a current of 10; the case with every kind covers subtype 2, shown
    // as 25.
    EXPECT_EQ(got[column("Bond Test Current (A)")], "10");
}

// ---- leakage groups -------------------------------------------------------

struct Leakage {
    std::string name;
    // Also sets the size of the expected block: four fields without MultiLeak, eight with it.
    bool multiLeak;
    std::vector<Individual> tests;
    Line expected;  // the leakage block(s)
};

class LeakageTest : public CsvTest, public ::testing::WithParamInterface<Leakage> {};

TEST_P(LeakageTest, FillsOneBlockPerGroup) {
    const Leakage& p = GetParam();
    Result r;
    r.tests = p.tests;
    // Saved after the leakage results to mark where the next block begins, so a dropped or extra
    // leakage result cannot push it along unnoticed.
    r.tests.push_back({6, "99VA", 1, 1, 1, 100.0});
    const Line got = oneLine(r, p.multiLeak);
    // With MultiLeak the titles carry a group number, so the plain title would not be found.
    const int first = column(p.multiLeak ? "Leakage Test Type 1" : "Leakage Test Type", p.multiLeak);
    // The length of the expected list sets how much is compared, so with MultiLeak an empty second
    // group is checked too.
    EXPECT_EQ(slice(got, first, static_cast<int>(p.expected.size())), p.expected);
    // The VA block follows the last group.
    EXPECT_EQ(slice(got, column("VA Passband (VA)", p.multiLeak), 3), (Line{"100.000000", "99VA", "Pass"}));
}

// Kinds 5, 10 and 11 share the leakage columns. Kind 5 takes its type from the subtype, while 10
// and 11 show Touch and Substitute even with subtype 1. Groups fill in the order saved, not by
// kind: of 10, 11 and 5 with MultiLeak, the kind 5 result is the one left out.
INSTANTIATE_TEST_SUITE_P(
    Groups, LeakageTest,
    ::testing::Values(
        Leakage{"differential", false, {{5, "0.1mA", 1, 1, 1, 0.75}}, {"Differential", "0.750000", "0.1mA", "Pass"}},
        Leakage{"subtype 2 is touch", false, {{5, "0.2mA", 1, 2, 2, 0.25}}, {"Touch", "0.250000", "0.2mA", "Fail"}},
        Leakage{
            "subtype 3 is substitute", false, {{5, "3mA", 1, 1, 3, 0.5}}, {"Substitute", "0.500000", "3mA", "Pass"}},
        Leakage{"kind 10 is touch", false, {{10, "0.3mA", 1, 1, 1, 0.25}}, {"Touch", "0.250000", "0.3mA", "Pass"}},
        Leakage{
            "kind 11 is substitute", false, {{11, "1mA", 1, 1, 1, 0.75}}, {"Substitute", "0.750000", "1mA", "Pass"}},
        Leakage{"two results without MultiLeak keep the first",
                false,
                {{5, "0.1mA", 1, 1, 1, 0.75}, {10, "0.3mA", 1, 1, 1, 0.25}},
                {"Differential", "0.750000", "0.1mA", "Pass"}},
        Leakage{"MultiLeak with one result",
                true,
                {{5, "0.1mA", 1, 1, 1, 0.75}},
                {"Differential", "0.750000", "0.1mA", "Pass", "", "", "", ""}},
        Leakage{"MultiLeak with two results",
                true,
                {{10, "0.3mA", 1, 1, 1, 0.25}, {11, "1mA", 1, 2, 1, 0.75}},
                {"Touch", "0.250000", "0.3mA", "Pass", "Substitute", "0.750000", "1mA", "Fail"}},
        Leakage{"MultiLeak with three results keeps two",
                true,
                {{10, "a", 1, 1, 1, 0.25}, {11, "b", 1, 1, 1, 0.75}, {5, "c", 1, 1, 1, 0.5}},
                {"Touch", "0.250000", "a", "Pass", "Substitute", "0.750000", "b", "Pass"}},
        Leakage{"MultiLeak without results", true, {}, {"", "", "", "", "", "", "", ""}}),
    testsupport::CaseName());

// ---- RCD texts --------------------------------------------------------------

struct Rcd {
    std::string name;
    int subtype;
    // Picks the passband text from a short list; it is not printed as a number as other limits
    // are.
    double limit;
    std::string type, passband;
};

class RcdTextTest : public CsvTest, public ::testing::WithParamInterface<Rcd> {};

// The measurement and result stay the same in all cases, so a difference comes from the subtype or
// the limit.
TEST_P(RcdTextTest, TypeAndPassband) {
    Result r;
    r.tests = {{9, "18ms", 1, 1, GetParam().subtype, GetParam().limit}};
    const Line got = oneLine(r);
    EXPECT_EQ(slice(got, column("RCD Test Type"), 4), (Line{GetParam().type, GetParam().passband, "18ms", "Pass"}));
}

// Subtype 2 shows Full, while 1 and 3 show 30mA. The fraction is dropped before the limit is
// looked up, so 40.7 reads as 40. A limit not in the list gives a single space, not an empty
// field. No integer type holds 1e300, and casting such a double to one is undefined in C++; it
// must give that same space.
INSTANTIATE_TEST_SUITE_P(
    Limits, RcdTextTest,
    ::testing::Values(Rcd{"test button", 1, -1.0, "30mA", "Test Button"}, Rcd{"2000 ms", 2, 2000.0, "Full", "> 2000ms"},
                      Rcd{"300 ms", 1, 300.0, "30mA", "< 300ms"}, Rcd{"40 ms", 2, 40.0, "Full", "< 40ms"},
                      Rcd{"40 point 7 ms is 40", 1, 40.7, "30mA", "< 40ms"},
                      Rcd{"another limit", 1, 150.0, "30mA", " "}, Rcd{"subtype 3", 3, 0.0, "30mA", " "},
                      Rcd{"a limit beyond any integer", 1, 1e300, "30mA", " "}),
    testsupport::CaseName());

// ---- status texts -----------------------------------------------------------

struct Status {
    std::string name;
    int code;
    // The text expected in the visual and polarity result columns.
    std::string text;
    std::string overall;  // as the overall status
};

class StatusTextTest : public CsvTest, public ::testing::WithParamInterface<Status> {};

TEST_P(StatusTextTest, OfTestsAndOfTheOverallResult) {
    Result r;
    r.overall = GetParam().code;
    // The same code goes in as a visual result, a polarity result and the overall result, so one
    // case checks the three places that show a status.
    r.tests = {{1, "", 1, GetParam().code, 0, 0.0, 0}, {8, "OK", 1, GetParam().code, 0, 0.0}};
    const Line got = oneLine(r);
    EXPECT_EQ(got[column("Visual Check Result")], GetParam().text);
    EXPECT_EQ(got[column("Polarity Result")], GetParam().text);
    EXPECT_EQ(got[column("Test Overall Status")], GetParam().overall);
}

// One space and an empty field are different answers here: codes 0, 4 and 8 are inside the table
// but show a blank, while 10 and -1 fall outside it.
INSTANTIATE_TEST_SUITE_P(Codes, StatusTextTest,
                         ::testing::Values(Status{"0", 0, " ", " "}, Status{"1", 1, "Pass", "Pass"},
                                           Status{"2", 2, "Fail", "Fail"}, Status{"3", 3, "SKIPPED", "SKIPPED"},
                                           Status{"4", 4, " ", " "}, Status{"8", 8, " ", " "},
                                           Status{"9", 9, "Not Tested", "Not Tested"},
                                           // Outside the table: nothing rather than a text read past its end.
                                           Status{"10", 10, "", ""}, Status{"minus 1", -1, "", ""}),
                         testsupport::CaseName());

// ---- asset and group columns ----------------------------------------------

struct Retest {
    std::string name;
    // Up to 200 the number is the months themselves; 201 to 228 are codes for set pairs of
    // intervals.
    int stored;
    // The visual retest frequency, its unit and the retest frequency, in column order.
    Line expected;
};

class RetestTest : public CsvTest, public ::testing::WithParamInterface<Retest> {};

TEST_P(RetestTest, Columns) {
    // These rows use index 3 because oneLine() also queues the standard records, which take client
    // 2, location 2, group 1 and asset 1.
    ClientRow c;
    c.index = 3;
    c.name = "C";
    LocationRow l;
    l.index = 3;
    l.client = 3;
    l.name = "L";
    GroupRow g;
    g.index = 3;
    g.code = "G3";
    AssetRow a;
    a.index = 3;
    a.id = "A3";
    a.location = 3;
    a.group = 3;
    a.retest = GetParam().stored;
    add(c);
    add(l);
    add(g);
    add(a);
    Result r;
    // Without this the line would show standard asset 1, whose retest is 12 in every case.
    r.asset = 3;
    const Line got = oneLine(r);
    EXPECT_EQ(slice(got, column("Asset Visual Retest Frequency"), 3), GetParam().expected);
}

// 200 is still shown as months, and 201 turns into 1 W and 1. From there the two frequencies can
// differ: 208 gives 1 M and 3, and 228 gives 24 M and 48. 229 gives zeros with an empty unit,
// while a stored 0 keeps its M.
INSTANTIATE_TEST_SUITE_P(Frequencies, RetestTest,
                         ::testing::Values(Retest{"12 months", 12, {"12", "M", "12"}},
                                           Retest{"none", 0, {"0", "M", "0"}},
                                           Retest{"200 months", 200, {"200", "M", "200"}},
                                           Retest{"201 is the first interval", 201, {"1", "W", "1"}},
                                           Retest{"208", 208, {"1", "M", "3"}},
                                           Retest{"228 is the last interval", 228, {"24", "M", "48"}},
                                           Retest{"229 is no interval", 229, {"0", "", "0"}}),
                         testsupport::CaseName());

struct GroupClass {
    std::string name;
    // 9 marks an extension lead, which the export splits into class 1 and a True flag.
    int stored;
    std::string shown, extensionLead;
};

class GroupClassTest : public CsvTest, public ::testing::WithParamInterface<GroupClass> {};

TEST_P(GroupClassTest, ClassAndExtensionLeadFlag) {
    // The rows are queued here and not through oneLine(), which would put the standard records
    // after the UPDATE, when there would be no group yet to change.
    standardRecords();
    // The voltage differs from the default of 230, so the column shows that the changed row was
    // read. The closing semicolon is needed because the next INSERT is appended straight after it.
    sql("UPDATE TestGroup SET Class = " + std::to_string(GetParam().stored) + ", VoltageOutput = 110;");
    add(Result());
    const Table t = lines();
    ASSERT_EQ(t.size(), 1u);
    const Line& got = t[0];
    EXPECT_EQ(slice(got, column("Group Voltage (V)"), 4),
              (Line{"110", GetParam().shown, "Kettles", GetParam().extensionLead}));
}

INSTANTIATE_TEST_SUITE_P(Classes, GroupClassTest,
                         ::testing::Values(GroupClass{"class 1", 1, "1", "False"},
                                           GroupClass{"class 2", 2, "2", "False"},
                                           GroupClass{"extension lead", 9, "1", "True"}),
                         testsupport::CaseName());

// ---- dates --------------------------------------------------------------------

struct Date {
    std::string name;
    // Seconds since the start of 1970 in UTC, as TestResult.DateTime stores them.
    long long stored;
    std::string date, time;
};

class DateTest : public CsvTest, public ::testing::WithParamInterface<Date> {};

// The expected texts hold because SetUp() sets the zone to UTC; in another one the hour, and near
// midnight the day, would differ.
TEST_P(DateTest, LocalDayMonthYearAndTime) {
    Result r;
    r.dateTime = GetParam().stored;
    const Line got = oneLine(r);
    EXPECT_EQ(slice(got, column("Test Date"), 2), (Line{GetParam().date, GetParam().time}));
}

// 0 and -1 are ordinary times, not marks for a missing date: -1 is the last second of 1969.
// 2147483647 is 2^31 - 1, the largest signed 32-bit value.
INSTANTIATE_TEST_SUITE_P(UTC, DateTest,
                         ::testing::Values(Date{"the epoch", 0, "01/01/1970", "00:00"},
                                           Date{"new year 2026", 1767225600, "01/01/2026", "00:00"},
                                           Date{"seconds are dropped", 1772323199, "28/02/2026", "23:59"},
                                           Date{"last second of 32 bits", 2147483647, "19/01/2038", "03:14"},
                                           Date{"before the epoch", -1, "31/12/1969", "23:59"}),
                         testsupport::CaseName());

}  // namespace
}  // namespace csvtest
