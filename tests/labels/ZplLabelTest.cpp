// The ZPL label: its pieces in order for an ordinary record (and the kept
// reference job), the fields in their room, the fail label, texts that hold
// ZPL's own characters, the logo graphic and the buffer limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "screens/label/LabelFormats.h"
#include "screens/label/LabelLogo.h"
#include "screens/label/ZplLabel.h"
#include "sim/usb/Png.h"
#include "tests/labels/LabelFormatSupport.h"
#include "tests/support/CaseName.h"

namespace {

using labeltest::passRecord;
using labeltest::ZplCommand;

// Builds a label the way these tests share: the buffer has the full size whatever capacity the
// builder is told, so a smaller capacity can be tried without a smaller buffer. The result is cut
// at the returned length, as the job has no terminator to look for. A failed build records a
// failure and gives an empty string, so the caller runs on and its own checks fail too.
std::string job(const label::LabelData& data, size_t capacity = label::kOutputCapacity) {
    std::vector<uint8_t> buffer(label::kOutputCapacity, 0);
    const int n = label::buildZplLabel(data, buffer.data(), capacity);
    EXPECT_GT(n, 0);
    if (n <= 0) return std::string();
    return std::string(buffer.begin(), buffer.begin() + n);
}

// The text between `format` + "^FD" and the next "^FS".
std::string fieldAfter(const std::string& zpl, const std::string& format) {
    // The format must stand directly before ^FD. A field written with ^FH in between is therefore
    // not found and comes back as the "<no field ...>" text, which no expected value equals. An
    // empty field gives "" instead, so the two cases stay apart.
    const size_t at = zpl.find(format + "^FD");
    if (at == std::string::npos) return "<no field " + format + ">";
    // The 3 is the length of "^FD".
    const size_t start = at + format.size() + 3;
    return zpl.substr(start, zpl.find("^FS", start) - start);
}

TEST(ZplLabel, OrdinaryRecordIsTheLabelSequence) {
    // The leading blanks are the builder's centring: 18 characters in a room of 20 get (20 - 18) /
    // 2 = 1 blank, 11 get 4, 7 get 6, and the licence of 8 in its room of 12 gets 2. In the ~DG
    // header 05632 is the graphic's total bytes and 044 the bytes of a row, which makes 128 rows.
    // The last piece ends the label and deletes the downloaded graphic in a format of its own.
    const std::vector<std::string> pieces = {
        "~DGTolvek.GRF,05632,044,",
        label::logoZplData(),
        "^XA^MMT^PW332^LS0",
        "^FT0,476^XGTolvek.GRF,1,1^FS",
        "^FT13,600^XGLOGO.GRF,1,1^FS",
        "^FT266,254^A0I,20,20^FDTESTED TO AS/NZS 3760^FS",
        "^BY1,3,58^FT39,749,2^AAN,18^BCN,,Y,N^FD",
        "TT-000123",
        "^FS",
        "^FT34,637^A0N,28,28^FD",
        " Harbour Test & Tag",
        "^FS^FT34,673^A0N,28,28^FD",
        "    Ph 555 0100",
        "^FS",
        "^FT262,285^A0I,60,90^FDPASS^FS",
        "^FO14,44^GB303,198,2^FS^FO15,118^GB301,0,2^FS^FO167,45^GB0,72,2^FS^FT305,212^A0I,20,20^FDTESTED BY:^FS",
        "^FT307,168^A0I,24,24^FD",
        "      J Smith",
        "^FS",
        "^FT305,132^A0I,20,20^FDLICENCE NO:^FS^FT194,132^A0I,20,20^FD",
        "  LIC-4471",
        "^FS",
        "^FT305,91^A0I,20,20^FDTEST DATE:^FS^FT295,57^A0I,24,24^FD",
        "15/03/2026",
        "^FS",
        "^FT158,91^A0I,20,20^FDNEXT TEST DUE:^FS^FT145,57^A0I,24,24^FD15/03/2027^FS",
        "^XZ^XA^IDTolvek.GRF^XZ",
    };
    // With a comma missing between two literals the compiler would join them and the expected text
    // would come out the same; the count notices it.
    ASSERT_EQ(pieces.size(), 27u);
    std::string expected;
    for (const std::string& p : pieces) expected += p;
    EXPECT_EQ(job(passRecord()), expected);
}

// The name serves twice, as the test case's name and as the stem of the reference file.
struct ReferenceCase {
    std::string name;
    int overallResult;
};

class ZplReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ZplReference, JobMatchesTheKeptReference) {
    label::LabelData data = passRecord();
    data.overallResult = GetParam().overallResult;
    const std::string zpl = job(data);
    const std::string path = labeltest::referencePath(GetParam().name + ".zpl");
    // In update mode the job is written as the new reference and nothing is compared, so a pass in
    // that mode says nothing about the label.
    if (labeltest::updatingReferences()) {
        labeltest::writeFile(path, zpl);
        return;
    }
    const std::string reference = labeltest::readFile(path);
    // Without this an empty reference would show up as a long text difference instead of naming
    // the file that has to be there.
    ASSERT_FALSE(reference.empty()) << "no reference " << path;
    EXPECT_EQ(zpl, reference);
}

