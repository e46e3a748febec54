// The LCD screen's drawing protocol against the simulated board: the
// displayed frame changes only at the outermost end of drawing, bitmaps and
// lines stay in their place and clip, and the palette goes to the LCD
// controller as 15-bit colours, with and without the board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "measurement/ATM8Screen.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "tests/measurement/FakeConfigRecord.h"
#include "tests/measurement/LcdFixture.h"
#include "tests/support/SimTarget.h"

namespace {

using namespace lcdtest;
using measurementtest::FakeConfigRecord;

// ---- the drawing protocol ---------------------------------------------------------

TEST_F(LcdTest, TheDisplayChangesOnlyAtTheOutermostEndOfAnInvalidatedDraw) {
    // Starts the kit with the LCD screen as its screen; everything below goes through
    // PegKit::Screen(), as the kit's own windows do.
    ASSERT_NE(startKit(&ATM8Screen::Create), nullptr);
    PegScreen& s = *PegKit::Screen();
    // Reads the board's copy of the displayed frame, one byte per pixel and row after row.
    // GetPixel reads the drawing frame instead, so comparing the two shows whether a copy has
    // taken place.
    auto shownAt = [this](int x, int y) { return board->displayedFrame()[static_cast<size_t>(y) * kW + x]; };
    // Makes both frames black first, so that any other colour seen later comes from a step of this
    // test.
    s.BeginDraw(nullptr);
    s.Invalidate(kScreen);
    s.Bar(kScreen, kScreen, BLACK);
    s.EndDraw();
    ASSERT_EQ(shownAt(15, 15), BLACK);

    // Drawn but never invalidated: the displayed frame stays as it was.
    Frame before = board->displayedFrame();
    s.BeginDraw(nullptr);
    s.Bar(kScreen, PegRect(10, 10, 20, 20), RED);
    s.EndDraw();
    EXPECT_EQ(board->displayedFrame(), before);
    // The bar did reach the drawing frame; without an invalid area the end of drawing had nothing
    // to copy.
    EXPECT_EQ(s.GetPixel(15, 15), RED);

    // Nested: only the outermost end copies, and gives every lock level back.
    s.BeginDraw(nullptr);
    s.BeginDraw(nullptr);
    // The area is invalidated inside the inner draw but has to survive that draw's end, because
    // the copy waits for the outer one.
    s.Invalidate(PegRect(10, 10, 20, 20));
    s.Bar(kScreen, PegRect(10, 10, 20, 20), GREEN);
    s.EndDraw();
    EXPECT_EQ(shownAt(15, 15), BLACK);
    EXPECT_EQ(PegLock::Kit().Depth(), 2);  // one for the open draw, one for the invalidation
    s.EndDraw();
    EXPECT_EQ(shownAt(15, 15), GREEN);
    // Rectangles include their right and bottom edges: 10 to 20 colours column 20, and column 21
    // is the first one left alone.
    EXPECT_EQ(shownAt(21, 15), BLACK);
    EXPECT_EQ(PegLock::Kit().Depth(), 0);
    // The outermost end uses up the invalid areas; one left over would be copied again by the next
    // draw.
    EXPECT_EQ(s.InvalidCount(), 0);

    // Partly off the screen: clipped; wholly off: nothing copied.
    s.BeginDraw(nullptr);
    // On the 320 by 240 screen this leaves columns 300 to 319 and rows 230 to 239. The bar starts
    // further left and higher up, so column 299 is drawn but must not be shown.
    s.Invalidate(PegRect(300, 230, 400, 300));
    s.Bar(kScreen, PegRect(290, 220, 330, 250), BLUE);
    s.EndDraw();
    EXPECT_EQ(shownAt(319, 239), BLUE);
    EXPECT_EQ(shownAt(300, 230), BLUE);
    EXPECT_EQ(shownAt(299, 230), BLACK);  // drawn, but outside the invalid area
    before = board->displayedFrame();
    s.BeginDraw(nullptr);
    // No part of this area is on the screen, so the white bar stays in the drawing frame alone,
    // and the lock must still come back to depth 0.
    s.Invalidate(PegRect(500, 500, 600, 600));
    s.Bar(kScreen, PegRect(0, 0, 50, 50), WHITE);
    s.EndDraw();
    EXPECT_EQ(board->displayedFrame(), before);
    EXPECT_EQ(PegLock::Kit().Depth(), 0);
    EXPECT_EQ(static_cast<ATM8Screen&>(s).drawNesting(), 0);
    s.EndDraw();  // unbalanced: ignored
    EXPECT_EQ(static_cast<ATM8Screen&>(s).drawNesting(), 0);
}

TEST_F(LcdTest, OneBitmapDrawAtATimeAndItsPixelsStayInTheBitmap) {
    ASSERT_NE(startKit(&ATM8Screen::Create), nullptr);
    PegScreen& s = *PegKit::Screen();
    // Kept to show at the end that drawing into a bitmap leaves the screen's drawing frame
    // untouched, even though the same Bar and PutPixel calls are used.
    Frame drawingBefore = copyFrame(static_cast<ATM8Screen&>(s).drawingFrame());
    PegBitmap* a = s.CreateBitmap(40, 10, WHITE);
    PegBitmap* b = s.CreateBitmap(5, 5);
    // Given neither a size nor pixels, so there is nothing to draw into and BeginDraw must answer
    // with something other than 0.
    PegBitmap empty;
    EXPECT_NE(s.BeginDraw(nullptr, &empty), 0);
    EXPECT_EQ(PegLock::Kit().Depth(), 0);  // refused without taking the lock
    ASSERT_EQ(s.BeginDraw(nullptr, a), 0);
    EXPECT_NE(s.BeginDraw(nullptr, b), 0);  // refused; the first stays open
    EXPECT_TRUE(s.DrawingToBitmap());
    EXPECT_EQ(PegLock::Kit().Depth(), 1);
    // The bar is larger than the 40 by 10 bitmap; DrawingRect, used as the clip, follows the open
    // bitmap and cuts the bar to it.
    s.Bar(s.DrawingRect(), PegRect(0, 0, 100, 100), RED);
    // The last pixel of the bitmap. While the bitmap is open, GetPixel reads from it and not from
    // the frame.
    s.PutPixel(39, 9, BLUE);
    EXPECT_EQ(s.GetPixel(39, 9), BLUE);
    s.EndDraw(b);  // not the open one: ignored
    EXPECT_TRUE(s.DrawingToBitmap());
    s.EndDraw(a);
    EXPECT_FALSE(s.DrawingToBitmap());
    EXPECT_EQ(PegLock::Kit().Depth(), 0);
    // The bitmap was created white, so red here comes from the bar. The second bitmap was created
    // without a colour and never opened, and reads as black.
    EXPECT_EQ(s.GetBitmapPixel(0, 0, a), RED);
    EXPECT_EQ(s.GetBitmapPixel(39, 9, a), BLUE);
    EXPECT_EQ(s.GetBitmapPixel(4, 4, b), BLACK);
    EXPECT_EQ(copyFrame(static_cast<ATM8Screen&>(s).drawingFrame()), drawingBefore);
    s.DestroyBitmap(a);
    s.DestroyBitmap(b);
}

// ---- lines at an angle ----------------------------------------------------------------

struct LineCase {
    int x1, y1, x2, y2, width;
};
// Covers shallow and steep lines, one drawn from right to left, one that climbs a single row over
// 95 columns, and the shortest diagonal. The two end points of a case must differ, because the
// test divides by the longer span.
const LineCase kLines[] = {{10, 10, 200, 57, 1}, {10, 10, 57, 200, 1},   {300, 20, 20, 230, 1},  {5, 100, 100, 101, 1},
                           {50, 50, 60, 120, 3}, {20, 200, 310, 150, 5}, {100, 100, 101, 101, 1}};

// Scans the whole drawing frame. The set is ordered by x and then y, which the line test relies on
// to get the pixels across a step in rising order.
std::set<std::pair<int, int>> pixelsOf(ATM8Screen& lcd, uint8_t colour) {
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (lcd.GetPixel(x, y) == colour) out.insert({x, y});
    return out;
}

TEST_F(LcdTest, ALineHasOnePixelPerStepNearestToTheIdealLine) {
    ATM8Screen lcd;
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(std::to_string(c.x1) + "," + std::to_string(c.y1) + " to " + std::to_string(c.x2) + "," +
                     std::to_string(c.y2) + " width " + std::to_string(c.width));
        // Nothing is invalidated: the pixels are read back from the drawing frame, and the
        // displayed one plays no part.
        lcd.BeginDraw(nullptr);
        lcd.Bar(kScreen, kScreen, BLACK);
        lcd.Line(kScreen, c.x1, c.y1, c.x2, c.y2, RED, c.width);
        auto pixels = pixelsOf(lcd, RED);
        lcd.EndDraw();
        EXPECT_TRUE(pixels.count({c.x1, c.y1}));
        EXPECT_TRUE(pixels.count({c.x2, c.y2}));
        // Every step along the major axis has 2 * (width / 2) + 1 pixels
        // across it, centred on the pixel nearest the ideal line.
        const bool steep = std::abs(c.y2 - c.y1) > std::abs(c.x2 - c.x1);
        // Width 1 gives 0 and a single pixel across, width 3 gives 1 and three pixels, width 5
        // gives 2 and five.
        const int half = c.width / 2;
        const int from = steep ? std::min(c.y1, c.y2) : std::min(c.x1, c.x2);
        const int to = steep ? std::max(c.y1, c.y2) : std::max(c.x1, c.x2);
        size_t total = 0;
        for (int m = from; m <= to; ++m) {
            // For the line from 10,10 to 200,57, step 105 is halfway: 10 + 47 * 95 / 190 = 33.5,
            // so a centre in row 33 or 34 is within the half pixel allowed.
            const double ideal = steep ? c.x1 + double(c.x2 - c.x1) * (m - c.y1) / (c.y2 - c.y1)
                                       : c.y1 + double(c.y2 - c.y1) * (m - c.x1) / (c.x2 - c.x1);
            std::vector<int> across;
            for (const auto& [x, y] : pixels)
                if ((steep ? y : x) == m) across.push_back(steep ? x : y);
            // Has to stop the test on a mismatch, since front() and back() below need at least one
            // pixel.
            ASSERT_EQ(across.size(), static_cast<size_t>(2 * half + 1)) << "step " << m;
            total += across.size();
            // The pixels come in rising order, so the first and last are the two edges of the line
            // and their mean is its centre.
            const double centre = (across.front() + across.back()) / 2.0;
            EXPECT_LE(std::abs(centre - ideal), 0.5) << "step " << m;
        }
        // Pixels before the first step or after the last are counted in the set but not in the
        // total, so equality means that the line does not overshoot its ends.
        EXPECT_EQ(total, pixels.size());
    }
}

