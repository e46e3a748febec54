// The P-touch raster label drawn with the GUI kit on its memory screen: the
// stream decoded by the simulated printer's decoder is the canvas, the label
// matches its kept picture, its barcode reads back with zbarimg, the layout
// follows the record, the second copy, and the limits of the output buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gui/PegKit.h"
#include "platform/gui/PegScreen.h"
#include "platform/gui/PegTextTable.h"
#include "platform/gui/PegThing.h"
#include "screens/label/LabelFormats.h"
#include "screens/label/RasterLabel.h"
#include "sim/usb/Png.h"
#include "sim/usb/RasterDecoder.h"
#include "tests/labels/LabelFormatSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/Command.h"
#include "ui/texts/MoxUiTexts.h"

namespace {

namespace raster = label::raster;
using labeltest::passRecord;

// The canvas is 800 by 128. It is printed sideways: a column becomes one raster line and a row one
// dot in it, so a line is 128 / 8 = 16 bytes.
constexpr int kWidth = raster::kCanvasWidth;
constexpr int kHeight = raster::kCanvasHeight;

// The canvas outlives a single build: the builder makes it on first use and gets it back on the
// next call. Tests can therefore look at the pixels after a build, but must copy them before the
// next one draws over them.
class RasterLabelTest : public labeltest::KitFixture {
protected:
    void TearDown() override {
        // Destroyed through the screen, and so before the base fixture takes down what it set up.
        if (canvas != nullptr) PegKit::Screen()->DestroyBitmap(canvas);
        canvas = nullptr;
        KitFixture::TearDown();
    }

    // Builds the label; the stream, or empty when it was refused.
    std::vector<uint8_t> build(const label::LabelData& data, bool secondCopy = false,
                               size_t capacity = label::kOutputCapacity) {
        // The buffer has the full size whatever capacity is passed on, and is filled with a
        // pattern, so that a write after a refusal, or past a smaller capacity, stays inside it
        // and can be seen.
        std::vector<uint8_t> buffer(label::kOutputCapacity, 0xAA);
        lastLine = -1;
        // The canvas pointer is passed so that the builder can set it: null before the first
        // build, the new bitmap afterwards.
        const int n = label::buildRasterLabel(*drawer, canvas, data, secondCopy, buffer.data(), capacity, &lastLine);
        if (n < 0) {
            // Set by a refused build only; after a successful one it still holds the earlier
            // value.
            untouched = std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xAA; });
            return {};
        }
        buffer.resize(static_cast<size_t>(n));
        return buffer;
    }

    // One byte per pixel, row after row: pixel(5, 35) is byte 35 * 800 + 5 = 28005. Zero is blank
    // and any other value is ink.
    uint8_t pixel(int x, int y) const { return canvas->pStart[static_cast<size_t>(y) * kWidth + x]; }
    // Both ends of both ranges are included.
    bool rowsBlank(int x0, int x1, int y0, int y1) const {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (pixel(x, y) != 0) return false;
        return true;
    }
    std::vector<uint8_t> canvasCopy() const {
        return std::vector<uint8_t>(canvas->pStart, canvas->pStart + kWidth * kHeight);
    }

    // Every stream a test decodes must be free of errors and hold exactly one page, also when it
    // carries two copies. The checks are EXPECTs because ASSERT cannot be used in a function that
    // returns a value.
    static sim::usb::RasterLabel decode(const std::vector<uint8_t>& stream) {
        sim::usb::RasterLabel l = sim::usb::decodeRasterJob(stream.data(), stream.size());
        EXPECT_EQ(l.errors, 0) << l.firstError;
        EXPECT_EQ(l.pages, 1);
        return l;
    }

    // What zbarimg reads on the printed label (its complaints about the
    // missing desktop bus left out).
    std::string scan(const sim::usb::RasterLabel& l, const std::string& name) {
        const std::string path = target->root() + "/" + name + ".png";
        EXPECT_EQ(sim::usb::writeGreyPng(path, l.image()), 0);
        std::string out;
        const int status = testsupport::runCommand("(zbarimg --raw -q " + path + " 2>/dev/null)", &out);
        // A failed scan is returned as a text that cannot equal an asset id, so the comparison in
        // the test shows the exit status.
        if (status != 0) return "<zbarimg " + std::to_string(status) + ": " + out + ">";
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    PegBitmap* canvas = nullptr;
    // Index of the last column with ink, as the builder reports it; the number of lines sent is
    // derived from it.
    int lastLine = -1;
    bool untouched = false;
};