INSTANTIATE_TEST_SUITE_P(Label, ZplReference,
                         ::testing::Values(ReferenceCase{"zpl_pass", 1}, ReferenceCase{"zpl_fail", 0}),
                         testsupport::CaseName());

// One case fills all three text fields but checks a single one, the one whose position and font
// commands are in format.
struct WidthCase {
    std::string name;
    std::string companyName;
    std::string licence;
    std::string userName;
    std::string format;  // the field's commands before ^FD
    std::string expected;
};

class ZplWidths : public ::testing::TestWithParam<WidthCase> {};

TEST_P(ZplWidths, FieldsAreCentredOrCutToTheirRoom) {
    const WidthCase& c = GetParam();
    label::LabelData data = passRecord();
    data.companyName = c.companyName.c_str();
    data.licenceNumber = c.licence.c_str();
    data.userName = c.userName.c_str();
    EXPECT_EQ(fieldAfter(job(data), c.format), c.expected);
}

// These strings have to match the builder's output character for character, since fieldAfter looks
// for them as plain text. Moving a field on the label means changing them here as well.
const char* const kName = "^FT34,637^A0N,28,28";
const char* const kLicence = "^FT194,132^A0I,20,20";
const char* const kUser = "^FT307,168^A0I,24,24";

// The company and user names have 20 characters of room, the licence 12. Longer text loses its
// end; shorter text gets half the spare room, rounded down, as blanks in front and none behind: 19
// in 20 gives 1 / 2 = 0, 6 in 20 gives 7, 3 in 12 gives 9 / 2 = 4. Empty text is the exception and
// gets no blanks, although the rule would give 10.
INSTANTIATE_TEST_SUITE_P(
    Label, ZplWidths,
    ::testing::Values(
        WidthCase{"name of 25 is cut to 20", "ABCDEFGHIJKLMNOPQRSTUVWXY", "L", "U", kName, "ABCDEFGHIJKLMNOPQRST"},
        WidthCase{"name of 20 stands", "ABCDEFGHIJKLMNOPQRST", "L", "U", kName, "ABCDEFGHIJKLMNOPQRST"},
        WidthCase{"name of 19 gets no blank", "ABCDEFGHIJKLMNOPQRS", "L", "U", kName, "ABCDEFGHIJKLMNOPQRS"},
        WidthCase{"name of 6 gets 7 blanks", "Acme 1", "L", "U", kName, "       Acme 1"},
        WidthCase{"empty name writes nothing", "", "L", "U", kName, ""},
        WidthCase{"licence of 3 gets 4 blanks", "N", "A12", "U", kLicence, "    A12"},
        WidthCase{"licence of 13 is cut to 12", "N", "ABCDEFGHIJKLM", "U", kLicence, "ABCDEFGHIJKL"},
        WidthCase{"empty user name writes nothing", "N", "L", "", kUser, ""},
        WidthCase{"user name of 21 is cut to 20", "N", "L", "Alexandra Kowalczykow", kUser, "Alexandra Kowalczyko"}),
    testsupport::CaseName());

TEST(ZplLabel, EmptyUserNameLeavesTheFieldEmpty) {
    label::LabelData data = passRecord();
    data.userName = "";
    // The field is opened and closed with nothing in it, not dropped, so the label keeps the same
    // commands with or without a user name.
    EXPECT_NE(job(data).find("^FT307,168^A0I,24,24^FD^FS"), std::string::npos);
}

