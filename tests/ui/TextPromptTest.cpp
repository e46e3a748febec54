// The program's text label on the kit's memory screen: the size it takes
// from its text, font and frame, the keys it hands to its form, and texts it
// must survive.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/MoxString.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegTextTable.h"
#include "tests/gui/GuiFixture.h"
#include "tests/gui/RecordingWindow.h"
#include "ui/MoxLanguageTables.h"
#include "ui/widgets/MoxUiPrompt.h"

namespace {

constexpr int kErrorText = 123;  // "Error"
constexpr int kAbortText = 118;  // "User aborted"
constexpr int kLongerText = 52;  // "Hazardous test current, test aborted"

// A prompt without text may give a null pointer, from which a string cannot be built; it reads as
// an empty string here, so comparisons still work.
std::u16string text(const PegThing* t) {
    return t->GetText() != nullptr ? std::u16string(t->GetText()) : std::u16string();
}

// Expected sizes are measured from the font table at run time, so the tests hold no widths that
// depend on the font data.
int widthOf(const PEGCHAR* t, int font) {
    return PegFontTable::TextWidth(t, PegFontTable::Get(font));
}
int heightOf(int font) {
    return PegFontTable::Get(font)->uHeight;
}

// A form window holding the prompts (white, as the program's pages are).
class PromptTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        // The tables must be in place before a prompt is built, because its constructor already
        // sizes it from the looked-up text. Installing them for each test also undoes the tables
        // the language test puts in.
        PegTextTable::Install(MoxLanguageTables::tables(), 0);
        form = new RecordingWindow(PegRect(0, 0, 319, 239), FF_NONE);
        pm->Add(form, false);
    }
    void TearDown() override {
        // Goes before the base TearDown, as it still needs the fixture's presentation manager.
        pm->Destroy(form);
        GuiFixture::TearDown();
    }
    // Hands back the same pointer with its own type, so a test can build, add and keep a prompt in
    // one line.
    template <class T>
    T* place(T* prompt) {
        form->Add(prompt);
        return prompt;
    }
    // Pixels of `colour` on the displayed frame inside `r`.
    int pixels(const PegRect& r, PegColorValue colour) const {
        // Both edges of the rectangle are inclusive. It reads what is already displayed, so a test
        // must redraw first unless the repaint itself is being checked.
        int n = 0;
        for (int y = r.wTop; y <= r.wBottom; ++y)
            for (int x = r.wLeft; x <= r.wRight; ++x) n += screen->DisplayedPixel(x, y) == colour;
        return n;
    }

    RecordingWindow* form = nullptr;
};

// The allowance is added once to the width and once to the height, both sides of the frame
// together. A thick frame at left 10 gives a right edge of 10 + text width + 2 + 10.
struct FrameCase {
    uint16_t frame;
    int allowance;
};

TEST_F(PromptTest, AutoSizeIsTextPlusTwoAndTheFrameAllowance) {
    const FrameCase frames[] = {{FF_NONE, 0}, {FF_THIN, 2}, {FF_RAISED, 4}, {FF_RECESSED, 4}, {FF_THICK, 10}};
    // The check for null stops the test before the text is measured.
    const PEGCHAR* error = lookupUiText(kErrorText);
    ASSERT_NE(error, nullptr);
    for (int font : {34, 35, 36, 39}) {
        for (const FrameCase& f : frames) {
            SCOPED_TRACE(testing::Message() << "font " << font << ", frame " << f.frame);
            auto* p = place(new MoxUiPrompt(10, 20, kErrorText, 7, f.frame | TJ_LEFT, font));
            EXPECT_EQ(p->GetReal(), PegRect(10, 20, 10 + widthOf(error, font) + 2 + f.allowance,
                                            20 + heightOf(font) + 2 + f.allowance));
            EXPECT_EQ(p->Id(), 7);
            EXPECT_EQ(p->GetFont(), font);
            delete p;
        }
    }
    // Font 0 keeps the kit's own (35).
    auto* p = place(new MoxUiPrompt(0, 0, kErrorText, 0, FF_NONE | TJ_LEFT, 0));
    // No position or frame adds to this edge, so it is the text width in font 35 plus 2.
    EXPECT_EQ(p->GetReal().wRight, widthOf(error, 35) + 2);
}

