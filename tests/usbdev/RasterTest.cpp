// The raster printer: label streams as the main application builds them,
// decoded into the label and its PNG; the status request; malformed streams.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/usb/PackBits.h"
#include "sim/usb/Png.h"
#include "sim/usb/Printers.h"
#include "sim/usb/RasterDecoder.h"
#include "tests/support/CaseName.h"
#include "tests/usbdev/UsbDevSupport.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace rastertest {
namespace {

using sim::usb::Answer;
using sim::usb::PrinterFunction;
using sim::usb::RasterLabel;
using sim::usb::RasterLabels;

// Columns run along the tape and rows across it. The 128 rows are the 16 bytes of a raster line,
// so lineOf and packLine depend on this height.
constexpr int kWidth = 800, kHeight = 128;

// A canvas as the label's drawing leaves it: rows of 800 pixels, non-zero
// is a dot.
struct Canvas {
    // Row after row, so the pixel (3, 2) is at 2 * 800 + 3 = 1603. Nothing checks the range: x =
    // 800 would silently reach the first pixel of the next row.
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kWidth * kHeight, 0);
    void set(int x, int y) { pixels[static_cast<size_t>(y) * kWidth + x] = 15; }
    bool at(int x, int y) const { return pixels[static_cast<size_t>(y) * kWidth + x] != 0; }
};

// Something like a label: a frame, bars of a barcode, a diagonal, a block.
Canvas sampleLabel(int lastColumn) {
    // lastColumn must lie within 0 to 799. It is the right edge of the frame, and the other shapes
    // stop before it, so labelStream finds it again as the last column with a dot.
    Canvas c;
    for (int x = 0; x <= lastColumn; ++x) {
        c.set(x, 0);
        c.set(x, 127);
    }
    for (int y = 0; y < kHeight; ++y) {
        c.set(0, y);
        c.set(lastColumn, y);
    }
    // 22 bars, three columns apart, at x = 5, 8 and so on to 68, in the rows 35 to 78.
    for (int x = 5; x < 5 + 22 * 3 && x < lastColumn; x += 3)
        for (int y = 35; y < 35 + 44; ++y) c.set(x, y);
    for (int i = 0; i < 100 && i < lastColumn; ++i) c.set(i, i);
    // Leaving out one dot in three gives neighbouring bytes that differ, which makes packLine
    // write literal runs. The frame's full columns do the opposite and become a single repeat run.
    for (int x = 100; x < 140 && x < lastColumn; ++x)
        for (int y = 90; y < 110; ++y)
            if ((x + y) % 3 != 0) c.set(x, y);
    return c;
}

// Raster line j is column j, row 0 first: dot m is bit 7 - m % 8 of byte m / 8.
std::array<uint8_t, 16> lineOf(const Canvas& c, int j) {
    // Has to start at zero, since the loop just sets bits. A column crossed by nothing but the
    // frame has dots 0 and 127: byte 0 is 0x80, byte 15 is 0x01 and the fourteen between are 0.
    std::array<uint8_t, 16> line{};
    for (int m = 0; m < kHeight; ++m)
        if (c.at(j, m)) line[m / 8] |= static_cast<uint8_t>(0x80 >> (m % 8));
    return line;
}

// PackBits as the label's encoder does it: a repeat run wherever two
// neighbouring bytes are equal, literal runs in between.
std::vector<uint8_t> packLine(const std::array<uint8_t, 16>& line) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < line.size()) {
        if (i + 1 < line.size() && line[i] == line[i + 1]) {
            size_t n = 2;
            while (i + n < line.size() && line[i + n] == line[i]) ++n;
            // A repeat of n bytes has the header 1 - n as a signed byte: 2 gives 0xff, 16 gives
            // 0xf1. A line has 16 bytes, so n stays far below the limit of 128.
            out.push_back(static_cast<uint8_t>(1 - static_cast<int>(n)));
            out.push_back(line[i]);
            i += n;
        } else {
            // The literal run grows until the next two bytes are equal, for there a repeat run
            // pays. The inner bound lets the last byte of the line join the run without looking
            // past the end.
            size_t n = 1;
            while (i + n < line.size() && !(i + n + 1 < line.size() && line[i + n] == line[i + n + 1])) ++n;
            // A literal run of n bytes has the header n - 1, so here 0 to 15, which can't be
            // mistaken for a repeat.
            out.push_back(static_cast<uint8_t>(n - 1));
            out.insert(out.end(), line.begin() + static_cast<std::ptrdiff_t>(i),
                       line.begin() + static_cast<std::ptrdiff_t>(i + n));
            i += n;
        }
    }
    return out;
}