TEST_F(RasterLabelTest, StreamDecodesToTheCanvasPixelForPixel) {
    const std::vector<uint8_t> stream = build(passRecord());
    ASSERT_FALSE(stream.empty());
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->wWidth, kWidth);
    EXPECT_EQ(canvas->wHeight, kHeight);
    const sim::usb::RasterLabel l = decode(stream);
    EXPECT_EQ(l.compression, 2);
    EXPECT_EQ(l.marginDots, 10);
    EXPECT_EQ(l.modeSettings, 0x44);
    EXPECT_EQ(l.commandMode, 1);
    // The index plus one is the number of lines up to the last ink, and five blank lines follow:
    // lastLine 300 gives 306.
    ASSERT_EQ(static_cast<int>(l.lines.size()), lastLine + 6);
    for (int j = 0; j < kWidth; ++j)
        for (int m = 0; m < kHeight; ++m) {
            const bool ink = pixel(j, m) != 0;
            // Columns past the last line are not sent, so ink there would be missing on the label.
            if (j < static_cast<int>(l.lines.size()))
                ASSERT_EQ(l.dot(j, m), ink) << "line " << j << " dot " << m;
            else
                ASSERT_FALSE(ink) << "column " << j << " row " << m << " beyond the last line";
        }
}

TEST_F(RasterLabelTest, StreamIsHeaderRasterLinesAndPrint) {
    const std::vector<uint8_t> stream = build(passRecord());
    // 17 bytes of header and one final byte; more than 18 means that there are raster lines
    // between them.
    ASSERT_GT(stream.size(), 18u);
    const std::vector<uint8_t> header = {0x1B, 0x40, 0x1B, 0x69, 0x4D, 0x44, 0x1B, 0x69, 0x64,
                                         0x0A, 0x00, 0x1B, 0x69, 0x52, 0x01, 0x4D, 0x02};
    EXPECT_EQ(std::vector<uint8_t>(stream.begin(), stream.begin() + 17), header);
    size_t o = 17;
    int lines = 0;
    // Each line starts with 0x47 and a two-byte length, low byte first, and the length leads to
    // the next one. The final byte is not 0x47 and ends the loop.
    while (o < stream.size() && stream[o] == 0x47) {
        ASSERT_LE(o + 3, stream.size());
        EXPECT_EQ(stream[o + 2], 0x00);
        // A line of 16 equal bytes packs into one repeat pair, two bytes.
        EXPECT_GE(stream[o + 1], 2);
        // Five pairs cover 10 bytes in 10, and six single literals cover the other 6 in 12 with
        // their count bytes: 22 in all.
        EXPECT_LE(stream[o + 1], 22);  // 16 bytes at worst as six literals between five pairs
        o += 3 + stream[o + 1];
        ++lines;
    }
    EXPECT_EQ(lines, lastLine + 6);
    // Exactly one byte may be left over, so nothing stands between the last line and the print
    // command.
    ASSERT_EQ(o + 1, stream.size());
    EXPECT_EQ(stream[o], 0x1A);
}

TEST_F(RasterLabelTest, LastLineIsTheLastColumnWithInk) {
    ASSERT_FALSE(build(passRecord()).empty());
    int last = 0;
    // Columns are scanned from left to right, so the last assignment is the rightmost ink.
    for (int x = 0; x < kWidth; ++x)
        for (int y = 0; y < kHeight; ++y)
            if (pixel(x, y) != 0) last = x;
    EXPECT_EQ(lastLine, last);
    // Guards against a nearly empty label, on which the comparison above would mean little.
    EXPECT_GT(last, 100);
}

struct EndCase {
    std::string name;
    int lastColumn;  // -1: a blank canvas
    int expectedLines;
};

