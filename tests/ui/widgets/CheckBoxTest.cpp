// The forms' check box on the kit's memory screen: the arrow keys it reports
// to its form, what it still hands to the kit, toggling, and drawing
// indented within a rectangle that does not move.
#include <gtest/gtest.h>

#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegTextTable.h"
#include "tests/gui/GuiFixture.h"
#include "tests/gui/RecordingWindow.h"
#include "ui/MoxLanguageTables.h"
#include "ui/widgets/MoxUiCheckBox.h"

namespace {

constexpr int kEnglishText = 18;  // "English"

class CheckBoxTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        PegTextTable::Install(MoxLanguageTables::tables(), 0);
        form = new RecordingWindow(PegRect(0, 0, 319, 239), FF_NONE);
        pm->Add(form, false);
    }
    void TearDown() override {
        pm->Destroy(form);
        GuiFixture::TearDown();
    }
    MoxUiCheckBox* place(uint16_t id, bool signalParent, int offset = 0, uint16_t style = AF_ENABLED) {
        auto* box = new MoxUiCheckBox(PegRect(40, 60, 159, 79), kEnglishText, id, style, signalParent, offset);
        box->SetFont(34);
        form->Add(box);
        return box;
    }
    void press(MoxUiCheckBox* box, int key) {
        pm->SetFocus(box);
        form->records.clear();
        pressKey(key);
        dispatch();
    }
    // Leftmost column inside `r` that holds a black pixel, or -1.
    int firstBlackColumn(const PegRect& r) const {
        for (int x = r.wLeft; x <= r.wRight; ++x)
            for (int y = r.wTop; y <= r.wBottom; ++y)
                if (screen->DisplayedPixel(x, y) == BLACK) return x;
        return -1;
    }

    RecordingWindow* form = nullptr;
};

TEST_F(CheckBoxTest, LeftAndRightAreReportedAndKept) {
    auto* box = place(3, true);
    for (int key : {608, 609}) {
        SCOPED_TRACE(key);
        press(box, key);
        ASSERT_EQ(form->records.size(), 1u);
        EXPECT_EQ(form->records[0].type, 189);
        EXPECT_EQ(form->records[0].data, key);
        EXPECT_EQ(form->records[0].source, box);
    }
}

TEST_F(CheckBoxTest, UpAndDownAreReportedAndThenHandedToTheKit) {
    auto* box = place(3, true);
    for (int key : {606, 607}) {
        SCOPED_TRACE(key);
        press(box, key);
        // The kit passes the key on to the form.
        ASSERT_EQ(form->records.size(), 2u);
        EXPECT_EQ(form->records[0].type, 189);
        EXPECT_EQ(form->records[0].data, key);
        EXPECT_EQ(form->records[1].type, PM_KEY);
        EXPECT_EQ(form->records[1].data, key);
    }
}

TEST_F(CheckBoxTest, WithoutSignalParentTheArrowsGoToTheKit) {
    auto* box = place(3, false);
    for (int key : {606, 607, 608, 609}) {
        SCOPED_TRACE(key);
        press(box, key);
        ASSERT_EQ(form->records.size(), 1u);
        EXPECT_EQ(form->records[0].type, PM_KEY);
        EXPECT_EQ(form->records[0].data, key);
    }
}

TEST_F(CheckBoxTest, TabIsKeptAndEnterOrSpaceToggleWhileEnabled) {
    auto* box = place(3, true);
    press(box, 9);
    EXPECT_TRUE(form->records.empty());
    EXPECT_FALSE(box->IsChecked());
    press(box, 13);
    EXPECT_TRUE(box->IsChecked());
    EXPECT_TRUE(box->Style() & BF_SELECTED);
    EXPECT_TRUE(form->saw(128 + 16 * 3 + PSF_CHECK_ON, 0));
    press(box, 32);
    EXPECT_FALSE(box->IsChecked());
    // Every key counts as handled, whatever the kit made of it.
    EXPECT_EQ(box->Message(PegMessage::Key(660, 0, box)), 0);
    EXPECT_EQ(box->Message(PegMessage(PM_SHOW, box)), 0);

    auto* disabled = place(4, true, 0, 0);
    press(disabled, 13);
    EXPECT_FALSE(disabled->IsChecked());
}

TEST_F(CheckBoxTest, TheDrawOffsetMovesTheBoxButNotTheRectangle) {
    auto* plain = place(0, false, 0);
    const int plainBox = firstBlackColumn(plain->GetReal());
    ASSERT_GE(plainBox, 40);
    pm->Destroy(plain);
    form->Redraw();

    auto* indented = place(0, false, 12);
    EXPECT_EQ(firstBlackColumn(indented->GetReal()), plainBox + 12);
    EXPECT_EQ(indented->GetReal(), PegRect(40, 60, 159, 79));
    EXPECT_EQ(indented->getDrawOffset(), 12);
    // The first 12 columns are left to the form.
    for (int x = 40; x < 52; ++x) EXPECT_EQ(screen->DisplayedPixel(x, 70), form->GetColor(PCI_NORMAL)) << x;

    // The focus frame keeps the constructed rectangle.
    pm->SetFocus(indented);
    indented->Redraw();
    int marked = 0;
    for (int y = 60; y <= 79; ++y) marked += screen->DisplayedPixel(40, y) != form->GetColor(PCI_NORMAL);
    EXPECT_GT(marked, 0);
}

}  // namespace