// The stream the main application sends for a label (and its second copy).
std::vector<uint8_t> labelStream(const Canvas& c, bool secondCopy, int* linesSent = nullptr) {
    // Columns are visited in rising order, so the last one assigned is the rightmost with a dot.
    // An empty canvas leaves 0.
    int last = 0;
    for (int j = 0; j < kWidth; ++j)
        for (int m = 0; m < kHeight; ++m)
            if (c.at(j, m)) last = j;
    // Five blank columns follow the drawing, clamped to the canvas. A last column of 300 gives 306
    // lines; 799 gives min(804, 799) + 1 = 800.
    const int lines = std::min(last + 5, kWidth - 1) + 1;
    if (linesSent != nullptr) *linesSent = lines;
    // Three of these settings come back in the decoded label: 0x44 as modeSettings, 0x0a 0x00, low
    // byte first, as a margin of 10 dots, and the 0x02 after 0x4d as the compression.
    std::vector<uint8_t> s{0x1b, 0x40, 0x1b, 0x69, 0x4d, 0x44, 0x1b, 0x69, 0x64,
                           0x0a, 0x00, 0x1b, 0x69, 0x52, 0x01, 0x4d, 0x02};
    std::vector<uint8_t> body;
    for (int j = 0; j < lines; ++j) {
        const auto packed = packLine(lineOf(c, j));
        // A line is 0x47, the packed length with its low byte first, then the data. A run costs
        // one header byte and holds at least one byte, so 16 bytes pack into 32 at most and the
        // high length byte is always 0.
        body.push_back(0x47);
        body.push_back(static_cast<uint8_t>(packed.size()));
        body.push_back(0x00);
        body.insert(body.end(), packed.begin(), packed.end());
    }
    s.insert(s.end(), body.begin(), body.end());
    if (secondCopy) {
        // 0x5a is one blank line. In the black lines between, 0xf1 0xff unpacks to sixteen 0xff.
        // The second body needs no settings again, because those at the start hold until the job
        // ends.
        s.insert(s.end(), 134, 0x5a);
        for (int k = 0; k < 2; ++k) s.insert(s.end(), {0x47, 0x02, 0x00, 0xf1, 0xff});
        s.insert(s.end(), 134, 0x5a);
        s.insert(s.end(), body.begin(), body.end());
    }
    // 0x1a is the print command that ends the job. It comes once, so both copies are one page of
    // one job.
    s.push_back(0x1a);
    return s;
}

void send(PrinterFunction& p, const std::vector<uint8_t>& bytes, size_t chunk = 4096) {
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        const size_t n = std::min(chunk, bytes.size() - at);
        size_t taken = 0;
        ASSERT_EQ(p.transferOut(0x01, bytes.data() + at, n, taken), Answer::Ack);
        ASSERT_EQ(taken, n);
    }
}

// `chunk` is the size of one transfer, and lastColumn the rightmost column drawn, not the number
// of lines sent.
struct LabelCase {
    std::string name;
    int lastColumn;
    bool secondCopy;
    size_t chunk;
};

class RasterLabelJob : public ::testing::TestWithParam<LabelCase> {};