// Drives canvasToLines and buildStream directly on a canvas with a few dots, so the end of the
// drawing can be put on an exact column, which a real label does not allow.
class RasterLines : public RasterLabelTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RasterLines, LinesRunFiveBeyondTheLastDot) {
    const EndCase& c = GetParam();
    canvas = PegKit::Screen()->CreateBitmap(kWidth, kHeight, 0);
    ASSERT_NE(canvas, nullptr);
    if (c.lastColumn >= 0) {
        // A dot in the first column shows that the lines start there, whatever the last column is.
        canvas->pStart[10 * kWidth + 0] = 15;
        canvas->pStart[64 * kWidth + c.lastColumn] = 15;
        canvas->pStart[127 * kWidth + c.lastColumn] = 7;  // any colour but 0 prints
    }
    std::vector<uint8_t> lines(static_cast<size_t>(kWidth) * raster::kLineBytes);
    const int last = raster::canvasToLines(*canvas, lines.data());
    // A blank canvas reports 0 and not -1, so it still gives 6 lines.
    EXPECT_EQ(last, std::max(0, c.lastColumn));
    // The five extra lines stop at the canvas edge: 300 gives 306, while 797 would run to 802 and
    // is held at 799, so 800 lines.
    const int count = std::min(last + 5, kWidth - 1) + 1;
    EXPECT_EQ(count, c.expectedLines);
    std::vector<uint8_t> stream(label::kOutputCapacity);
    const int n = raster::buildStream(lines.data(), count, false, stream.data(), stream.size());
    ASSERT_GT(n, 0);
    stream.resize(static_cast<size_t>(n));
    const sim::usb::RasterLabel l = decode(stream);
    ASSERT_EQ(static_cast<int>(l.lines.size()), c.expectedLines);
    if (c.lastColumn >= 0) {
        EXPECT_TRUE(l.dot(0, 10));
        EXPECT_TRUE(l.dot(c.lastColumn, 64));
        EXPECT_TRUE(l.dot(c.lastColumn, 127));
        // Row 63 is the neighbour of an inked row and lies in another byte of the line, so a shift
        // by one dot would show here.
        EXPECT_FALSE(l.dot(c.lastColumn, 63));
    }
    for (size_t j = std::max(0, c.lastColumn) + 1; j < l.lines.size(); ++j)
        EXPECT_EQ(l.lines[j], sim::usb::RasterLabel::Line{}) << j;
}

// 794 is the last column whose five extra lines all fit, as 794 + 5 = 799; from 795 on the canvas
// edge cuts them short.
INSTANTIATE_TEST_SUITE_P(Label, RasterLines,
                         ::testing::Values(EndCase{"drawing ends at column 300", 300, 306},
                                           EndCase{"blank canvas", -1, 6}, EndCase{"ends at column 794", 794, 800},
                                           EndCase{"ends at column 797", 797, 800},
                                           EndCase{"ends at the last column", 799, 800}),
                         testsupport::CaseName());

// The name is also the file name of the kept picture; 1 is a pass and 0 a fail.
struct PictureCase {
    std::string name;
    int overallResult;
};

class RasterPicture : public RasterLabelTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(RasterPicture, LabelMatchesTheKeptPicture) {
    label::LabelData data = passRecord();
    data.overallResult = GetParam().overallResult;
    const std::vector<uint8_t> stream = build(data);
    ASSERT_FALSE(stream.empty());
    // The picture compared is decoded from the stream, not taken from the canvas, so packing
    // errors would show as well.
    labeltest::expectMatchesReferencePng(decode(stream).image(), GetParam().name + ".png");
}

INSTANTIATE_TEST_SUITE_P(Label, RasterPicture,
                         ::testing::Values(PictureCase{"raster_pass", 1}, PictureCase{"raster_fail", 0}),
                         testsupport::CaseName());

struct ScanCase {
    std::string name;
    std::u16string assetId;
    std::string reads;
};

class RasterBarcode : public RasterLabelTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(RasterBarcode, ReadsBackAsTheAssetId) {
    const ScanCase& c = GetParam();
    label::LabelData data = passRecord();
    data.assetId = c.assetId.c_str();
    const std::vector<uint8_t> stream = build(data);
    ASSERT_FALSE(stream.empty());
    // The case's name gives each label its own picture file.
    EXPECT_EQ(scan(decode(stream), testsupport::caseName(c.name)), c.reads);
}