TEST(ZplLabel, FailLabelWarnsAndHasNoDueDate) {
    label::LabelData data = passRecord();
    // The kept fail reference uses 0 and this case 2: both are results other than the 1 of a pass.
    data.overallResult = 2;
    const std::string zpl = job(data);
    EXPECT_NE(zpl.find("^FT288,254^A0I,20,20^FDDO NOT USE THIS EQUIPMENT^FS"), std::string::npos);
    EXPECT_NE(zpl.find("^FT246,285^A0I,60,90^FDFAIL^FS"), std::string::npos);
    // The caption and value places of the due date are used again for the standard's name, the
    // second one in the smaller 20,20 font. The trailing ^XZ shows that nothing else follows
    // before the label ends.
    EXPECT_NE(zpl.find("^FT158,91^A0I,20,20^FDTESTED TO^FS^FT145,57^A0I,20,20^FDAS/NZS 3760^FS^XZ"), std::string::npos);
    EXPECT_EQ(zpl.find("NEXT TEST DUE"), std::string::npos);
    EXPECT_EQ(zpl.find("15/03/2027"), std::string::npos);
    EXPECT_EQ(zpl.find("PASS"), std::string::npos);
    EXPECT_EQ(fieldAfter(zpl, "^FT295,57^A0I,24,24"), "15/03/2026");
}

TEST(ZplLabel, NoTestTimeLeavesBothDatesOut) {
    label::LabelData data = passRecord();
    // The due date is counted from the test date, so a time of -1 empties both. The fields
    // themselves remain: fieldAfter would otherwise return its "<no field ...>" text.
    data.dateTime = -1;
    const std::string zpl = job(data);
    EXPECT_EQ(fieldAfter(zpl, "^FT295,57^A0I,24,24"), "");
    EXPECT_EQ(fieldAfter(zpl, "^FT145,57^A0I,24,24"), "");
}

TEST(ZplLabel, PassLabelWithoutRetestDueOnTheTestDate) {
    label::LabelData data = passRecord();
    // A frequency of 0 adds no months and does not suppress the field, so the due date equals the
    // test date.
    data.retestFrequency = 0;
    EXPECT_EQ(fieldAfter(job(data), "^FT145,57^A0I,24,24"), "15/03/2026");
}

TEST(ZplLabel, AssetIdIsItsWholeSevenBitForm) {
    label::LabelData data = passRecord();
    // The id is 29 characters, beyond the 20 that the name fields are cut to. It is neither cut
    // nor centred, because blanks in this field would become part of the barcode. Each letter
    // outside 7 bits turns into one '?', which keeps the length.
    data.assetId = u"K\u00fchlschrank-\u00c9tage-0042-ABCDEF";
    EXPECT_EQ(fieldAfter(job(data), "^BY1,3,58^FT39,749,2^AAN,18^BCN,,Y,N"), "K?hlschrank-?tage-0042-ABCDEF");
}

// The Code 128 field: '>' would start an invocation code on the printer
// (">5" Code C, ">:" Start B, ...), so '>', '^' and '~' go in as their subset
// B invocation codes, control characters are left out, and no ^FH is written
// (the printer would take its escapes as barcode data).
struct BarcodeCase {
    std::string name;
    std::u16string assetId;
    std::string data;  // the field's data between ^FD and ^FS
};

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

class ZplBarcode : public ::testing::TestWithParam<BarcodeCase> {};

const char* const kBarcode = "^BY1,3,58^FT39,749,2^AAN,18^BCN,,Y,N";

TEST_P(ZplBarcode, FieldHoldsOnlyTheAssetIdsCharacters) {
    const BarcodeCase& c = GetParam();
    label::LabelData data = passRecord();
    data.assetId = c.assetId.c_str();
    const std::string zpl = job(data);
    EXPECT_EQ(zpl.find(std::string(kBarcode) + "^FH"), std::string::npos) << "no hex escapes in the barcode";
    const std::string field = fieldAfter(zpl, kBarcode);
    EXPECT_EQ(field, c.data);
    // Every '>' left in the field starts one of the three character codes.
    for (size_t at = field.find('>'); at != std::string::npos; at = field.find('>', at + 2)) {
        // A '>' as the last character has no partner; the assertion ends the case before the next
        // line looks one past the end.
        ASSERT_LT(at + 1, field.size()) << field;
        // The partners stand for the characters they replace: ">0" is '>', "><" is '^' and ">=" is
        // '~'.
        EXPECT_NE(std::string("0<=").find(field[at + 1]), std::string::npos) << field;
    }
}