TEST_F(LcdTest, AThickLineNeverReachesPastItsClip) {
    ATM8Screen lcd;
    lcd.BeginDraw(nullptr);
    lcd.Invalidate(kScreen);
    lcd.Bar(kScreen, kScreen, BLACK);
    lcd.EndDraw();
    // With both frames equal and black, any later change in the displayed frame must come from a
    // write outside the drawing frame.
    Frame shown = board->displayedFrame();
    // End points inside the clip, the width reaching out of it: above the
    // drawing frame's first row lies the displayed frame's last.
    lcd.BeginDraw(nullptr);
    // Width 9 reaches 4 pixels to each side, which would be rows -4 to -1 at the start of this
    // line and rows 240 to 243 at the end of the next.
    lcd.Line(kScreen, 0, 0, 319, 3, RED, 9);
    lcd.Line(kScreen, 0, 236, 319, 239, RED, 9);
    // Starts one row below the top of its clip and reaches 3 rows up, to row 48. The blue line
    // after it also has both end points outside the clip.
    lcd.Line(PegRect(50, 50, 100, 100), 52, 51, 98, 60, GREEN, 7);
    lcd.Line(PegRect(50, 50, 100, 100), 40, 60, 120, 90, BLUE, 5);
    lcd.EndDraw();
    // None of the four lines was invalidated, so the end of drawing copied nothing and the frame
    // must be byte for byte the same.
    EXPECT_EQ(board->displayedFrame(), shown);
    EXPECT_EQ(lcd.GetPixel(0, 0), RED);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t p = lcd.GetPixel(x, y);
            if (p == GREEN || p == BLUE) {
                ASSERT_TRUE(PegRect(50, 50, 100, 100).Contains(x, y)) << x << "," << y;
            }
        }
    // Without these two checks, lines that were not drawn at all would pass the clip test.
    EXPECT_FALSE(pixelsOf(lcd, GREEN).empty());
    EXPECT_FALSE(pixelsOf(lcd, BLUE).empty());
}

