// Full-screen redraw of a busy window on the memory screen: a notebook page
// with prompts, fields, combo boxes, check boxes, a list, a menu, a
// spreadsheet and text boxes, plus the soft-key panel.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/gui/PegCheckBox.h"
#include "platform/gui/PegComboBox.h"
#include "platform/gui/PegEditField.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegMenu.h"
#include "platform/gui/PegNotebook.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegSpreadSheet.h"
#include "platform/gui/PegTextBox.h"
#include "platform/gui/PegVertList.h"
#include "tests/support/SimTarget.h"

namespace {

// PegMenu gets this array without a length, so the PEG_MENU_END entry has to stay last. The third
// entry lacks AF_ENABLED, so the redraw covers both kinds of entry.
const PegMenuDescription kMenu[] = {
    {-2, 1, AF_ENABLED, nullptr}, {-3, 2, AF_ENABLED, nullptr}, {-4, 3, 0, nullptr}, {PEG_MENU_END, 0, 0, nullptr}};

// Builds the whole tree under one 320 by 240 root window: the notebook with its filled first page
// on the left, five buttons on the right.
PegWindow* buildBusyWindow(PegPresentationManager* pm) {
    auto* root = new PegWindow(PegRect(0, 0, 319, 239), FF_NONE);
    auto* nb = new PegNotebook(PegRect(0, 0, 279, 239), NS_TOPTABS | NS_TEXTTABS | FF_NONE, 4);
    for (int k = 0; k < 4; ++k) nb->SetTabText(k, u"Page");
    root->Add(nb, false);
    auto* page = new PegWindow(PegRect(0, 0, 10, 10), FF_NONE);
    nb->SetPageClient(0, page);
    // Read only after SetPageClient: the page was created with a 10 by 10 placeholder rectangle,
    // and every position below is relative to its client area as part of the notebook.
    PegRect c = page->GetClient();
    // Turns an offset and a size into a PegRect, whose right and bottom edges are inclusive, hence
    // the - 1: x 2 and w 60 cover c.wLeft + 2 to c.wLeft + 61.
    auto at = [&](int x, int y, int w, int h) {
        return PegRect(c.wLeft + x, c.wTop + y, c.wLeft + x + w - 1, c.wTop + y + h - 1);
    };
    // Rows are 16 high and 18 apart. The last one starts at 2 + 18 * 3 = 56 and ends at 71, just
    // above the list and menu at 76. The ids 10, 20 and 30 plus i keep the three kinds of control
    // apart.
    for (int i = 0; i < 4; ++i) {
        page->Add(new PegPrompt(at(2, 2 + 18 * i, 60, 16), u"Label:", 0, FF_NONE | TJ_LEFT), false);
        page->Add(new PegEditField(at(64, 2 + 18 * i, 60, 16), u"12345", static_cast<uint16_t>(10 + i)), false);
        auto* combo = new PegComboBox(at(128, 2 + 18 * i, 70, 16), static_cast<uint16_t>(20 + i));
        combo->AddEntry(new PegPrompt(PegRect(0, 0, 10, 15), u"Choice", 1));
        page->Add(combo, false);
        page->Add(new PegCheckBox(at(202, 2 + 18 * i, 70, 16), u"Box", static_cast<uint16_t>(30 + i),
                                  AF_ENABLED | BF_SELECTED),
                  false);
    }
    auto* list = new PegVertList(at(2, 76, 90, 60), 40);
    for (int i = 0; i < 4; ++i)
        list->Add(new PegPrompt(PegRect(0, 0, 10, 14), u"Row \u03a9", static_cast<uint16_t>(i + 1)), false);
    page->Add(list, false);
    page->Add(new PegMenu(at(96, 76, 80, 10), kMenu), false);
    auto* sheet = new PegSpreadSheet(at(2, 140, 270, 40), 3, 3, 50);
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) sheet->SetCellText(r, col, u"0.05 M\u03a9");
    sheet->SetColumnHeading(0, u"Test");
    sheet->ResizeToFit();
    page->Add(sheet, false);
    page->Add(new PegTextBox(at(180, 76, 92, 60), 60, FF_THIN | TJ_LEFT,
                             u"A text box whose words wrap over several lines of the box."),
              false);
    // The buttons stand right of the notebook, which ends at x 279. Each is 40 high with a step of
    // 48, so the fifth covers y 197 to 236 and still fits the 240 lines.
    for (int i = 0; i < 5; ++i) {
        auto* b = new PegMLTextButton(PegRect(282, 5 + 48 * i, 316, 44 + 48 * i), u"k", u'|', 0,
                                      AF_ENABLED | FF_THIN | TJ_CENTER);
        b->SetFont(39);
        root->Add(b, false);
    }
    pm->Add(root, false);
    return root;
}

void BM_FullScreenRedrawOfBusyWindow(benchmark::State& state) {
    testsupport::SimTarget target;
    if (PegKit::Start() != 0) {
        state.SkipWithError("kit did not start");
        return;
    }
    PegPresentationManager* pm = PegKit::Presentation();
    buildBusyWindow(pm);
    // Messages left over from building the window are handled here, so that the timed loop holds
    // nothing but the drawing.
    pm->DispatchPending();
    for (auto _ : state) pm->DrawArea(pm->GetReal());
    // Runs while the target still exists, as that is destroyed only when the function returns.
    PegKit::RunDown();
}
BENCHMARK(BM_FullScreenRedrawOfBusyWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