TEST_P(RasterLabelJob, DecodesIntoTheDrawnLabelAndItsPng) {
    const LabelCase& c = GetParam();
    usbdev::ScratchFolder folder;
    usbdev::FakePort port(folder.path());
    auto printer = sim::usb::makeRasterPrinter();
    printer->attached(&port);
    const Canvas canvas = sampleLabel(c.lastColumn);
    int lines = 0;
    const auto stream = labelStream(canvas, c.secondCopy, &lines);
    send(*printer, stream, c.chunk);

    ASSERT_EQ(printer->jobs().size(), 1u);
    EXPECT_EQ(printer->jobs()[0], stream);
    EXPECT_TRUE(printer->pending().empty());
    ASSERT_EQ(printer->jobFiles().size(), 1u);
    EXPECT_EQ(printer->jobFiles()[0], folder.path() + "/job-0001.bin");
    EXPECT_EQ(usbdev::readBytes(printer->jobFiles()[0]), stream);

    // The label, column by column, as the canvas was drawn; the second copy
    // after 134 blank lines, two black ones and 134 blank ones.
    const int separator = 134 + 2 + 134;
    const int width = c.secondCopy ? 2 * lines + separator : lines;
    // With lastColumn 250 a copy has 256 lines: the first fills columns 0 to 255, the black lines
    // are 390 and 391, and the second copy starts at 526. The width is 2 * 256 + 270 = 782.
    auto expected = [&](int x, int y) {
        if (x < lines) return canvas.at(x, y);
        if (x < lines + separator) return x == lines + 134 || x == lines + 135;
        return canvas.at(x - lines - separator, y);
    };
    // The decoded labels are reached through RasterLabels, an interface beside the general printer
    // one, so the pointer has to be cast. A printer without it would give null.
    auto* labels = dynamic_cast<RasterLabels*>(printer.get());
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels->rasterErrors(), 0);
    auto label = labels->lastLabel();
    ASSERT_TRUE(label.has_value());
    EXPECT_EQ(label->pages, 1);
    EXPECT_EQ(label->marginDots, 10);
    EXPECT_EQ(label->compression, 2);
    EXPECT_EQ(label->modeSettings, 0x44);
    // Raster lines run along the tape, so their number is the picture's width, while its height is
    // always the 128 dots. This and the size checks below must stop the test, since the loop
    // indexes by `width`.
    ASSERT_EQ(static_cast<int>(label->lines.size()), width);

    sim::usb::GreyImage png;
    ASSERT_EQ(sim::usb::readGreyPng(folder.path() + "/job-0001.png", png), 0);
    ASSERT_EQ(png.width, width);
    ASSERT_EQ(png.height, kHeight);
    // Counts the mistakes and reports once: a check per pixel could print some hundred thousand
    // failures. The total is no pixel count, as one pixel can fail both tests.
    int wrong = 0;
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < kHeight; ++y) {
            const bool dot = expected(x, y);
            // A dot is black, so its grey value is 0 and paper is 255. The label and the PNG are
            // each held against the canvas, which tells a decoding mistake from one in writing the
            // picture only when looked at apart.
            if (label->dot(static_cast<size_t>(x), y) != dot || (png.at(x, y) == 0) != dot) ++wrong;
            if (png.at(x, y) != 0 && png.at(x, y) != 255) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    const std::string d = printer->describe();
    EXPECT_NE(d.find("printer-ptouch PT-P700"), std::string::npos) << d;
    EXPECT_NE(d.find("1 job"), std::string::npos) << d;
    EXPECT_NE(d.find("0 errors"), std::string::npos) << d;
}

// Single bytes and pieces of 37 cut through commands and their lengths, so the printer has to
// carry its state from one transfer to the next. Column 799 leaves no room for the five blank
// columns.
INSTANTIATE_TEST_SUITE_P(Usb, RasterLabelJob,
                         ::testing::Values(LabelCase{"label in one piece", 300, false, 1 << 20},
                                           LabelCase{"label in driver chunks", 420, false, 4096},
                                           LabelCase{"label byte by byte", 300, false, 1},
                                           LabelCase{"two copies in odd pieces", 250, true, 37},
                                           LabelCase{"drawing to the last column", 799, false, 4096}),
                         testsupport::CaseName());