// Every character of set B and every digit pair of set C in some label.
std::vector<ScanCase> scanCases() {
    // An asset id is cut to 20 characters, and each letter outside ASCII becomes one question
    // mark.
    std::vector<ScanCase> cases = {
        {"record asset id", u"TT-000123", "TT-000123"},
        {"12345678 in set C", u"12345678", "12345678"},
        {"A1234 switches set", u"A1234", "A1234"},
        {"AB12 in set B", u"AB12", "AB12"},
        {"odd digits", u"12345", "12345"},
        {"a single character", u"7", "7"},
        {"letters cut to 20", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRST"},
        {"non ASCII letters as question marks", u"K\u00fchl-\u00c9tage", "K?hl-?tage"},
    };
    std::u16string printable;
    // Space to tilde are 95 characters, so steps of 19 make five full labels, each below the cut
    // at 20. The first begins with a space, which scan() keeps because it strips only line ends.
    for (char16_t c = 32; c <= 126; ++c) printable += c;
    for (size_t i = 0; i < printable.size(); i += 19) {
        const std::u16string part = printable.substr(i, 19);
        cases.push_back(
            {"set B from " + std::to_string(static_cast<int>(part[0])), part, std::string(part.begin(), part.end())});
    }
    // Ten labels of ten pairs, exactly the 20 characters allowed; the one from 30 reads 30313233
    // and so on to 39.
    for (int first = 0; first < 100; first += 10) {
        std::string digits;
        // The two digits are appended separately to keep a leading zero: 7 becomes "07", not "7".
        for (int p = first; p < first + 10; ++p) digits += std::to_string(p / 10) + std::to_string(p % 10);
        cases.push_back(
            {"set C pairs from " + std::to_string(first), std::u16string(digits.begin(), digits.end()), digits});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Label, RasterBarcode, ::testing::ValuesIn(scanCases()), testsupport::CaseName());

// The bars start at row 35 in each case; what varies is how far down they reach, 63 or 79.
struct BarCase {
    std::string name;
    int32_t printNextDate;
    int32_t retestFrequency;
    int barBottom;  // last row of the bars
};

class RasterBarHeight : public RasterLabelTest, public ::testing::WithParamInterface<BarCase> {};

TEST_P(RasterBarHeight, BarsFollowTheDueDateLines) {
    const BarCase& c = GetParam();
    label::LabelData data = passRecord();
    data.printNextDate = c.printNextDate;
    data.retestFrequency = c.retestFrequency;
    ASSERT_FALSE(build(data).empty());
    // The start symbol's first bar: two modules of two dots, from x 5.
    for (int x = 5; x <= 8; ++x) {
        // The rows just above and below the bar are blank, so the test fixes both its ends and not
        // merely a minimum height.
        EXPECT_EQ(pixel(x, 34), 0) << x;
        for (int y = 35; y <= c.barBottom; ++y) EXPECT_NE(pixel(x, y), 0) << x << "," << y;
        EXPECT_EQ(pixel(x, c.barBottom + 1), 0) << x;
    }
    // Column 4 lies left of the symbol and 9 right of its first bar, so the bar is exactly four
    // dots wide.
    EXPECT_EQ(pixel(4, 40), 0);
    EXPECT_EQ(pixel(9, 40), 0);  // the start symbol's first space
}

// The bars give up 16 rows only when a due date is really drawn, which takes both the client's
// flag and a retest frequency other than 0. With either missing they reach 79.
INSTANTIATE_TEST_SUITE_P(Label, RasterBarHeight,
                         ::testing::Values(BarCase{"due dates shown", 1, 12, 63},
                                           BarCase{"retest code shown", 1, 205, 63},
                                           BarCase{"client prints no due date", 0, 12, 79},
                                           BarCase{"asset has no retest", 1, 0, 79}),
                         testsupport::CaseName());

TEST_F(RasterLabelTest, NoRetestFrequencyDrawsNoDueDate) {
    label::LabelData data = passRecord();
    data.retestFrequency = 0;
    ASSERT_FALSE(build(data).empty());
    // Copied because the next build draws on the same canvas.
    const std::vector<uint8_t> withFlag = canvasCopy();
    data.printNextDate = 0;
    ASSERT_FALSE(build(data).empty());
    // With no retest frequency the client's flag must not change a single pixel.
    EXPECT_EQ(canvasCopy(), withFlag);
}

TEST_F(RasterLabelTest, DueDateLinesOnlyOnAPass) {
    // The test date sits at 81..97; the due date below it, until the result at 113.
    label::LabelData data = passRecord();
    ASSERT_FALSE(build(data).empty());
    EXPECT_FALSE(rowsBlank(0, kWidth - 1, 99, 111));
    data.overallResult = 0;
    ASSERT_FALSE(build(data).empty());
    // The record still asks for a due date; the failed result alone suppresses it.
    EXPECT_TRUE(rowsBlank(0, kWidth - 1, 99, 111));
    // The test date is not affected by the result.
    EXPECT_FALSE(rowsBlank(0, kWidth - 1, 83, 95));
}

TEST_F(RasterLabelTest, TestDateLinesOnlyWhenTheClientPrintsThem) {
    label::LabelData data = passRecord();
    data.printDate = 0;
    ASSERT_FALSE(build(data).empty());
    EXPECT_TRUE(rowsBlank(0, kWidth - 1, 83, 95));
}

TEST_F(RasterLabelTest, NoTestTimeDrawsCaptionsWithoutDates) {
    label::LabelData data = passRecord();
    // Captions lie left of this column and dates from it on, so the two halves of a row can be
    // checked apart.
    const int dateX = raster::layoutOf(data).dateX;
    ASSERT_FALSE(build(data).empty());
    EXPECT_FALSE(rowsBlank(dateX, kWidth - 1, 83, 95));
    EXPECT_FALSE(rowsBlank(dateX, kWidth - 1, 99, 111));
    // Stands for a record without a test time; the due date goes too, while both captions stay.
    data.dateTime = -1;
    ASSERT_FALSE(build(data).empty());
    EXPECT_TRUE(rowsBlank(dateX, kWidth - 1, 83, 95));
    EXPECT_TRUE(rowsBlank(dateX, kWidth - 1, 99, 111));
    EXPECT_FALSE(rowsBlank(0, dateX - 1, 83, 95));
    EXPECT_FALSE(rowsBlank(0, dateX - 1, 99, 111));
}

TEST_F(RasterLabelTest, DateColumnFollowsTheWiderCaption) {
    label::LabelData data = passRecord();
    const PegFont* a = raster::fontA();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->uHeight, 17);
    EXPECT_EQ(raster::fontB()->uHeight, 18);
    EXPECT_EQ(raster::fontC()->uHeight, 16);
    const int testCaption = PegScreen::TextWidth(u"Test Date:", a);
    const int dueCaption = PegScreen::TextWidth(u"Test Due Date:", a);
    // The wider caption sets the column for both dates, so they line up. The 5 is the left offset
    // that also applies to the result word.
    EXPECT_EQ(raster::layoutOf(data).dateX, std::max(testCaption, dueCaption) + 3 + 5);
    data.retestFrequency = 0;
    // Without a due date its caption no longer counts, and the column moves left.
    EXPECT_EQ(raster::layoutOf(data).dateX, testCaption + 3 + 5);
}

TEST_F(RasterLabelTest, TextsAreCutTo30Characters) {
    label::LabelData data = passRecord();
    // Narrow letters, so that 30 of them leave room on the canvas. Four wide letters more would
    // then be seen if the cut were not made by character count.
    data.companyName = "iiiiiiiiiiiiiiiiiiiiiiiiiiiiii";  // 30 narrow letters
    data.labelText = "llllllllllllllllllllllllllllll";
    data.userName = "jjjjjjjjjjjjjjjjjjjjjjjjjjjjjj";
    ASSERT_FALSE(build(data).empty());
    const std::vector<uint8_t> thirty = canvasCopy();
    data.companyName += "WWWW";
    data.labelText += "WWWW";
    data.userName += "WWWW";
    ASSERT_FALSE(build(data).empty());
    EXPECT_EQ(canvasCopy(), thirty);
}

TEST_F(RasterLabelTest, CaptionsAndResultInTheCurrentLanguage) {
    label::LabelData data = passRecord();
    ASSERT_FALSE(build(data).empty());
    const std::vector<uint8_t> english = canvasCopy();
    // A second language that has its own words for the four texts.
    static const PEGCHAR* second[PegTextTable::kTexts] = {};
    // Only these four entries are filled: the captions of the test date and the due date, then the
    // words for pass and fail. The others stay null.
    second[571] = u"Pr\u00fcfdatum";
    second[710] = u"N\u00e4chste Pr\u00fcfung";
    second[670] = u"BESTANDEN";
    second[671] = u"NICHT BESTANDEN";
    const PegLanguageTable* installed = MoxUiTexts::tables();
    // Static, like the texts above, because the installed tables refer to them by pointer.
    static PegLanguageTable tables[PegTextTable::kLanguages];
    tables[0] = installed[0];
    tables[1] = second;
    // The second argument selects the current language, here the table just made.
    PegTextTable::Install(tables, 1);
    const int dateX = raster::layoutOf(data).dateX;
    // The texts have no colon of their own; the label adds it, and it counts towards the width.
    // The 8 is the 3 + 5 of DateColumnFollowsTheWiderCaption.
    EXPECT_EQ(dateX, PegScreen::TextWidth(u"N\u00e4chste Pr\u00fcfung:", raster::fontA()) + 8);
    ASSERT_FALSE(build(data).empty());
    EXPECT_NE(canvasCopy(), english);
    // The result word moves the tester's name along.
    data.overallResult = 0;
    ASSERT_FALSE(build(data).empty());
    // The name follows the result word and two spaces, all starting at x 5, so a longer word
    // pushes it right.
    const int nameX =
        PegScreen::TextWidth(u"NICHT BESTANDEN", raster::fontB()) + PegScreen::TextWidth(u"  ", raster::fontB()) + 5;
    // The columns just before the name belong to the two spaces.
    EXPECT_TRUE(rowsBlank(nameX - 3, nameX - 1, 113, 127));
    EXPECT_FALSE(rowsBlank(nameX, nameX + 40, 113, 127));
    // The tables are shared by the whole program, so later tests would otherwise draw in the
    // second language.
    PegTextTable::Install(installed, 0);
}

TEST_F(RasterLabelTest, SecondCopyFollowsASeparator) {
    const std::vector<uint8_t> one = build(passRecord());
    ASSERT_FALSE(one.empty());
    // The lines of one copy, its five blank ones included.
    const int count = lastLine + 6;
    const std::vector<uint8_t> two = build(passRecord(), true);
    ASSERT_FALSE(two.empty());
    // The second copy repeats the lines without the 17 header bytes and the final byte. The
    // separator adds 134 blank lines at one byte each, two black ones at five bytes (three of
    // head, one repeat pair), and 134 blank ones again.
    EXPECT_EQ(two.size(), one.size() + (one.size() - 18) + 134 + 10 + 134);
    const sim::usb::RasterLabel first = decode(one);
    const sim::usb::RasterLabel both = decode(two);
    // 270 is the separator in lines: 134 + 2 + 134.
    ASSERT_EQ(static_cast<int>(both.lines.size()), 2 * count + 270);
    const sim::usb::RasterLabel::Line blank{};
    sim::usb::RasterLabel::Line black;
    black.fill(0xFF);
    for (int j = 0; j < count; ++j) {
        EXPECT_EQ(both.lines[j], first.lines[j]) << j;
        // The second copy starts right after the separator, at count + 270.
        EXPECT_EQ(both.lines[count + 270 + j], first.lines[j]) << j;
    }
    for (int j = count; j < count + 134; ++j) EXPECT_EQ(both.lines[j], blank) << j;
    EXPECT_EQ(both.lines[count + 134], black);
    EXPECT_EQ(both.lines[count + 135], black);
    for (int j = count + 136; j < count + 270; ++j) EXPECT_EQ(both.lines[j], blank) << j;
    // There is one print command for both copies, at the very end.
    EXPECT_EQ(two.back(), 0x1A);
}

// A record as wide and dense as a label gets.
label::LabelData wideRecord() {
    label::LabelData data = passRecord();
    // Twenty letters and no digits, so the barcode cannot shorten the id by packing digit pairs.
    // The texts below have at least 30 characters, the longest that is drawn.
    data.assetId = "WQWQWQWQWQWQWQWQWQWQ";
    data.companyName = "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW";
    data.labelText = "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMM";
    data.userName = "Wolfgang Maximilian Quartermain";
    return data;
}

TEST_F(RasterLabelTest, WideLabelCannotPrintTwice) {
    const std::vector<uint8_t> one = build(wideRecord());
    ASSERT_FALSE(one.empty());
    // Works out the size of two copies first: 278 bytes is the separator. If that fitted the
    // buffer, the refusal below would prove nothing.
    ASSERT_GT(one.size() + (one.size() - 18) + 278, label::kOutputCapacity) << "the record is not wide enough";
    // The job is refused as a whole; it does not fall back to one copy.
    EXPECT_TRUE(build(wideRecord(), true).empty());
    EXPECT_TRUE(untouched) << "the buffer was written";
}

TEST_F(RasterLabelTest, StreamLimitIsInclusiveOfTheFinalByte) {
    const std::vector<uint8_t> one = build(passRecord());
    ASSERT_FALSE(one.empty());
    // A capacity of exactly the stream's size is enough, and one byte less is refused before
    // anything is written.
    EXPECT_EQ(build(passRecord(), false, one.size()), one);
    EXPECT_TRUE(build(passRecord(), false, one.size() - 1).empty());
    EXPECT_TRUE(untouched);
    const std::vector<uint8_t> two = build(passRecord(), true);
    ASSERT_FALSE(two.empty());
    EXPECT_EQ(build(passRecord(), true, two.size()), two);
    EXPECT_TRUE(build(passRecord(), true, two.size() - 1).empty());
    EXPECT_TRUE(untouched);
}

TEST_F(RasterLabelTest, UncompressibleLinesFailTheSingleCopy) {
    // 800 lines of 16 different bytes: 20 bytes a line, 16018 in all.
    std::vector<uint8_t> lines(static_cast<size_t>(kWidth) * raster::kLineBytes);
    // Lines alternate between the bytes 0 to 15 and 16 to 31, so no byte repeats its neighbour.
    // Each line costs 3 bytes of head, one count and 16 literals, 20 in all.
    for (size_t i = 0; i < lines.size(); ++i) lines[i] = static_cast<uint8_t>(i % 16 + 16 * (i / 16 % 2));
    std::vector<uint8_t> buffer(label::kOutputCapacity, 0xAA);
    // The size is checked before writing, so the buffer keeps its pattern even though hundreds of
    // lines would have fitted.
    EXPECT_EQ(raster::buildStream(lines.data(), kWidth, false, buffer.data(), buffer.size()), -1);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xAA; }));
    // 614 such lines take 17 + 614 x 20 = 12297 bytes; 613 leave room for the end.
    EXPECT_EQ(raster::buildStream(lines.data(), 614, false, buffer.data(), buffer.size()), -1);
    // With 613 lines the stream has 12278 bytes and fits; with 614 it would need 12298 with the
    // final byte. The two calls enclose the limit to within one line.
    EXPECT_EQ(raster::buildStream(lines.data(), 613, false, buffer.data(), buffer.size()), 17 + 613 * 20 + 1);
}

