// Builds a window with every widget on the memory screen and writes it as
// gui_demo.png beside the test binary, for a look by eye.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/gui/PegCheckBox.h"
#include "platform/gui/PegComboBox.h"
#include "platform/gui/PegEditBox.h"
#include "platform/gui/PegEditField.h"
#include "platform/gui/PegGroup.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegMenu.h"
#include "platform/gui/PegMenuButton.h"
#include "platform/gui/PegMessageWindow.h"
#include "platform/gui/PegNormalList.h"
#include "platform/gui/PegNotebook.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegSpreadSheet.h"
#include "platform/gui/PegTextBox.h"
#include "tests/gui/GuiFixture.h"

namespace {

using GuiDemo = GuiFixture;

// The second field is the id by which buildDemoWindow finds each button to give it its text. Only
// entry 1 carries AF_ENABLED, so the picture shows one live and one disabled button. The
// PEG_MENU_END entry closes the table and has to stay last.
const PegMenuDescription kDemoMenu[] = {
    {-1, 1, AF_ENABLED, nullptr},
    {-1, 2, 0, nullptr},
    {PEG_MENU_END, 0, 0, nullptr},
};

}  // namespace

// The demo window; also used by the benchmark as its busy screen.
PegWindow* buildDemoWindow(PegPresentationManager* pm);
// Builds the whole tree, adds it to pm and puts the focus on the edit field. The returned root
// already belongs to pm, so a caller ends it with pm->Destroy(root), which takes the children
// along.
PegWindow* buildDemoWindow(PegPresentationManager* pm) {
    auto* root = new PegWindow(PegRect(0, 0, 319, 239), FF_NONE);
    auto* nb = new PegNotebook(PegRect(0, 0, 279, 239), NS_TOPTABS | NS_TEXTTABS | FF_NONE, 3);
    nb->SetTabText(0, u"Widgets");
    nb->SetTabText(1, u"Results");
    // This tab takes its text by id, so it follows the language in use. In the fixture's tables id
    // 4 is "Pass" or "Bestanden"; the sheet's status cells use the same id.
    nb->SetTabTextId(2, 4);
    nb->SetColor(PCI_NTEXT, DARKGRAY);
    root->Add(nb, false);
    // The 10 by 10 rectangle is only a placeholder, because SetPageClient fits the page to the
    // notebook's client area. GetClient is therefore read after that call; read earlier, it would
    // place the widgets relative to the placeholder.
    auto* page = new PegWindow(PegRect(0, 0, 10, 10), FF_NONE);
    nb->SetPageClient(0, page);
    const PegRect c = page->GetClient();
    // Turns an offset within the page and a size into a rectangle whose right and bottom edges are
    // inclusive, hence the -1. For example, at(4, 4, 80, 18) runs from c.wLeft + 4 to c.wLeft + 83
    // and from c.wTop + 4 to c.wTop + 21.
    auto at = [&](int x, int y, int w, int h) {
        return PegRect(c.wLeft + x, c.wTop + y, c.wLeft + x + w - 1, c.wTop + y + h - 1);
    };

    page->Add(new PegPrompt(at(4, 4, 80, 18), u"Asset ID:", 0, FF_NONE | TJ_LEFT), false);
    auto* edit = new PegEditField(at(86, 4, 90, 18), u"A-1024", 1, FF_RECESSED | EF_EDIT, 12);
    edit->SetFont(34);
    page->Add(edit, false);
    auto* combo = new PegComboBox(at(182, 4, 86, 18), 2);
    for (uint16_t i = 1; i <= 3; ++i) {
        const PEGCHAR* names[] = {u"Class I", u"Class II", u"Lead"};
        combo->AddEntry(new PegPrompt(PegRect(0, 0, 10, 16), names[i - 1], i));
    }
    page->Add(combo, false);

    page->Add(new PegCheckBox(at(4, 26, 120, 18), u"Visual check", 3, AF_ENABLED | BF_SELECTED), false);
    page->Add(new PegCheckBox(at(4, 46, 120, 18), u"Fuse (off)", 4, 0), false);
    auto* group = new PegGroup(at(130, 24, 138, 70), u"Limits \u03a9");
    auto* list = new PegNormalList(PegRect(group->GetClient().wLeft, group->GetClient().wTop, group->GetClient().wRight,
                                           group->GetClient().wBottom),
                                   5);
    // Add puts a new child in front of its siblings, so the rows go in backwards, 3 then 2 then 1,
    // to be listed as 1, 2, 3.
    for (int i = 3; i >= 1; --i) {
        const PEGCHAR* rows[] = {u"0.1 \u03a9", u"0.5 \u03a9", u"\u221e"};
        list->Add(new PegPrompt(PegRect(0, 0, 10, 16), rows[i - 1], static_cast<uint16_t>(i), FF_NONE | TJ_LEFT),
                  false);
    }
    list->SetSelectedIndex(1);
    group->Add(list, false);
    page->Add(group, false);

    auto* menu = new PegMenu(at(4, 68, 120, 10), kDemoMenu);
    // The buttons are looked up by the ids in kDemoMenu, and both texts are set before Layout
    // arranges the menu.
    menu->FindButton(1)->SetText(u"Run test");
    menu->FindButton(2)->SetText(u"Print (off)");
    menu->Layout();
    page->Add(menu, false);

    auto* sheet = new PegSpreadSheet(at(4, 122, 264, 40), 2, 3, 6);
    sheet->SetColumnHeading(0, u"Test");
    sheet->SetColumnHeading(1, u"Result");
    sheet->SetColumnHeading(2, u"Status");
    // The three widths add up to 262, which just fits the sheet's width of 264.
    sheet->SetColumnWidth(0, 100);
    sheet->SetColumnWidth(1, 80);
    sheet->SetColumnWidth(2, 82);
    sheet->SetCellText(0, 0, u"Earth bond");
    sheet->SetCellText(0, 1, u"0.05 \u03a9");
    sheet->SetCellTextId(0, 2, 4);
    sheet->SetCellText(1, 0, u"Insulation");
    sheet->SetCellText(1, 1, u">299 M\u03a9");
    sheet->SetCellTextId(1, 2, 4);
    sheet->SetRowColors(0, LIGHTGREEN, BLACK);
    sheet->SelectRow(1);
    sheet->ResizeToFit();
    page->Add(sheet, false);

    page->Add(new PegTextBox(at(130, 96, 138, 22), 7, FF_THIN | TJ_LEFT, u"Text box, 3.5 \u03a9 \u20ac \u221e"), false);
    auto* notes = new PegEditBox(at(4, 172, 150, 32), 8, FF_RECESSED | EF_EDIT, 255);
    notes->SetText(u"Edit box\nsecond line");
    notes->MarkText(0, 4);
    page->Add(notes, false);
    page->Add(new PegMLTextButton(at(160, 172, 108, 32), u"Multi-line|button", u'|', 9), false);

    // Soft-key panel with symbol glyphs of font 39.
    auto* panel = new PegWindow(PegRect(280, 0, 319, 239), FF_NONE);
    panel->SetColor(PCI_NORMAL, LIGHTGRAY);
    const PEGCHAR* keys[] = {u"a", u"e", u"g", u"j", u"k"};
    // The holders are 40 pixels high and repeat every 48: the first covers rows 5 to 44 and the
    // last, with i = 4, rows 197 to 236, inside the panel's 239. A sixth key would fall below the
    // screen.
    for (int i = 0; i < 5; ++i) {
        auto* holder = new PegWindow(PegRect(282, 5 + 48 * i, 316, 44 + 48 * i), FF_THIN);
        auto* b = new PegMLTextButton(holder->GetReal(), keys[i], u'|', 0, AF_ENABLED | FF_NONE | TJ_CENTER);
        b->RemoveStatus(0x58);
        b->SetColor(PCI_NORMAL, WHITE);
        b->SetColor(PCI_NTEXT, BLUE);
        b->SetFont(39);
        holder->Add(b, false);
        panel->Add(holder, false);
    }
    root->Add(panel, false);
    pm->Add(root, false);
    pm->SetFocus(edit);
    return root;
}