TEST(RasterPrinter, JobsFollowOneAnotherAndPagesJoinAlongTheTape) {
    usbdev::ScratchFolder folder;
    usbdev::FakePort port(folder.path());
    auto printer = sim::usb::makeRasterPrinter();
    printer->attached(&port);
    // Two pages (FF, then SUB) in one job, then a job of one blank line.
    std::vector<uint8_t> job1{0x00, 0x00, 0x1b, 0x40, 0x1b, 0x69, 0x61, 0x01, 0x1b, 0x69, 0x7a, 0x84,
                              0x00, 0x18, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1b, 0x69, 0x4b,
                              0x08, 0x1b, 0x69, 0x41, 0x01, 0x4d, 0x00, 0x47, 0x10, 0x00};
    for (int i = 0; i < 16; ++i) job1.push_back(0xff);  // an uncompressed black line
    // FF ends the first page. The second changes to compression 2 and sends its line with 0x67,
    // where the length 2 follows a zero byte; 0xf1 0x81 unpacks to sixteen 0x81. Compression may
    // thus change within a job.
    job1.insert(job1.end(), {0x0c, 0x4d, 0x02, 0x67, 0x00, 0x02, 0xf1, 0x81, 0x1a});
    const std::vector<uint8_t> job2{0x1b, 0x40, 0x5a, 0x1a};
    std::vector<uint8_t> both = job1;
    both.insert(both.end(), job2.begin(), job2.end());
    // job1 has 59 bytes, so the twelfth piece of 5 holds its last four and the first byte of job2.
    // The printer must split there and keep that byte for the next job.
    send(*printer, both, 5);
    ASSERT_EQ(printer->jobs().size(), 2u);
    EXPECT_EQ(printer->jobs()[0], job1);
    EXPECT_EQ(printer->jobs()[1], job2);
    // Decoded here on its own, because the printer's last label is by now that of job2.
    const RasterLabel first = sim::usb::decodeRasterJob(job1.data(), job1.size());
    EXPECT_EQ(first.errors, 0) << first.firstError;
    EXPECT_EQ(first.pages, 2);
    ASSERT_EQ(first.lines.size(), 2u);
    EXPECT_EQ(first.lines[0], (RasterLabel::Line{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                 0xff, 0xff, 0xff, 0xff}));
    EXPECT_EQ(first.lines[1][0], 0x81);
    sim::usb::GreyImage png;
    ASSERT_EQ(sim::usb::readGreyPng(folder.path() + "/job-0002.png", png), 0);
    EXPECT_EQ(png.width, 1);
    // The blank line still takes up tape: the picture is one column wide and white.
    EXPECT_EQ(png.at(0, 64), 255);
    auto* labels = dynamic_cast<RasterLabels*>(printer.get());
    EXPECT_EQ(labels->rasterErrors(), 0);
}

TEST(RasterPrinter, StatusRequestIsAnsweredOnTheInEndpoint) {
    usbdev::ScratchFolder folder;
    usbdev::FakePort port(folder.path());
    auto printer = sim::usb::makeRasterPrinter();
    printer->attached(&port);
    std::vector<uint8_t> reply;
    EXPECT_EQ(printer->transferIn(0x82, 64, reply), Answer::Pending);
    EXPECT_FALSE(printer->hasInData(0x82));
    // The request is 0x1b 0x69 0x53; the zeros and the 0x1b 0x40 before it bring no reply.
    send(*printer, {0x00, 0x00, 0x1b, 0x40, 0x1b, 0x69, 0x53});
    // The reply is announced: the host hears of it, whether a read waits or not.
    EXPECT_EQ(port.readies, std::vector<uint8_t>{0x82});
    EXPECT_TRUE(printer->hasInData(0x82));
    EXPECT_FALSE(printer->hasInData(0x01));
    // The host may ask for more than there is: 64 wanted, 32 given. The read uses the reply up, so
    // the next one waits again.
    ASSERT_EQ(printer->transferIn(0x82, 64, reply), Answer::Ack);
    ASSERT_EQ(reply.size(), 32u);
    EXPECT_EQ(reply[0], 0x80);
    EXPECT_EQ(reply[1], 0x20);
    EXPECT_EQ(reply[2], 'B');
    EXPECT_EQ(reply[8], 0x00);  // no error
    EXPECT_EQ(reply[10], 24);   // 24 mm tape
    EXPECT_FALSE(printer->hasInData(0x82));
    EXPECT_EQ(printer->transferIn(0x82, 64, reply), Answer::Pending);

    // Paper out: no media; a reply read in two pieces. Two requests in one chunk: one call.
    printer->setPaper(false);
    send(*printer, {0x1b, 0x69, 0x53});
    EXPECT_EQ(port.readies, (std::vector<uint8_t>{0x82, 0x82}));
    // A short read takes the front of the reply and leaves the rest queued: 32 - 20 = 12 bytes for
    // the next read. Bit 0 of byte 8 is the error shown for missing paper.
    ASSERT_EQ(printer->transferIn(0x82, 20, reply), Answer::Ack);
    ASSERT_EQ(reply.size(), 20u);
    EXPECT_EQ(reply[8] & 0x01, 0x01);
    EXPECT_TRUE(printer->hasInData(0x82));  // the rest
    ASSERT_EQ(printer->transferIn(0x82, 64, reply), Answer::Ack);
    EXPECT_EQ(reply.size(), 12u);
    EXPECT_FALSE(printer->hasInData(0x82));
    // A reply queued while one waits unread is announced too.
    send(*printer, {0x1b, 0x69, 0x53, 0x1b, 0x69, 0x53});
    // The announcements go by transfer, not by reply: the two requests sent together add one, this
    // one adds another, which makes four. The three replies then come in a single read, 3 * 32 =
    // 96 bytes.
    send(*printer, {0x1b, 0x69, 0x53});
    EXPECT_EQ(port.readies, (std::vector<uint8_t>{0x82, 0x82, 0x82, 0x82}));
    ASSERT_EQ(printer->transferIn(0x82, 200, reply), Answer::Ack);
    EXPECT_EQ(reply.size(), 96u);
    EXPECT_TRUE(printer->jobs().empty());  // no print command yet

    // A soft reset drops what was not read and the commands of the unfinished job.
    send(*printer, {0x1b, 0x69, 0x53});
    std::vector<uint8_t> none;
    // Both directions are emptied. Had the unread reply survived, the host would take it for the
    // answer to its next request.
    ASSERT_EQ(printer->control({0x21, 2, 0, 0, 0}, none), Answer::Ack);
    EXPECT_EQ(printer->transferIn(0x82, 64, reply), Answer::Pending);
    EXPECT_TRUE(printer->pending().empty());
}