// The control character case splits its literal because a hex escape takes in all hex digits after
// it: "\x01" directly followed by "C" would be the single character 0x1C. In the long id 19
// letters and three '>' become 19 + 3 * 2 = 25 characters, and the last case 44, so the encoded
// field may grow past the id's own length.
INSTANTIATE_TEST_SUITE_P(
    Label, ZplBarcode,
    ::testing::Values(BarcodeCase{"ordinary id as it stands", u"TT-000123", "TT-000123"},
                      BarcodeCase{"greater than", u"PUMP>5A>:7", "PUMP>05A>0:7"},
                      BarcodeCase{"caret and tilde", u"A^B~C", "A><B>=C"},
                      BarcodeCase{"escape character as it stands", u"A_B", "A_B"},
                      BarcodeCase{"control characters left out",
                                  u"A\tB\x01"
                                  u"C\x7f",
                                  "ABC"},
                      BarcodeCase{"only control characters", u"\x01\x02", ""},
                      BarcodeCase{"long id not cut", u"ABCDEFGHIJKLMNOPQRS>>>", "ABCDEFGHIJKLMNOPQRS>0>0>0"},
                      BarcodeCase{"twenty-two codes", std::u16string(22, u'>'), repeated(">0", 22)}),
    testsupport::CaseName());

// Texts holding ZPL's own characters, quotes, the escape character,
// non-ASCII letters and control characters.
TEST(ZplLabel, TextsCannotAddCommands) {
    label::LabelData plain = passRecord();
    // Starting from a copy keeps the result, dates and retest period equal, so differences between
    // the two jobs come from the five texts alone.
    label::LabelData odd = plain;
    odd.companyName = u"O'Brien ^XZ~JR \"Caf\u00e9\"";
    // The underscore matters here: once the tab and '~' force ^FH on this field, a plain "_1"
    // would be read as the start of an escape, so the underscore has to be escaped as well.
    odd.labelText = u"tel_1\t~DGX";
    odd.assetId = u"A^B~C_D\u00df";
    odd.userName = u"Zo\u00eb \"Z\" ^FS";
    odd.licenceNumber = "LIC_9";  // the escape character alone needs no ^FH
    const std::string zpl = job(odd);
    const std::vector<ZplCommand> got = labeltest::splitZpl(zpl);
    const std::vector<ZplCommand> ordinary = labeltest::splitZpl(job(plain));

    // The ordinary record's commands with ^FH before the ^FD of the three
    // text fields whose text needs escapes (known by the two commands before
    // it); the barcode field has its own encoding, without ^FH.
    const std::vector<std::pair<std::string, std::string>> escapedAfter = {
        {"^FT34,637", "^A0N,28,28"},
        {"^FT34,673", "^A0N,28,28"},
        {"^FT307,168", "^A0I,24,24"},
    };
    std::vector<std::string> expectedNames;
    for (size_t i = 0; i < ordinary.size(); ++i) {
        // A field is recognised by the text of its position and font commands, not by its index,
        // so commands added elsewhere on the label do not upset the match. The i >= 2 test comes
        // first and keeps the look back inside the vector.
        if (ordinary[i].name == "^FD" && i >= 2 &&
            std::find(escapedAfter.begin(), escapedAfter.end(),
                      std::make_pair(ordinary[i - 2].text(), ordinary[i - 1].text())) != escapedAfter.end())
            expectedNames.push_back("^FH");
        expectedNames.push_back(ordinary[i].name);
    }
    std::vector<std::string> gotNames;
    for (const ZplCommand& c : got) gotNames.push_back(c.name);
    // Had a text's "^XZ", "~JR" or "~DGX" got through unescaped, it would appear as an extra name
    // in this list.
    EXPECT_EQ(gotNames, expectedNames);

    // Each escaped field reads back as the 7-bit text in its room.
    struct Field {
        const char* format;
        std::string text;
    };
    // Cutting and centring count the characters of the text, not of its escapes. The company name
    // has 21 characters, so its closing quote is lost; the second text has 10 and gets 5 blanks;
    // the user name has 11 and gets 4.
    const Field fields[] = {
        {"^FT34,637^A0N,28,28", "O'Brien ^XZ~JR \"Caf?"},
        {"^FT34,673^A0N,28,28", "     tel_1\t~DGX"},
        {"^FT307,168^A0I,24,24", "    Zo? \"Z\" ^FS"},
    };
    for (const Field& f : fields) {
        const size_t at = zpl.find(std::string(f.format) + "^FH^FD");
        ASSERT_NE(at, std::string::npos) << f.format;
        // The 6 is the length of "^FH^FD".
        const size_t start = at + std::string(f.format).size() + 6;
        const std::string data = zpl.substr(start, zpl.find("^FS", start) - start);
        // This looks at the raw data before decoding, where a command character or tab would still
        // act on the printer; the next check sees the decoded text, in which they belong.
        EXPECT_EQ(data.find_first_of("^~\t"), std::string::npos) << data;
        EXPECT_EQ(labeltest::unescapeZpl(data), f.text) << f.format;
    }
    EXPECT_EQ(fieldAfter(zpl, "^FT194,132^A0I,20,20"), "   LIC_9");
    EXPECT_EQ(fieldAfter(zpl, "^BY1,3,58^FT39,749,2^AAN,18^BCN,,Y,N"), "A><B>=C_D?");
    // Everything but the five fields is as on the ordinary label.
    std::vector<std::string> fixedGot, fixedOrdinary;
    // Whole command texts are compared here, so positions, fonts and box sizes count as well as
    // names. Data of ^FD is left out on both sides, and ^FH on the odd side, where it is expected
    // to be extra.
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i].name != "^FD" && got[i].name != "^FH") fixedGot.push_back(got[i].text());
    for (size_t i = 0; i < ordinary.size(); ++i)
        if (ordinary[i].name != "^FD") fixedOrdinary.push_back(ordinary[i].text());
    EXPECT_EQ(fixedGot, fixedOrdinary);
}