TEST_F(RasterLabelTest, CanvasIsKeptAndMadeAgainOnlyWhenItsSizeDiffers) {
    ASSERT_FALSE(build(passRecord()).empty());
    PegBitmap* kept = canvas;
    ASSERT_FALSE(build(passRecord()).empty());
    EXPECT_EQ(canvas, kept);
    PegKit::Screen()->DestroyBitmap(canvas);
    // A canvas of another size and filled with colour, which the builder has to replace with one
    // of its own size.
    canvas = PegKit::Screen()->CreateBitmap(100, 50, 9);
    ASSERT_FALSE(build(passRecord()).empty());
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->wWidth, kWidth);
    EXPECT_EQ(canvas->wHeight, kHeight);
    // A kept canvas starts blank: ink left over from a wider label is gone.
    std::memset(canvas->pStart, 15, static_cast<size_t>(kWidth) * kHeight);
    const std::vector<uint8_t> again = build(passRecord());
    EXPECT_EQ(static_cast<int>(decode(again).lines.size()), lastLine + 6);
    // Below 794 the five extra lines are not cut at the canvas edge, so lastLine + 6 holds for
    // this record.
    EXPECT_LT(lastLine, kWidth - 6);
}

TEST_F(RasterLabelTest, AssetIdWithoutCodeCharactersDrawsNoBarcode) {
    label::LabelData data = passRecord();
    // Tabs cannot be shown in the barcode, which leaves nothing to encode. The label is still
    // built, with the bar rows blank.
    data.assetId = "\t\t";
    ASSERT_FALSE(build(data).empty());
    EXPECT_TRUE(rowsBlank(0, kWidth - 1, 35, 63));
}

}  // namespace
