// The count of texts drawn wider or taller than their box: what counts
// (ink past the box's edge, lines below it, a box cut by the parent), what
// does not (a text that fits, blanks and empty glyph columns at the ends, a
// scrolling text box's lower lines), and the record it keeps.
#include <gtest/gtest.h>

#include "platform/gui/PegClipCount.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextBox.h"
#include "platform/gui/PegWindow.h"
#include "tests/gui/GuiFixture.h"

namespace {

class ClipCountTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        PegClipCount::Enable(true);
        window = new PegWindow(PegRect(0, 0, 319, 239), FF_NONE);
        pm->Add(window, false);
    }
    void TearDown() override {
        PegClipCount::Enable(false);
        GuiFixture::TearDown();
    }
    // Adds `what` to the window, draws it and gives the count.
    int drawn(PegThing* what) {
        PegClipCount::Reset();
        window->Add(what);
        dispatch();
        return PegClipCount::Count();
    }
    // Width of text 0 ("110V Appliance") in the prompts' font.
    static int width(const PEGCHAR* text) { return PegFontTable::TextWidth(text, PegFontTable::Get(35)); }

    PegWindow* window = nullptr;
};

struct PromptCase {
    const char* name;
    int extra;  // box width beyond the text's own + 2
    int count;
};

TEST_F(ClipCountTest, APromptCountsWhenItsInkLeavesTheBox) {
    const PromptCase cases[] = {
        {"fitted", 0, 0},
        {"roomy", 20, 0},
        {"one column short of the advance (empty side bearing)", -1, 0},
        {"a third short", -width(u"110V Appliance") / 3, 1},
    };
    int y = 0;
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = width(u"110V Appliance") + 2 + c.extra;
        auto* p = new PegPrompt(PegRect(10, y, 10 + w - 1, y + 20), 0, 1, FF_NONE | TJ_LEFT);
        p->SetFont(35);
        EXPECT_EQ(drawn(p), c.count);
        y += 24;
    }
    // The record names the text's id, the text and the widget.
    auto* p = new PegPrompt(PegRect(10, 200, 40, 220), 0, 1, FF_NONE | TJ_LEFT);
    p->SetFont(35);
    ASSERT_EQ(drawn(p), 1);
    const PegClippedText r = PegClipCount::Records().at(0);
    EXPECT_EQ(r.textId, 0);
    EXPECT_EQ(r.text, u"110V Appliance");
    EXPECT_EQ(r.line, u"110V Appliance");
    EXPECT_EQ(r.widget, p);
    EXPECT_EQ(r.widgetType, TYPE_PROMPT);
    EXPECT_EQ(r.box.wRight, 39);
    EXPECT_GT(r.ink.wRight, 39);
}

TEST_F(ClipCountTest, BlanksAtTheEndsDoNotCount) {
    const int w = width(u"Pass") + 2;
    auto* p = new PegPrompt(PegRect(10, 10, 10 + w - 1, 30), u"Pass       ", 1, FF_NONE | TJ_LEFT);
    EXPECT_EQ(drawn(p), 0);
    // Its own text, not an id.
    auto* q = new PegPrompt(PegRect(10, 40, 10 + w - 4, 60), u"Pass", 1, FF_NONE | TJ_LEFT);
    ASSERT_EQ(drawn(q), 1);
    EXPECT_EQ(PegClipCount::Records().at(0).textId, -1);
}

TEST_F(ClipCountTest, APromptCutByItsParentsClientAreaCounts) {
    auto* inner = new PegWindow(PegRect(10, 10, 60, 60), FF_THIN);
    window->Add(inner, false);
    auto* p = new PegPrompt(30, 20, 0, 1, FF_NONE | TJ_LEFT, 35);  // sized to its text, reaching past x 60
    PegClipCount::Reset();
    inner->Add(p);
    dispatch();
    ASSERT_GE(PegClipCount::Count(), 1);
    EXPECT_EQ(PegClipCount::Records().at(0).box.wRight, 59);  // the parent's client area
}

TEST_F(ClipCountTest, LinesBelowTheBoxCountUnlessTheTextScrolls) {
    const int h = PegFontTable::Get(35)->uHeight;
    // Two lines of a multi-line button in a box one line high.
    auto* b = new PegMLTextButton(PegRect(10, 10, 200, 10 + h + 3), 2, u'|', 1, FF_NONE | TJ_LEFT | AF_ENABLED);
    b->SetFont(35);
    EXPECT_GE(drawn(b), 1);
    auto* roomy = new PegMLTextButton(PegRect(10, 40, 200, 40 + 3 * h), 2, u'|', 1, FF_NONE | TJ_LEFT | AF_ENABLED);
    roomy->SetFont(35);
    EXPECT_EQ(drawn(roomy), 0);

    const PEGCHAR* lines = u"one\ntwo\nthree\nfour\nfive\nsix";
    auto* fixed = new PegTextBox(PegRect(10, 100, 200, 100 + 2 * h + 5), 0, FF_THIN | TJ_LEFT, lines);
    EXPECT_GE(drawn(fixed), 1);
    auto* scrolling = new PegTextBox(PegRect(10, 160, 200, 160 + 2 * h + 5), 0, FF_THIN | TJ_LEFT, lines);
    scrolling->SetScrollMode(2);
    EXPECT_EQ(drawn(scrolling), 0);
}

TEST_F(ClipCountTest, NothingCountsWhileOff) {
    PegClipCount::Enable(false);
    auto* p = new PegPrompt(PegRect(10, 10, 30, 30), 0, 1, FF_NONE | TJ_LEFT);
    EXPECT_EQ(drawn(p), 0);
    EXPECT_TRUE(PegClipCount::Records().empty());
    // Turned on, it counts from then on; a reset forgets.
    PegClipCount::Enable(true);
    p->Redraw();
    EXPECT_EQ(PegClipCount::Count(), 1);
    PegClipCount::Reset();
    EXPECT_EQ(PegClipCount::Count(), 0);
}

}  // namespace