TEST(ZplLabel, LabelMustStayBelowTheBufferSize) {
    const std::string whole = job(passRecord());
    std::vector<uint8_t> buffer(label::kOutputCapacity, 0xEE);
    // The limit is strict: a label of n bytes needs a capacity of at least n + 1. The builder
    // returns n when it fits and -1 otherwise.
    EXPECT_EQ(label::buildZplLabel(passRecord(), buffer.data(), whole.size()), -1);
    EXPECT_EQ(label::buildZplLabel(passRecord(), buffer.data(), whole.size() + 1), static_cast<int>(whole.size()));
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + whole.size()), whole);
    // The spare byte within the capacity keeps its 0xEE fill, so no terminator is written and
    // callers must go by the returned length. The fill is no 7-bit character and cannot be
    // mistaken for label text.
    EXPECT_EQ(buffer[whole.size()], 0xEE);
    EXPECT_EQ(label::buildZplLabel(passRecord(), nullptr, label::kOutputCapacity), -1);
}

TEST(ZplLabel, OversizeRunsOnlyToTheLimit) {
    // Nothing is written at or beyond the limit when the label cannot fit.
    std::vector<uint8_t> buffer(label::kOutputCapacity, 0xEE);
    EXPECT_EQ(label::buildZplLabel(passRecord(), buffer.data(), 100), -1);
    // The part that fits is already in the buffer when the build fails, up to the last byte below
    // the limit. After a -1 the contents are an unfinished label and must not be sent.
    EXPECT_EQ(buffer[99], job(passRecord())[99]);
    EXPECT_EQ(buffer[100], 0xEE);
}

// ---- the logo -------------------------------------------------------------

TEST(ZplLogo, DataDecodesToThePicture) {
    std::vector<uint8_t> rows;
    std::string error;
    // The decoder belongs to the tests, so the encoded text is checked against the bitmap without
    // relying on the encoder.
    ASSERT_TRUE(
        labeltest::decodeZplGraphic(label::logoZplData(), label::kLogoRowBytes, label::kLogoHeight, rows, error))
        << error;
    EXPECT_EQ(rows, label::logoBitmap());
    // The same number is announced in the label's ~DG header; a logo of another size needs both
    // changed.
    EXPECT_EQ(rows.size(), 5632u);
    // A comma fills the rest of a row with white, so as the first character it makes the whole top
    // row white.
    EXPECT_EQ(label::logoZplData()[0], ',');
}