TEST_F(PromptTest, AStringPromptKeepsItsOwnCopyAndTakesTheSizeOfItsText) {
    MoxUiPrompt* p = nullptr;
    {
        MoxString word("Insulation");
        p = place(new MoxUiPrompt(word));
    }  // the string is gone; the prompt's copy is not
    EXPECT_EQ(text(p), u"Insulation");
    // A text given as a string has no table entry, and -1 marks that; the same value passed to the
    // constructor means no text.
    EXPECT_EQ(p->TextId(), -1);
    EXPECT_EQ(p->Id(), 0);
    EXPECT_EQ(p->Style(), 0x41);
    EXPECT_EQ(p->GetFont(), 35);
    EXPECT_TRUE(p->getAutoSize());
    EXPECT_EQ(p->GetReal(), PegRect(0, 0, widthOf(u"Insulation", 35) + 2, heightOf(35) + 2));
}

// Without text the font's height is left out as well as the width, so only the fixed 2 remains.
// With a thin frame it is 2 + 2: from 30, 40 to 34, 44.
TEST_F(PromptTest, WithoutTextAPromptIsTwoByTwo) {
    auto* none = place(new MoxUiPrompt(30, 40, -1, 0, FF_NONE | TJ_LEFT, 35));
    EXPECT_EQ(none->GetReal(), PegRect(30, 40, 32, 42));
    auto* empty = place(new MoxUiPrompt(MoxString("")));
    EXPECT_EQ(empty->GetReal(), PegRect(0, 0, 2, 2));
    auto* framed = place(new MoxUiPrompt(30, 40, kErrorText, 0, FF_THIN | TJ_LEFT, 35));
    framed->setText(u"");
    EXPECT_EQ(framed->GetReal(), PegRect(30, 40, 34, 44));
}

// The corner stays at 50, 60 even though the text is centred. The 52 and 62 are that corner plus
// 2; with the thick frame's 10 they become 62 and 72.
TEST_F(PromptTest, EveryChangeResizesFromTheTopLeftCornerWhileAutoSizeIsOn) {
    auto* p = place(new MoxUiPrompt(50, 60, kErrorText, 3, FF_NONE | TJ_CENTER, 35));
    const PEGCHAR* longer = lookupUiText(kLongerText);
    p->setText(longer);
    EXPECT_EQ(p->GetReal(), PegRect(50, 60, 52 + widthOf(longer, 35), 62 + heightOf(35)));
    p->SetTextId(kAbortText);  // the kit's own call resizes too
    EXPECT_EQ(p->GetReal().wRight, 52 + widthOf(lookupUiText(kAbortText), 35));
    p->setFont(39);
    EXPECT_EQ(p->GetReal(), PegRect(50, 60, 52 + widthOf(lookupUiText(kAbortText), 39), 62 + heightOf(39)));
    p->setFrameStyle(FF_THICK);
    EXPECT_EQ(p->GetReal(), PegRect(50, 60, 62 + widthOf(lookupUiText(kAbortText), 39), 72 + heightOf(39)));
    EXPECT_EQ(p->Style(), FF_THICK | TJ_CENTER);  // only the frame bits change
    p->setFrameStyle(0xffff & ~FF_MASK);          // no frame bits: no frame
    // The argument had every bit set except the frame's. The style ends as the justification
    // alone, so setFrameStyle must mask what it is given as well as clear the old frame.
    EXPECT_EQ(p->Style(), TJ_CENTER);
    EXPECT_EQ(p->GetReal().wRight, 52 + widthOf(lookupUiText(kAbortText), 39));
}

TEST_F(PromptTest, WithAutoSizeOffThePromptKeepsItsRectangle) {
    auto* p = place(new MoxUiPrompt(50, 60, kErrorText, 3, FF_THIN | TJ_LEFT, 35));
    p->setAutoSize(false);
    const PegRect kept = p->GetReal();
    p->setText(lookupUiText(kLongerText));
    p->setFont(39);
    p->setFrameStyle(FF_THICK);
    EXPECT_EQ(p->GetReal(), kept);
    p->setAutoSize(true);  // nothing until the next change
    EXPECT_EQ(p->GetReal(), kept);
    p->setText(u"OK");
    // The font and frame set while auto-size was off were still stored: this size uses font 39 and
    // the thick frame's 10.
    EXPECT_EQ(p->GetReal(), PegRect(50, 60, 62 + widthOf(u"OK", 39), 72 + heightOf(39)));
}