// ---- the palette ------------------------------------------------------------------------

TEST(LcdPalette, ColourWordsOfTheLcdController) {
    struct Case {
        uint8_t r, g, b;
        uint16_t word;
    };
    // Each component loses its low three bits, and the first one sits lowest in the word: 191 / 8
    // is 23, or 0x17. In 7, 8, 16 the 7 drops to 0, the 8 becomes 1 in bit 5 (0x20) and the 16
    // becomes 2 from bit 10 up (0x800), together 0x0820.
    const Case cases[] = {{255, 255, 255, 0x7FFF}, {191, 0, 0, 0x0017}, {0, 255, 0, 0x03E0},
                          {0, 0, 255, 0x7C00},     {7, 8, 16, 0x0820},  {0, 0, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ATM8Screen::paletteWord(c.r, c.g, c.b), c.word) << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

TEST_F(LcdTest, TheDefaultPaletteGoesToTheLcdControllerAndCanBeChanged) {
    // Taken before the screen exists, because its constructor already loads the default palette.
    auto initial = board->palette();
    ATM8Screen lcd;
    EXPECT_EQ(lcd.getPointerPosition().x, 160);
    EXPECT_EQ(lcd.getPointerPosition().y, 120);
    int count = 0;
    const uint8_t* pal = lcd.GetPalette(&count);
    EXPECT_EQ(count, 248);
    EXPECT_EQ(std::memcmp(pal, PegScreen::DefaultPalette(), 248 * 3), 0);
    auto shown = board->palette();
    // The controller keeps fewer bits than the palette has, so the board is compared with onLcd of
    // each byte, while GetPalette above returns the full bytes.
    for (int i = 0; i < 248 * 3; ++i) ASSERT_EQ(shown[i], onLcd(PegScreen::DefaultPalette()[i])) << "entry " << i / 3;
    for (int i = 248 * 3; i < 256 * 3; ++i) EXPECT_EQ(shown[i], initial[i]) << "entry " << i / 3 << " is never written";
    EXPECT_EQ(shown[3 * 1], onLcd(191));                              // dark red
    // The index is 16 + 5 + 12 + 36 = 69, and the 1 added after multiplying by 3 picks the second
    // byte of that entry.
    EXPECT_EQ(shown[3 * (16 + 5 + 6 * 2 + 36 * 1) + 1], onLcd(102));  // the cube: green level 2
    EXPECT_EQ(shown[3 * 247], 255);

    std::vector<uint8_t> inverse(248 * 3);
    // 255 is odd, so no byte equals its own inverse and every byte of the palette changes.
    for (size_t i = 0; i < inverse.size(); ++i) inverse[i] = static_cast<uint8_t>(255 - PegScreen::DefaultPalette()[i]);
    lcd.SetPalette(0, 248, inverse.data());
    EXPECT_EQ(board->palette()[0], 255);
    EXPECT_EQ(std::memcmp(lcd.GetPalette(&count), inverse.data(), inverse.size()), 0);
    lcd.ResetPalette();
    // The whole board palette is compared, so the entries from 248 up must also have come through
    // both changes untouched.
    EXPECT_EQ(board->palette(), shown);
    EXPECT_EQ(std::memcmp(lcd.GetPalette(&count), PegScreen::DefaultPalette(), 248 * 3), 0);
}

// A target with a frame buffer and a configuration record of the test's own.
class LcdWithoutBoardTest : public ::testing::Test {
protected:
    void SetUp() override { target = std::make_unique<testsupport::SimTarget>(); }
    // A screen made in a test body is a local there and is gone before this runs, so the target
    // outlives it.
    void TearDown() override { target.reset(); }
    std::unique_ptr<testsupport::SimTarget> target;
};

TEST_F(LcdWithoutBoardTest, APaletteEntryThatCannotBeWrittenKeepsItsColourAndIsReported) {
    // Room for two frames of 320 by 240 bytes. The region, the record and its refusals must be in
    // place before the screen is constructed, since the constructor looks them up and writes the
    // palette.
    target->server().addSharedRegion("_videobuffer", 2 * 76800);
    auto record = std::make_shared<FakeConfigRecord>();
    // Register 42 holds where the palette block starts, here 0x100, so entry i is written to 0x100
    // + i and the refusals below hit entries 100 to 109.
    record->registers = {{2, 1}, {42, 0x100}};
    for (Value i = 100; i < 110; ++i) record->refusedWrites.insert(0x100 + i);
    target->server().addDevice("ConfigIODevice", record);
    ATM8Screen lcd;
    EXPECT_NE(target->server().consoleLog().find("ATM8Screen::SetPalette: 10 palette entries from 100 not written"),
              std::string::npos)
        << target->server().consoleLog();
    int count = 0;
    const uint8_t* pal = lcd.GetPalette(&count);
    const uint8_t black[3] = {0, 0, 0};
    for (int i = 0; i < 248; ++i) {
        bool refused = i >= 100 && i < 110;
        // The screen's own copy follows what the controller accepted: a refused entry keeps the
        // black it had before.
        const uint8_t* want = refused ? black : PegScreen::DefaultPalette() + 3 * i;
        ASSERT_EQ(std::memcmp(pal + 3 * i, want, 3), 0) << "entry " << i;
    }
    auto writes = record->writes();
    // 248 entries less the 10 refused. The refusals start at entry 100, so write number 15 is
    // still entry 15.
    ASSERT_EQ(writes.size(), 238u);
    EXPECT_EQ(writes[15], (std::pair<Value, Value>{0x100 + 15, 0x7FFF}));

    // Without an extension block nothing is written and nothing changes.
    record->registers.erase(42);
    std::vector<uint8_t> red(248 * 3, 0);
    for (int i = 0; i < 248; ++i) red[3 * i] = 255;
    lcd.SetPalette(0, 248, red.data());
    EXPECT_EQ(record->writes().size(), 238u);
    // Compares entries 0 to 99, which lie below the refused range and so still hold the default
    // colours instead of red.
    EXPECT_EQ(std::memcmp(lcd.GetPalette(&count), PegScreen::DefaultPalette(), 3 * 100), 0);
}

TEST_F(LcdWithoutBoardTest, WithoutTheBoardTheScreenReportsAndStillDraws) {
    ATM8Screen lcd;
    // Both messages come from the constructor, which finds neither the video memory nor the
    // palette device and carries on.
    std::string console = target->server().consoleLog();
    EXPECT_NE(console.find("Error: Unable to obtain _videobuffer.\n"), std::string::npos) << console;
    EXPECT_NE(console.find("Request for LCDC Palette IO Device resource failed.\n"), std::string::npos) << console;
    EXPECT_FALSE(lcd.hasFrameBuffer());
    int count = 0;
    const uint8_t* pal = lcd.GetPalette(&count);
    EXPECT_TRUE(std::all_of(pal, pal + 3 * count, [](uint8_t v) { return v == 0; }));  // the LCD got none
    lcd.BeginDraw(nullptr);
    lcd.Invalidate(PegRect(0, 0, 9, 9));
    lcd.Bar(kScreen, PegRect(0, 0, 9, 9), RED);
    lcd.DrawText(kScreen, PegPoint{0, 20}, u"Text", PegColor(BLACK, WHITE, CF_FILL), PegFontTable::Get(35));
    lcd.EndDraw();
    EXPECT_EQ(lcd.GetPixel(5, 5), RED);
    // Even without video memory there are two frames, and the outermost end of drawing copies the
    // invalid area from one to the other.
    EXPECT_EQ(lcd.displayedFrame()[5 * kW + 5], RED);
}

}  // namespace
