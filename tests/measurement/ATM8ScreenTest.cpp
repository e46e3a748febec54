// The LCD screen against the simulated board: what the kit draws reaches the
// board's video memory exactly as the kit's memory screen draws it, window by
// window and primitive by primitive. (The drawing protocol and the palette:
// ATM8ScreenProtocolTest.)
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "measurement/ATM8Screen.h"
#include "platform/gui/PegCheckBox.h"
#include "platform/gui/PegEditField.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMemoryScreen.h"
#include "platform/gui/PegMessageWindow.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegSpreadSheet.h"
#include "platform/gui/PegTextButton.h"
#include "tests/measurement/LcdFixture.h"

namespace {

using namespace lcdtest;

// ---- the kit's windows ------------------------------------------------------

// A form of kit widgets; returns the thing that gets key input.
PegThing* buildForm(PegPresentationManager* pm) {
    // Covers the whole screen, so no pixel of the compared frames is left to what was there
    // before.
    auto* root = new PegWindow(PegRect(0, 0, kW - 1, kH - 1), FF_NONE);
    root->SetColor(PCI_NORMAL, LIGHTGRAY);
    root->Add(new PegPrompt(PegRect(8, 8, 120, 26), u"Asset ID:", 0, FF_NONE | TJ_LEFT), false);
    auto* edit = new PegEditField(PegRect(124, 8, 300, 26), u"A-1024 \u03a9", 1, FF_RECESSED | EF_EDIT, 16);
    root->Add(edit, false);
    root->Add(new PegCheckBox(PegRect(8, 34, 150, 52), u"Visual check", 2, AF_ENABLED | BF_SELECTED), false);
    root->Add(new PegCheckBox(PegRect(160, 34, 300, 52), u"Fuse", 3, AF_ENABLED), false);
    auto* sheet = new PegSpreadSheet(PegRect(8, 60, 300, 120), 2, 2, 4);
    sheet->SetColumnHeading(0, u"Test");
    sheet->SetColumnHeading(1, u"Result");
    sheet->SetCellText(0, 0, u"Earth bond");
    sheet->SetCellText(0, 1, u"0.05 \u03a9");
    sheet->SetCellText(1, 0, u"Insulation");
    sheet->SetCellText(1, 1, u">299 M\u03a9");
    sheet->SetRowColors(0, LIGHTGREEN, BLACK);
    sheet->ResizeToFit();
    root->Add(sheet, false);
    root->Add(new PegTextButton(PegRect(8, 200, 150, 230), u"Run test", 5, AF_ENABLED | FF_RAISED | TJ_CENTER), false);
    pm->Add(root, false);
    // Keys go to the thing with the focus, so the edit field gets it here and is also returned,
    // for runForm to focus it again later.
    pm->SetFocus(edit);
    return edit;
}

// What one run leaves behind for comparison. It holds copies only, so it can outlive the kit and
// the screen it came from.
struct KitRun {
    std::vector<Frame> frames;  // the displayed frame after each step
    std::vector<uint8_t> palette;
};

// The same steps on whichever screen the kit has: the form, a message box
// over it, keys into the edit field, the message box gone again.
KitRun runForm(PegPresentationManager* pm, const std::function<Frame()>& shown) {
    // The caller passes in how to read the displayed frame, because the memory screen hands out
    // its own while the LCD run must look at the board's video memory.
    KitRun run;
    PegThing* edit = buildForm(pm);
    pm->DrawArea(pm->GetReal());
    // Works off the messages still queued before the frame is taken; a frame taken earlier could
    // miss drawing they cause.
    pm->DispatchPending();
    run.frames.push_back(shown());
    auto* box = new PegMessageWindow(PegRect(60, 80, 260, 160), -1, u"Mains lost|Test aborted", FF_THICK | TJ_CENTER);
    box->Layout();
    pm->Add(box);
    pm->DispatchPending();
    run.frames.push_back(shown());
    // The message box was added after buildForm gave the field the focus, so the focus is set
    // again before the keys are sent.
    pm->SetFocus(edit);
    // Posting only queues the keys, and DispatchPending delivers them. The backspace follows the
    // 7, so the field is taken through both typing and erasing.
    for (int key : {int(PK_HOME), int('X'), int(PK_RIGHT), int('7'), int(PK_BACKSPACE)})
        PegKit::Post(PegMessage::Key(key));
    pm->DispatchPending();
    run.frames.push_back(shown());
    // The part of the form that the box covered has to be drawn again, which the last frame
    // records.
    pm->Destroy(box);
    pm->DispatchPending();
    run.frames.push_back(shown());
    int count = 0;
    const uint8_t* p = PegKit::Screen()->GetPalette(&count);
    run.palette.assign(p, p + 3 * count);
    // Fills up with zeros the entries the screen does not manage, giving the 256 entries of a full
    // palette.
    run.palette.resize(256 * 3, 0);
    return run;
}

TEST_F(LcdTest, KitWindowsReachTheVideoMemoryAsTheMemoryScreenDrawsThem) {
    PegPresentationManager* pm = startKit(&PegMemoryScreen::Create);
    ASSERT_NE(pm, nullptr);
    auto* mem = static_cast<PegMemoryScreen*>(PegKit::Screen());
    // Copies each frame while the screen exists: the pointer in the lambda is no longer good after
    // stopKit, the copied frames are.
    KitRun reference = runForm(pm, [mem] { return copyFrame(mem->Displayed()); });
    stopKit();

    pm = startKit(&ATM8Screen::Create);
    ASSERT_NE(pm, nullptr);
    auto* lcd = static_cast<ATM8Screen*>(PegKit::Screen());
    // The LCD screen also draws without video memory, into frames of its own, and the comparison
    // with the board would then say nothing.
    ASSERT_TRUE(lcd->hasFrameBuffer());
    KitRun drawn = runForm(pm, [this] { return board->displayedFrame(); });
    // The frame the screen believes it shows and the one in the board's memory must be the same.
    EXPECT_EQ(copyFrame(lcd->displayedFrame()), board->displayedFrame());
    // The loop below indexes both lists with one counter, so unequal lengths have to end the test
    // here.
    ASSERT_EQ(drawn.frames.size(), reference.frames.size());
    for (size_t step = 0; step < drawn.frames.size(); ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // An empty text means that the frames are equal.
        EXPECT_EQ(firstDifference(drawn.frames[step], reference.frames[step]), "");
        std::set<uint8_t> colours(drawn.frames[step].begin(), drawn.frames[step].end());
        EXPECT_GE(colours.size(), 4u);  // a real picture, not a blank
    }
    // The box and then the keys must each have changed the picture; otherwise the steps could
    // match on both screens without having done anything.
    EXPECT_NE(reference.frames[0], reference.frames[1]);
    EXPECT_NE(reference.frames[1], reference.frames[2]);
    expectBoardShows(reference.frames.back(), reference.palette.data());
    EXPECT_EQ(PegLock::Kit().Depth(), 0);
}

// ---- primitives, one scene at a time -------------------------------------------

// A four-bit-per-pixel font of two glyphs 4 wide: 'a' holds coverages 0..15
// over its rows, 'b' is solid 15.
const uint8_t kAaData[] = {
    0x01, 0x23, 0xff, 0xff,  // row 0
    0x45, 0x67, 0xff, 0xff,  // row 1
    0x89, 0xab, 0xff, 0xff,  // row 2
    0xcd, 0xef, 0xff, 0xff,  // row 3
};
// A row of the data is four bytes: two for 'a', four bits a pixel with the high half first, then
// two for 'b'. The pixel of 'a' at column x and row y thus has coverage 4 * y + x, which the grey
// ramp test counts on.
const PegFont kAaFont = {PEG_FONT_4BPP, 4, 0, 4, 4, 4, 'a', 'b', nullptr, kAaData, nullptr};

// 6 x 3: literal run of 3 then a repeat of 3 (row 0), one repeat of 6 (row 1),
// six literals (row 2).
const uint8_t kRle[] = {0x82, 9, 10, 11, 0x02, 12, 0x05, 4, 0x85, 1, 2, 3, 4, 5, 6};
// Five columns by four rows. The value 3 occurs twice, at column 2 of the first and of the last
// row, and these are the pixels left out when 3 is the transparent colour.
uint8_t kPlain[5 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1, 2, 3, 4, 5};

// The scene draws through the base class, so the very same calls run on the memory screen and on
// the LCD.
struct Scene {
    const char* name;
    std::function<void(PegScreen&)> draw;  // drawn between BeginDraw and EndDraw, whole screen invalid
};

const Scene kScenes[] = {
    {"bars, straight lines and rectangles, partly off the screen",
     [](PegScreen& s) {
         s.Bar(kScreen, PegRect(10, 10, 60, 40), RED);
         s.Line(kScreen, 5, 50, 200, 50, BLUE, 3);
         s.Line(kScreen, 100, 5, 100, 150, GREEN, 4);
         PegBrush brush;
         brush.uLineColor = MAGENTA;
         brush.uFillColor = YELLOW;
         brush.iWidth = 2;
         s.Rectangle(kScreen, PegRect(120, 60, 200, 120), brush);
         s.Bar(kScreen, PegRect(300, 230, 400, 300), CYAN);
         s.Bar(kScreen, PegRect(-20, -20, 5, 5), WHITE);
         // The clip ends at column 150, so only columns 140 to 150 of this line may appear.
         s.Line(PegRect(0, 0, 150, 239), 140, 200, 319, 200, BROWN, 2);
     }},
    {"lines at an angle, thin and thick, clipped",
     [](PegScreen& s) {
         const int lines[][5] = {{10, 10, 200, 57, 1},    {10, 10, 57, 200, 1}, {300, 20, 20, 230, 1},
                                 {5, 100, 100, 101, 1},   {50, 50, 60, 120, 3}, {20, 200, 310, 150, 5},
                                 {100, 100, 101, 101, 1}, {14, 44, 17, 47, 2},  {17, 47, 24, 38, 2},
                                 {319, 0, 0, 239, 2},     {0, 0, 319, 3, 9},    {7, 3, 2, 9, 4}};
         // Every line gets its own colour, from 27 up to 148 in steps of 11, so a wrong pixel or a
         // wrong order where lines cross shows up in the comparison.
         uint8_t colour = 16;
         for (const auto& l : lines) s.Line(kScreen, l[0], l[1], l[2], l[3], colour += 11, l[4]);
         s.Line(PegRect(50, 50, 100, 100), 40, 60, 120, 90, RED, 5);
         s.Line(PegRect(50, 50, 100, 100), 52, 51, 98, 60, GREEN, 7);
     }},
    {"dotted XOR rectangles",
     [](PegScreen& s) {
         // XOR results depend on what lies beneath, so the rectangles run over two backgrounds:
         // this bar and the grey that drawScene puts down.
         s.Bar(kScreen, PegRect(0, 0, 160, 120), 0x30);
         s.DottedRectXOR(kScreen, PegRect(10, 10, 150, 100));
         // Of this rectangle only parts of the top and left edges are inside the clip.
         s.DottedRectXOR(PegRect(0, 0, 80, 60), PegRect(40, 30, 200, 200));
         s.DottedRectXOR(kScreen, PegRect(300, 220, 330, 250));
     }},
    {"text of the built-in fonts, filled and not, clipped",
     [](PegScreen& s) {
         int y = 0;
         for (int slot = 33; slot <= 39; ++slot) {
             const PegFont* f = PegFontTable::Get(slot);
             // Odd slots are drawn filled and even ones not. Slot 34 also starts at column -7, so
             // its text is cut by the left edge of the screen.
             uint8_t flags = slot % 2 ? CF_FILL : CF_NONE;
             s.DrawText(kScreen, PegPoint{static_cast<int16_t>(slot == 34 ? -7 : 2), static_cast<int16_t>(y)},
                        u"Earth 0.05 \u03a9 \u20ac", PegColor(BLUE, YELLOW, flags), f);
             y += PegScreen::TextHeight(f);
         }
         // The text starts 10 columns left of its clip and 2 rows above it, so glyphs are cut at
         // the side and at the top.
         s.DrawText(PegRect(20, 200, 90, 206), PegPoint{10, 198}, u"Clipped Text", PegColor(RED, WHITE, CF_FILL),
                    PegFontTable::Get(35));
         s.DrawText(kScreen, PegPoint{290, 225}, u"Right edge", PegColor(BLACK, WHITE, CF_FILL), PegFontTable::Get(36));
     }},
    {"anti-aliased text",
     [](PegScreen& s) {
         // A coloured ground, so that pixels of coverage 0 can be told apart from the greys of the
         // ramp.
         s.Bar(kScreen, PegRect(0, 0, 100, 20), LIGHTGREEN);
         s.DrawText(kScreen, PegPoint{2, 2}, u"abab", PegColor(BLACK, WHITE, CF_NONE), &kAaFont);
         s.DrawText(kScreen, PegPoint{2, 8}, u"abab", PegColor(BLACK, WHITE, CF_FILL), &kAaFont);
         s.DrawText(kScreen, PegPoint{2, 14}, u"ba", PegColor(RED, BLUE, CF_FILL), &kAaFont);
         // The clip is two columns wide and the first glyph covers columns 39 to 42, so only its
         // two middle columns are visible and the second glyph not at all.
         s.DrawText(PegRect(40, 0, 41, 20), PegPoint{39, 2}, u"aa", PegColor(RED, BLUE, CF_NONE), &kAaFont);
     }},
    {"bitmaps: plain, transparent, run-length coded, clipped",
     [](PegScreen& s) {
         PegBitmap plain;
         plain.wWidth = 5;
         plain.wHeight = 4;
         plain.pStart = kPlain;
         s.Bitmap(kScreen, PegPoint{10, 10}, &plain);
         // Loses its two left columns and its top row; the next one, at 317,238, keeps three
         // columns and two rows.
         s.Bitmap(kScreen, PegPoint{-2, -1}, &plain);
         s.Bitmap(kScreen, PegPoint{317, 238}, &plain);
         PegBitmap trans = plain;
         trans.uFlags = BMF_HAS_TRANS;
         trans.dTransColor = 3;
         // White under the transparent bitmap, to be seen through the two pixels that are left
         // out.
         s.Bar(kScreen, PegRect(20, 10, 30, 20), WHITE);
         s.Bitmap(kScreen, PegPoint{21, 11}, &trans);
         PegBitmap rle;
         rle.uFlags = BMF_RLE;
         rle.wWidth = 6;
         rle.wHeight = 3;
         rle.pStart = const_cast<uint8_t*>(kRle);
         s.Bitmap(kScreen, PegPoint{40, 10}, &rle);
         // Leaves 4, 4, 4 from the second row and 3, 4, 5 from the third. The runs of the hidden
         // pixels still have to be counted off, or the visible ones would be taken from the wrong
         // place.
         s.Bitmap(PegRect(52, 11, 54, 20), PegPoint{50, 10}, &rle);  // top row and sides clipped
         s.Bitmap(kScreen, PegPoint{-3, 100}, &rle);
         PegBitmap rleTrans = rle;
         rleTrans.uFlags = BMF_RLE | BMF_HAS_TRANS;
         // Colour 4 is the whole second row, a single repeat run, and also one literal in the
         // third, so transparency is tried in both kinds of run.
         rleTrans.dTransColor = 4;
         s.Bar(kScreen, PegRect(60, 10, 70, 20), WHITE);
         s.Bitmap(kScreen, PegPoint{61, 11}, &rleTrans);
     }},
    {"a rectangle moved",
     [](PegScreen& s) {
         // Eight stripes of five columns, each in its own colour. The move overlaps its source, so
         // pixels copied in the wrong order would repeat or lose stripes.
         for (int i = 0; i < 8; ++i)
             s.Bar(kScreen, PegRect(10 + 5 * i, 10, 14 + 5 * i, 60), static_cast<uint8_t>(16 + 20 * i));
         s.RectMoveView(PegRect(10, 10, 50, 60), 30, 20);
         s.RectMoveView(PegRect(300, 200, 319, 239), 10, 10);
     }},
    {"off-screen bitmap drawn, then shown",
     [](PegScreen& s) {
         PegBitmap* b = s.CreateBitmap(60, 20, WHITE);
         // Opened inside the screen draw that drawScene has begun: until EndDraw the calls go into
         // the bitmap, and after it to the screen again.
         ASSERT_EQ(s.BeginDraw(nullptr, b), 0);
         s.Bar(s.DrawingRect(), PegRect(-5, -5, 20, 100), RED);
         s.DrawText(s.DrawingRect(), PegPoint{22, 2}, u"Pass", PegColor(BLACK, WHITE, CF_NONE), PegFontTable::Get(35));
         s.PutPixel(59, 19, BLUE);
         s.EndDraw(b);
         s.Bitmap(kScreen, PegPoint{100, 100}, b);
         s.DestroyBitmap(b);
     }},
    {"a capture drawn elsewhere",
     [](PegScreen& s) {
         s.Bar(kScreen, PegRect(0, 0, 30, 30), RED);
         s.Bar(kScreen, PegRect(10, 10, 20, 20), BLUE);
         PegCapture cap;
         // Reaches past the top left corner and is cut to the screen, so the captured bitmap is 26
         // by 26 pixels.
         s.Capture(&cap, PegRect(-10, -10, 25, 25));
         ASSERT_TRUE(cap.mValid);
         EXPECT_EQ(cap.mRect, PegRect(0, 0, 25, 25));
         s.Bitmap(kScreen, PegPoint{200, 150}, &cap.mBitmap);
         // The capture's pixels are released here, after they have been drawn.
         delete[] cap.mBitmap.pStart;
     }},
};

void drawScene(PegScreen& s, const Scene& scene) {
    s.BeginDraw(nullptr);
    // Makes the end of drawing copy the full frame, so the displayed frame can be compared
    // everywhere.
    s.Invalidate(s.GetRect());
    // The video memory still holds the scene before, so each one starts from the same grey on both
    // screens.
    s.Bar(kScreen, kScreen, LIGHTGRAY);
    scene.draw(s);
    s.EndDraw();
}

TEST_F(LcdTest, EveryPrimitiveDrawsAsOnTheMemoryScreen) {
    for (const Scene& scene : kScenes) {
        SCOPED_TRACE(scene.name);
        PegMemoryScreen mem(kScreen);
        drawScene(mem, scene);
        ATM8Screen lcd;  // a new screen each time: the frame buffer stays mapped between them
        ASSERT_TRUE(lcd.hasFrameBuffer());
        drawScene(lcd, scene);
        EXPECT_EQ(firstDifference(board->displayedFrame(), copyFrame(mem.Displayed())), "");
        // The drawing frame is compared as well as the displayed one, which tells a wrong
        // primitive from a wrong copy.
        EXPECT_EQ(firstDifference(copyFrame(lcd.drawingFrame()), copyFrame(mem.Drawing())), "");
        expectBoardShows(copyFrame(mem.Displayed()), mem.Palette());
    }
}

TEST_F(LcdTest, AntiAliasedTextUsesTheGreyRamp) {
    ATM8Screen lcd;
    // No area is invalidated, as GetPixel reads the drawing frame.
    lcd.BeginDraw(nullptr);
    lcd.Bar(kScreen, kScreen, LIGHTGREEN);
    lcd.DrawText(kScreen, PegPoint{0, 0}, u"a", PegColor(BLACK, WHITE, CF_NONE), &kAaFont);
    lcd.DrawText(kScreen, PegPoint{10, 0}, u"a", PegColor(RED, WHITE, CF_NONE), &kAaFont);
    lcd.DrawText(kScreen, PegPoint{20, 0}, u"a", PegColor(BLACK, WHITE, CF_FILL), &kAaFont);
    lcd.EndDraw();
    for (int g = 0; g < 16; ++g) {
        SCOPED_TRACE(g);
        // Coverage g of the glyph is at column g % 4 and row g / 4; coverage 6, for example, is at
        // 2,1.
        int x = g % 4, y = g / 4;
        EXPECT_EQ(lcd.GetPixel(x, y), g == 0 ? LIGHTGREEN : 247 - g);  // black text
        // Red text also takes its pixels from the grey ramp, but in the other direction: coverage
        // 1 gives 233 and coverage 15 gives 247, where black text gives 246 and 232.
        EXPECT_EQ(lcd.GetPixel(10 + x, y), g == 0 ? LIGHTGREEN : 232 + g);
        EXPECT_EQ(lcd.GetPixel(20 + x, y), g == 0 ? WHITE : 247 - g);  // coverage 0 only with fill
    }
    EXPECT_EQ(lcd.GetPixel(3, 3), 232);  // coverage 15 in black: the ramp's black
    EXPECT_EQ(lcd.GetPixel(1, 0), 246);  // coverage 1: nearly the background
}

}  // namespace