TEST(ZplLogo, PictureStaysInsideThePrintWidth) {
    const std::vector<uint8_t>& rows = label::logoBitmap();
    int black = 0;
    for (int y = 0; y < label::kLogoHeight; ++y)
        for (int x = 0; x < label::kLogoWidth; ++x)
            if (rows[y * label::kLogoRowBytes + x / 8] & (0x80 >> (x % 8))) {
                ++black;
                EXPECT_LT(x, label::kLogoPrintedWidth) << "row " << y;
            }
    // An empty bitmap would pass the width check without testing anything, so a fair amount of
    // black is required.
    EXPECT_GT(black, 2000);
}

TEST(ZplLogo, PictureMatchesTheKeptReference) {
    sim::usb::GreyImage image;
    image.width = label::kLogoWidth;
    image.height = label::kLogoHeight;
    // The image starts white (255) and the set bits are painted black (0) below, since a set bit
    // is a printed dot.
    image.pixels.assign(static_cast<size_t>(image.width) * image.height, 255);
    const std::vector<uint8_t>& rows = label::logoBitmap();
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (rows[y * label::kLogoRowBytes + x / 8] & (0x80 >> (x % 8))) image.pixels[y * image.width + x] = 0;
    labeltest::expectMatchesReferencePng(image, "zpl_logo.png");
}

struct GraphicCase {
    std::string name;
    int rowBytes;
    std::vector<std::vector<uint8_t>> rows;  // each row's bytes (repeated to rowBytes)
    std::string expected;                    // "" = only the round trip
};

class ZplGraphicData : public ::testing::TestWithParam<GraphicCase> {};

TEST_P(ZplGraphicData, EncodesCompactlyAndDecodesBack) {
    const GraphicCase& c = GetParam();
    std::vector<uint8_t> bitmap;
    for (const auto& r : c.rows)
        for (int i = 0; i < c.rowBytes; ++i) bitmap.push_back(r[i % r.size()]);
    const int height = static_cast<int>(c.rows.size());
    const std::string data = label::zplCompressedHex(bitmap.data(), c.rowBytes, height);
    if (!c.expected.empty()) {
        EXPECT_EQ(data, c.expected);
    }
    std::vector<uint8_t> back;
    std::string error;
    ASSERT_TRUE(labeltest::decodeZplGraphic(data, c.rowBytes, height, back, error)) << error << " in " << data;
    EXPECT_EQ(back, bitmap);
}

// In ZPL's compressed hex G to Y count 1 to 19 and g to z count 20 to 400 in twenties. 00 0F FF F1
// is three 0, four F and a 1, hence I0, JF, 1. 22 bytes of 0xAA are 44 digits: h for 40, J for 4.
// The 320 bytes give 640 digits, beyond the 419 of one zY pair. '!' fills a row with black and ':'
// repeats the row above, but a second white row is written as ',' again. Two equal digits stay, as
// a count would save nothing.
INSTANTIATE_TEST_SUITE_P(
    Label, ZplGraphicData,
    ::testing::Values(GraphicCase{"white rows", 4, {{0}, {0}}, ",,"},
                      GraphicCase{"black row then its repeat", 4, {{0xFF}, {0xFF}}, "!:"},
                      GraphicCase{"runs with counts", 4, {{0x00, 0x0F, 0xFF, 0xF1}}, "I0JF1"},
                      GraphicCase{"a white tail", 4, {{0x12, 0x34, 0x00, 0x00}}, "1234,"},
                      GraphicCase{"a row without a tail", 2, {{0x12, 0x35}}, "1235"},
                      GraphicCase{"two equal digits stay as they are", 2, {{0x11, 0x23}}, "1123"},
                      GraphicCase{"a run of 42", 22, {{0xAA}}, "hJA"},
                      GraphicCase{"a run of 600 and more", 320, {{0xAA}}, ""},
                      GraphicCase{"varied rows", 5, {{0x81, 0x42}, {0x81, 0x42}, {0}, {0x7E}, {0x01}}, ""}),
    testsupport::CaseName());

}  // namespace