// Each job has to end for the printer despite its mistake; otherwise the good job sent after it
// would be swallowed as data.
struct MalformedCase {
    std::string name;
    std::vector<uint8_t> job;  // ends with the SUB that ends it
};

class RasterMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(RasterMalformed, IsCountedAndKeptAndTheNextJobDecodes) {
    const MalformedCase& c = GetParam();
    usbdev::ScratchFolder folder;
    usbdev::FakePort port(folder.path());
    auto printer = sim::usb::makeRasterPrinter();
    printer->attached(&port);
    // Exactly the job's bytes, so that a read past them is caught by the sanitizers.
    send(*printer, c.job, 3);
    ASSERT_EQ(printer->jobs().size(), 1u);
    EXPECT_EQ(printer->jobs()[0], c.job);
    EXPECT_TRUE(std::filesystem::exists(folder.path() + "/job-0001.bin"));
    EXPECT_TRUE(std::filesystem::exists(folder.path() + "/job-0001.png"));
    auto* labels = dynamic_cast<RasterLabels*>(printer.get());
    const int errors = labels->rasterErrors();
    // At least one, since a single bad byte may lead to further errors. The exact number is held
    // against a separate decoding of the same bytes below.
    EXPECT_GE(errors, 1);
    EXPECT_EQ(sim::usb::decodeRasterJob(c.job.data(), c.job.size()).errors, labels->lastLabel()->errors);
    EXPECT_NE(printer->describe().find("error"), std::string::npos);

    const std::vector<uint8_t> good{0x1b, 0x40, 0x4d, 0x02, 0x47, 0x02, 0x00, 0xf1, 0xff, 0x1a};
    send(*printer, good);
    ASSERT_EQ(printer->jobs().size(), 2u);
    EXPECT_EQ(printer->jobs()[1], good);
    // The printer's count runs on over the jobs, so a good job leaves it where it was and does not
    // set it back to 0.
    EXPECT_EQ(labels->rasterErrors(), errors);
    EXPECT_EQ(labels->lastLabel()->lines.size(), 1u);
}