TEST_F(PromptTest, TheRectangleFormKeepsItsRectangleAndTakesTheProgramsColours) {
    auto* p = place(new MoxUiPrompt(PegRect(50, 111, 170, 127), kErrorText, 3, 0x2081));
    EXPECT_EQ(p->GetReal(), PegRect(50, 111, 170, 127));
    EXPECT_TRUE(p->getAutoSize());
    EXPECT_EQ(p->GetColor(PCI_NORMAL), WHITE);
    EXPECT_EQ(p->GetColor(PCI_SELECTED), BLUE);
    EXPECT_EQ(p->GetColor(PCI_NTEXT), BLACK);
    EXPECT_EQ(p->GetColor(PCI_STEXT), WHITE);
    EXPECT_EQ(text(p), u"Error");
    p->setText(u"Ok");  // auto-size is on: the next change sizes it
    // This form was given no font and is measured with table entry 0, unlike the string form,
    // which uses 35.
    EXPECT_EQ(p->GetReal(), PegRect(50, 111, 52 + widthOf(u"Ok", 0), 113 + heightOf(0)));
}

// A form that does not use keys (returns non-zero for them).
class DeafForm : public RecordingWindow {
public:
    using RecordingWindow::RecordingWindow;
    // The base class runs first so that the key is recorded; its own answer is then dropped.
    int Message(const PegMessage& msg) override {
        RecordingWindow::Message(msg);
        return msg.wType == PM_KEY ? 1 : 0;
    }
};

TEST_F(PromptTest, EscAndTheArrowsGoToTheFormUnchangedAndCountAsHandled) {
    auto* deaf = new DeafForm(PegRect(0, 0, 100, 100), FF_NONE);
    form->Add(deaf);
    auto* p = new MoxUiPrompt(10, 10, kErrorText, 4, FF_NONE | TJ_LEFT, 35);
    deaf->Add(p);
    for (int key : {27, 606, 607, 608, 609}) {
        SCOPED_TRACE(key);
        deaf->records.clear();
        PegMessage m = PegMessage::Key(key, KF_SHIFT, p);
        // The form answers 1 for every key, so a 0 here can only be the prompt's own answer. The
        // records are cleared for each key, so a size of 1 means it was handed on exactly once.
        EXPECT_EQ(p->Message(m), 0);
        ASSERT_EQ(deaf->records.size(), 1u);
        EXPECT_EQ(deaf->records[0].type, PM_KEY);
        EXPECT_EQ(deaf->records[0].data, key);
    }
    // Other keys take the kit's way: up to the form, whose answer counts.
    for (int key : {13, int{'a'}, 651, 660}) {
        SCOPED_TRACE(key);
        deaf->records.clear();
        EXPECT_EQ(p->Message(PegMessage::Key(key, 0, p)), 1);
        EXPECT_TRUE(deaf->saw(PM_KEY, static_cast<int16_t>(key)));
    }
    // From the keypad, with the prompt holding the focus.
    pm->SetFocus(p);
    // Clears keys that may have come up during the loops, so the Esc found below must come from
    // the key press.
    form->records.clear();
    pressKey(PK_ESC);
    dispatch();
    EXPECT_TRUE(deaf->saw(PM_KEY, PK_ESC));
    EXPECT_TRUE(form->saw(PM_KEY, PK_ESC));
}

