// The LCD screen on the simulated board: a full-screen redraw of a busy kit
// window (against the same on the memory screen), the copy of a whole
// invalidated screen, and a palette load through the configuration record.
#include <benchmark/benchmark.h>

#include "measurement/ATM8Screen.h"
#include "platform/gui/PegCheckBox.h"
#include "platform/gui/PegEditField.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegMemoryScreen.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegSpreadSheet.h"
#include "platform/gui/PegTextBox.h"
#include "sim/board/Board.h"
#include "tests/support/SimTarget.h"

namespace {

// A flat window without a notebook, built the same for both screens, so that their times can be
// compared.
void buildBusyWindow(PegPresentationManager* pm) {
    auto* root = new PegWindow(PegRect(0, 0, 319, 239), FF_NONE);
    // Rows are 20 apart: the sixth starts at 4 + 20 * 5 = 104 and ends at 120, clear of the
    // spreadsheet at 130.
    for (int i = 0; i < 6; ++i) {
        int y = 4 + 20 * i;
        root->Add(new PegPrompt(PegRect(4, y, 80, y + 16), u"Label:", 0, FF_NONE | TJ_LEFT), false);
        root->Add(new PegEditField(PegRect(84, y, 180, y + 16), u"0.05 M\u03a9", static_cast<uint16_t>(10 + i)), false);
        root->Add(new PegCheckBox(PegRect(184, y, 300, y + 16), u"Checked", static_cast<uint16_t>(20 + i),
                                  AF_ENABLED | BF_SELECTED),
                  false);
    }
    auto* sheet = new PegSpreadSheet(PegRect(4, 130, 300, 180), 3, 3, 50);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) sheet->SetCellText(r, c, u"299 M\u03a9");
    sheet->ResizeToFit();
    root->Add(sheet, false);
    root->Add(new PegTextBox(PegRect(4, 190, 300, 236), 60, FF_THIN | TJ_LEFT,
                             u"A text box whose words wrap over several lines of the box."),
              false);
    pm->Add(root, false);
}

// Shared body of the two redraw benchmarks: the screen factory is the one thing that differs
// between them. The board is installed for the memory screen too, which keeps the setup equal.
void redraw(benchmark::State& state, PegKit::ScreenFactory factory) {
    testsupport::SimTarget target;
    // Held in a local for the whole run. As it is declared after the target, it is released before
    // the target goes.
    auto board = sim::Board::install(target.server());
    // Has to come before PegKit::Start, so that the kit comes up on the chosen screen.
    PegKit::SetScreenFactory(factory);
    if (PegKit::Start() != 0) {
        state.SkipWithError("kit did not start");
        return;
    }
    PegPresentationManager* pm = PegKit::Presentation();
    buildBusyWindow(pm);
    pm->DispatchPending();
    for (auto _ : state) pm->DrawArea(pm->GetReal());
    PegKit::RunDown();
    // The factory setting is not tied to this function's locals, so it is put back to null once
    // the kit has run down.
    PegKit::SetScreenFactory(nullptr);
}

void BM_FullScreenRedrawOnTheLcd(benchmark::State& state) {
    redraw(state, &ATM8Screen::Create);
}
BENCHMARK(BM_FullScreenRedrawOnTheLcd)->Unit(benchmark::kMicrosecond);

void BM_FullScreenRedrawOnTheMemoryScreen(benchmark::State& state) {
    redraw(state, &PegMemoryScreen::Create);
}
BENCHMARK(BM_FullScreenRedrawOnTheMemoryScreen)->Unit(benchmark::kMicrosecond);

// Drives the LCD screen directly, without the kit or a window, so the time is that of one fill and
// one copy.
void BM_WholeScreenFillAndCopyToTheDisplay(benchmark::State& state) {
    testsupport::SimTarget target;
    auto board = sim::Board::install(target.server());
    ATM8Screen lcd;
    uint8_t colour = 0;
    for (auto _ : state) {
        lcd.BeginDraw(nullptr);
        // Marks the full rectangle, not just a part, so that each pass has the whole screen to
        // copy at EndDraw.
        lcd.Invalidate(lcd.GetRect());
        // The colour changes with each pass, so a fill never repeats the one before. It starts at
        // 1 and, being a uint8_t, wraps from 255 to 0.
        lcd.Bar(lcd.GetRect(), lcd.GetRect(), ++colour);
        lcd.EndDraw();
    }
}
BENCHMARK(BM_WholeScreenFillAndCopyToTheDisplay)->Unit(benchmark::kMicrosecond);

// Each load reads the configuration record anew and writes 248 entries.
void BM_PaletteLoad(benchmark::State& state) {
    // Target, board and screen are created in this order, and outside the loop, so their setup is
    // not timed.
    testsupport::SimTarget target;
    auto board = sim::Board::install(target.server());
    ATM8Screen lcd;
    for (auto _ : state) lcd.ResetPalette();
}
BENCHMARK(BM_PaletteLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