// Searches depth first, testing t itself before its children, and returns the first combo box met
// in sibling order, or nullptr if the subtree has none. t must not be null.
PegThing* findCombo(PegThing* t) {
    if (t->IsComboBox()) return t;
    for (PegThing* c = t->First(); c != nullptr; c = c->Next())
        if (PegThing* found = findCombo(c)) return found;
    return nullptr;
}

TEST_F(GuiDemo, WritesAPictureOfEveryWidget) {
    PegWindow* root = buildDemoWindow(pm);
    pm->DrawArea(pm->GetReal());
    dispatch();
    std::string plain = testsupport::binDir() + "/gui_demo.png";
    ASSERT_TRUE(grab(pm->GetReal()).write(plain));
    // The size check only rules out a nearly empty file; no pixels are compared here.
    EXPECT_GT(std::filesystem::file_size(plain), 1000u);

    // A second picture: the combo box's list open and a pop-up on top.
    auto* combo = static_cast<PegComboBox*>(findCombo(root));
    ASSERT_NE(combo, nullptr);
    // Posted keys go to whatever has the focus, so the combo box has to take it from the edit
    // field before the keys are handled.
    pm->SetFocus(combo);
    pressKey(PK_CR);
    pressKey(PK_LNDN);
    dispatch();
    ASSERT_TRUE(combo->IsOpen());
    auto* popup =
        new PegMessageWindow(PegRect(0, 0, 199, 0), 1, u"Pop-up message|with two lines", FF_THICK | TJ_CENTER);
    // Cleared before the pop-up is added, so that it does not take the focus away from the combo
    // box while its list is open.
    popup->RemoveStatus(PSF_ACCEPTS_FOCUS);
    // The move starts from the pop-up's own rectangle rather than the one passed in, so whatever
    // size it has by now is kept.
    popup->Resize(popup->GetReal().Shifted(20, 150));
    pm->Add(popup, true);
    dispatch();
    std::string open = testsupport::binDir() + "/gui_demo_popup.png";
    ASSERT_TRUE(grab(pm->GetReal()).write(open));
    // The pop-up was added to pm and not to root, so destroying root would not remove it.
    pm->Destroy(popup);
    pm->Destroy(root);
}