TEST_F(PromptTest, TheTextFitsAndAShrunkPromptLeavesNothingBehind) {
    const PEGCHAR* longer = lookupUiText(kLongerText);
    // The same text in a roomy prompt: every pixel of it.
    auto* roomy = place(new MoxUiPrompt(PegRect(10, 100, 310, 130), kLongerText, 0, FF_NONE | TJ_LEFT));
    // Switched off before the font is set, so the roomy rectangle cannot shrink to the text.
    roomy->setAutoSize(false);
    roomy->SetFont(35);
    form->Redraw();
    const int all = pixels(roomy->GetReal(), BLACK);
    // With a count of zero, the comparisons below would pass on a blank screen.
    ASSERT_GT(all, 0);
    delete roomy;

    auto* p = place(new MoxUiPrompt(10, 100, kLongerText, 0, FF_NONE | TJ_LEFT, 35));
    form->Redraw();
    EXPECT_EQ(pixels(p->GetReal(), BLACK), all);  // nothing clipped
    // An equal count over the whole form shows that nothing was drawn outside the prompt either.
    EXPECT_EQ(pixels(form->GetReal(), BLACK), all);
    EXPECT_EQ(p->GetReal().wRight, 12 + widthOf(longer, 35));

    // Shrinking repaints what the prompt no longer covers.
    p->setText(u"Ok");
    // There is no Redraw before this, so setText must have repainted by itself; black left over
    // from the longer text would make the form's count larger.
    EXPECT_EQ(pixels(form->GetReal(), BLACK), pixels(p->GetReal(), BLACK));
    EXPECT_GT(pixels(p->GetReal(), BLACK), 0);
}

TEST_F(PromptTest, ALanguageChangeResizesAPromptShowingAUiText) {
    // Static, so the arrays outlive the test body: they are still the installed tables when
    // TearDown destroys the prompts.
    static const PEGCHAR* english[PegTextTable::kTexts] = {};
    static const PEGCHAR* german[PegTextTable::kTexts] = {};
    static const PegLanguageTable tables[PegTextTable::kLanguages] = {english, german,  nullptr,
                                                                      nullptr, nullptr, nullptr};
    PegLanguageTable program = MoxLanguageTables::tables()[0];
    // Copies the pointers only; the texts stay in the program's table.
    for (int i = 0; i < PegTextTable::kTexts; ++i) english[i] = program[i];
    german[kErrorText] = u"Fehlermeldung";
    PegTextTable::Install(tables, 0);

    auto* byId = place(new MoxUiPrompt(10, 10, kErrorText, 0, FF_THIN | TJ_LEFT, 35));
    auto* byString = place(new MoxUiPrompt(MoxString("Error")));
    const PegRect stringRect = byString->GetReal();
    PegTextTable::SetLanguage(1);
    // The new text and size are checked only after the pending messages have been dispatched.
    dispatch();
    EXPECT_EQ(text(byId), u"Fehlermeldung");
    EXPECT_EQ(byId->GetReal(), PegRect(10, 10, 14 + widthOf(u"Fehlermeldung", 35), 14 + heightOf(35)));
    EXPECT_EQ(byString->GetReal(), stringRect);
    PegTextTable::SetLanguage(2);  // no table of its own: English
    dispatch();
    EXPECT_EQ(byId->GetReal(), PegRect(10, 10, 14 + widthOf(u"Error", 35), 14 + heightOf(35)));
}

// Coordinates are 16-bit, up to 32767. With a W just two pixels wide the right edge would be 300 +
// 40000 + 12, which must stop at the limit and not wrap to a negative value.
TEST_F(PromptTest, AnOverLongTextStopsAtTheLastCoordinateAndDrawsClipped) {
    const std::u16string huge(20000, u'W');
    auto* p = place(new MoxUiPrompt(300, 200, -1, 0, FF_THICK | TJ_LEFT, 39));
    p->setText(huge.c_str());
    EXPECT_EQ(p->GetReal().wLeft, 300);
    EXPECT_EQ(p->GetReal().wRight, INT16_MAX);
    EXPECT_EQ(p->GetReal().wBottom, 200 + heightOf(39) + 12);
    EXPECT_EQ(text(p).size(), huge.size());
    form->Redraw();
    // The area starts 6 pixels in from the corner, half of the 12 added for a thick frame, so that
    // it looks at the text and not the frame.
    EXPECT_GT(pixels(PegRect(306, 206, 319, 239), BLACK), 0);  // drawn, up to the screen's edge

    MoxString s(huge.c_str());
    auto* q = place(new MoxUiPrompt(s));
    EXPECT_EQ(q->GetReal().wRight, INT16_MAX);
    q->setAutoSize(false);
    q->Resize(PegRect(0, 0, 60, 20));
    form->Redraw();
    // Column 61 is the first one past the inclusive right edge, so a single black pixel here means
    // text ran out of the prompt.
    EXPECT_EQ(pixels(PegRect(61, 0, 319, 20), BLACK), 0);  // kept inside its rectangle
}

}  // namespace
