// The screen's drawing protocol, and widgets drawn pixel for pixel against
// reviewed reference images (tests/gui/reference; MOX_GUI_UPDATE_REFS=1
// rewrites them).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/gui/PegCheckBox.h"
#include "platform/gui/PegComboBox.h"
#include "platform/gui/PegEditField.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegNotebook.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegSpreadSheet.h"
#include "platform/gui/PegTextBox.h"
#include "tests/gui/GuiFixture.h"

namespace {

using DrawingTest = GuiFixture;

// Drawing and showing are separate: Bar changes what is drawn, while DisplayedPixel reads what is
// shown. The display takes the drawing over only for an area named by Invalidate, and only when
// the EndDraw matching the first BeginDraw runs.
TEST_F(DrawingTest, DisplayChangesOnlyAtTheOutermostEndOfAnInvalidatedDraw) {
    PegRect r(10, 10, 20, 20);
    screen->BeginDraw(nullptr);
    screen->Bar(screen->GetRect(), r, RED);
    screen->EndDraw();
    EXPECT_EQ(screen->DisplayedPixel(15, 15), BLACK);  // drawn but never invalidated

    screen->BeginDraw(nullptr);
    screen->BeginDraw(nullptr);
    // The invalidation holds its own level of the kit's lock until the area has been copied, so an
    // inner EndDraw brings the depth to 2, not 1, and only the last one releases both.
    screen->Invalidate(r);
    screen->Bar(screen->GetRect(), r, GREEN);
    screen->EndDraw();
    EXPECT_EQ(screen->DisplayedPixel(15, 15), BLACK);  // still nested
    EXPECT_EQ(PegLock::Kit().Depth(), 2);              // one level for the draw, one for the invalidation
    screen->EndDraw();
    EXPECT_EQ(screen->DisplayedPixel(15, 15), GREEN);
    // The rectangle ends at column 20, so column 21 shows that nothing spilled past its right
    // edge.
    EXPECT_EQ(screen->DisplayedPixel(21, 15), BLACK);
    EXPECT_EQ(PegLock::Kit().Depth(), 0);
    EXPECT_EQ(screen->InvalidCount(), 0);

    // An invalid area partly off the screen is clipped; wholly off copies nothing.
    screen->BeginDraw(nullptr);
    // On the 320 by 240 screen this leaves columns 300 to 319 and rows 230 to 239. The bar below
    // starts at (310, 235) and runs off both edges, so (319, 239), the last pixel of the screen,
    // has to turn blue.
    screen->Invalidate(PegRect(300, 230, 400, 300));
    screen->Invalidate(PegRect(500, 500, 600, 600));
    screen->Bar(screen->GetRect(), PegRect(310, 235, 330, 250), BLUE);
    screen->EndDraw();
    EXPECT_EQ(screen->DisplayedPixel(319, 239), BLUE);
    // The area wholly off the screen must not leave a lock level behind, or the depth would stay
    // above 0 after the draw.
    EXPECT_EQ(PegLock::Kit().Depth(), 0);
}

TEST_F(DrawingTest, OneBitmapDrawAtATimeAndItsPixelsStayInTheBitmap) {
    PegBitmap* a = screen->CreateBitmap(40, 10, WHITE);
    PegBitmap* b = screen->CreateBitmap(5, 5);
    ASSERT_EQ(screen->BeginDraw(nullptr, a), 0);
    // The refused call returns non-zero and takes no lock level: the single EndDraw(a) below is
    // enough to bring the depth back to 0.
    EXPECT_NE(screen->BeginDraw(nullptr, b), 0);
    screen->Bar(screen->DrawingRect(), PegRect(0, 0, 100, 100), RED);  // clipped to the bitmap
    screen->EndDraw(a);
    // (39, 9) is the last pixel of the 40 by 10 bitmap. The bar asked for columns and rows up to
    // 100, so had it reached the screen, (50, 50) would be red there.
    EXPECT_EQ(screen->GetBitmapPixel(39, 9, a), RED);
    EXPECT_EQ(screen->GetPixel(50, 50), BLACK);
    EXPECT_EQ(PegLock::Kit().Depth(), 0);
    screen->DestroyBitmap(a);
    screen->DestroyBitmap(b);
}

TEST_F(DrawingTest, ScreenBitmapDumpIsAWindowsBmpOfTheWholeScreen) {
    screen->BeginDraw(nullptr);
    screen->Invalidate(screen->GetRect());
    screen->Bar(screen->GetRect(), screen->GetRect(), WHITE);
    screen->EndDraw();
    uint8_t* buffer = nullptr;
    size_t size = 0;
    ASSERT_EQ(screen->GetBmp(screen->GetRect(), &buffer, &size), 0);
    // 54 bytes of headers, 256 palette entries of 4 bytes (1024) and 320 * 240 = 76800 one-byte
    // pixels: 54 + 1024 + 76800 = 77878. The pixels therefore start at 1078, and as 320 is a
    // multiple of 4 the rows need no padding.
    ASSERT_EQ(size, 77878u);
    // BMP fields are little-endian, so the lowest byte comes first. A palette entry read this way
    // is 0x00RRGGBB: the bytes 0, 0, 0xbf, 0 of entry 1 give 0x00bf0000.
    auto u32 = [&](size_t off) {
        return static_cast<uint32_t>(buffer[off] | buffer[off + 1] << 8 | buffer[off + 2] << 16 |
                                     buffer[off + 3] << 24);
    };
    EXPECT_EQ(buffer[0], 'B');
    EXPECT_EQ(buffer[1], 'M');
    EXPECT_EQ(u32(2), 77878u);
    EXPECT_EQ(u32(10), 1078u);
    EXPECT_EQ(u32(18), 320u);
    EXPECT_EQ(u32(22), 240u);
    EXPECT_EQ(u32(34), 76800u);
    EXPECT_EQ(u32(54 + 4 * 15), 0x00ffffffu);  // entry 15: white (blue, green, red, 0)
    EXPECT_EQ(u32(54 + 4 * 1), 0x00bf0000u);   // entry 1: dark red
    EXPECT_EQ(u32(54 + 4 * 250), 0u);          // beyond the hardware palette: black
    for (size_t i = 1078; i < size; ++i) ASSERT_EQ(buffer[i], WHITE);
    // GetBmp hands the buffer over to the caller, who frees it with delete[].
    delete[] buffer;
}

TEST_F(DrawingTest, DefaultPaletteHasTheCubeAndTheGreys) {
    const uint8_t* p = screen->Palette();
    auto rgb = [&](int i) { return std::array<int, 3>{p[3 * i], p[3 * i + 1], p[3 * i + 2]}; };
    // In the colour cube from entry 16, red counts in ones, green in sixes and blue in
    // thirty-sixes, each step worth 51: 1, 2 and 5 steps give (51, 102, 255).
    EXPECT_EQ(rgb(16 + 1 + 6 * 2 + 36 * 5), (std::array<int, 3>{51, 102, 255}));
    // The sixteen greys start at 232 and rise by 17: entry 247 is 15 * 17 = 255 and entry 240 is 8
    // * 17 = 136.
    EXPECT_EQ(rgb(232 + 15), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(rgb(240), (std::array<int, 3>{136, 136, 136}));
    EXPECT_EQ(rgb(7), (std::array<int, 3>{192, 192, 192}));
}

// ---- reference images -----------------------------------------------------------

struct Scene {
    // Names both the reference image and the test case, so it must be unique and hold only
    // letters, digits and underscores, as googletest requires.
    const char* name;
    // Serves as the window's rectangle and as the part of the screen compared, so whatever a scene
    // draws outside it goes unchecked.
    PegRect area;
    std::function<PegThing*(PegWindow*)> build;  // returns what gets the focus
};

// A 3 x 4 run-length coded icon with a transparent corner (255).
uint8_t kIconRle[] = {
    0x82, 255,    RED, RED,  0x02, BLUE,  // row 0: literal (255, red, red), run of 3 blue
    0x05, GREEN,                          // row 1: 6 green
    0x81, YELLOW, 255, 0x03, RED,         // row 2: literal (yellow, 255), run of 4 red
};

// Each build function fills a window that is not yet on the screen; the test adds it, sets the
// focus and draws. A changed size, text or colour here needs a new reference image.
const Scene kScenes[] = {
    {"frames", PegRect(0, 0, 129, 39),
     [](PegWindow* w) -> PegThing* {
         const uint16_t styles[] = {FF_THIN, FF_RAISED, FF_RECESSED, FF_THICK};
         for (int i = 0; i < 4; ++i) {
             // Frames 27 pixels wide at a pitch of 31 leave 4 pixels between them: columns 4 to
             // 30, 35 to 61, 66 to 92 and 97 to 123, inside the 130 of the scene.
             auto* f = new PegWindow(PegRect(4 + 31 * i, 4, 30 + 31 * i, 34), styles[i]);
             f->SetColor(PCI_NORMAL, static_cast<PegColorValue>(i == 3 ? LIGHTGRAY : CYAN));
             w->Add(f, false);
         }
         return nullptr;
     }},
    {"prompts_buttons", PegRect(0, 0, 159, 79),
     [](PegWindow* w) -> PegThing* {
         // Shows text 0 by its id, where the other prompt brings its own string. It is returned so
         // that the picture includes a prompt drawn with the focus.
         auto* focused = new PegPrompt(PegRect(4, 4, 80, 22), 0, 1, FF_NONE | TJ_LEFT);
         w->Add(new PegPrompt(PegRect(84, 4, 155, 22), u"Right", 2, FF_THIN | TJ_RIGHT), false);
         w->Add(focused, false);
         w->Add(new PegTextButton(PegRect(4, 28, 70, 50), u"OK", 3), false);
         w->Add(new PegMLTextButton(PegRect(80, 28, 155, 75), 2, u'|', 4), false);
         return focused;
     }},
    {"check_edit", PegRect(0, 0, 159, 79),
     [](PegWindow* w) -> PegThing* {
         w->Add(new PegCheckBox(PegRect(4, 4, 150, 22), u"Checked", 1, AF_ENABLED | BF_SELECTED), false);
         // Flags of 0 leave out both AF_ENABLED and BF_SELECTED, so this box is disabled and
         // unchecked, the opposite of the one above.
         w->Add(new PegCheckBox(PegRect(4, 26, 150, 44), u"Disabled", 2, 0), false);
         auto* edit = new PegEditField(PegRect(4, 50, 150, 72), u"12.5", 3);
         w->Add(edit, false);
         return edit;
     }},
    {"textbox", PegRect(0, 0, 159, 79),
     [](PegWindow* w) -> PegThing* {
         w->Add(new PegTextBox(PegRect(4, 4, 155, 75), 1, FF_THIN | TJ_CENTER,
                               u"Centred lines that wrap at blanks\n3 \u03a9 4 \u20ac \u221e \u25cf "
                               u"\u00e4\u00f6\u00fc\u00df \u0142\u0119"),
                false);
         return nullptr;
     }},
    {"notebook_sheet", PegRect(0, 0, 199, 119),
     [](PegWindow* w) -> PegThing* {
         auto* nb = new PegNotebook(PegRect(2, 2, 197, 117), NS_TOPTABS | NS_TEXTTABS | FF_NONE, 2);
         nb->SetTabText(0, u"Results");
         nb->SetTabTextId(1, 4);
         auto* page = new PegWindow(PegRect(0, 0, 10, 10), FF_NONE);
         nb->SetPageClient(0, page);
         w->Add(nb, false);
         // The sheet is placed from the page's client area, which is read only after the page is
         // in the notebook and the notebook in the window. Reading it earlier would tie the sheet
         // to the 10 by 10 rectangle the page was built with.
         auto* sheet = new PegSpreadSheet(PegRect(page->GetClient().wLeft + 2, page->GetClient().wTop + 2,
                                                  page->GetClient().wRight - 2, page->GetClient().wTop + 40),
                                          2, 2, 1);
         sheet->SetColumnHeading(0, u"Test");
         sheet->SetColumnHeadingId(1, 4);
         sheet->SetCellText(0, 0, u"Earth");
         sheet->SetCellText(0, 1, u"0.05\u03a9");
         sheet->SetCellText(1, 0, u"Insulation");
         sheet->SetCellText(1, 1, u">99M\u03a9");
         // Only row 1 gets colours of its own; row 0 keeps the defaults, so the picture covers
         // both.
         sheet->SetRowColors(1, GREEN, BLACK);
         sheet->ResizeToFit();
         page->Add(sheet, false);
         return nullptr;
     }},
    {"bitmap_lines", PegRect(0, 0, 39, 29),
     [](PegWindow* w) -> PegThing* {
         class Art : public PegThing {
         public:
             Art() : PegThing(PegRect(0, 0, 39, 29)) {}
             void Draw() override {
                 BeginDraw();
                 Bar(mReal, LIGHTGRAY);
                 // Each coded row unpacks to the width of 6, for example 2 literal pixels and a
                 // run of 4 in the last row. Pixels of value 255 are skipped, so the light grey
                 // bar drawn before shows through at (2, 2) and (3, 4).
                 static PegBitmap icon{BMF_RLE | BMF_HAS_TRANS, 8, 6, 3, 255, kIconRle};
                 Bitmap(PegPoint{2, 2}, &icon);
                 Line(2, 10, 37, 27, BLUE);
                 Line(2, 27, 20, 12, RED, 3);
                 Line(30, 2, 30, 20, BLACK, 2);
                 EndDraw();
             }
         };
         w->Add(new Art, false);
         return nullptr;
     }},
};

class ReferenceImage : public GuiFixture, public ::testing::WithParamInterface<Scene> {};

TEST_P(ReferenceImage, MatchesTheReviewedPicture) {
    const Scene& s = GetParam();
    auto* w = new PegWindow(s.area, FF_NONE);
    w->SetColor(PCI_NORMAL, WHITE);
    PegThing* focus = s.build(w);
    // The window goes on the screen before the focus is set, and dispatch then lets the drawing
    // happen; the comparison must come after it, and before Destroy takes the window away.
    pm->Add(w, true);
    if (focus != nullptr) pm->SetFocus(focus);
    dispatch();
    expectMatchesReference(s.name, s.area);
    pm->Destroy(w);
}

INSTANTIATE_TEST_SUITE_P(Widgets, ReferenceImage, ::testing::ValuesIn(kScenes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