// By the headers, 0xf0 repeats 17 times where 16 fit, 0x05 promises six bytes with one there, and
// 0xfe fills just three of sixteen. The uncompressed line has 0x11 = 17 bytes. A length of 0xffff
// must not be waited for, or the job would never end. After the unknown 0x99 the 0x47 must not
// start a line, as the 0x1a would then be its length.
INSTANTIATE_TEST_SUITE_P(
    Usb, RasterMalformed,
    ::testing::Values(
        MalformedCase{"raster line longer than any", {0x1b, 0x40, 0x4d, 0x02, 0x47, 0xff, 0xff, 0x01, 0x02, 0x1a}},
        MalformedCase{"repeat past the line", {0x1b, 0x40, 0x4d, 0x02, 0x47, 0x02, 0x00, 0xf0, 0x00, 0x1a}},
        MalformedCase{"literal past the raster line", {0x4d, 0x02, 0x47, 0x02, 0x00, 0x05, 0xaa, 0x1a}},
        MalformedCase{"line too short", {0x4d, 0x02, 0x47, 0x02, 0x00, 0xfe, 0xaa, 0x1a}},
        MalformedCase{"uncompressed line too long",
                      {0x4d, 0x00, 0x47, 0x11, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0x1a}},
        MalformedCase{"unknown compression", {0x4d, 0x05, 0x5a, 0x1a}},
        MalformedCase{"unknown command byte", {0x1b, 0x40, 0x99, 0x47, 0x1a}},
        MalformedCase{"unknown escape", {0x1b, 0x40, 0x1b, 0x21, 0x00, 0x1a}},
        MalformedCase{"unknown escape i", {0x1b, 0x69, 0x7e, 0x00, 0x1a}}),
    testsupport::CaseName());

TEST(RasterDecode, AJobThatEndsInsideACommandIsAnError) {
    const std::vector<std::vector<uint8_t>> cuts{
        {0x4d, 0x02, 0x47, 0x10, 0x00, 0xf1},  // a line whose length runs past the job
        {0x4d, 0x02, 0x47, 0x10},
        {0x1b, 0x69, 0x7a, 0x84},
        {0x1b, 0x69},
        {0x1b},
        {0x4d}};
    for (const auto& cut : cuts) {
        const std::vector<uint8_t> job = cut;  // exactly these bytes
        const RasterLabel label = sim::usb::decodeRasterJob(job.data(), job.size());
        // Exactly one error, however much is missing: the decoder stops at the cut. No print
        // command was reached, so there is no page either.
        EXPECT_EQ(label.errors, 1) << cut.size();
        EXPECT_EQ(label.pages, 0);
    }
    // Bytes after the print command are not part of the job.
    const std::vector<uint8_t> then{0x5a, 0x1a, 0x47};
    // If the decoder went on after the 0x1a, the lone 0x47 would be a line without its length, an
    // error like those above.
    EXPECT_EQ(sim::usb::decodeRasterJob(then.data(), then.size()).errors, 0);
}

TEST(RasterPrinter, AnUnfinishedRasterLineWaitsForItsBytes) {
    auto printer = sim::usb::makeRasterPrinter();
    // The length promises 16 bytes: the SUB among them is data, not the end.
    std::vector<uint8_t> start{0x4d, 0x00, 0x47, 0x10, 0x00, 0x1a};
    send(*printer, start);
    EXPECT_TRUE(printer->jobs().empty());
    // Fifteen zeros complete the line begun with 0x1a, and the 0x1a pushed next is the first one
    // read as a command. It ends the job.
    std::vector<uint8_t> rest(15, 0x00);
    rest.push_back(0x1a);
    send(*printer, rest);
    ASSERT_EQ(printer->jobs().size(), 1u);
    auto* labels = dynamic_cast<RasterLabels*>(printer.get());
    EXPECT_EQ(labels->rasterErrors(), 0);
    ASSERT_EQ(labels->lastLabel()->lines.size(), 1u);
    EXPECT_EQ(labels->lastLabel()->lines[0][0], 0x1a);
}

TEST(RasterPrinter, AFloodOfLinesIsBounded) {
    auto printer = sim::usb::makeRasterPrinter();
    // Parentheses, since braces would make a vector of two elements. One byte makes one blank
    // line, so a small job can ask for a great many lines.
    std::vector<uint8_t> job(sim::usb::RasterDecoder::kMaxLines + 10, 0x5a);
    job.push_back(0x1a);
    send(*printer, job);
    auto* labels = dynamic_cast<RasterLabels*>(printer.get());
    ASSERT_EQ(printer->jobs().size(), 1u);
    // The ten lines too many count as one error and are dropped, while the lines up to the limit
    // are kept and the job still ends at its 0x1a.
    EXPECT_EQ(labels->rasterErrors(), 1);
    EXPECT_EQ(labels->lastLabel()->lines.size(), sim::usb::RasterDecoder::kMaxLines);
}

}  // namespace
}  // namespace rastertest
